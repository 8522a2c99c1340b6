// SPDX-License-Identifier: MIT
#pragma once
// What every MainForm must do wherever the library relies on it, for any rig: a rig gives the
// form of the calling thread with the controller behind COM<port> (kName, form(), later(ms,
// call); see VirtualRig.h). The suite runs on the Linux forms (MainFormContractTest.cpp) and on
// the Windows form under Wine (tests/win/WinMainFormContractTest.cpp).
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dll/MainForm.h"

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
