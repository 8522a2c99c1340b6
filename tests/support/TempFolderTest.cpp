// SPDX-License-Identifier: MIT
// The tests' temporary folder: made fresh, removed whole, and never silently replaced by "/".
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

TEST(TempFolderTest, MakesAFreshFolderAndRemovesItWithItsContents)
{
    std::string path;
    {
        TempFolder folder("temp-folder-test");
        path = folder.path();
        ASSERT_TRUE(fs::is_directory(path));
        EXPECT_EQ(fs::path(path).parent_path(), fs::temp_directory_path());
        fs::create_directories(folder / "inner");
        std::ofstream(folder / "inner/file") << "x";
        fs::permissions(folder / "inner", fs::perms::owner_read | fs::perms::owner_exec);
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST(TempFolderTest, AFolderThatCannotBeMadeFailsInsteadOfPointingAtTheRoot)
{
    // /proc exists and is a folder, but nobody, root included, may make a folder in it.
    const char* old = std::getenv("TMPDIR");
    const std::optional<std::string> previous =
        old ? std::optional<std::string>(old) : std::nullopt;
    setenv("TMPDIR", "/proc", 1);
    EXPECT_THROW(TempFolder("temp-folder-test"), std::runtime_error);
    if (previous)
        setenv("TMPDIR", previous->c_str(), 1);
    else
        unsetenv("TMPDIR");
}
