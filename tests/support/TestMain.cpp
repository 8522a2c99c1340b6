// The one main of every test executable: isolates the run from the user's machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv)
{
    // A private registry for this process, removed at the end.
    std::string pattern = (std::filesystem::temp_directory_path() / "brelvon-registry-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const char* registry = mkdtemp(buffer.data());
    if (registry == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    setenv("AUTOMATION_REGISTRY", registry, 1);

    // No inherited COM<n> may lead a test to a real device.
    std::vector<std::string> mapped;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "COM", 3) == 0) {
            const char* eq = std::strchr(*e, '=');
            if (eq != nullptr) mapped.emplace_back(*e, static_cast<std::size_t>(eq - *e));
        }
    }
    for (const auto& name : mapped) unsetenv(name.c_str());

    setenv("QT_QPA_PLATFORM", "offscreen", 1);

    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(registry, ignored);
    return result;
}
