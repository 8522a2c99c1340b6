// SPDX-License-Identifier: MIT
// The operator's main window onto one Stage object: the commands, the read-outs and the pad.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/automation/Client.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace app {

class PadButton;
struct ButtonSet;

class Form1 : public QWidget {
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
    automation::Object& stageObject() { return stageObject_; }
    // Every registration and unregistration started, in order.
    const std::vector<ToolStart>& toolStarts() const { return toolStarts_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildControls();
    void buildPad();
    QString libraryPathForTool() const;
    void startTool(std::vector<std::string> arguments);
    void shutDown();

    // Click handlers.
    void connectClick();
    void disconnectClick();
    void speedReadOut();
    void setSpeedClick();
    void positionReadOut();
    void setPosClick();
    void getErrorMsgClick();
    void getReceivedStrClick();
    void moveHomeClick();
    void moveDistClick();
    void moveToPosClick();
    void setCurPosAsClick();
    void moveStageClick();
    void stopMoveClick();

    // The direction pad.
    void moveInDirectionClick(int index);
    void moveInDirectionStopClick();
    void refreshPosTick();
    void runIndicatorTick();
    void endJog();
    int activeIndex() const;

    // Handlers that their own button must not start again while they run, one key per button.
    enum Key { kRefreshPosKey = 8, kStopKey = 9, kKeyCount = 32 };
    // Marks the handler `key` as running for the scope of one run.
    struct Running {
        Running(Form1& form, int key);
        ~Running();
        int& count;
    };
    bool running(int key) const { return runningCount_[key] > 0; }
    // Runs the click handler of button `key` unless that handler is still running: the second
    // click of a double click arrives inside the first's wait and would take its reply.
    // A click while the refresh tick's query waits is held until that query has its reply (it
    // would take the reply and leave the query to time out).
    void clicked(int key, const std::function<void()>& handler);
    void runHeldClicks();

    // Shared steps.
    // Calls `member` on the object by name; counted in callsWaiting_ while it runs.
    automation::Variant call(const char* member, std::vector<automation::Variant> arguments = {});
    void reportOnFailure(const automation::Variant& result);
    // The link is open: the last Connect succeeded and no Disconnect followed.
    bool connected() const;
    // Switches the controls as `set` says; a set of a connected window is not applied without
    // the link.
    void apply(const ButtonSet& set);
    // Calls the move `member`, waited or not, reports a True result, and after a waited move
    // reads the position out while still connected. Raises what the call raises.
    void callMove(const char* member, std::vector<automation::Variant> arguments, bool waited);
    // While a waited move runs: the busy cursor over the window except over the controls that
    // stay live, the move's own button held down, and on StopMove how to end the move. Nothing of
    // it goes over the wire or moves a control.
    void showMoveRunning(QPushButton* moveButton, bool gettersLive);
    void showMoveEnded(QPushButton* moveButton);
    bool waitTicked() const;
    // Puts the object's property `name` into `box`, showing the start of the text.
    void showProperty(QLineEdit* box, const char* name);
    void numberBoxChanged(QLineEdit* box, bool speed);

    QString programFolder_;
    automation::Object stageObject_;
    std::vector<ToolStart> toolStarts_;
    // Calls into the object now running, nested ones included.
    int callsWaiting_ = 0;
    // Runs of each handler now under way, nested ones included.
    std::array<int, kKeyCount> runningCount_{};
    bool tickQueryWaiting_ = false;
    std::vector<std::pair<int, std::function<void()>>> heldClicks_;
    bool shutDownStarted_ = false;
    QColor buttonFace_;

    QPushButton* connect_ = nullptr;
    QLineEdit* commPort_ = nullptr;
    QLineEdit* settings_ = nullptr;
    QPushButton* disconnect_ = nullptr;
    QPushButton* getSpeed_ = nullptr;
    QLineEdit* xspeed_ = nullptr;
    QLineEdit* yspeed_ = nullptr;
    QPushButton* setSpeed_ = nullptr;
    QPushButton* moveHome_ = nullptr;
    QPushButton* refreshPos_ = nullptr;
    QLineEdit* xpos_ = nullptr;
    QLineEdit* ypos_ = nullptr;
    QPushButton* setPos_ = nullptr;
    QPushButton* moveToPos_ = nullptr;
    QPushButton* setCurPosAs_ = nullptr;
    QPushButton* moveDist_ = nullptr;
    QCheckBox* waitForMoveToBeFinished_ = nullptr;
    QPushButton* moveStage_ = nullptr;
    QPushButton* stopMove_ = nullptr;
    QFrame* moveInDirectionFrame_ = nullptr;
    QPushButton* getErrorMsg_ = nullptr;
    QLineEdit* errorMsg_ = nullptr;
    QPushButton* getReceivedStr_ = nullptr;
    QLineEdit* receivedStr_ = nullptr;
    QLabel* picture1_ = nullptr;
    std::array<PadButton*, 8> moveInDirection_{};
    QPushButton* moveInDirectionStop_ = nullptr;
    QTimer* timerRefreshPos_ = nullptr;
    QTimer* timerRunIndicator_ = nullptr;
};

}  // namespace app
