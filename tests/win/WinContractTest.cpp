// SPDX-License-Identifier: MIT
// The MainForm contract and the Stage contract on the Windows form (dll/win/WinMainForm.cpp),
// run under Wine by scripts/test-wine.sh once per set of stage-sim options on COM1, each run
// filtered to the tests that need those options:
//   WinContract.exe --sim="OPTIONS" --trace=Z:\...\trace.txt --gtest_filter=...
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/contract/MainFormContract.h"
#include "tests/contract/StageContract.h"
#include "tests/win/WinRig.h"

namespace {

using Rigs = ::testing::Types<WinRig>;
INSTANTIATE_TYPED_TEST_SUITE_P(Windows, MainFormTimerContract, Rigs, RigName);
INSTANTIATE_TYPED_TEST_SUITE_P(Windows, MainFormPortContract, Rigs, RigName);
INSTANTIATE_TYPED_TEST_SUITE_P(Windows, StageContract, Rigs, RigName);

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::vector<std::string> simArgs;
    std::string trace;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--sim=", 0) == 0) {
            std::istringstream words(arg.substr(6));
            for (std::string word; words >> word;) simArgs.push_back(word);
        } else if (arg.rfind("--trace=", 0) == 0) {
            trace = arg.substr(8);
        } else {
            std::fprintf(stderr, "WinContract: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    if (trace.empty()) {
        std::fprintf(stderr,
                     "WinContract: --trace=FILE (the session's stage-sim trace) is needed\n");
        return 2;
    }
    WinRig::useSession(std::move(simArgs), std::move(trace));
    return RUN_ALL_TESTS();
}
