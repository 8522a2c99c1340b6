// SPDX-License-Identifier: MIT
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/TempFolder.h"

// Points AUTOMATION_REGISTRY at a fresh folder for one test, then back.
class ScopedRegistry {
public:
    ScopedRegistry()
    {
        if (const char* old = std::getenv("AUTOMATION_REGISTRY")) previous_ = old;
        root_ = folder_ / "registry";
        setenv("AUTOMATION_REGISTRY", root_.c_str(), 1);
    }
    ~ScopedRegistry() { setenv("AUTOMATION_REGISTRY", previous_.c_str(), 1); }
    ScopedRegistry(const ScopedRegistry&) = delete;
    ScopedRegistry& operator=(const ScopedRegistry&) = delete;

    const std::string& root() const { return root_; }
    const TempFolder& folder() const { return folder_; }

private:
    TempFolder folder_;
    std::string root_;
    std::string previous_;
};

inline void writeFile(const std::string& path, const std::string& text, mode_t mode = 0600)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    chmod(path.c_str(), mode);
}

inline mode_t modeOf(const std::string& path)
{
    struct stat s {};
    lstat(path.c_str(), &s);
    return s.st_mode & 07777;
}
