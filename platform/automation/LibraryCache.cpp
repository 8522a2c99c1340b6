// SPDX-License-Identifier: MIT
#include "platform/automation/LibraryCache.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/automation/FileTrust.h"

namespace automation::detail {

namespace {

// Why an absolute path is not written in canonical form ("..", "." or an empty component),
// judged from its text alone; empty text when it is.
std::string nonCanonicalForm(const std::string& path)
{
    std::string cleaned;  // the same path without "." and empty components
    bool redundant = false;
    for (std::size_t start = 1; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string_view part(path.data() + start, end - start);
        if (part == "..") return "it holds '..' (a registered path must be canonical)";
        if (part.empty() || part == ".") {
            redundant = true;
        } else {
            cleaned += "/";
            cleaned += part;
        }
        start = end + 1;
    }
    if (!redundant) return {};
    return "it is not in its canonical form (it is " + (cleaned.empty() ? "/" : cleaned) + ")";
}

}  // namespace

AutStatus LibraryCache::check(const std::string& path, Checked& checked, std::string& message)
{
    const std::string shown = "library " + path;
    if (path.empty() || path.front() != '/') {
        message = "library path '" + path + "' is not absolute";
        return AUT_E_CLASSNOTREG;
    }
    // The registered path must be the file's own canonical path: what would be loaded is
    // then what was registered.
    if (const std::string why = nonCanonicalForm(path); !why.empty()) {
        message = shown + " is refused: " + why;
        return AUT_E_CLASSNOTREG;
    }
    char canonical[PATH_MAX];
    if (::realpath(path.c_str(), canonical) == nullptr) {
        message = shown + " is refused: " + std::strerror(errno);
        return AUT_E_CLASSNOTREG;
    }
    if (path != canonical) {
        message =
            shown + " is refused: it is reached through a symbolic link (it is " + canonical + ")";
        return AUT_E_CLASSNOTREG;
    }
    const auto slash = path.rfind('/');
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = path.substr(slash + 1);

    CheckedOpen folderOpen = openChecked(AT_FDCWD, folder, Expected::Folder);
    if (!folderOpen.fd.valid()) {
        message = shown + " is refused: its folder " + folder + " is refused: " + folderOpen.reason;
        return AUT_E_CLASSNOTREG;
    }
    CheckedOpen fileOpen = openChecked(folderOpen.fd.get(), name, Expected::File);
    if (!fileOpen.fd.valid()) {
        message = shown + " is refused: " + fileOpen.reason;
        return AUT_E_CLASSNOTREG;
    }
    struct stat opened {};
    struct stat current {};
    if (::fstat(fileOpen.fd.get(), &opened) != 0 ||
        ::fstatat(folderOpen.fd.get(), name.c_str(), &current, AT_SYMLINK_NOFOLLOW) != 0 ||
        opened.st_dev != current.st_dev || opened.st_ino != current.st_ino) {
        message = shown + " is refused: it changed while it was checked";
        return AUT_E_CLASSNOTREG;
    }
    checked.folder = std::move(folderOpen.fd);
    checked.name = name;
    return AUT_S_OK;
}

LibraryCache& LibraryCache::instance()
{
    // Never destroyed: objects of loaded libraries may outlive static destruction.
    static auto* cache = new LibraryCache();
    return *cache;
}

AutStatus LibraryCache::classObjectEntry(const std::string& path, AutDllGetClassObjectFn& entry,
                                         std::string& message)
{
    std::lock_guard lock(mutex_);
    if (auto it = libraries_.find(path); it != libraries_.end()) {
        entry = it->second.getClassObject;
        return AUT_S_OK;
    }

    Checked checked;
    const AutStatus status = check(path, checked, message);
    if (AUT_FAILED(status)) return status;
    const std::string shown = "library " + path;
    const std::string& name = checked.name;

    // Loaded through the checked folder's descriptor: the folder can't be swapped any more,
    // nobody else may write in it, and the library's $ORIGIN still finds its neighbours
    // (through the file's own descriptor it would be /proc/self/fd, which holds none).
    const std::string loadPath =
        "/proc/self/fd/" + std::to_string(checked.folder.get()) + "/" + name;
    void* handle = ::dlopen(loadPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = ::dlerror();
        message = shown + " can't be loaded: " + (error != nullptr ? error : "unknown error");
        return AUT_E_CANTLOADLIBRARY;
    }
    auto getClassObject =
        reinterpret_cast<AutDllGetClassObjectFn>(::dlsym(handle, AUT_ENTRY_GETCLASSOBJECT));
    if (getClassObject == nullptr) {
        ::dlclose(handle);
        message = shown + " has no entry point " AUT_ENTRY_GETCLASSOBJECT;
        return AUT_E_CANTLOADLIBRARY;
    }
    Library library;
    library.folder = std::move(checked.folder);
    library.handle = handle;
    library.getClassObject = getClassObject;
    library.canUnloadNow =
        reinterpret_cast<AutDllCanUnloadNowFn>(::dlsym(handle, AUT_ENTRY_CANUNLOADNOW));
    libraries_.emplace(path, std::move(library));
    entry = getClassObject;
    return AUT_S_OK;
}

void LibraryCache::freeUnused()
{
    std::lock_guard lock(mutex_);
    for (auto it = libraries_.begin(); it != libraries_.end();) {
        // Without DllCanUnloadNow a library can't say it is unused: it stays.
        Library& library = it->second;
        if (library.canUnloadNow != nullptr && library.canUnloadNow() == AUT_S_OK) {
            ::dlclose(library.handle);
            it = libraries_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace automation::detail
