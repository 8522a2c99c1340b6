// SPDX-License-Identifier: MIT
// An early-bound COM client of BRELVON.Stage: it calls the dual interface's direct entries, as a
// C++ program built from the type library does, and reads the registered type library back. Run
// under Wine by scripts/test-wine.sh against stage-sim on COM1.
//   DirectClient --gtest_filter=Direct.*                   the whole check (COM1 must be free)
//   DirectClient --gtest_filter=Registration.Creates       creation by identifier succeeds
//   DirectClient --gtest_filter=Registration.NothingLeft   no key of the class in either view
#include <gtest/gtest.h>
#include <windows.h>

#include <oleauto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BRELVON_h.h"
#include "dll/StageMembers.h"

namespace {

// Records a non-fatal failure, so the caller keeps running: code that needs a pointer must test it
// again after the check and return by itself. The failure is reported at the line inside this
// function, not at the caller's, so the text has to identify the check on its own.
void check(bool ok, const std::string& what)
{
    if (!ok) ADD_FAILURE() << what;
}

// Keeps the low byte of each character, which is faithful for ASCII only. It serves failure
// messages; the comparisons themselves are made on the wide text. NULL gives an empty string.
std::string narrow(const wchar_t* w)
{
    std::string out;
    for (; w != nullptr && *w != L'\0'; ++w) out += static_cast<char>(*w);
    return out;
}

// Pads to eight digits, so E_POINTER reads 0x80004003; with the terminator that takes 11 of the 16
// characters.
std::string hex(HRESULT status)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(status));
    return text;
}

// The caller owns the one reference returned and must release it. NULL stands for an unknown
// ProgID as well as for a failed creation. COM must already be initialised on the thread, which
// main does before it runs the tests.
_Stage* create()
{
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(L"BRELVON.Stage", &clsid))) return nullptr;
    _Stage* object = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID__Stage,
                                reinterpret_cast<void**>(&object))))
        return nullptr;
    return object;
}

// The description the thread's error information holds; empty when there is none.
std::wstring errorDescription()
{
    IErrorInfo* info = nullptr;
    // GetErrorInfo hands the error object over and clears it from the thread, so a second call
    // without a new failure in between returns S_FALSE and gives an empty text.
    if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return {};
    BSTR text = nullptr;
    info->GetDescription(&text);
    std::wstring description = text != nullptr ? text : L"";
    // The text was copied above, so the BSTR can go; SysFreeString accepts NULL, as when no
    // description was given.
    SysFreeString(text);
    info->Release();
    return description;
}

// ---- the failure codes and descriptions of the direct entries ------------------------------

void checkErrorInfo(_Stage* s)
{
    ISupportErrorInfo* support = nullptr;
    const HRESULT found =
        s->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support));
    check(found == S_OK && support != nullptr, "the object offers ISupportErrorInfo");
    if (support != nullptr) {
        // Compared with S_OK because "not supported" is S_FALSE, which SUCCEEDED would accept.
        check(support->InterfaceSupportsErrorInfo(IID__Stage) == S_OK,
              "_Stage reports its failures through the error information");
        support->Release();
    }

    // The port is closed: RefreshPos fails with the port's own number (8018).
    VARIANT_BOOL result = VARIANT_FALSE;
    const HRESULT status = s->RefreshPos(&result);
    // 8018 is 0x1F52 and FACILITY_CONTROL is 10, so the expected value is 0x800A1F52.
    check(status == MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, 8018),
          "RefreshPos on a closed port returns the control code of 8018: " + hex(status));
    const std::wstring description = errorDescription();
    check(description.find(L"Operation valid only when the port is open") != std::wstring::npos,
          "the error information carries the port's text: " + narrow(description.c_str()));

    // A later failure without a description must not find the earlier one.
    s->RefreshPos(&result);
    // The order of the operands counts: get_Xpos must run first, so that the description read
    // afterwards is what that call left behind, not what the RefreshPos above it set.
    check(s->get_Xpos(nullptr) == E_POINTER && errorDescription().empty(),
          "a NULL result is E_POINTER, with no stale error information");
}

