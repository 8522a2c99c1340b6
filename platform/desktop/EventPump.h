// SPDX-License-Identifier: MIT
#pragma once

namespace desktop {

// The calling thread's event pump on Qt's event loop.
class EventPump {
public:
    // Creates a QCoreApplication for hosts that have none (console hosts, tests), and gives the
    // calling thread an event dispatcher if it has none yet (a thread that Qt did not start):
    // without one, timers never tick and queued calls are never delivered.
    static void ensureApplication();
    // Runs every pending event of the thread, then returns.
    static void processPending();
    // Blocks until at least one event arrived (a timer tick, input, a queued call) and runs it.
    static void waitForMore();
};

}  // namespace desktop
