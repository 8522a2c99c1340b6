// SPDX-License-Identifier: MIT
// A COM client of BRELVON.Stage that calls by name only (IDispatch), as lab programs do. Run
// under Wine by scripts/test-wine.sh against stage-sim on COM1.
//   StageClient --gtest_filter=NotRegistered.*   creation by identifier must fail
//   StageClient --gtest_filter=HangUp.*          the controller hangs up after one reply
//                                                (stage-sim --hangup-after 1)
//   StageClient [--dll PATH]                     the whole check (PATH: the file's version block)
#include <gtest/gtest.h>
#include <windows.h>

#include <oleauto.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dll/Identifiers.h"
#include "tests/win/DispatchCall.h"

namespace {

using namespace dispatchcall;

IDispatch* gStage = nullptr;  // for the timer that stops a move
std::string gDllPath;         // --dll

void check(bool ok, const std::string& what)
{
    if (!ok) ADD_FAILURE() << what;
}

Result method(IDispatch* o, const wchar_t* name, std::vector<VARIANT> args = {})
{
    return call(o, name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, std::move(args));
}
Result get(IDispatch* o, const wchar_t* name) { return call(o, name, DISPATCH_PROPERTYGET, {}); }
HRESULT put(IDispatch* o, const wchar_t* name, VARIANT value)
{
    return call(o, name, DISPATCH_PROPERTYPUT, {value}).status;
}

// The method's failure flag: True when the operation failed.
bool failedFlag(const Result& r) { return V_VT(&r.value) == VT_BOOL && V_BOOL(&r.value) != 0; }

std::wstring text(IDispatch* o, const wchar_t* name)
{
    Result r = get(o, name);
    std::wstring t = V_VT(&r.value) == VT_BSTR && V_BSTR(&r.value) ? V_BSTR(&r.value) : L"";
    VariantClear(&r.value);
    return t;
}

double real(IDispatch* o, const wchar_t* name)
{
    Result r = get(o, name);
    return V_VT(&r.value) == VT_R8 ? V_R8(&r.value) : -1e300;
}
short int16(IDispatch* o, const wchar_t* name)
{
    Result r = get(o, name);
    return V_VT(&r.value) == VT_I2 ? V_I2(&r.value) : -1;
}

std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

IDispatch* create()
{
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(L"BRELVON.Stage", &clsid))) return nullptr;
    IDispatch* object = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(&object))))
        return nullptr;
    return object;
}

void CALLBACK stopFromTimer(HWND, UINT, UINT_PTR id, DWORD)
{
    KillTimer(nullptr, id);
    method(gStage, L"StopMove");
}

// Escape, typed from inside this process: keys sent from outside Wine are not seen.
void pressEscape()
{
    INPUT keys[2]{};
    keys[0].type = keys[1].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = keys[1].ki.wVk = VK_ESCAPE;
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, keys, sizeof(INPUT));
}

// Answers the resume question, if it is showing; true when it was answered.
bool answerQuestion(int button)
{
    HWND box = FindWindowW(L"#32770", L"BRELVON.DLL - Stage Control");
    if (box == nullptr) return false;
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
    return true;
}

// Escape, OK to go on, Escape again, Cancel: a timer of this thread steps through it while the
// move waits (the question's own message loop runs the timer too).
int gStep = 0;
DWORD gStepAt = 0;
void CALLBACK escapeScript(HWND, UINT, UINT_PTR id, DWORD)
{
    const DWORD now = GetTickCount();
    switch (gStep) {
    case 0:
    case 2:
        if (now - gStepAt >= 400) {
            pressEscape();
            ++gStep;
        }
        break;
    case 1:
    case 3:
        if (answerQuestion(gStep == 1 ? IDOK : IDCANCEL)) {
            gStepAt = now;
            if (++gStep == 4) KillTimer(nullptr, id);
        }
        break;
    }
}

