// SPDX-License-Identifier: MIT
#pragma once
// What Stage does against a controller, for any rig of the MainForm contract (MainFormContract.h):
// run on the virtual-clock form, on the Qt form against stage-sim (StageContractTest.cpp) and on
// the Windows form under Wine (tests/win/WinStageContractTest.cpp). One behaviour, one test, the
// same assertions for every form.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "dll/Stage.h"
#include "tests/contract/MainFormContract.h"

// The port a rig's controller is on for the Stage contract; a rig may fix its own.
template <class Rig>
inline constexpr int kStageContractPort = 7;

template <class Rig>
class StageContract : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& simArgs = {})
    {
        rig_.emplace(simArgs, kStageContractPort<Rig>);
        ASSERT_FALSE(stage_.Connect(kStageContractPort<Rig>)) << stage_.ErrorMsg;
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

    const std::string kStatus = "6,1,.\r";
    const std::string kStop = "6,0,.\r";
    std::optional<Rig> rig_;
    Stage stage_;
};
TYPED_TEST_SUITE_P(StageContract);

TYPED_TEST_P(StageContract, RefreshPosReadsThePosition)
{
    this->start({"--start", "1250.5,-300"});
    Stage& stage = this->stage_;
    EXPECT_FALSE(stage.RefreshPos()) << stage.ErrorMsg;
    EXPECT_EQ(stage.ErrorMsg, "");
    EXPECT_DOUBLE_EQ(stage.Xpos, 1250.5);
    EXPECT_DOUBLE_EQ(stage.Ypos, -300);
    EXPECT_NE(stage.ReceivedStr.find("S000"), std::string::npos) << stage.ReceivedStr;
}

TYPED_TEST_P(StageContract, WaitedMoveDistEndsNormallyAtItsTarget)
{
    this->start({"--start", "100,100"});
    Stage& stage = this->stage_;
    EXPECT_FALSE(stage.MoveDist(2000, -1000)) << stage.ErrorMsg;
    EXPECT_EQ(stage.ErrorMsg, " ");
    EXPECT_DOUBLE_EQ(stage.Xpos, 2100);
    EXPECT_DOUBLE_EQ(stage.Ypos, -900);
    EXPECT_EQ(this->received("6,5,2000,-1000,5000,5000,.\r"), 1u);
    EXPECT_GE(this->received(this->kStatus), 2u);  // 0.4 s of travel, a query every 100 ms
    EXPECT_EQ(this->received(this->kStop), 0u);
}

TYPED_TEST_P(StageContract, MoveToPosBeyondTheTravelStopsAtTheEndSwitch)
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

TYPED_TEST_P(StageContract, MoveHomeDrivesToTheHomeSwitchesAndDeclaresTheOrigin)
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

TYPED_TEST_P(StageContract, StopMoveFromTheHostEndsAWaitedMove)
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
    EXPECT_EQ(this->received(this->kStop), 3u);
}

TYPED_TEST_P(StageContract, SilentControllerTimesTheReplyWaitOut)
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

TYPED_TEST_P(StageContract, SilentControllerDuringAMoveStillLetsStopMoveEndIt)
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

TYPED_TEST_P(StageContract, HangUpDuringAMoveEndsItWithTheDisconnectDescription)
{
    // The move line gets no reply; after two answered status queries the controller hangs up.
    this->start({"--hangup-after", "3"});
    Stage& stage = this->stage_;
    EXPECT_TRUE(stage.MoveDist(40000, 0));
    EXPECT_EQ(stage.ErrorMsg.rfind("MoveDist - Device disconnected", 0), 0u) << stage.ErrorMsg;
}

REGISTER_TYPED_TEST_SUITE_P(StageContract, RefreshPosReadsThePosition,
                            WaitedMoveDistEndsNormallyAtItsTarget,
                            MoveToPosBeyondTheTravelStopsAtTheEndSwitch,
                            MoveHomeDrivesToTheHomeSwitchesAndDeclaresTheOrigin,
                            StopMoveFromTheHostEndsAWaitedMove,
                            SilentControllerTimesTheReplyWaitOut,
                            SilentControllerDuringAMoveStillLetsStopMoveEndIt,
                            HangUpDuringAMoveEndsItWithTheDisconnectDescription);