// ---- the registered type library -----------------------------------------------------------

// The default of an optional parameter as the member table writes it.
std::wstring defaultText(const VARIANT& value)
{
    VARIANT text;
    VariantInit(&text);
    // VARIANT_ALPHABOOL turns a boolean into True or False instead of -1 or 0. The source is only
    // read, as the result goes to a separate VARIANT; the cast is there for the parameter's type.
    if (FAILED(VariantChangeType(&text, const_cast<VARIANT*>(&value), VARIANT_ALPHABOOL, VT_BSTR)))
        return L"?";
    // A NULL BSTR is a valid empty string, so it must not reach the wstring constructor.
    std::wstring out = V_BSTR(&text) != nullptr ? V_BSTR(&text) : L"";
    VariantClear(&text);
    return out;
}

void checkTypeLibrary()
{
    ITypeLib* library = nullptr;
    // Finds the library through its registration, version 44.0, rather than by a file path, so a
    // missing registration fails here too.
    HRESULT status = LoadRegTypeLib(LIBID_BRELVON, 44, 0, LOCALE_NEUTRAL, &library);
    check(SUCCEEDED(status), "the registered type library loads: " + hex(status));
    if (library == nullptr) return;
    ITypeInfo* info = nullptr;
    status = library->GetTypeInfoOfGuid(IID__Stage, &info);
    // The type description holds its own reference, so the library can be released before the
    // early return below.
    library->Release();
    check(SUCCEEDED(status), "the type library describes _Stage");
    if (info == nullptr) return;
    // The dual interface's direct half holds the declared parameters.
    HREFTYPE direct = 0;
    ITypeInfo* vtable = nullptr;
    // Index -1 asks a dual interface for its other half. The dispatch half shows the result as the
    // return value; the direct half returns an HRESULT and lists the result as a parameter, which
    // the count below relies on.
    if (SUCCEEDED(info->GetRefTypeOfImplType(-1, &direct)) &&
        SUCCEEDED(info->GetRefTypeInfo(direct, &vtable))) {
        info->Release();
        info = vtable;
    }

    for (const auto& member : brelvon::kStageMembers) {
        if (member.kind != brelvon::MemberKind::Method) continue;
        FUNCDESC* function = nullptr;
        for (UINT i = 0;; ++i) {
            // GetFuncDesc fails past the last function, which ends the search with function still
            // NULL. On a match the loop leaves with the descriptor held, and it is released at the
            // end of the member's checks.
            if (FAILED(info->GetFuncDesc(i, &function))) break;
            if (function->memid == member.id) break;
            info->ReleaseFuncDesc(function);
            function = nullptr;
        }
        check(function != nullptr, std::string("the type library has ") + member.name);
        if (function == nullptr) continue;
        // The direct form's result is its last parameter.
        check(function->cParams == static_cast<SHORT>(member.parameters.size() + 1),
              std::string(member.name) + "'s parameter count");
        // The second bound keeps the index inside the descriptor's array when the count check
        // above has failed, since a failed check does not stop the function.
        for (std::size_t p = 0;
             p < member.parameters.size() && p < static_cast<std::size_t>(function->cParams); ++p) {
            const auto& declared = member.parameters[p];
            const ELEMDESC& element = function->lprgelemdescParam[p];
            const USHORT flags = element.paramdesc.wParamFlags;
            const std::string what = std::string(member.name) + "(" + declared.name + ")";
            check(element.tdesc.vt == VT_PTR && (flags & PARAMFLAG_FIN) != 0 &&
                      (flags & PARAMFLAG_FOUT) != 0,
                  what + " travels by reference, in and out");
            if (!declared.optional) continue;
            // pparamdescex is meaningful only with PARAMFLAG_FHASDEFAULT, so the flags are tested
            // before the pointer is used.
            const bool hasDefault = (flags & PARAMFLAG_FOPT) != 0 &&
                                    (flags & PARAMFLAG_FHASDEFAULT) != 0 &&
                                    element.paramdesc.pparamdescex != nullptr;
            const std::wstring expected(declared.defaultValue,
                                        declared.defaultValue + std::strlen(declared.defaultValue));
            const std::wstring found =
                hasDefault ? defaultText(element.paramdesc.pparamdescex->varDefaultValue) : L"";
            // hasDefault is tested besides the text because a missing default also reads as empty
            // and would otherwise match a declared default of "".
            check(hasDefault && found == expected, what + " is optional with the default \"" +
                                                       declared.defaultValue + "\", not \"" +
                                                       narrow(found.c_str()) + "\"");
        }
        info->ReleaseFuncDesc(function);
    }
    info->Release();
}

