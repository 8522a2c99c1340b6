// SPDX-License-Identifier: MIT
// Stage with the real form against stage-sim: what only the real form can show (its port, its
// Escape state and question box, a thread of its own). What both forms must do alike is in
// tests/contract.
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
