// SPDX-License-Identifier: MIT
#pragma once

// The texts with which the library's supervised moves end, for the server's own watch of the
// same moves (it reads the position as it goes, which the library's status-only watch does
// not). They must stay the library's exactly: clients compare Status with them, and the tests
// check them against the library's moves.
struct MoveTexts {
    const char* name;
    const char* stopped;
    const char* endSwitch;
};

inline constexpr MoveTexts kMoveToPosTexts{
    "MoveToPos",
    "MoveToPos - Stage movement has been interrupted via StopMove function!",
    "MoveToPos - Stage hit end switch, requested position was outside the allowed area!",
};

// MoveDist's end-switch text has no blank after its dash, as the library writes it.
inline constexpr MoveTexts kMoveDistTexts{
    "MoveDist",
    "MoveDist - Stage movement has been interrupted via StopMove function!",
    "MoveDist -Stage hit end switch, requested position was outside the allowed area!",
};
