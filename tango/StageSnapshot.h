// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

// What the motion thread last learnt of the stage, copied out whole under its lock: every read
// and State of the devices is served from a copy, so no client waits for the serial line.
struct StageSnapshot {
    enum class Condition {
        Disconnected,  // no link: never connected, the connect failed, or the line was lost
        Ready,         // at rest
        Moving,        // work queued or running
        EndSwitch,     // the last move ended at an end switch
    };
    // The switches of one axis in Sardana's order: home, upper (positive end), lower.
    struct Switches {
        bool home = false;
        bool upper = false;
        bool lower = false;
    };

    Condition condition = Condition::Disconnected;
    double x = 0;
    double y = 0;
    std::int16_t xSpeed = 5000;
    std::int16_t ySpeed = 5000;
    Switches xSwitches;
    Switches ySwitches;
    // The library's own text for the last failure or interruption; empty when there is none.
    std::string message;
    // Counts the position replies read; a new value with every poll.
    std::uint64_t polls = 0;
};
