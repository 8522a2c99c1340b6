// SPDX-License-Identifier: MIT
#include "tests/app/AppTestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include "app/Messages.h"

namespace apptest {

// Lets window tests act while the Qt event loop runs. waitUntil and pump turn the loop themselves,
// whereas OnceWhen hangs a timer on it, so its action runs nested in whatever call is pumping
// events.
void ensureApplication()
{
    if (QApplication::instance() != nullptr) return;
    // Static because QApplication keeps references to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "app-test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock: with a timeout of 25 ms and checks near 0, 10, 20
    // and 30, the one at 30 can still succeed.
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) return false;
        QTest::qWait(10);
    }
    return true;
}

void pump(int ms) { QTest::qWait(ms); }

MessageCatcher::MessageCatcher()
{
    app::Messages::setSink([this](const QString& text) { texts_.append(text); });
}

// Clears the sink whoever set it, so destroy one catcher before creating the next.
MessageCatcher::~MessageCatcher() { app::Messages::setSink({}); }

OnceWhen::OnceWhen(std::function<bool()> condition, std::function<void()> action)
    : timer_(std::make_unique<QTimer>())
{
    timer_->setInterval(10);
    QObject::connect(timer_.get(), &QTimer::timeout, [this, condition, action] {
        if (done_ || !condition()) return;
        // Marked done and stopped before the action, which may pump events itself and would
        // otherwise be started again.
        done_ = true;
        timer_->stop();
        action();
    });
    timer_->start();
}

// Defined here, where QTimer is a complete type, as unique_ptr needs to delete it.
OnceWhen::~OnceWhen() = default;

void enterText(QLineEdit* box, const QString& text, bool typed)
{
    if (typed) {
        box->selectAll();
        QTest::keyClicks(box, text);
    } else {
        box->setText(text);
    }
}

QWidget* visibleTopLevel(const QString& objectName)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->objectName() == objectName) return w;
    }
    return nullptr;
}

}  // namespace apptest
