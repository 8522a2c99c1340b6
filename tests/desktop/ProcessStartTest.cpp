// SPDX-License-Identifier: MIT
// Short paths, and starting programs with an argument vector.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/desktop/ProcessStart.h"
#include "platform/desktop/ShortPath.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// A script that writes each of its arguments on a line of the file $ARGS_OUT, after a first line
// naming itself by `tag`.
void writeScript(const fs::path& file, const std::string& tag, bool executable = true)
{
    // Creates missing parents and accepts a folder that already exists, so callers need not
    // prepare the place of the script.
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement. The script is then complete and no
    // longer open for writing, a state in which Linux refuses to execute a file. The quoted "$@"
    // with printf keeps blanks inside an argument and turns an empty argument into an empty line.
    std::ofstream(file) << "#!/bin/sh\n{ echo " << tag
                        << "; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$ARGS_OUT\"\n";
    // Replaces the whole mode: read-only leaves a file of the right name that lacks the execute
    // bit.
    fs::permissions(file, executable ? fs::perms::owner_all : fs::perms::owner_read);
}

std::string readFile(const fs::path& file)
{
    // A file that cannot be opened yields an empty text, so a script that never ran shows up as a
    // failed comparison in the caller.
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name)
    {
        // Copied at once, because the setenv below may invalidate the pointer from getenv. An
        // unset variable leaves old_ empty, which differs from one set to an empty text.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive this object; the tests pass literals.
    const char* name_;
    std::optional<std::string> old_;
};

std::string runAndCollect(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& firstFolder, const fs::path& out)
{
    // Output left from an earlier run must not pass for the output of this one.
    fs::remove(out);
    const pid_t pid = desktop::startProcess(program, arguments, firstFolder);
    // The file is read only after the script has ended; reading earlier could find it absent or
    // half written.
    EXPECT_TRUE(desktop::waitForProcess(pid, 30000));
    return readFile(out);
}

}  // namespace

