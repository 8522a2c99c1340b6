// Stage with the real form against stage-sim: the whole path from a call to the wire and back,
// with the Qt event loop pumping every wait.
#include <gtest/gtest.h>

#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "dll/Stage.h"
#include "platform/desktop/EventPump.h"
#include "platform/desktop/KeyState.h"
#include "platform/desktop/QuestionBox.h"
#include "tests/support/SimProcess.h"

namespace {

constexpr int kPort = 7;
const std::string kStatus = "6,1,.\r";
const std::string kStop = "6,0,.\r";

std::size_t countReceived(const std::vector<TraceLine>& trace, const std::string& text)
{
    return static_cast<std::size_t>(
        std::count_if(trace.begin(), trace.end(),
                      [&](const TraceLine& l) { return l.direction == '<' && l.text == text; }));
}

// One simulator per test. The thread's form and its port outlive every test of this process,
// so each test ends with a Disconnect.
class StageOnSim : public ::testing::Test {
protected:
    void start(std::vector<std::string> args = {})
    {
        desktop::EventPump::ensureApplication();
        sim_ = std::make_unique<SimProcess>(std::move(args));
        sim_->mapTo(kPort);
        ASSERT_FALSE(stage_.Connect(kPort)) << stage_.ErrorMsg;
    }
    void TearDown() override { stage_.Disconnect(); }

    Stage stage_;
    std::unique_ptr<SimProcess> sim_;
};

}  // namespace

TEST_F(StageOnSim, ConnectOpensThePortWithoutSendingAnything)
{
    start();
    EXPECT_EQ(stage_.ErrorMsg, "");
    EXPECT_TRUE(stage_.keepMoving());
    EXPECT_FALSE(stage_.Disconnect());
    EXPECT_EQ(countReceived(sim_->trace(), kStatus), 0u);
    for (const auto& line : sim_->trace()) EXPECT_NE(line.direction, '<') << line.text;
}

TEST_F(StageOnSim, ConnectToAMissingDeviceFailsWithItsDescription)
{
    desktop::EventPump::ensureApplication();
    ::setenv("COM8", "/nonexistent/brelvon-tty", 1);
    EXPECT_TRUE(stage_.Connect(8));
    EXPECT_EQ(stage_.ErrorMsg.rfind("Connect - ", 0), 0u) << stage_.ErrorMsg;
    EXPECT_GT(stage_.ErrorMsg.size(), std::string("Connect - ").size());
    ::unsetenv("COM8");
}

TEST_F(StageOnSim, RefreshPosReadsThePosition)
{
    start({"--start", "1250.5,-300"});
    EXPECT_FALSE(stage_.RefreshPos()) << stage_.ErrorMsg;
    EXPECT_EQ(stage_.ErrorMsg, "");
    EXPECT_DOUBLE_EQ(stage_.Xpos, 1250.5);
    EXPECT_DOUBLE_EQ(stage_.Ypos, -300);
    EXPECT_NE(stage_.ReceivedStr.find("S000"), std::string::npos) << stage_.ReceivedStr;
}

TEST_F(StageOnSim, WaitedMoveDistEndsNormallyAtItsTarget)
{
    start({"--start", "100,100"});
    EXPECT_FALSE(stage_.MoveDist(2000, -1000)) << stage_.ErrorMsg;
    EXPECT_EQ(stage_.ErrorMsg, " ");
    EXPECT_DOUBLE_EQ(stage_.Xpos, 2100);
    EXPECT_DOUBLE_EQ(stage_.Ypos, -900);
    const auto trace = sim_->trace();
    EXPECT_EQ(countReceived(trace, "6,5,2000,-1000,5000,5000,.\r"), 1u);
    EXPECT_GE(countReceived(trace, kStatus), 2u);  // 0.4 s of travel, a query every 100 ms
    EXPECT_EQ(countReceived(trace, kStop), 0u);
}

TEST_F(StageOnSim, MoveToPosBeyondTheTravelStopsAtTheEndSwitch)
{
    start({"--speed-scale", "20"});
    stage_.Xpos = 60000;
    stage_.Ypos = 10;
    EXPECT_TRUE(stage_.MoveToPos());
    EXPECT_EQ(stage_.ErrorMsg,
              "MoveToPos - Stage hit end switch, requested position was outside the allowed area!");
    EXPECT_DOUBLE_EQ(stage_.Xpos, 50000);  // refreshed: the switch, no longer the target
    EXPECT_DOUBLE_EQ(stage_.Ypos, 10);
}

TEST_F(StageOnSim, MoveHomeDrivesToTheHomeSwitchesAndDeclaresTheOrigin)
{
    start({"--start", "1000,2000", "--speed-scale", "20"});
    EXPECT_FALSE(stage_.MoveHome()) << stage_.ErrorMsg;
    EXPECT_EQ(stage_.ErrorMsg, " ");
    EXPECT_EQ(stage_.Xpos, 0);
    EXPECT_EQ(stage_.Ypos, 0);
    EXPECT_GE(countReceived(sim_->trace(), "6,4,-5000,-5000,.\r"), 1u);
    EXPECT_EQ(countReceived(sim_->trace(), "6,3,0,0,.\r"), 1u);
    EXPECT_FALSE(stage_.RefreshPos()) << stage_.ErrorMsg;
    EXPECT_EQ(stage_.Xpos, 0);
    EXPECT_EQ(stage_.Ypos, 0);
}

