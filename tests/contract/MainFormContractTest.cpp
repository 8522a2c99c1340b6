// SPDX-License-Identifier: MIT
// The virtual-clock form must behave like the real one wherever the library relies on it: the
// one shared TimerWait, the pending count, and a controller that hangs up.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/serial/SerialError.h"
#include "tests/contract/MainFormContract.h"
#include "tests/contract/SimRig.h"
#include "tests/contract/VirtualRig.h"

namespace {

const std::string kPositionQuery = "6,2,.\r";

using Rigs = ::testing::Types<VirtualRig, SimRig>;
TYPED_TEST_SUITE(MainFormContract, Rigs, RigName);
INSTANTIATE_TYPED_TEST_SUITE_P(Linux, MainFormTimerContract, Rigs, RigName);

}  // namespace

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