// The version resource's strings.
void checkVersionBlock(const wchar_t* path)
{
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &handle);
    std::vector<char> block(size);
    check(size > 0 && GetFileVersionInfoW(path, 0, size, block.data()),
          "the file has a version block");
    if (size == 0) return;
    const std::pair<const wchar_t*, const wchar_t*> expected[] = {
        {L"Comments", L"DLL for direct communication with a  microscopic stage controller type "
                      L"Zeiss/Kontron MCP4 via RS232"},
        // The project's version, "1.00" for 1.0.0.
        {L"FileVersion", BRELVON_WIDE(BRELVON_VERSION_TEXT)},
        {L"ProductVersion", BRELVON_WIDE(BRELVON_VERSION_TEXT)},
        {L"ProductName", L"BRELVON"},
        {L"InternalName", L"BRELVON"},
        {L"OriginalFilename", L"BRELVON.dll"},
        {L"OLESelfRegister", L""},
    };
    for (const auto& [name, value] : expected) {
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        wchar_t* found = nullptr;
        UINT length = 0;
        const BOOL ok =
            VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&found), &length);
        check(ok && found != nullptr && value == std::wstring(found),
              "version string " + narrow(name));
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    check(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) &&
              fixed->dwFileVersionMS == MAKELONG(BRELVON_VERSION_MINOR, BRELVON_VERSION_MAJOR) &&
              fixed->dwFileVersionLS == MAKELONG(0, BRELVON_VERSION_PATCH),
          "file version " BRELVON_VERSION_NUMBERS);
}

// Each test creates its own object; the thread's port is shared, so each ends disconnected.
class StageClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        s = create();
        ASSERT_NE(s, nullptr) << "BRELVON.Stage is created by its identifier";
    }
    void TearDown() override
    {
        if (s == nullptr) return;
        method(s, L"Disconnect");
        s->Release();
    }
    void connect()
    {
        Result r = method(s, L"Connect", {vi(1)});
        ASSERT_TRUE(SUCCEEDED(r.status) && !failedFlag(r))
            << "Connect(1) with the default settings: " << narrow(text(s, L"ErrorMsg"));
    }

    IDispatch* s = nullptr;
};

}  // namespace

TEST(NotRegistered, CreationFails)
{
    IDispatch* o = create();
    check(o == nullptr, "creation fails while BRELVON.Stage is not registered");
    if (o != nullptr) o->Release();
}

// Wine reports a hung-up pty as "not ready"; the calls must still say the disconnect.
TEST(HangUp, TheCallsThenReportTheDisconnect)
{
    IDispatch* s = create();
    ASSERT_NE(s, nullptr) << "BRELVON.Stage is created by its identifier";
    Result r = method(s, L"Connect", {vi(1)});
    ASSERT_TRUE(SUCCEEDED(r.status) && !failedFlag(r)) << narrow(text(s, L"ErrorMsg"));
    check(SUCCEEDED(method(s, L"RefreshPos").status), "RefreshPos before the hang-up");
    Sleep(3000);  // the simulator closes its terminal once its reply was read
    r = method(s, L"StopMove");
    const std::string message = narrow(text(s, L"ErrorMsg"));
    check(failedFlag(r) && message.find("StopMove - Device disconnected (COM1)") == 0,
          "StopMove after the hang-up reports the disconnect: " + message);
    r = method(s, L"RefreshPos");
    check(r.description.find(L"Device disconnected (COM1)") == 0,
          "so does RefreshPos: " + narrow(r.description));
    method(s, L"Disconnect");
    s->Release();
}

TEST(VersionBlock, HoldsTheProductsTexts)
{
    if (gDllPath.empty()) GTEST_SKIP() << "no --dll given";
    checkVersionBlock(std::wstring(gDllPath.begin(), gDllPath.end()).c_str());
}

TEST_F(StageClient, ConvertsArgumentsAndRefusesBadOnes)
{
    Result r = get(s, L"Xspeed");
    check(V_VT(&r.value) == VT_I2 && V_I2(&r.value) == 5000, "Xspeed starts at 5000");
    check(SUCCEEDED(put(s, L"Xspeed", v(2.5))) && int16(s, L"Xspeed") == 2,
          "2.5 into 16 bits rounds half to even (2)");
    check(SUCCEEDED(put(s, L"Xspeed", v(3.5))) && int16(s, L"Xspeed") == 4,
          "3.5 into 16 bits rounds half to even (4)");
    check(SUCCEEDED(put(s, L"Xpos", v(L"12.5"))) && real(s, L"Xpos") == 12.5, "text to double");
    check(put(s, L"Yspeed", v(L"fast")) == DISP_E_TYPEMISMATCH, "text into 16 bits: type mismatch");
    check(put(s, L"Yspeed", v(40000.0)) == DISP_E_OVERFLOW, "40000 into 16 bits: overflow");
    check(get(s, L"NoSuchMember").status == DISP_E_UNKNOWNNAME, "an unknown name");
    check(SUCCEEDED(get(s, L"xSPEED").status), "names are case-blind");
}

TEST_F(StageClient, RefreshPosOnAClosedPortRaisesThePortsDescription)
{
    Result r = method(s, L"RefreshPos");
    check(r.status == DISP_E_EXCEPTION, "RefreshPos on a closed port raises an exception");
    check(r.description.find(L"Operation valid only when the port is open") != std::wstring::npos,
          "the exception carries the port's description: " + narrow(r.description));
}

