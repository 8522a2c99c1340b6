// SPDX-License-Identifier: MIT
// Timing and processor figures of the Windows library under Wine, run by scripts/bench-wine.sh
// against stage-sim on COM1 (the script reads the simulator's trace for the rest):
//   WineBench silent   the processor share of a 3 s reply wait and of a spinning pump, 3 s each
//   WineBench moves    the share of a 5 s waited move; StopMove call times on the
//                      performance counter (Wine's CLOCK_MONOTONIC_RAW, in 100 ns)
#include <windows.h>

#include <oleauto.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "tests/win/DispatchCall.h"

namespace {

IDispatch* gStage = nullptr;

double processCpuSeconds()
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto seconds = [](const FILETIME& t) {
        return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime) /
               1e7;
    };
    return seconds(kernel) + seconds(user);
}

double nowMs()
{
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

HRESULT callByName(const wchar_t* name, WORD flags, std::vector<VARIANT> args)
{
    dispatchcall::Result r = dispatchcall::call(gStage, name, flags, std::move(args));
    VariantClear(&r.value);
    return r.status;
}

struct Share {
    double cpu, wall;
};

template <typename Work>
Share measure(Work work)
{
    const double wall0 = nowMs();
    const double cpu0 = processCpuSeconds();
    work();
    return {processCpuSeconds() - cpu0, (nowMs() - wall0) / 1000.0};
}

void CALLBACK stopFromTimer(HWND, UINT, UINT_PTR id, DWORD)
{
    KillTimer(nullptr, id);
    std::printf("stop-called %.3f\n", nowMs());
    callByName(L"StopMove", DISPATCH_METHOD, {});
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    CoInitialize(nullptr);
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(L"BRELVON.Stage", &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(&gStage)))) {
        std::printf("BRELVON.Stage could not be created\n");
        return 1;
    }
    if (FAILED(callByName(L"Connect", DISPATCH_METHOD, {dispatchcall::vi(1)}))) return 1;

    if (std::strcmp(argv[1], "silent") == 0) {
        const Share spin = measure([] {
            const double end = nowMs() + 3000;
            MSG message;
            while (nowMs() < end) {
                while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
            }
        });
        std::printf("spinning-pump %.3f %.3f\n", spin.cpu, spin.wall);
        const Share wait = measure([] { callByName(L"RefreshPos", DISPATCH_METHOD, {}); });
        std::printf("reply-wait %.3f %.3f\n", wait.cpu, wait.wall);
    } else {
        callByName(L"Xspeed", DISPATCH_PROPERTYPUT, {dispatchcall::vi(5000)});
        const Share move = measure([] {
            callByName(L"MoveDist", DISPATCH_METHOD,
                       {dispatchcall::v(25000.0), dispatchcall::v(0.0)});
        });
        std::printf("waited-move %.3f %.3f\n", move.cpu, move.wall);
        // StopMove at spread phases of the 100 ms polling cycle.
        for (int trial = 0; trial < 15; ++trial) {
            SetTimer(nullptr, 0, static_cast<UINT>(250 + trial * 17), stopFromTimer);
            callByName(
                L"MoveDist", DISPATCH_METHOD,
                {dispatchcall::v(trial % 2 == 0 ? -20000.0 : 20000.0), dispatchcall::v(0.0)});
        }
    }
    callByName(L"Disconnect", DISPATCH_METHOD, {});
    gStage->Release();
    CoUninitialize();
    std::fflush(stdout);
    return 0;
}
