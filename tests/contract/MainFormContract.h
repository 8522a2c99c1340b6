// SPDX-License-Identifier: MIT
#pragma once
// What every MainForm must do wherever the library relies on it, for any rig: a rig, made from
// stage-sim's options and a port number, gives the form of the calling thread with that
// controller behind COM<port> (kName, form(), later(ms, call), received(); see VirtualRig.h). The suite runs on the Linux forms (MainFormContractTest.cpp) and on
// the Windows form under Wine (tests/win/WinContractTest.cpp).
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dll/MainForm.h"
#include "platform/serial/SerialError.h"

// The port a rig's controller is on; a rig may fix its own.
template <class Rig>
inline constexpr int kContractPort = 6;

template <class Rig>
class MainFormContract : public ::testing::Test {
protected:
    MainForm& open(const std::vector<std::string>& simArgs = {})
    {
        rig_.emplace(simArgs, kContractPort<Rig>);
        MainForm& form = rig_->form();
        form.setPortSettings("9600,o,7,1");
        form.setCommPort(kContractPort<Rig>);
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

// The one TimerWait of the thread and its re-arm rule (MainForm.h).
template <class Rig>
class MainFormTimerContract : public MainFormContract<Rig> {
};
TYPED_TEST_SUITE_P(MainFormTimerContract);

TYPED_TEST_P(MainFormTimerContract, ANestedWaitOnTheSharedTimerEndsTheOuterWaitAtItsTick)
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

REGISTER_TYPED_TEST_SUITE_P(MainFormTimerContract,
                            ANestedWaitOnTheSharedTimerEndsTheOuterWaitAtItsTick);

// The pending count and a controller that hangs up.
template <class Rig>
class MainFormPortContract : public MainFormContract<Rig> {
protected:
    const std::string kPositionQuery = "6,2,.\r";
};
TYPED_TEST_SUITE_P(MainFormPortContract);

TYPED_TEST_P(MainFormPortContract, ThePendingCountIsWhatArrivedAndReadingAllEmptiesIt)
{
    MainForm& form = this->open({"--start", "12,-3"});
    EXPECT_EQ(form.inBufferCount(), 0);
    form.output(this->kPositionQuery);
    const std::string reply = "X: 12 PY -3 S000\r";
    ASSERT_TRUE(this->waitFor(
        form, [&] { return form.inBufferCount() >= static_cast<int>(reply.size()); }));
    EXPECT_EQ(form.inBufferCount(), static_cast<int>(reply.size()));
    EXPECT_EQ(form.input(), reply);
    EXPECT_EQ(form.inBufferCount(), 0);
    EXPECT_EQ(form.input(), "");
}

TYPED_TEST_P(MainFormPortContract, AHangUpIsReportedOnceWhatArrivedBeforeItIsRead)
{
    MainForm& form = this->open({"--hangup-after", "1"});
    form.output(this->kPositionQuery);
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
    EXPECT_THROW(form.output(this->kPositionQuery), serial::SerialError);
}

REGISTER_TYPED_TEST_SUITE_P(MainFormPortContract,
                            ThePendingCountIsWhatArrivedAndReadingAllEmptiesIt,
                            AHangUpIsReportedOnceWhatArrivedBeforeItIsRead);
