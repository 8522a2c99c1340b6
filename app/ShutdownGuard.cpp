// SPDX-License-Identifier: MIT
#include "app/ShutdownGuard.h"

#include <QGuiApplication>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

namespace app {

void ShutdownGuard::install(QGuiApplication& application, QObject* context,
                            std::function<void()> exitNow, int graceMs)
{
    QObject::connect(&application, &QGuiApplication::lastWindowClosed, context,
                     [context, exitNow, graceMs] {
                         // Only a pump nested in a waiting call can still deliver this tick.
                         QTimer::singleShot(graceMs, context, exitNow);
                     });
}

void ShutdownGuard::exitProcess()
{
    std::fflush(nullptr);
    // Not exit(): the waiting call's frames are still on the stack, so no destructor may run.
    ::_exit(0);
}

}  // namespace app
