// SPDX-License-Identifier: MIT
// Test_BRELVON: the operator's window onto one BRELVON Stage object.
#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "app/Form1.h"
#include "app/ShutdownGuard.h"

namespace {

int signalPipe[2] = {-1, -1};

void noteSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
}

// The system's shutdown, a closed terminal or Ctrl+C end the program through the window's close
// like any other close, so the library is unregistered then too. The handler only writes to a
// pipe; the close runs from the event loop.
void closeOnTermination(app::Form1& form)
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &form);
    QObject::connect(notifier, &QSocketNotifier::activated, &form, [&form] {
        char drained[16];
        while (::read(signalPipe[0], drained, sizeof drained) > 0) {
        }
        if (form.isVisible()) form.close();
        // Also ends an open dialog or message box; a move waiting in the library ends first.
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    app::Form1 form(QCoreApplication::applicationDirPath());
    closeOnTermination(form);
    app::ShutdownGuard::install(application, &application, &app::ShutdownGuard::exitProcess);
    // A missing library has been reported and the window closed: the program ends.
    if (!form.load()) return 0;
    form.show();
    return application.exec();
}
