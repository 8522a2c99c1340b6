// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

class QGuiApplication;
class QObject;

namespace app {

// Ends the program once its last window has closed while a call into the library still waits
// inside a click handler (a waited move pumps the events itself, so the main event loop cannot
// return). Without it the program would stay alive, invisible and holding the port, until that
// move ends, or for ever for a move that never does.
class ShutdownGuard {
public:
    // exitNow runs graceMs after the last window closed, unless the event loop returned first
    // (it then ends the application, and `context`, before the timer is due).
    static void install(QGuiApplication& application, QObject* context,
                        std::function<void()> exitNow, int graceMs = 500);
    // Flushes the standard streams and ends the process at once: the unregistration tool has
    // been started already and runs on its own; the kernel closes the port.
    static void exitProcess();
};

}  // namespace app
