// SPDX-License-Identifier: MIT
#include "platform/desktop/EventPump.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>

namespace desktop {

void EventPump::ensureApplication()
{
    if (QCoreApplication::instance() == nullptr) {
        // Qt keeps references to argc and argv for the life of the application object, which
        // here is the life of the process: both must outlive it.
        static int argc = 1;
        static char name[] = "brelvon";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);  // lives until the process ends
    }
    // Making an event loop is what gives a thread its dispatcher.
    if (QAbstractEventDispatcher::instance() == nullptr) QEventLoop makeDispatcher;
}

void EventPump::processPending() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void EventPump::waitForMore()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

}  // namespace desktop