// ---- the library stays loaded while its port is open ---------------------------------------

void checkStaysLoaded()
{
    _Stage* s = create();
    check(s != nullptr, "a new object");
    if (s == nullptr) return;
    short port = 1;
    // Starts as VARIANT_TRUE, the failure value, so a call that never writes its result cannot
    // pass.
    VARIANT_BOOL result = VARIANT_TRUE;
    check(s->Connect(&port, nullptr, &result) == S_OK && result == VARIANT_FALSE,
          "Connect(1) with the default settings");
    s->Release();  // without Disconnect: the port stays open
    for (int i = 0; i < 5; ++i) {
        // A delay of 0 asks COM to unload unused libraries at once instead of after its usual
        // grace period; the repeats give it about 100 ms in all.
        CoFreeUnusedLibrariesEx(0, 0);
        Sleep(20);
    }
    // GetModuleHandleW adds no reference, so the probe itself cannot be what keeps the library
    // loaded.
    HMODULE module = GetModuleHandleW(L"BRELVON.dll");
    check(module != nullptr, "the library is still loaded after CoFreeUnusedLibrariesEx");
    using CanUnload = HRESULT(STDAPICALLTYPE*)();
    auto canUnload = module != nullptr ? reinterpret_cast<CanUnload>(reinterpret_cast<void*>(
                                             GetProcAddress(module, "DllCanUnloadNow")))
                                       : nullptr;
    check(canUnload != nullptr && canUnload() == S_FALSE,
          "DllCanUnloadNow says no while the thread's form exists");

    s = create();
    check(s != nullptr, "another object");
    if (s == nullptr) return;
    result = VARIANT_TRUE;
    // This object never called Connect, and RefreshPos fails on a closed port, so success means
    // that the port opened through the first object is still in use.
    const HRESULT status = s->RefreshPos(&result);
    check(status == S_OK && result == VARIANT_FALSE,
          "the new object finds the port still open: " + hex(status) + " " +
              narrow(errorDescription().c_str()));
    // Closes the port so that the next test can connect to COM1 again.
    s->Disconnect(&result);
    s->Release();
}

// ---- releasing the last reference during a direct call that waits -------------------------

_Stage* gReleased = nullptr;

// A timer without a window is called from message dispatch on the thread that set it, so this runs
// only while that thread pumps messages, here inside the wait of MoveDist.
void CALLBACK releaseFromTimer(HWND, UINT, UINT_PTR id, DWORD)
{
    // Stopped first, because a second tick would release the object again.
    KillTimer(nullptr, id);
    gReleased->Release();
    // Take the freed memory over, so that a member still running on it fails at once.
    static std::vector<void*> blocks;
    // Sizes 16, 32 and so on up to 4096 make 256 blocks. They are kept in a static list, since
    // freeing them would give the memory back.
    for (std::size_t size = 16; size <= 4096; size += 16) {
        void* block = std::malloc(size);
        if (block == nullptr) continue;
        std::memset(block, 0xA5, size);
        blocks.push_back(block);
    }
}

