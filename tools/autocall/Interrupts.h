// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

namespace autocall {

// SIGINT, SIGTERM and SIGHUP for a host whose calls may leave a stage moving. A signal is only
// noted when it arrives; it is handled on the event loop (so also inside a call that waits) or
// at the next handlePending: `stop` runs first, then the process ends by the same signal, as if
// it had not been caught. A second signal while `stop` runs ends the process at once.
class Interrupts {
public:
    // Installs the handlers (when it can't, it says so and the signals keep their default
    // action). The thread's event loop must exist; `stop` gets the signal number.
    static void install(std::function<void(int signal)> stop);
    // Handles a signal that arrived while no event loop ran (between two statements).
    static void handlePending();
};

}  // namespace autocall
