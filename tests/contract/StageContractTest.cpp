// SPDX-License-Identifier: MIT
// What Stage does against a controller, run twice: on the virtual-clock form driving the
// simulator's model, and on the real form against stage-sim on a pseudo-terminal. One behaviour,
// one test, the same assertions for both.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "dll/Stage.h"
#include "tests/contract/SimRig.h"
#include "tests/contract/VirtualRig.h"

namespace {

constexpr int kPort = 7;
const std::string kStatus = "6,1,.\r";
const std::string kStop = "6,0,.\r";

template <class Rig>
class StageContract : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& simArgs = {})
    {
        rig_.emplace(simArgs, kPort);
        ASSERT_FALSE(stage_.Connect(kPort)) << stage_.ErrorMsg;
    }
    // The thread's form and its port outlive the object: every test ends with a Disconnect.
    void TearDown() override
    {
        if (rig_) stage_.Disconnect();
    }

    std::size_t received(const std::string& line) const
    {
        const auto lines = rig_->received();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }

    std::optional<Rig> rig_;
    Stage stage_;
};

struct RigName {
    template <class Rig>
    static std::string GetName(int)
    {
        return Rig::kName;
    }
};

using Rigs = ::testing::Types<VirtualRig, SimRig>;
TYPED_TEST_SUITE(StageContract, Rigs, RigName);

}  // namespace

TYPED_TEST(StageContract, RefreshPosReadsThePosition)
{
    this->start({"--start", "1250.5,-300"});
    Stage& stage = this->stage_;
    EXPECT_FALSE(stage.RefreshPos()) << stage.ErrorMsg;
    EXPECT_EQ(stage.ErrorMsg, "");
    EXPECT_DOUBLE_EQ(stage.Xpos, 1250.5);
    EXPECT_DOUBLE_EQ(stage.Ypos, -300);
    EXPECT_NE(stage.ReceivedStr.find("S000"), std::string::npos) << stage.ReceivedStr;
}

TYPED_TEST(StageContract, WaitedMoveDistEndsNormallyAtItsTarget)
{
    this->start({"--start", "100,100"});
    Stage& stage = this->stage_;
    EXPECT_FALSE(stage.MoveDist(2000, -1000)) << stage.ErrorMsg;
    EXPECT_EQ(stage.ErrorMsg, " ");
    EXPECT_DOUBLE_EQ(stage.Xpos, 2100);
    EXPECT_DOUBLE_EQ(stage.Ypos, -900);
    EXPECT_EQ(this->received("6,5,2000,-1000,5000,5000,.\r"), 1u);
    EXPECT_GE(this->received(kStatus), 2u);  // 0.4 s of travel, a query every 100 ms
    EXPECT_EQ(this->received(kStop), 0u);
}

TYPED_TEST(StageContract, MoveToPosBeyondTheTravelStopsAtTheEndSwitch)
{
    this->start({"--speed-scale", "20"});
    Stage& stage = this->stage_;
    stage.Xpos = 60000;
    stage.Ypos = 10;
    EXPECT_TRUE(stage.MoveToPos());
    EXPECT_EQ(stage.ErrorMsg,
              "MoveToPos - Stage hit end switch, requested position was outside the allowed area!");
    EXPECT_DOUBLE_EQ(stage.Xpos, 50000);  // refreshed: the switch, no longer the target
    EXPECT_DOUBLE_EQ(stage.Ypos, 10);
}

TYPED_TEST(StageContract, MoveHomeDrivesToTheHomeSwitchesAndDeclaresTheOrigin)
{
    this->start({"--start", "1000,2000", "--speed-scale", "20"});
    Stage& stage = this->stage_;
    EXPECT_FALSE(stage.MoveHome()) << stage.ErrorMsg;
    EXPECT_EQ(stage.ErrorMsg, " ");
    EXPECT_EQ(stage.Xpos, 0);
    EXPECT_EQ(stage.Ypos, 0);
    EXPECT_GE(this->received("6,4,-5000,-5000,.\r"), 1u);
    EXPECT_EQ(this->received("6,3,0,0,.\r"), 1u);
    EXPECT_FALSE(stage.RefreshPos()) << stage.ErrorMsg;
    EXPECT_EQ(stage.Xpos, 0);
    EXPECT_EQ(stage.Ypos, 0);
}

TYPED_TEST(StageContract, StopMoveFromTheHostEndsAWaitedMove)
{
    this->start();
    Stage& stage = this->stage_;
    bool stopResult = true;
    std::string stopMessage = "not called";
    // 40000 units at 5000 a second: the move would take 8 s.
    this->rig_->later(500, [&] {
        stopResult = stage.StopMove();
        stopMessage = stage.ErrorMsg;
    });
    EXPECT_TRUE(stage.MoveDist(40000, 0));
    EXPECT_FALSE(stopResult) << stopMessage;
    EXPECT_EQ(stage.ErrorMsg,
              "MoveDist - Stage movement has been interrupted via StopMove function! ");
    EXPECT_TRUE(stage.keepMoving());
    EXPECT_GT(stage.Xpos, 0);
    EXPECT_LT(stage.Xpos, 40000);
    EXPECT_EQ(this->received(kStop), 3u);
}

TYPED_TEST(StageContract, SilentControllerTimesTheReplyWaitOut)
{
    this->start({"--start", "5,6", "--silent-after", "1"});
    Stage& stage = this->stage_;
    EXPECT_FALSE(stage.RefreshPos()) << stage.ErrorMsg;
    EXPECT_TRUE(stage.RefreshPos());
    EXPECT_EQ(stage.ErrorMsg, "WaitForDataToBeReceived - Time out, failed to receive data in time!"
                              " RefreshPos - Time out, failed to get postion data in time!");
    EXPECT_EQ(stage.ReceivedStr, "");
    EXPECT_EQ(stage.Xpos, 5);
    EXPECT_EQ(stage.Ypos, 6);
}

TYPED_TEST(StageContract, SilentControllerDuringAMoveStillLetsStopMoveEndIt)
{
    this->start({"--silent-after", "0"});
    Stage& stage = this->stage_;
    this->rig_->later(300, [&] { stage.StopMove(); });
    EXPECT_TRUE(stage.MoveDist(40000, 0));
    EXPECT_EQ(stage.ErrorMsg.rfind("MoveDist - Stage movement has been interrupted via StopMove "
                                   "function! WaitForDataToBeReceived - Time out",
                                   0),
              0u)
        << stage.ErrorMsg;
}

TYPED_TEST(StageContract, HangUpDuringAMoveEndsItWithTheDisconnectDescription)
{
    // The move line gets no reply; after two answered status queries the controller hangs up.
    this->start({"--hangup-after", "3"});
    Stage& stage = this->stage_;
    EXPECT_TRUE(stage.MoveDist(40000, 0));
    EXPECT_EQ(stage.ErrorMsg.rfind("MoveDist - Device disconnected", 0), 0u) << stage.ErrorMsg;
}
