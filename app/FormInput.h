// SPDX-License-Identifier: MIT
// The small modal dialog that asks for one X/Y pair of numbers.
#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

namespace app {

class FormInput : public QDialog {
    Q_OBJECT

public:
    // What one use of the dialog gave: confirmed with OK, and the texts of both boxes.
    struct Answer {
        bool confirmed = false;
        QString x;
        QString y;
    };

    explicit FormInput(QWidget* parent = nullptr);

    // One use from a fresh dialog: the prompt as caption, shown modally, texts read, confirmed
    // when the caption reads exactly "OK" afterwards. The close box counts as cancelled. An Escape
    // pressed in the dialog is forgotten when it closes.
    static Answer ask(const QString& prompt);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void correct(QLineEdit* box);
    void okClick();

    QLineEdit* x_;
    QLineEdit* y_;
    QPushButton* ok_;
};

}  // namespace app
