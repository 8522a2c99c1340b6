// SPDX-License-Identifier: MIT
// The virtual-clock form must behave like the real one wherever the library relies on it: the
// one shared TimerWait, the pending count, and a controller that hangs up.
#include <gtest/gtest.h>

#include "tests/contract/MainFormContract.h"
#include "tests/contract/SimRig.h"
#include "tests/contract/VirtualRig.h"

namespace {

using Rigs = ::testing::Types<VirtualRig, SimRig>;
INSTANTIATE_TYPED_TEST_SUITE_P(Linux, MainFormTimerContract, Rigs, RigName);
INSTANTIATE_TYPED_TEST_SUITE_P(Linux, MainFormPortContract, Rigs, RigName);

}  // namespace
