// SPDX-License-Identifier: MIT
// The MainForm contract on the Windows form (dll/win/WinMainForm.cpp), run under Wine by
// scripts/test-wine.sh with stage-sim on COM1: the suites that need no simulator options of
// their own.
#include <windows.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/contract/MainFormContract.h"

namespace {

// The Windows form of the calling thread, with the Wine session's one stage-sim on COM1.
class WinRig {
public:
    static constexpr const char* kName = "WindowsForm";

    WinRig(const std::vector<std::string>& simArgs, int /*port*/)
    {
        if (!simArgs.empty())
            throw std::invalid_argument("the Windows rig has only the session's stage-sim");
    }

    // Runs call inside whatever wait is pumping ms from now: a thread timer, delivered by the
    // form's message pump.
    void later(int ms, std::function<void()> call)
    {
        const UINT_PTR id = SetTimer(nullptr, 0, static_cast<UINT>(ms), &WinRig::fire);
        calls()[id] = std::move(call);
    }
    MainForm& form() { return MainForm::current(); }

private:
    static std::map<UINT_PTR, std::function<void()>>& calls()
    {
        static std::map<UINT_PTR, std::function<void()>> pending;
        return pending;
    }
    static void CALLBACK fire(HWND, UINT, UINT_PTR id, DWORD)
    {
        KillTimer(nullptr, id);
        auto found = calls().find(id);
        if (found == calls().end()) return;
        auto call = std::move(found->second);
        calls().erase(found);
        call();
    }
};

}  // namespace

template <>
inline constexpr int kContractPort<WinRig> = 1;

INSTANTIATE_TYPED_TEST_SUITE_P(Windows, MainFormTimerContract, ::testing::Types<WinRig>, RigName);