TEST_F(StageOnSim, StopMoveFromATimerOfTheHostEndsAWaitedMove)
{
    start();
    bool stopResult = true;
    std::string stopMessage = "not called";
    // 40000 units at 5000 a second: the move would take 8 s.
    QTimer::singleShot(500, [&] {
        stopResult = stage_.StopMove();
        stopMessage = stage_.ErrorMsg;
    });
    EXPECT_TRUE(stage_.MoveDist(40000, 0));
    EXPECT_FALSE(stopResult) << stopMessage;
    const std::string expected =
        "MoveDist - Stage movement has been interrupted via StopMove function! ";
    EXPECT_EQ(stage_.ErrorMsg, expected);
    EXPECT_TRUE(stage_.keepMoving());
    EXPECT_GT(stage_.Xpos, 0);
    EXPECT_LT(stage_.Xpos, 40000);
    EXPECT_EQ(countReceived(sim_->trace(), kStop), 3u);
}

TEST_F(StageOnSim, SilentControllerTimesTheReplyWaitOut)
{
    start({"--start", "5,6", "--silent-after", "1"});
    EXPECT_FALSE(stage_.RefreshPos()) << stage_.ErrorMsg;
    EXPECT_TRUE(stage_.RefreshPos());
    EXPECT_EQ(stage_.ErrorMsg,
              "WaitForDataToBeReceived - Time out, failed to receive data in time!"
              " RefreshPos - Time out, failed to get postion data in time!");
    EXPECT_EQ(stage_.ReceivedStr, "");
    EXPECT_EQ(stage_.Xpos, 5);
    EXPECT_EQ(stage_.Ypos, 6);
}

TEST_F(StageOnSim, SilentControllerDuringAMoveStillLetsStopMoveEndIt)
{
    start({"--silent-after", "0"});
    QTimer::singleShot(300, [&] { stage_.StopMove(); });
    EXPECT_TRUE(stage_.MoveDist(40000, 0));
    EXPECT_EQ(stage_.ErrorMsg.rfind("MoveDist - Stage movement has been interrupted via StopMove "
                                    "function! WaitForDataToBeReceived - Time out",
                                    0),
              0u)
        << stage_.ErrorMsg;
}

TEST_F(StageOnSim, HangUpDuringAMoveEndsItWithTheDisconnectDescription)
{
    // The move line gets no reply; after two answered status queries the simulator hangs up.
    start({"--hangup-after", "3"});
    EXPECT_TRUE(stage_.MoveDist(40000, 0));
    EXPECT_EQ(stage_.ErrorMsg.rfind("MoveDist - Device disconnected", 0), 0u) << stage_.ErrorMsg;
}

TEST_F(StageOnSim, EscapeDuringAMoveStopsItAndAsksWhetherToGoOn)
{
    const struct {
        bool goOn;
        bool expectedResult;
        const char* expectedMessage;
        std::size_t moveLines;
    } cases[] = {
        {true, false, " ", 2},  // the full distance once more, from where it stopped
        {false, true, "MoveDist -Stage movement has been interrupted by the user! ", 1},
    };
    start();
    for (const auto& c : cases) {
        const std::size_t before = sim_->trace().size();
        std::string asked;
        desktop::QuestionBox::setAnswerer([&](const std::string& text, const std::string& title) {
            asked = title + ": " + text;
            return c.goOn;
        });
        desktop::KeyState::escapeState();  // forget earlier presses
        // An ESC read from a console host's input, 200 ms into a move of 2 s.
        QTimer::singleShot(200, [] { desktop::KeyState::noteEscapePressed(); });
        const double startX = stage_.Xpos;
        EXPECT_EQ(stage_.MoveDist(10000, 0), c.expectedResult) << c.goOn;
        desktop::QuestionBox::setAnswerer({});
        EXPECT_EQ(stage_.ErrorMsg, c.expectedMessage);
        EXPECT_EQ(asked.rfind("BRELVON.DLL - Stage Control: You pressed [ESC]", 0), 0u) << asked;
        const auto trace = sim_->trace();
        const std::vector<TraceLine> during(trace.begin() + static_cast<long>(before), trace.end());
        EXPECT_EQ(countReceived(during, kStop), 3u);
        EXPECT_EQ(countReceived(during, "6,5,10000,0,5000,5000,.\r"), c.moveLines);
        if (c.goOn) {
            EXPECT_GT(stage_.Xpos, startX + 10000);  // stopped on the way, then the full distance
        } else {
            EXPECT_GT(stage_.Xpos, startX);
            EXPECT_LT(stage_.Xpos, startX + 10000);
        }
    }
}

TEST_F(StageOnSim, AStageOnAThreadNotStartedByQtWaitsOnItsOwnForm)
{
    desktop::EventPump::ensureApplication();
    SimProcess sim({"--start", "10,20"});
    sim.mapTo(kPort - 1);
    auto worker = std::async(std::launch::async, [] {
        Stage stage;  // a new thread: its own form, timer and port
        std::string log;
        if (stage.Connect(kPort - 1)) return "Connect: " + stage.ErrorMsg;
        if (stage.MoveDist(500, 0)) log += "MoveDist: " + stage.ErrorMsg;
        log += " at " + std::to_string(static_cast<int>(stage.Xpos));
        stage.Disconnect();
        return log;
    });
    if (worker.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the worker's move never ended";
        std::abort();  // its thread can't be joined
    }
    EXPECT_EQ(worker.get(), " at 510");
}
