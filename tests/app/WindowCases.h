// SPDX-License-Identifier: MIT
// The cases both views of the window are held to: the fake view on the virtual clock and the Qt
// window against stage-sim.
#pragma once

#include <map>
#include <string>

namespace apptest {

// The button set (as apptest::buttonSet and FakeView::buttonSet spell it) at each moment.
inline const std::map<std::string, std::string> kButtonSets = {
    {"disconnected", "Connect on, Disconnect off, commands off, Get ErrorMsg/ReceivedStr off, "
                     "RefreshPos off, StopMove off, pad hidden"},
    {"connected", "Connect off, Disconnect on, commands on, Get ErrorMsg/ReceivedStr on, "
                  "RefreshPos on, StopMove on, pad shown"},
    {"during a waited move", "Connect off, Disconnect on, commands off, Get "
                             "ErrorMsg/ReceivedStr off, RefreshPos on, StopMove on, pad hidden"},
    {"during MoveToPos", "Connect off, Disconnect on, commands off, Get ErrorMsg/ReceivedStr on, "
                         "RefreshPos on, StopMove on, pad hidden"},
    {"during a jog", "Connect off, Disconnect on, commands off, Get ErrorMsg/ReceivedStr off, "
                     "RefreshPos off, StopMove on, pad shown"},
    // StopMove gives back the commands; RefreshPos waits for the pad's own stop.
    {"after StopMove during a jog", "Connect off, Disconnect on, commands on, Get "
                                    "ErrorMsg/ReceivedStr on, RefreshPos off, StopMove on, "
                                    "pad shown"},
};

// The jog line of each pad direction 0-7 at speeds X 1200 and Y 3400 (different per axis, so
// that they show which argument went where), without its CR.
inline constexpr const char* kJogLines[8] = {
    "6,4,-1200,-3400,.", "6,4,0,-3400,.", "6,4,1200,-3400,.", "6,4,1200,0,.",
    "6,4,1200,3400,.",   "6,4,0,3400,.",  "6,4,-1200,3400,.", "6,4,-1200,0,.",
};

}  // namespace apptest