void checkReleaseDuringCall()
{
    _Stage* s = create();
    check(s != nullptr, "an object to release during a call");
    if (s == nullptr) return;
    short port = 1;
    VARIANT_BOOL result = VARIANT_TRUE;
    check(s->Connect(&port, nullptr, &result) == S_OK && result == VARIANT_FALSE, "Connect(1)");
    s->put_Xspeed(5000);
    s->put_Yspeed(5000);
    gReleased = s;
    // gReleased must be set before this. The move has to be still running after 150 ms, or the
    // release would not fall inside the call.
    SetTimer(nullptr, 0, 150, releaseFromTimer);
    double dx = 2000;
    double dy = 0;
    result = VARIANT_TRUE;
    // From here on s must not be used or released: the timer has dropped the only reference. The
    // arguments are locals of this function, so they outlive the object.
    const HRESULT status = s->MoveDist(&dx, &dy, nullptr, &result);
    check(status == S_OK && result == VARIANT_FALSE,
          "a waited MoveDist whose object lost its last reference meanwhile ends normally: " +
              hex(status));
    // The object is gone; the port is the thread's.
    _Stage* other = create();
    if (other != nullptr) {
        other->Disconnect(&result);
        other->Release();
    }
}

// ---- registration ------------------------------------------------------------------------

std::wstring guidText(REFGUID guid)
{
    // A GUID in braces takes 38 characters and the terminator one more.
    wchar_t text[40];
    StringFromGUID2(guid, text, 40);
    return text;
}

void checkRegistryClean()
{
    const std::wstring keys[] = {
        L"CLSID\\" + guidText(CLSID_Stage),
        L"BRELVON.Stage",
        L"TypeLib\\" + guidText(LIBID_BRELVON),
        L"Interface\\" + guidText(IID__Stage),
    };
    // Both hives are searched separately, since HKEY_CLASSES_ROOT would show only their merged
    // view. With two registry views and four keys that makes 16 lookups, each reported by itself.
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
            for (const auto& key : keys) {
                HKEY found = nullptr;
                const std::wstring path = L"Software\\Classes\\" + key;
                const bool left =
                    RegOpenKeyExW(hive, path.c_str(), 0, KEY_READ | view, &found) == ERROR_SUCCESS;
                if (found != nullptr) RegCloseKey(found);
                check(!left, std::string(hive == HKEY_LOCAL_MACHINE ? "HKLM" : "HKCU") +
                                 (view == KEY_WOW64_64KEY ? " (64-bit view) " : " (32-bit view) ") +
                                 narrow(path.c_str()) + " is removed");
            }
        }
    }
}

}  // namespace

TEST(Registration, Creates)
{
    _Stage* s = create();
    check(s != nullptr, "BRELVON.Stage is created by its identifier");
    if (s != nullptr) s->Release();
}

// Needs the class unregistered, while the other tests need it registered, so the two kinds are
// selected by filter in separate runs.
TEST(Registration, NothingLeft) { checkRegistryClean(); }

TEST(Direct, FailuresReturnTheirOwnCodeAndDescription)
{
    _Stage* s = create();
    ASSERT_NE(s, nullptr) << "BRELVON.Stage is created by its identifier";
    checkErrorInfo(s);
    s->Release();
}

TEST(Direct, TheRegisteredTypeLibraryDescribesTheMemberTable) { checkTypeLibrary(); }

TEST(Direct, TheLibraryStaysLoadedWhileItsPortIsOpen) { checkStaysLoaded(); }

// Last: before the fix it took the process down.
TEST(Direct, ReleasingTheLastReferenceInsideAWaitedCallLetsItFinish) { checkReleaseDuringCall(); }

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The tests run on this thread, so this covers every create(); it makes the thread a
    // single-threaded apartment.
    CoInitialize(nullptr);
    const int status = RUN_ALL_TESTS();
    // Comes after the tests, when the interface pointers they held have been released.
    CoUninitialize();
    return status;
}
