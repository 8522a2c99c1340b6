// SPDX-License-Identifier: MIT
// Helpers for the window tests: the application, waiting on the event loop, caught messages,
// acting on a modal dialog or in the middle of a waiting call.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

class QLineEdit;
class QTimer;
class QWidget;

namespace apptest {

// Creates the QApplication of the test process once.
void ensureApplication();

// Runs the event loop until `condition` holds or `timeoutMs` passes; returns whether it held.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 20000);
// Runs the event loop for about `ms` (for checking that nothing more happens).
void pump(int ms);

// Catches every message box of the program while it lives.
class MessageCatcher {
public:
    MessageCatcher();
    ~MessageCatcher();
    const QStringList& texts() const { return texts_; }

private:
    QStringList texts_;
};

// Runs `action` once, from the event loop, as soon as `condition` holds: also inside a modal
// dialog or a call that pumps events. Stops polling when destroyed.
class OnceWhen {
public:
    OnceWhen(std::function<bool()> condition, std::function<void()> action);
    ~OnceWhen();
    bool done() const { return done_; }

private:
    std::unique_ptr<QTimer> timer_;
    bool done_ = false;
};

// Puts `text` into `box`: typed key by key into the emptied box, or else set whole.
void enterText(QLineEdit* box, const QString& text, bool typed);

// The visible top-level widget with this object name, or null.
QWidget* visibleTopLevel(const QString& objectName);

}  // namespace apptest
