// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dll/MainForm.h"
#include "tests/contract/MainFormContract.h"
#include "tests/contract/StageContract.h"

// The Windows form of the calling thread with the controller behind COM1: the one stage-sim of
// the Wine session, which scripts/test-wine.sh starts with the options a group of tests needs
// (a Windows program cannot start it inside the session).
class WinRig {
public:
    static constexpr const char* kName = "WindowsForm";

    // The options the session's stage-sim was started with and its trace file, from the
    // program's command line.
    static void useSession(std::vector<std::string> simArgs, std::string tracePath);

    // Throws std::invalid_argument when simArgs are not the session's options: the script's
    // group for this test is wrong.
    WinRig(const std::vector<std::string>& simArgs, int port);

    // Runs call inside whatever wait is pumping ms from now: a thread timer, delivered by the
    // form's message pump.
    void later(int ms, std::function<void()> call);
    // Every line the controller received since this rig was made, carriage return included.
    std::vector<std::string> received() const;
    MainForm& form() { return MainForm::current(); }

private:
    static std::map<UINT_PTR, std::function<void()>>& calls();
    static void CALLBACK fire(HWND, UINT, UINT_PTR id, DWORD);

    std::size_t before_ = 0;  // lines the controller had received before this rig
};

// The session's stage-sim is on COM1.
template <>
inline constexpr int kContractPort<WinRig> = 1;
template <>
inline constexpr int kStageContractPort<WinRig> = 1;
