// SPDX-License-Identifier: MIT
// The server's form: the one shared TimerWait as the library relies on it, wakes from other
// threads run the handler inside a wait, and through them a StopMove from another thread ends a
// supervised move of a Stage that the form's thread is watching (against stage-sim).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "dll/Stage.h"
#include "tango/ServerMainForm.h"
#include "tests/support/SimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A Delay as the library writes it.
void delay(MainForm& form, int ms)
{
    form.setTimerWaitInterval(ms);
    form.setTimerWaitEnabled(true);
    while (form.timerWaitEnabled()) form.waitForEvents();
    form.setTimerWaitEnabled(false);
}

class ServerMainFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto owned = std::make_unique<ServerMainForm>();
        form_ = owned.get();
        MainForm::install(std::move(owned));
    }
    void TearDown() override { MainForm::install(nullptr); }

    ServerMainForm* form_ = nullptr;
};

TEST_F(ServerMainFormTest, TheTimerTicksThroughThePumpAndRearmingRestartsIt)
{
    form_->setTimerWaitInterval(30);
    form_->setTimerWaitEnabled(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(form_->timerWaitEnabled()) << "the tick is delivered by the pump only";
    form_->doEvents();
    EXPECT_FALSE(form_->timerWaitEnabled());

    // A Delay nested in another re-arms the one timer: its tick ends the outer wait too, at the
    // nested deadline rather than the outer one.
    bool nestedRan = false;
    form_->setPumpHandler([&] {
        nestedRan = true;
        delay(*form_, 20);
    });
    const auto start = Clock::now();
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        form_->wake();
    });
    delay(*form_, 1000);
    waker.join();
    EXPECT_TRUE(nestedRan);
    EXPECT_LT(msSince(start), 900) << "the outer wait ran to its own deadline";
}

TEST_F(ServerMainFormTest, AWakeRunsTheHandlerInsideAWaitOnceAndNeverNested)
{
    std::atomic<int> runs = 0;
    int depth = 0;
    int deepest = 0;
    form_->setPumpHandler([&] {
        ++runs;
        deepest = std::max(deepest, ++depth);
        form_->wake();     // a wake during the handler waits for it to return
        delay(*form_, 5);  // the handler's own wait ticks, and does not run it again
        --depth;
    });
    form_->wake();
    form_->doEvents();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(deepest, 1);
    form_->setPumpHandler([&] { ++runs; });
    delay(*form_, 5);
    EXPECT_EQ(runs, 2) << "the wake made during the handler is delivered after it";
}

TEST(ServerMainFormOnSim, AStopFromAnotherThreadEndsAWatchedMoveInsideItsWait)
{
    SimProcess sim;
    sim.mapTo(5);
    auto owned = std::make_unique<ServerMainForm>();
    ServerMainForm* form = owned.get();
    MainForm::install(std::move(owned));
    Stage stage;
    ASSERT_FALSE(stage.Connect(5)) << stage.ErrorMsg;
    std::atomic<bool> stopAsked = false;
    form->setPumpHandler([&] {
        if (stopAsked) stage.StopMove();
    });
    std::thread other([&] {
        sim.waitForLine('<', "6,1,.\r");
        stopAsked = true;
        form->wake();
    });
    const bool failed = stage.MoveDist(40000, 0);
    other.join();
    // The library's two endings of a stop (see its StopMove): the flag seen, or the stopped
    // stage's status read first.
    EXPECT_TRUE((failed && stage.ErrorMsg ==
                               "MoveDist - Stage movement has been interrupted via StopMove "
                               "function! ") ||
                (!failed && stage.ErrorMsg == " "))
        << stage.ErrorMsg;
    EXPECT_LT(stage.Xpos, 40000);
    stage.Disconnect();
    MainForm::install(nullptr);
}

}  // namespace