TEST_F(StageClient, DirectCommandsAndOmittedArguments)
{
    connect();
    Result r = method(s, L"SetCurPosAs", {v(L"100"), v(-50.0)});
    check(SUCCEEDED(r.status) && !failedFlag(r), "SetCurPosAs with a text argument");
    r = method(s, L"RefreshPos");
    check(SUCCEEDED(r.status) && !failedFlag(r) && real(s, L"Xpos") == 100 &&
              real(s, L"Ypos") == -50,
          "RefreshPos reads the position back");
    r = method(s, L"Move", {});
    check(SUCCEEDED(r.status) && !failedFlag(r), "Move with every argument omitted");
    r = method(s, L"StopMove");
    check(SUCCEEDED(r.status) && !failedFlag(r), "StopMove");
    r = method(s, L"Move", {missing(), missing(), vb(false), missing()});
    check(SUCCEEDED(r.status) && !failedFlag(r), "Move with DISP_E_PARAMNOTFOUND for omitted ones");
    method(s, L"StopMove");
    r = method(s, L"SetCurPosAs", {missing(), v(0.0)});
    check(r.status == DISP_E_PARAMNOTOPTIONAL, "a required argument cannot be omitted");
}

TEST_F(StageClient, WaitedMovesEndByThemselvesByStopMoveAndAtTheEndSwitch)
{
    connect();
    put(s, L"Xspeed", vi(20000));
    put(s, L"Yspeed", vi(20000));
    const DWORD start = GetTickCount();
    Result r = method(s, L"MoveDist", {v(1000.0), v(500.0)});
    const DWORD took = GetTickCount() - start;
    check(SUCCEEDED(r.status) && !failedFlag(r),
          "a waited MoveDist: " + narrow(text(s, L"ErrorMsg")));
    check(took >= 40, "the waited MoveDist waits for the stage");

    // StopMove during a waited move, from a timer of this thread's message loop.
    put(s, L"Xspeed", vi(100));
    gStage = s;
    SetTimer(nullptr, 0, 600, stopFromTimer);
    const DWORD stopStart = GetTickCount();
    r = method(s, L"MoveDist", {v(100000.0), v(0.0), vb(true)});
    // Whether the watch sees the stop flag or the stage at rest first depends on where in its
    // cycle the StopMove lands; either way the move ends at once (the script checks the stops).
    const std::wstring stopped = text(s, L"ErrorMsg");
    check(SUCCEEDED(r.status) && GetTickCount() - stopStart < 5000,
          "StopMove from a timer ends the waited move");
    check(stopped.find_first_not_of(L' ') == std::wstring::npos ||
              stopped.rfind(
                  L"MoveDist - Stage movement has been interrupted via StopMove function!", 0) == 0,
          "the StopMove message: " + narrow(stopped));
    put(s, L"Xspeed", vi(20000));

    // The end switch.
    r = method(s, L"MoveDist", {v(-1.0e6), v(0.0)});
    check(SUCCEEDED(r.status) && failedFlag(r) &&
              text(s, L"ErrorMsg") == L"MoveDist -Stage hit end switch, requested position was "
                                      L"outside the allowed area!",
          "the end switch message: " + narrow(text(s, L"ErrorMsg")));
}

// Escape during a waited move, OK to go on (the move line goes out again), then Escape and
// Cancel.
TEST_F(StageClient, EscapeAsksAndOkGoesOnCancelEnds)
{
    connect();
    put(s, L"Xspeed", vi(100));
    put(s, L"Yspeed", vi(20000));
    gStep = 0;
    gStepAt = GetTickCount();
    SetTimer(nullptr, 0, 50, escapeScript);
    Result r = method(s, L"MoveDist", {v(50000.0), v(0.0)});
    check(gStep == 4, "the question was shown and answered twice");
    check(SUCCEEDED(r.status) && failedFlag(r) &&
              text(s, L"ErrorMsg")
                      .rfind(L"MoveDist -Stage movement has been interrupted by the user!", 0) == 0,
          "Escape then Cancel ends the move: " + narrow(text(s, L"ErrorMsg")));
    put(s, L"Xspeed", vi(20000));
    r = method(s, L"Disconnect");
    check(SUCCEEDED(r.status) && !failedFlag(r), "Disconnect");
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--dll") == 0) gDllPath = argv[i + 1];
    }
    CoInitialize(nullptr);
    const int status = RUN_ALL_TESTS();
    CoUninitialize();
    return status;
}
