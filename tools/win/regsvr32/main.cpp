// SPDX-License-Identifier: MIT
// regsvr32 [/s] [/u] FILE: registers (or unregisters) an in-process COM server by calling its own
// DllRegisterServer (DllUnregisterServer). Options and FILE in any order; "-s" and "-u" work too.
// Shipped beside BRELVON.dll so that the operator program finds a registration tool in its own
// folder. Unless /s is given, the outcome is shown in a message box, the failure with its reason.
// Exit status as with the system's tool, which installers test: 0 done, 1 usage error,
// 2 OleInitialize failed, 3 FILE could not be loaded, 4 the entry point is missing, 5 it failed.
#include <windows.h>

#include <olectl.h>

#include <cwchar>
#include <cwctype>
#include <string>

namespace {

constexpr int kDone = 0;
constexpr int kUsage = 1;
constexpr int kOleFailed = 2;
constexpr int kLoadFailed = 3;
constexpr int kNoEntry = 4;
constexpr int kEntryFailed = 5;

constexpr const wchar_t* kTitle = L"RegSvr32";
constexpr const wchar_t* kUsageText =
    L"Usage: regsvr32 [/s] [/u] FILE\n\n"
    L"/s\tsilent: no message boxes\n"
    L"/u\tunregister (calls DllUnregisterServer) instead of registering\n\n"
    L"Loads the server library FILE and calls its DllRegisterServer entry point. Options and "
    L"FILE may come in any order.";

struct Request {
    bool silent = false;
    bool unregister = false;
    bool help = false;
    std::wstring file;
    std::wstring error;  // a usage error, empty when the command line is sound
};

// "/x" or "-x": an option. Anything longer is a file name, such as "/x.dll" would not be.
bool isOption(const wchar_t* arg)
{
    return (arg[0] == L'/' || arg[0] == L'-') && arg[1] != L'\0' && arg[2] == L'\0';
}

Request parse(int argc, wchar_t** argv)
{
    Request request;
    for (int i = 1; i < argc; ++i) {
        const wchar_t* arg = argv[i];
        if (!isOption(arg)) {
            if (!request.file.empty())
                request.error =
                    L"More than one file: \"" + request.file + L"\" and \"" + arg + L"\".";
            request.file = arg;
            continue;
        }
        switch (std::towlower(arg[1])) {
        case L's': request.silent = true; break;
        case L'u': request.unregister = true; break;
        case L'?': request.help = true; break;
        default: request.error = std::wstring(L"Unknown option \"") + arg + L"\".";
        }
    }
    if (request.error.empty() && request.file.empty() && !request.help)
        request.error = L"No file given.";
    return request;
}

std::wstring systemText(DWORD code)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring result = length != 0 && text != nullptr ? std::wstring(text, length) : L"";
    LocalFree(text);
    // The text's "%1" stands for the file, which the message names already.
    for (std::size_t at = result.find(L"%1"); at != std::wstring::npos; at = result.find(L"%1"))
        result.replace(at, 2, L"the file");
    while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r' ||
                               result.back() == L' ' || result.back() == L'.'))
        result.pop_back();
    return result.empty() ? L"unknown error" : result;
}

// The self-registration codes have no system text.
std::wstring statusText(HRESULT status)
{
    switch (status) {
    case SELFREG_E_CLASS: return L"the class could not be (un)registered";
    case SELFREG_E_TYPELIB: return L"the type library could not be (un)registered";
    default: return systemText(static_cast<DWORD>(status));
    }
}

std::wstring hex(HRESULT status)
{
    wchar_t text[16];
    std::swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(status));
    return text;
}

int report(const Request& request, int code, const std::wstring& message)
{
    if (!request.silent)
        MessageBoxW(nullptr, message.c_str(), kTitle,
                    MB_OK | MB_SETFOREGROUND | (code == kDone ? MB_ICONINFORMATION : MB_ICONERROR));
    return code;
}

int run(const Request& request)
{
    const wchar_t* entryName = request.unregister ? L"DllUnregisterServer" : L"DllRegisterServer";
    const char* entryAscii = request.unregister ? "DllUnregisterServer" : "DllRegisterServer";

    // The full path: the library is loaded with its own folder first on the search path.
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = GetFullPathNameW(request.file.c_str(), MAX_PATH, path.data(), nullptr);
    if (length >= MAX_PATH) {
        path.resize(length);
        length = GetFullPathNameW(request.file.c_str(), length, path.data(), nullptr);
    }
    path.resize(length);
    if (path.empty()) path = request.file;

    const HRESULT ole = OleInitialize(nullptr);
    if (FAILED(ole))
        return report(request, kOleFailed,
                      L"OleInitialize failed with code " + hex(ole) + L": " + statusText(ole) +
                          L".");

    // No system error box for a broken file: the outcome is ours to report (or to keep quiet).
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) {
        const DWORD error = GetLastError();
        OleUninitialize();
        return report(request, kLoadFailed,
                      L"\"" + path + L"\" can't be loaded: " + systemText(error) + L".");
    }
    using Entry = HRESULT(STDAPICALLTYPE*)();
    auto entry =
        reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(library, entryAscii)));
    if (entry == nullptr) {
        OleUninitialize();
        return report(request, kNoEntry,
                      L"\"" + path + L"\" was loaded, but the entry point " + entryName +
                          L" was not found: it is not a COM server.");
    }
    const HRESULT status = entry();
    OleUninitialize();
    if (FAILED(status))
        return report(request, kEntryFailed,
                      std::wstring(entryName) + L" in \"" + path + L"\" failed with code " +
                          hex(status) + L": " + statusText(status) + L".");
    return report(request, kDone, std::wstring(entryName) + L" in \"" + path + L"\" succeeded.");
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    const Request request = parse(argc, argv);
    if (!request.error.empty())
        return report(request, kUsage, request.error + L"\n\n" + kUsageText);
    if (request.help) return report(request, kDone, kUsageText);
    return run(request);
}
