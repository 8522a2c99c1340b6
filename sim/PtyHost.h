// SPDX-License-Identifier: MIT
// Serves a ControllerModel on a pseudo-terminal: the thin I/O shell of stage-sim.
#pragma once

#include "sim/CommandLine.h"
#include "sim/ControllerModel.h"
#include "sim/TraceWriter.h"

#include <chrono>
#include <string>

namespace stagesim {

class PtyHost {
public:
    explicit PtyHost(SimOptions options);
    ~PtyHost();
    PtyHost(const PtyHost&) = delete;
    PtyHost& operator=(const PtyHost&) = delete;

    // Sets up the terminal, prints its device path on standard output and serves it until a
    // signal, the end of standard input or a requested hang-up. Returns the exit code: 0, or 1
    // after a set-up failure (reported on standard error).
    int run();

private:
    bool setUp();
    void serve();
    double nowMs() const;
    void send(const std::vector<Output>& outputs);
    void flushOutput();
    void clientEvents();
    void makeRaw(int fd);
    void removeLink();

    SimOptions options_;
    ControllerModel model_;
    TraceWriter trace_;
    std::chrono::steady_clock::time_point start_;
    int master_ = -1;
    int slave_ = -1;    // held open so the master never sees a hang-up between clients
    int inotify_ = -1;  // notices the clients opening and closing the device
    int clients_ = 0;
    std::string devicePath_;
    std::string linkTarget_;  // what our link points to, when we made one
    std::string outBuffer_;   // bytes the terminal did not take yet
    double lastWriteMs_ = 0;
};

}  // namespace stagesim