TEST(ShortPath, CanonicalFormOfExistingPathsAndEmptyOtherwise)
{
    TempFolder temp;
    // The temporary folder may itself lie behind a symbolic link, which would make the expected
    // paths differ from the resolved ones.
    const fs::path real = fs::canonical(fs::path(temp.path()));
    fs::create_directories(real / "a b" / "c");
    std::ofstream(real / "a b" / "file.txt") << "x";
    fs::create_symlink(real / "a b", real / "link");

    const struct {
        fs::path given;
        // An empty text stands for a path that does not resolve, such as one leading through a
        // regular file.
        std::string expected;
    } cases[] = {
        {real / "a b" / "file.txt", (real / "a b" / "file.txt").string()},
        {real / "a b" / "c" / ".." / "file.txt", (real / "a b" / "file.txt").string()},
        {real / "link" / "c", (real / "a b" / "c").string()},
        {real / "a b", (real / "a b").string()},
        {real / "missing.dll", ""},
        {real / "a b" / "file.txt" / "below", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(desktop::shortPath(c.given.string()), c.expected) << c.given;
}

TEST(ProcessStart, ArgumentsAndProgramPathStayWholeWithoutAShell)
{
    TempFolder temp;
    // If a shell parsed this path, the blank would split it and the substitution would create a
    // file named pwned.
    const fs::path folder = fs::path(temp.path()) / "dir with blank;$(touch pwned)&|";
    const fs::path program = folder / "prog 'x'";
    writeScript(program, "prog");
    const fs::path out = fs::path(temp.path()) / "args.txt";
    // Set before the start, since the script takes the name of its output file from the
    // environment.
    ScopedEnv argsOut("ARGS_OUT", out.string());

    const std::vector<std::string> arguments = {"/s",        "a b", "$(touch pwned)", "x;y", "*",
                                                "'q' \"r\"", ""};
    const std::string collected = runAndCollect(program.string(), arguments, {}, out);

    // One line per argument after the tag: "prog", "/s", "a b" and so on, ending with a bare line
    // feed for the empty argument.
    std::string expected = "prog\n";
    for (const auto& a : arguments) expected += a + "\n";
    EXPECT_EQ(collected, expected);
    EXPECT_FALSE(fs::exists(fs::path(temp.path()) / "pwned"));
    // A relative touch would write to the working directory of the process, so that is checked
    // besides the temporary folder.
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST(ProcessStart, BareNameIsLookedUpInTheFirstFolderThenOnPath)
{
    enum class In { Nothing, Executable, NotExecutable };
    const struct {
        In firstFolder;
        In onPath;
        bool giveFirstFolder;
        const char* expected;  // the tag of the script that ran, nullptr: start fails
    } cases[] = {
        {In::Executable, In::Executable, true, "first"},
        {In::Executable, In::Executable, false, "path"},
        {In::NotExecutable, In::Executable, true, "path"},
        {In::Nothing, In::Executable, true, "path"},
        {In::Executable, In::Nothing, true, "first"},
        {In::Nothing, In::NotExecutable, true, nullptr},
        {In::Nothing, In::Nothing, true, nullptr},
    };
    for (const auto& c : cases) {
        TempFolder temp;
        const fs::path first = fs::path(temp.path()) / "first";
        const fs::path onPath = fs::path(temp.path()) / "on path";
        fs::create_directories(first);
        fs::create_directories(onPath);
        if (c.firstFolder != In::Nothing)
            writeScript(first / "brelvon-tool", "first", c.firstFolder == In::Executable);
        if (c.onPath != In::Nothing)
            writeScript(onPath / "brelvon-tool", "path", c.onPath == In::Executable);
        const fs::path out = fs::path(temp.path()) / "args.txt";
        ScopedEnv argsOut("ARGS_OUT", out.string());
        // The two leading colons make empty entries, which the search has to get past before it
        // reaches the folder with a blank in its name.
        ScopedEnv path("PATH", "::" + onPath.string() + ":/usr/bin:/bin");

        const std::string folder = c.giveFirstFolder ? first.string() : std::string();
        if (c.expected == nullptr) {
            // EXPECT_THROW would not give access to the message, which has to name the program.
            try {
                desktop::startProcess("brelvon-tool", {"x"}, folder);
                ADD_FAILURE() << "started a program that is not there";
            } catch (const std::runtime_error& e) {
                EXPECT_NE(std::string(e.what()).find("brelvon-tool"), std::string::npos)
                    << e.what();
            }
        } else {
            EXPECT_EQ(runAndCollect("brelvon-tool", {"x"}, folder, out),
                      std::string(c.expected) + "\nx\n");
        }
    }
}

TEST(ProcessStart, FailureNamesTheProgram)
{
    TempFolder temp;
    const fs::path notExecutable = fs::path(temp.path()) / "plain file";
    // A file made by a stream gets no execute bit, so this one exists but cannot be started.
    std::ofstream(notExecutable) << "data";
    for (const std::string& program :
         {(fs::path(temp.path()) / "missing").string(), notExecutable.string()}) {
        try {
            desktop::startProcess(program, {});
            ADD_FAILURE() << "started " << program;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(program), std::string::npos) << e.what();
        }
    }
}

TEST(ProcessStart, WaitReportsARunningChildAndReapsAnEndedOne)
{
    const pid_t pid = desktop::startProcess("sleep", {"60"});
    // Running out of time must leave the child unreaped, so that its pid is still valid for the
    // kill.
    EXPECT_FALSE(desktop::waitForProcess(pid, 50));
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(desktop::waitForProcess(pid, 30000));
    int status = 0;
    // A child that had ended but was not yet collected would return its pid here; -1 with ECHILD
    // shows that the wait collected it.
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);  // already reaped
    EXPECT_EQ(errno, ECHILD);
}
