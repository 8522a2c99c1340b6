// Timing and processor figures of the Windows library under Wine, run by scripts/bench-wine.sh
// against stage-sim on COM1 (the script reads the simulator's trace for the rest):
//   WineBench silent   the processor share of a 3 s reply wait and of a spinning pump, 3 s each
//   WineBench moves    the share of a 5 s waited move; StopMove call times on the
//                      performance counter (Wine's CLOCK_MONOTONIC_RAW, in 100 ns)
#include <windows.h>

#include <oleauto.h>

#include <cstdio>
#include <cstring>
#include <vector>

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
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT status = gStage->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(status)) return status;
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    if (flags & DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &put;
        params.cNamedArgs = 1;
    }
    VARIANT result;
    VariantInit(&result);
    status = gStage->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                            (flags & DISPATCH_PROPERTYPUT) ? nullptr : &result, nullptr, nullptr);
    VariantClear(&result);
    return status;
}

VARIANT number(double value)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_R8;
    V_R8(&v) = value;
    return v;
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
    VARIANT port;
    VariantInit(&port);
    V_VT(&port) = VT_I2;
    V_I2(&port) = 1;
    if (FAILED(callByName(L"Connect", DISPATCH_METHOD, {port}))) return 1;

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
        VARIANT speed;
        VariantInit(&speed);
        V_VT(&speed) = VT_I2;
        V_I2(&speed) = 5000;
        callByName(L"Xspeed", DISPATCH_PROPERTYPUT, {speed});
        const Share move = measure([] {
            callByName(L"MoveDist", DISPATCH_METHOD, {number(25000), number(0)});
        });
        std::printf("waited-move %.3f %.3f\n", move.cpu, move.wall);
        // StopMove at spread phases of the 100 ms polling cycle.
        for (int trial = 0; trial < 15; ++trial) {
            SetTimer(nullptr, 0, static_cast<UINT>(250 + trial * 17), stopFromTimer);
            callByName(L"MoveDist", DISPATCH_METHOD,
                       {number(trial % 2 == 0 ? -20000 : 20000), number(0)});
        }
    }
    callByName(L"Disconnect", DISPATCH_METHOD, {});
    gStage->Release();
    CoUninitialize();
    std::fflush(stdout);
    return 0;
}
