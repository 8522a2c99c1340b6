// SPDX-License-Identifier: MIT
// The one main of every test executable: isolates the run from the user's machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

// A fresh folder under the temporary folder, "" when none can be made.
std::string privateFolder(const char* prefix)
{
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) != nullptr) return pattern;
    std::perror("mkdtemp");
    return {};
}

}  // namespace

int main(int argc, char** argv)
{
    // A private registry for this process, removed at the end.
    const std::string registry = privateFolder("brelvon-registry");
    // Port map files: never the user's or the system's. Both names point into a private
    // folder, where no file exists until a test writes one.
    const std::string maps = privateFolder("brelvon-ports");
    // Nor the machine's registry: a name in a private folder, with nothing there until a test
    // makes it.
    const std::string machine = privateFolder("brelvon-system-registry");
    if (registry.empty() || maps.empty() || machine.empty()) return 2;
    setenv("AUTOMATION_REGISTRY", registry.c_str(), 1);
    setenv("AUTOMATION_SYSTEM_REGISTRY", (machine + "/registry").c_str(), 1);
    setenv("BRELVON_USER_PORT_MAP", (maps + "/user-ports.conf").c_str(), 1);
    setenv("BRELVON_SYSTEM_PORT_MAP", (maps + "/system-ports.conf").c_str(), 1);

    // No inherited COM<n> may lead a test to a real device; COMSPEC and the like stay.
    std::vector<std::string> mapped;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        if (name.size() > 3 && name.substr(0, 3) == "COM" &&
            name.find_first_not_of("0123456789", 3) == std::string_view::npos)
            mapped.emplace_back(name);
    }
    for (const auto& name : mapped) unsetenv(name.c_str());

    setenv("QT_QPA_PLATFORM", "offscreen", 1);

    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(registry, ignored);
    std::filesystem::remove_all(machine, ignored);
    std::filesystem::remove_all(maps, ignored);
    return result;
}
