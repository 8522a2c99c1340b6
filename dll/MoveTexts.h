// SPDX-License-Identifier: MIT
#pragma once

// The texts with which a watched move ends, for the library's own watch and for hosts that
// watch the same moves themselves (the Tango server reads the position as it goes). MoveDist's
// own texts lack the blank after its dash; callers compare ErrorMsg to these exact texts, so the
// missing blank is part of the contract.
struct MoveTexts {
    const char* name;
    const char* stopped;
    const char* cancelled;
    const char* endSwitch;
};

inline constexpr MoveTexts kMoveDistTexts{
    "MoveDist",
    "MoveDist - Stage movement has been interrupted via StopMove function!",
    "MoveDist -Stage movement has been interrupted by the user!",
    "MoveDist -Stage hit end switch, requested position was outside the allowed area!",
};

inline constexpr MoveTexts kMoveToPosTexts{
    "MoveToPos",
    "MoveToPos - Stage movement has been interrupted via StopMove function!",
    "MoveToPos - Stage movement has been interrupted by the user!",
    "MoveToPos - Stage hit end switch, requested position was outside the allowed area!",
};
