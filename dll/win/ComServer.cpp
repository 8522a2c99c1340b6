// SPDX-License-Identifier: MIT
// The four entry points of BRELVON.dll on Windows: the class factory, the unload rule and the
// registration (machine-wide, or for the current user when the machine's classes are refused).
#include <windows.h>

#include <olectl.h>
#include <oleauto.h>

#include <atomic>
#include <cstring>
#include <string>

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

const std::wstring kProgId = L"BRELVON.Stage";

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

void removeClassKeys(HKEY root)
{
    RegDeleteTreeW(root, (L"CLSID\\" + guidText(CLSID_Stage)).c_str());
    // The creation identifier may have been taken over by another server since.
    wchar_t registered[64];
    DWORD size = sizeof registered;
    if (RegGetValueW(root, (kProgId + L"\\CLSID").c_str(), nullptr, RRF_RT_REG_SZ, nullptr,
                     registered, &size) == ERROR_SUCCESS &&
        guidText(CLSID_Stage) != registered) {
        return;
    }
    RegDeleteTreeW(root, kProgId.c_str());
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

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!IsEqualCLSID(clsid, CLSID_Stage)) return CLASS_E_CLASSNOTAVAILABLE;
    return gFactory.QueryInterface(iid, object);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow()
{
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
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        HKEY classes = nullptr;
        if (RegOpenKeyExW(hive, L"Software\\Classes", 0, KEY_ALL_ACCESS, &classes) ==
            ERROR_SUCCESS) {
            removeClassKeys(classes);
            RegCloseKey(classes);
        }
    }
    UnRegisterTypeLib(LIBID_BRELVON, 44, 0, LOCALE_NEUTRAL, kSysKind);
    UnRegisterTypeLibForUser(LIBID_BRELVON, 44, 0, LOCALE_NEUTRAL, kSysKind);
    return S_OK;
}
