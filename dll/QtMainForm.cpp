// SPDX-License-Identifier: MIT
// The Linux MainForm: the serial port (a termios device or a network serial server, as the
// port map says) and TimerWait on Qt's event loop.
#include <QObject>
#include <QTimer>
#include <memory>

#include "dll/SerialPortForm.h"
#include "platform/desktop/EventPump.h"
#include "platform/desktop/KeyState.h"
#include "platform/desktop/QuestionBox.h"

namespace {

class QtMainForm final : public SerialPortForm {
public:
    QtMainForm()
    {
        // Also gives a thread that Qt did not start its event dispatcher: without one the
        // timer would never tick and every wait would spin.
        desktop::EventPump::ensureApplication();
        desktop::KeyState::watchKeys();
        // A precise single-shot timer: the pacing of every exchange rests on its 100 ms.
        timer_ = std::make_unique<QTimer>();
        timer_->setSingleShot(true);
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setInterval(100);
        QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(),
                         [this] { timerEnabled_ = false; });
    }

    void setTimerWaitInterval(int milliseconds) override
    {
        timer_->setInterval(milliseconds < 0 ? 0 : milliseconds);
    }

    void setTimerWaitEnabled(bool enabled) override
    {
        // Enabling an armed timer re-arms it: a nested wait restarts the one shared timer.
        timerEnabled_ = enabled;
        if (enabled)
            timer_->start();
        else
            timer_->stop();
    }

    bool timerWaitEnabled() override { return timerEnabled_; }

    void doEvents() override { desktop::EventPump::processPending(); }
    void waitForEvents() override { desktop::EventPump::waitForMore(); }

    std::int16_t escapeKeyState() override { return desktop::KeyState::escapeState(); }

    Answer ask(const std::string& text, const std::string& title) override
    {
        return desktop::QuestionBox::askOkCancel(text, title) ? Answer::Ok : Answer::Cancel;
    }

private:
    std::unique_ptr<QTimer> timer_;  // lives on the creating thread, like the form
    bool timerEnabled_ = false;
};

}  // namespace

std::unique_ptr<MainForm> createPlatformMainForm() { return std::make_unique<QtMainForm>(); }
