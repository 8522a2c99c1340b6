// SPDX-License-Identifier: MIT
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/UniqueFd.h"
#include "platform/automation/automation.h"

namespace automation::detail {

// The server libraries loaded in this process, one handle per canonical path, each kept until
// its DllCanUnloadNow allows unloading.
class LibraryCache {
public:
    static LibraryCache& instance();

    // Held by a creation from finding the library to the new object's existence, and by
    // freeUnused, so that no library is unloaded halfway through a creation. Recursive: a
    // server may create other objects while it creates its own.
    std::recursive_mutex& mutex() { return mutex_; }

    // The library's DllGetClassObject, loading it first when needed. AUT_E_CLASSNOTREG when
    // the path is refused (message says why), AUT_E_CANTLOADLIBRARY when it doesn't load or
    // lacks the entry point.
    AutStatus classObjectEntry(const std::string& path, AutDllGetClassObjectFn& entry,
                               std::string& message);

    void freeUnused();

    // A library that passed every check, opened: its folder and its file name in it.
    struct Checked {
        platform::UniqueFd folder;
        std::string name;
    };
    // The checks made before a library is loaded (an absolute, canonical path that is the
    // file's own; folder and file the user's or root's and writable by nobody else).
    // AUT_E_CLASSNOTREG with message saying why when refused.
    static AutStatus check(const std::string& path, Checked& checked, std::string& message);

private:
    struct Library {
        // Keeps /proc/self/fd/<n>/ (the library's $ORIGIN) valid while loaded.
        platform::UniqueFd folder;
        void* handle = nullptr;
        AutDllGetClassObjectFn getClassObject = nullptr;
        AutDllCanUnloadNowFn canUnloadNow = nullptr;
    };

    std::recursive_mutex mutex_;
    std::map<std::string, Library> libraries_;
};

}  // namespace automation::detail
