#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// A fresh folder under the temporary folder, removed at the end.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "aut-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        // Folders made read-only or others-writable by a test are still removed.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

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
