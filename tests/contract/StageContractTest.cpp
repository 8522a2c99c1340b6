// SPDX-License-Identifier: MIT
// What Stage does against a controller, run twice: on the virtual-clock form driving the
// simulator's model, and on the real form against stage-sim on a pseudo-terminal.
#include <gtest/gtest.h>

#include "tests/contract/SimRig.h"
#include "tests/contract/StageContract.h"
#include "tests/contract/VirtualRig.h"

namespace {

using Rigs = ::testing::Types<VirtualRig, SimRig>;
INSTANTIATE_TYPED_TEST_SUITE_P(Linux, StageContract, Rigs, RigName);

}  // namespace
