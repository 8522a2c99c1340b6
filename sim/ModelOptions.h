// SPDX-License-Identifier: MIT
// Settings of the simulated controller: the stage's travel and speeds, and the faults to inject.
#pragma once

#include <cstddef>
#include <string>

namespace stagesim {

// Mechanical travel of one axis: the home switch sits at `min`, the far switch at `max`.
struct Travel {
    double min = -50000;
    double max = 50000;
};

struct ModelOptions {
    Travel travelX;
    Travel travelY;
    double startX = 0;  // mechanical start position; the controller's coordinates start equal to it
    double startY = 0;
    double speedScale = 1.0;  // units per second for each unit of commanded speed

    // Faults.
    bool silent = false;        // never reply
    long silentAfter = -1;      // reply to the first N commands only (-1: always reply)
    double delayMs = 0;         // every reply leaves this much later
    std::size_t splitSize = 0;  // cut replies into pieces of this many characters (0: whole)
    double splitGapMs = 0;      // between two pieces
    bool lowerCase = false;     // replies in lower case ("x: 0 py 0 s000")
    std::string noise;          // sent in front of every reply
    long hangupAfter = -1;      // hang up once the replies to N commands are out (-1: never)
    bool neverArrive = false;   // moves stall short of their target and keep reporting "moving"
    bool wireTime = false;      // 9600 baud, 10 bits a character, both ways
};

}  // namespace stagesim
