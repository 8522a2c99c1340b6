// SPDX-License-Identifier: MIT
// The four entry points of BRELVON.dll on Windows: the class factory, the unload rule and the
// registration (machine-wide, or for the current user when the machine's classes are refused).
#include <windows.h>

#include <olectl.h>
#include <oleauto.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <string>

#include "dll/Identifiers.h"
#include "dll/StageMembers.h"
#include "dll/win/ComStage.h"
#include "dll/win/Module.h"

// In the system's oleaut32 since Windows Vista SP1; MinGW's headers do not declare them.
extern "C" HRESULT WINAPI RegisterTypeLibForUser(ITypeLib* library, OLECHAR* path, OLECHAR* help);
extern "C" HRESULT WINAPI UnRegisterTypeLibForUser(REFGUID libid, WORD major, WORD minor, LCID lcid,
                                                   SYSKIND syskind);

namespace {

using brelvon::ComStage;
using brelvon::kStageInterface;

std::atomic<long> gLocks{0};

// ---- the class factory: one static object; its references count as locks ---------------

class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory))
            return E_NOINTERFACE;
        AddRef();
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++gLocks); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--gLocks); }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        return ComStage::create(iid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        if (lock) {
            ++gLocks;
        } else {
            --gLocks;
        }
        return S_OK;
    }
};

Factory gFactory;

std::wstring wide(const char* ascii) { return std::wstring(ascii, ascii + strlen(ascii)); }

std::wstring guidText(REFGUID guid)
{
    wchar_t text[40];
    StringFromGUID2(guid, text, 40);
    return text;
}

LSTATUS setValue(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value)
{
    return RegSetKeyValueW(root, key.c_str(), name, REG_SZ, value.c_str(),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

const std::wstring kProgId = BRELVON_WIDE(BRELVON_PROGID_STAGE);

// The class keys under root (HKLM\Software\Classes or HKCU\Software\Classes).
LSTATUS writeClassKeys(HKEY root, const std::wstring& path)
{
    const std::wstring clsid = L"CLSID\\" + guidText(CLSID_Stage);
    const std::wstring entries[][3] = {
        {clsid, L"", wide(kStageInterface.className)},
        {clsid + L"\\InprocServer32", L"", path},
        {clsid + L"\\InprocServer32", L"ThreadingModel", wide(kStageInterface.threading)},
        {clsid + L"\\ProgID", L"", kProgId},
        {clsid + L"\\TypeLib", L"", guidText(LIBID_BRELVON)},
        {clsid + L"\\Version", L"", wide(kStageInterface.classVersion)},
        {kProgId, L"", wide(kStageInterface.className)},
        {kProgId + L"\\CLSID", L"", guidText(CLSID_Stage)},
    };
    for (const auto& [key, name, value] : entries) {
        const LSTATUS status = setValue(root, key, name.empty() ? nullptr : name.c_str(), value);
        if (status != ERROR_SUCCESS) return status;
    }
    return ERROR_SUCCESS;
}

// The creation identifier, unless another server has taken it over since.
void removeProgId(HKEY root)
{
    wchar_t registered[64];
    DWORD size = sizeof registered;
    if (RegGetValueW(root, (kProgId + L"\\CLSID").c_str(), nullptr, RRF_RT_REG_SZ, nullptr,
                     registered, &size) == ERROR_SUCCESS &&
        guidText(CLSID_Stage) != registered) {
        return;
    }
    RegDeleteTreeW(root, kProgId.c_str());
}

constexpr WORD kTypeLibMajor = BRELVON_TYPELIB_MAJOR;
constexpr WORD kTypeLibMinor = BRELVON_TYPELIB_MINOR;

// The registered type library's version key: the system writes the version in hex ("2c.0").
std::wstring typeLibVersionKey()
{
    wchar_t version[16];
    swprintf(version, 16, L"%x.%x", kTypeLibMajor, kTypeLibMinor);
    return L"TypeLib\\" + guidText(LIBID_BRELVON) + L"\\" + version;
}

// The type library's key, once no architecture's entry is left in it (the system's own
// unregistration keeps the key when another architecture had an entry once). Other versions
// of the library keep theirs.
void pruneTypeLib(HKEY root)
{
    const std::wstring library = L"TypeLib\\" + guidText(LIBID_BRELVON);
    const std::wstring version = typeLibVersionKey();
    for (const wchar_t* entry : {L"\\0\\win32", L"\\0\\win64"}) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, (version + entry).c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
            RegCloseKey(key);
            return;
        }
    }
    RegDeleteTreeW(root, version.c_str());
    RegDeleteKeyW(root, library.c_str());  // only when empty
}

