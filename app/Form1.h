// SPDX-License-Identifier: MIT
// The operator's main window onto one Stage object: the Qt view of WindowLogic, which holds the
// commands, the read-outs and the pad's rules. This class builds the controls from one table,
// forwards clicks, box changes and timer ticks, and runs start-up and shut-down registration.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <array>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "app/WindowLogic.h"
#include "app/WindowView.h"

class QCheckBox;
class QFrame;
class QLineEdit;
class QPushButton;
class QTimer;

namespace app {

class PadButton;
class RegistrationLease;

class Form1 : public QWidget, private WindowView {
    Q_OBJECT

public:
    // One start of the registration tool: its arguments, and its pid or why it didn't start.
    struct ToolStart {
        std::vector<std::string> arguments;
        pid_t pid = -1;
        std::string failure;
    };

    // `programFolder` is where BRELVON.dll and regsvr32 are looked for, and the only place (the
    // program's own folder in the shipped program).
    explicit Form1(const QString& programFolder, QWidget* parent = nullptr);
    ~Form1() override;

    // The window's start-up: checks for the library, registers it (waiting up to 10 s for the
    // tool), creates the Stage object. Returns false when the library was missing: the message
    // was shown and the window closed. A missing registration tool or a failed creation is shown
    // once and leaves Connect off.
    bool load();

    // The window's Stage object; empty when load() could not create it.
    automation::Object& stageObject() { return logic_.stageObject(); }
    const WindowLogic& logic() const { return logic_; }
    // Every registration and unregistration started, in order.
    const std::vector<ToolStart>& toolStarts() const { return toolStarts_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildControls();
    void buildPad();

    // Start-up and shut-down registration live in load() and shutDown(), and nowhere else.
    QString libraryPathForTool() const;
    void startTool(std::vector<std::string> arguments);
    void shutDown();

    // WindowView
    void enable(Group group, bool on) override;
    std::string text(Box box) const override;
    void setText(Box box, const std::string& text) override;
    void showMessage(const std::string& text) override;
    std::optional<XYText> askXY(const std::string& prompt) override;
    bool waitTicked() const override;
    void startPadTimers() override;
    void stopPadTimers() override;
    void paintPadFace(int index, bool red) override;
    void showMoveRunning(Button button, bool gettersLive) override;
    void showMoveEnded(Button button) override;

    QPushButton* button(Button b) const { return buttons_[static_cast<int>(b)]; }
    QLineEdit* box(Box b) const { return boxes_[static_cast<int>(b)]; }

    QString programFolder_;
    WindowLogic logic_;
    std::vector<ToolStart> toolStarts_;
    std::unique_ptr<RegistrationLease> lease_;  // shared with the program's other instances
    bool shutDownStarted_ = false;
    QColor buttonFace_;

    std::array<QPushButton*, kButtonCount> buttons_{};
    std::array<QLineEdit*, 8> boxes_{};
    std::array<PadButton*, 8> moveInDirection_{};
    QCheckBox* waitForMoveToBeFinished_ = nullptr;
    QFrame* moveInDirectionFrame_ = nullptr;
    QTimer* timerRefreshPos_ = nullptr;
    QTimer* timerRunIndicator_ = nullptr;
};

}  // namespace app
