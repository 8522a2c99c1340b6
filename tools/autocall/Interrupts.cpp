// SPDX-License-Identifier: MIT
#include "tools/autocall/Interrupts.h"

#include <QObject>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace autocall {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t pendingSignal = 0;
int wakeUp[2] = {-1, -1};  // the handler writes a byte; the event loop watches the other end
std::function<void(int)> stopAction;
bool handling = false;

void endBy(int signal)
{
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(signal, &standard, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
}

extern "C" void noteSignal(int signal)
{
    if (pendingSignal != 0) {
        // Already stopping: the default action ends the process at once.
        endBy(signal);
        return;
    }
    pendingSignal = signal;
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeUp[1], &byte, 1);
    errno = saved;
}

}  // namespace

void Interrupts::install(std::function<void(int signal)> stop)
{
    stopAction = std::move(stop);
    if (::pipe2(wakeUp, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Without the pipe the signals keep their default action: they end the run at once.
        std::perror("autocall: signals end the run without stopping the stage (pipe)");
        return;
    }
    // Lives until the process ends, as the handlers do.
    auto* notifier = new QSocketNotifier(wakeUp[0], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, [] { handlePending(); });

    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals) sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

void Interrupts::handlePending()
{
    // Emptied first: a byte left in the pipe would wake the event loop without end while the
    // stop action waits.
    char bytes[16];
    while (::read(wakeUp[0], bytes, sizeof bytes) > 0) {
    }
    if (pendingSignal == 0 || handling) return;
    handling = true;
    const int signal = pendingSignal;
    if (stopAction) stopAction(signal);
    std::fflush(stdout);
    std::fflush(stderr);
    endBy(signal);
    ::_exit(128 + signal);  // not reached: the signal's default action ends the process
}

}  // namespace autocall
