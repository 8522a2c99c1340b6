// SPDX-License-Identifier: MIT
// The virtual-clock form must behave like the real one wherever the library relies on it: the
// one shared TimerWait, the pending count, and a controller that hangs up.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/serial/SerialError.h"
#include "tests/contract/SimRig.h"
#include "tests/contract/VirtualRig.h"

namespace {

constexpr int kPort = 6;
const std::string kPositionQuery = "6,2,.\r";

template <class Rig>
class MainFormContract : public ::testing::Test {
protected:
    MainForm& open(const std::vector<std::string>& simArgs = {})
    {
        rig_.emplace(simArgs, kPort);
        MainForm& form = rig_->form();
        form.setPortSettings("9600,o,7,1");
        form.setCommPort(kPort);
        form.openPort();
        return form;
    }
    void TearDown() override
    {
        if (rig_ && rig_->form().portIsOpen()) rig_->form().closePort();
    }

    // Waits in steps of the shared timer, as Delay does, until done() holds; at most `steps`.
    static bool waitFor(MainForm& form, const std::function<bool()>& done, int steps = 100)
    {
        for (int i = 0; i < steps; ++i) {
            if (done()) return true;
            form.setTimerWaitInterval(20);
            form.setTimerWaitEnabled(true);
            while (form.timerWaitEnabled()) form.waitForEvents();
        }
        return done();
    }

    std::optional<Rig> rig_;
};

struct RigName {
    template <class Rig>
    static std::string GetName(int)
    {
        return Rig::kName;
    }
};

using Rigs = ::testing::Types<VirtualRig, SimRig>;
TYPED_TEST_SUITE(MainFormContract, Rigs, RigName);

}  // namespace

TYPED_TEST(MainFormContract, ANestedWaitOnTheSharedTimerEndsTheOuterWaitAtItsTick)
{
    MainForm& form = this->open();
    bool nestedEnded = false;
    bool outerEndedFirst = false;
    this->rig_->later(50, [&] {
        form.setTimerWaitInterval(100);
        form.setTimerWaitEnabled(true);
        while (form.timerWaitEnabled()) form.waitForEvents();
        nestedEnded = true;
    });
    form.setTimerWaitInterval(5000);
    form.setTimerWaitEnabled(true);
    while (form.timerWaitEnabled()) {
        form.waitForEvents();
        if (!form.timerWaitEnabled() && !nestedEnded) outerEndedFirst = true;
    }
    // The outer wait ended with the nested tick, long before its own 5 s.
    EXPECT_TRUE(nestedEnded);
    EXPECT_FALSE(outerEndedFirst);
}

TYPED_TEST(MainFormContract, ThePendingCountIsWhatArrivedAndReadingAllEmptiesIt)
{
    MainForm& form = this->open({"--start", "12,-3"});
    EXPECT_EQ(form.inBufferCount(), 0);
    form.output(kPositionQuery);
    const std::string reply = "X: 12 PY -3 S000\r";
    ASSERT_TRUE(this->waitFor(
        form, [&] { return form.inBufferCount() >= static_cast<int>(reply.size()); }));
    EXPECT_EQ(form.inBufferCount(), static_cast<int>(reply.size()));
    EXPECT_EQ(form.input(), reply);
    EXPECT_EQ(form.inBufferCount(), 0);
    EXPECT_EQ(form.input(), "");
}

TYPED_TEST(MainFormContract, AHangUpIsReportedOnceWhatArrivedBeforeItIsRead)
{
    MainForm& form = this->open({"--hangup-after", "1"});
    form.output(kPositionQuery);
    std::string read;
    std::optional<int> failure;
    this->waitFor(form, [&] {
        try {
            if (form.inBufferCount() > 0) read += form.input();
            return false;
        } catch (const serial::SerialError& e) {
            failure = e.number();
            return true;
        }
    });
    EXPECT_EQ(read, "X: 0 PY 0 S000\r");
    ASSERT_TRUE(failure.has_value()) << "the hang-up was never reported";
    EXPECT_EQ(*failure, serial::kDeviceDisconnected);
    EXPECT_THROW(form.output(kPositionQuery), serial::SerialError);
}
