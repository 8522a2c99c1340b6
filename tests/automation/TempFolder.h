// SPDX-License-Identifier: MIT
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/TempFolder.h"

// Points AUTOMATION_REGISTRY and AUTOMATION_SYSTEM_REGISTRY at fresh folders for one test
// (neither made yet), then back.
class ScopedRegistry {
public:
    ScopedRegistry()
    {
        // Copied into a string at once, because a later setenv may invalidate the pointer that
        // getenv returned.
        if (const char* old = std::getenv("AUTOMATION_REGISTRY")) previous_ = old;
        if (const char* old = std::getenv("AUTOMATION_SYSTEM_REGISTRY")) previousMachine_ = old;
        root_ = folder_ / "registry";
        machineRoot_ = folder_ / "system";
        setenv("AUTOMATION_REGISTRY", root_.c_str(), 1);
        setenv("AUTOMATION_SYSTEM_REGISTRY", machineRoot_.c_str(), 1);
    }
    ~ScopedRegistry()
    {
        // Runs before the members are destroyed, so the variables stop naming folder_ while it
        // still exists.
        setenv("AUTOMATION_REGISTRY", previous_.c_str(), 1);
        setenv("AUTOMATION_SYSTEM_REGISTRY", previousMachine_.c_str(), 1);
    }
    ScopedRegistry(const ScopedRegistry&) = delete;
    ScopedRegistry& operator=(const ScopedRegistry&) = delete;

    const std::string& root() const { return root_; }
    const std::string& machineRoot() const { return machineRoot_; }
    const TempFolder& folder() const { return folder_; }

private:
    TempFolder folder_;
    std::string root_;
    std::string machineRoot_;
    std::string previous_;
    std::string previousMachine_;
};

inline void writeFile(const std::string& path, const std::string& text, mode_t mode = 0600)
{
    // The unnamed stream closes at the end of this statement, so the text is written out before
    // the mode changes.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    // Sets the exact mode, whatever the umask or an existing file's mode.
    chmod(path.c_str(), mode);
}

inline mode_t modeOf(const std::string& path)
{
    struct stat s {};
    // lstat describes a symbolic link itself, not its target. If it fails, the zeroed s yields 0.
    lstat(path.c_str(), &s);
    return s.st_mode & 07777;
}