// Runs remove on Software\Classes of the machine and of the current user, in the registry view
// that view selects (0: this architecture's).
template <typename Remove>
void forEachClasses(REGSAM view, Remove remove)
{
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        HKEY classes = nullptr;
        if (RegOpenKeyExW(hive, L"Software\\Classes", 0, KEY_ALL_ACCESS | view, &classes) ==
            ERROR_SUCCESS) {
            remove(classes);
            RegCloseKey(classes);
        }
    }
}

// Whether the other architecture's registry view still has the class. On a system of one
// architecture the flag selects this view, whose class entry is gone by then.
bool otherViewRegisters()
{
    constexpr REGSAM kOtherView = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    const std::wstring server =
        L"Software\\Classes\\CLSID\\" + guidText(CLSID_Stage) + L"\\InprocServer32";
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(hive, server.c_str(), 0, KEY_READ | kOtherView, &key) == ERROR_SUCCESS) {
            RegCloseKey(key);
            return true;
        }
    }
    return false;
}

HKEY openClasses(HKEY hive)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(hive, L"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

constexpr SYSKIND kSysKind = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;
// This architecture's entry of the registered type library.
std::wstring typeLibEntry()
{
    return typeLibVersionKey() + L"\\0\\" + (sizeof(void*) == 8 ? L"win64" : L"win32");
}

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!IsEqualCLSID(clsid, CLSID_Stage)) return CLASS_E_CLASSNOTAVAILABLE;
    return gFactory.QueryInterface(iid, object);
}

// Never once a thread's MainForm exists: its port stays open until Disconnect or the end of the
// process, and its window procedure lives in this image.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow()
{
    if (brelvon::keptLoaded()) return S_FALSE;
    return ComStage::liveObjects() == 0 && gLocks.load() == 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer()
{
    const std::wstring path = brelvon::thisModulePath();
    if (path.empty()) return SELFREG_E_CLASS;
    ITypeLib* library = nullptr;
    if (FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library))) return SELFREG_E_TYPELIB;

    // Machine-wide first; a refused write falls back to the current user's classes.
    bool perUser = false;
    HKEY classes = openClasses(HKEY_LOCAL_MACHINE);
    LSTATUS written = classes == nullptr ? ERROR_ACCESS_DENIED : writeClassKeys(classes, path);
    if (written == ERROR_ACCESS_DENIED) {
        if (classes != nullptr) RegCloseKey(classes);
        perUser = true;
        classes = openClasses(HKEY_CURRENT_USER);
        written = classes == nullptr ? ERROR_ACCESS_DENIED : writeClassKeys(classes, path);
    }
    if (classes != nullptr) RegCloseKey(classes);
    HRESULT status = written == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
    if (SUCCEEDED(status)) {
        std::wstring file = path;
        const HRESULT typelib = perUser ? RegisterTypeLibForUser(library, file.data(), nullptr)
                                        : RegisterTypeLib(library, file.data(), nullptr);
        if (FAILED(typelib)) status = SELFREG_E_TYPELIB;
    }
    library->Release();
    return status;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer()
{
    forEachClasses(0, [](HKEY classes) {
        RegDeleteTreeW(classes, (L"CLSID\\" + guidText(CLSID_Stage)).c_str());
    });
    // The creation identifier, the type library's key and the interface keys are shared with
    // the other architecture's file: they go only when no view registers the class any more.
    if (otherViewRegisters()) {
        forEachClasses(0, [](HKEY classes) { RegDeleteTreeW(classes, typeLibEntry().c_str()); });
        return S_OK;
    }
    forEachClasses(0, [](HKEY classes) { removeProgId(classes); });
    UnRegisterTypeLib(LIBID_BRELVON, kTypeLibMajor, kTypeLibMinor, LOCALE_NEUTRAL, kSysKind);
    UnRegisterTypeLibForUser(LIBID_BRELVON, kTypeLibMajor, kTypeLibMinor, LOCALE_NEUTRAL, kSysKind);
    forEachClasses(0, [](HKEY classes) { pruneTypeLib(classes); });
    return S_OK;
}
