// SPDX-License-Identifier: MIT
// Test_BRELVON: the operator's window onto one BRELVON Stage object.
#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "app/Form1.h"
#include "app/ShutdownGuard.h"
#include "brelvon/Version.h"

namespace {

const char kUsage[] =
    R"(Usage: Test_BRELVON [--help | --version]
Opens the operator window onto one object of the class BRELVON.Stage: every member of Stage as
a button or a text box, a direction pad for jogging and a live position read-out. At start it
registers BRELVON.dll from its own folder and creates the object; when its window closes it
unregisters the library again. Other arguments are the toolkit's (e.g. -platform offscreen).

Options:
  -h, --help  show this text and end
  --version   print the version and end

Port n is the device named by the environment variable COM<n>, else by the port map files
(see brelvon-ports(1)), else /dev/ttyS<n-1>. SERIAL_TRACE names a file that records every
character sent to and received from the controller; AUTOMATION_REGISTRY the registry folder.
)";

// --help and --version answer without a window (nor a display).
bool answeredCommandLine(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            brelvon::printVersion("Test_BRELVON");
            return true;
        }
    }
    return false;
}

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
    if (answeredCommandLine(argc, argv)) return 0;
    QApplication application(argc, argv);
    app::Form1 form(QCoreApplication::applicationDirPath());
    closeOnTermination(form);
    app::ShutdownGuard::install(application, &application, &app::ShutdownGuard::exitProcess);
    // A missing library has been reported and the window closed: the program ends.
    if (!form.load()) return 0;
    form.show();
    return application.exec();
}
