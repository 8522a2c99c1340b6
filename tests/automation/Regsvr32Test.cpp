// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/automation/automation.h"
#include "tests/support/ChildProcess.h"
#include "tests/automation/TempFolder.h"

using ::testing::HasSubstr;

namespace {

// Runs the regsvr32 tool as a child process against a test server library and checks its exit
// code, its two output streams and what it leaves in the registry. The fixture gives each test
// fresh registry folders, named through environment variables that this process and the child
// share, so a test can read back directly what the tool wrote. Most checks of the registry go
// through one lookup of the server's clsid, where empty text means not registered. Failing runs
// are also repeated silently, to show that only the messages change and not the exit code.
std::string clsidOfTestServer()
{
    char* value = nullptr;
    const AutStatus s = aut_registry_read_field("progid/Aut.TestServer", "clsid", &value, nullptr);
    std::string text = AUT_SUCCEEDED(s) && value != nullptr ? value : "";
    aut_text_free(value);
    return text;
}

class Regsvr32Test : public ::testing::Test {
protected:
    // Takes both arguments by value because it adds the tool's path in front and fills in the
    // registry variables. emplace leaves a key that is already present alone, so a case that
    // passes AUTOMATION_REGISTRY keeps its own value.
    ChildResult run(std::vector<std::string> args, std::map<std::string, std::string> env = {})
    {
        args.insert(args.begin(), AUT_TEST_REGSVR32_PATH);
        env.emplace("AUTOMATION_REGISTRY", registry_.root());  // unless a case names its own
        env.emplace("AUTOMATION_SYSTEM_REGISTRY", registry_.machineRoot());
        ChildOptions options;
        options.environment = env;
        return runChild(args, options);
    }
    // Its constructor also changes this process's environment, which is why lookups made in the
    // test see the same registry as the child.
    ScopedRegistry registry_;
    TempFolder files_;
    // Canonical because the expected messages and the registered path are compared with it as
    // exact text. It throws if the library does not exist.
    const std::string server_ = std::filesystem::canonical(AUT_TEST_SERVER_PATH).string();
};

TEST_F(Regsvr32Test, RegistersAndUnregistersTheCanonicalPath)
{
    // Reached through "..": the tool resolves it and the server registers the real file.
    const std::filesystem::path server(server_);
    const std::filesystem::path folder = server.parent_path();
    // For /b/lib/x.dll this gives /b/lib/../lib/x.dll: the same file under a different spelling,
    // so an unresolved path would show up in the comparisons below.
    const std::string roundabout = (folder / ".." / folder.filename() / server.filename()).string();
    ChildResult r = run({roundabout});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "DllRegisterServer in " + server_ + " succeeded.\n");
    EXPECT_EQ(clsidOfTestServer(), "{5D1E7A30-2B44-4C1F-9A11-3E7062B80C21}");
    char* path = nullptr;
    aut_registry_read_field("clsid/{5D1E7A30-2B44-4C1F-9A11-3E7062B80C21}", "server", &path,
                            nullptr);
    // path starts as null, so a failed read makes this comparison fail instead of comparing an
    // indeterminate pointer.
    EXPECT_STREQ(path, server_.c_str());
    aut_text_free(path);

    r = run({"-u", server_});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "DllUnregisterServer in " + server_ + " succeeded.\n");
    EXPECT_EQ(clsidOfTestServer(), "");

    // Silent; options before or after the path, in either order and either form.
    const struct {
        std::vector<std::string> args;
        bool registered;
    } runs[] = {
        {{"/s", server_}, true},       {{"/u", "/s", server_}, false},
        {{server_, "/s"}, true},       {{server_, "/u", "-s"}, false},
        {{"-S", server_}, true},       {{"/s", server_, "-U"}, false},
        {{"/s", "--", server_}, true}, {{"-u", "/s", "--", server_}, false},
    };
    for (const auto& c : runs) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        r = run(c.args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Joining the two streams checks with one comparison that both are empty.
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_EQ(clsidOfTestServer() != "", c.registered);
    }
}

TEST_F(Regsvr32Test, FailuresExitNonZeroAndSayWhy)
{
    writeFile(files_ / "text.dll", "not a library\n", 0644);
    // Exit code 1 stands for a library that could not be handled, 2 for a command line that could
    // not be understood. err need only be part of the message, but the "entry point fails" row
    // includes the final full stop and newline, so no reason may follow the code there. The
    // "registry refused" row has the same code with a reason after it; its folder can't be
    // created, even by root, because /dev/null is not a directory.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int exitCode;
        std::string err;
    } cases[] = {
        {"missing file", {files_ / "absent.dll"}, {}, 1, "No such file or directory"},
        {"not a library", {files_ / "text.dll"}, {}, 1, "text.dll can't be loaded"},
        {"no entry point",
         {AUT_TEST_DECOY_PATH},
         {},
         1,
         "entry point DllRegisterServer was not found"},
        {"no unregistration entry",
         {"/u", AUT_TEST_DECOY_PATH},
         {},
         1,
         "entry point DllUnregisterServer was not found"},
        {"entry point fails",
         {server_},
         {{"AUT_TEST_SERVER_FAIL", "1"}},
         1,
         "DllRegisterServer in " + server_ +
             " failed with code 0x80040201 (Error accessing the registry).\n"},
        {"registry refused",
         {server_},
         {{"AUTOMATION_REGISTRY", "/dev/null/registry"}},
         1,
         "DllRegisterServer in " + server_ +
             " failed with code 0x80040201 (Error accessing the registry): registry folder "
             "/dev/null/registry can't be created: Not a directory\n"},
        {"a folder", {files_.path()}, {}, 1, "not a regular file"},
        {"no path", {"/s"}, {}, 2, "no PATH given"},
        {"unknown option", {"-x", server_}, {}, 2, "unknown option '-x'"},
        {"unknown option after the path", {server_, "/i"}, {}, 2, "unknown option '/i'"},
        {"a word option", {"--force", server_}, {}, 2, "unknown option '--force'"},
        {"two paths",
         {server_, "other.dll"},
         {},
         2,
         "more than one PATH: '" + server_ + "' and 'other.dll'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildResult r = run(c.args, c.env);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_THAT(r.err, HasSubstr(c.err));
        // Usage errors must also show how to call the tool, on the error stream; --help below
        // prints it on standard output and exits with 0.
        if (c.exitCode == 2) {
            EXPECT_THAT(r.err, HasSubstr("usage: regsvr32"));
        }
        EXPECT_EQ(r.out, "");
        // Silent: the same exit code, nothing said (a usage error is still reported).
        if (c.exitCode == 1) {
            // A copy, since the table is const. With "/s" in front, {"/u", path} becomes {"/s",
            // "/u", path}.
            std::vector<std::string> silent = c.args;
            silent.insert(silent.begin(), "/s");
            r = run(silent, c.env);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.out + r.err, "");
        }
    }
    // Checked once after all cases: none of the failed runs may have left a registration behind.
    EXPECT_EQ(clsidOfTestServer(), "");
    const ChildResult help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_THAT(help.out, HasSubstr("usage: regsvr32 [/s] [/u] PATH"));
}

TEST_F(Regsvr32Test, ALibraryCreationWouldRefuseIsNotRegistered)
{
    // A copy in a folder that others may write: anyone could swap it before it is loaded.
    const std::filesystem::path shared = files_ / "shared";
    std::filesystem::create_directory(shared);
    // Set separately because the mode create_directory gives is reduced by the umask, which would
    // normally remove the write permission this test needs.
    chmod(shared.c_str(), 0777);
    const std::string copy = (shared / "AutTestServer.dll").string();
    std::filesystem::copy_file(server_, copy);
    char* reason = nullptr;
    // ASSERT rather than EXPECT, because the next line builds a string from reason, which must not
    // be null.
    ASSERT_EQ(aut_library_check(copy.c_str(), &reason), AUT_E_CLASSNOTREG);
    const std::string why = reason;
    aut_text_free(reason);
    EXPECT_THAT(why, HasSubstr("others may write it (mode 0777)"));

    ChildResult r = run({copy});
    EXPECT_EQ(r.exitCode, 1);
    // Compares the whole text, so the tool has to report exactly the reason that aut_library_check
    // gives, with only its own name in front.
    EXPECT_EQ(r.err, "regsvr32: " + why + "\n");
    EXPECT_EQ(r.out, "");
    r = run({"/s", copy});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(clsidOfTestServer(), "");
    // The same library passes at its original place, so the refusal above comes from where the
    // copy lies and not from its contents.
    EXPECT_EQ(aut_library_check(server_.c_str(), nullptr), AUT_S_OK);
}

TEST_F(Regsvr32Test, SystemWritesTheMachinesRegistry)
{
    // Names the registry to read explicitly, as does inUser, so that a registration in one can't
    // be mistaken for one in the other.
    const auto inMachine = [] {
        char* value = nullptr;
        aut_registry_read_field_in(AUT_REGISTRY_MACHINE, "progid/Aut.TestServer", "clsid", &value,
                                   nullptr);
        const std::string text = value != nullptr ? value : "";
        aut_text_free(value);
        return !text.empty();
    };
    const auto inUser = [] {
        char* value = nullptr;
        aut_registry_read_field_in(AUT_REGISTRY_USER, "progid/Aut.TestServer", "clsid", &value,
                                   nullptr);
        const std::string text = value != nullptr ? value : "";
        aut_text_free(value);
        return !text.empty();
    };
    // The expected result depends on who runs the test. Without root only the refusal can be
    // checked, and the test ends here.
    if (geteuid() != 0) {
        // The machine's registry must be root's: as anyone else the tool is refused there.
        const ChildResult r = run({"--system", server_});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_THAT(r.err, HasSubstr("not owned by root"));
        // A refused --system run must not fall back to the user's registry.
        EXPECT_FALSE(inUser());
        return;
    }
    ChildResult r = run({"--system", server_});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(inMachine());
    EXPECT_FALSE(inUser());
    r = run({"/u", "/s", "--system", server_});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(inMachine());

    // As root without a registry of the user's own: the machine's too.
    const std::map<std::string, std::string> noUserRegistry = {
        {"AUTOMATION_REGISTRY", ""}, {"HOME", files_.path()}, {"XDG_DATA_HOME", files_ / "data"}};
    r = run({"/s", server_}, noUserRegistry);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(inMachine());
    // A registry made for the user under XDG_DATA_HOME would have created this folder.
    EXPECT_FALSE(std::filesystem::exists(files_ / "data"));
    r = run({"/s", "/u", server_}, noUserRegistry);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(inMachine());
}

TEST_F(Regsvr32Test, VersionInfoIsReadWithoutLoading)
{
    // AUT_TEST_SERVER_FAIL makes registration fail in the failure cases; here the run must succeed
    // in spite of it.
    ChildResult r = run({"--version-info", server_}, {{"AUT_TEST_SERVER_FAIL", "1"}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "ProductName=AutTestServer\nOLESelfRegister=\n");

    std::ifstream in(server_, std::ios::binary);
    // Stream buffer iterators copy the raw bytes, whitespace included. The extra parentheses keep
    // the line from being parsed as a function declaration.
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A 64-bit ELF header takes 64 bytes, so 40 bytes keep the magic number but cut the header
    // short.
    writeFile(files_ / "head.dll", image.substr(0, 40));
    // The header stays whole, but the section header table it points to, which linkers usually put
    // near the end of the file, is cut off.
    writeFile(files_ / "no-sections.dll", image.substr(0, image.size() / 2));
    std::string bigEndian = image;
    // Only the byte order mark changes. The magic number stays intact, so the file still counts as
    // ELF and is refused for its byte order.
    bigEndian[5] = 2;  // EI_DATA = ELFDATA2MSB
    writeFile(files_ / "big-endian.dll", bigEndian);
    writeFile(files_ / "text.dll", "not a library\n");
    const struct {
        const char* name;
        std::string file;
        const char* err;
    } cases[] = {
        {"no version block", AUT_TEST_DECOY_PATH, "no version block"},
        {"truncated header", files_ / "head.dll", "too short"},
        {"truncated section headers", files_ / "no-sections.dll", "truncated"},
        {"big-endian", files_ / "big-endian.dll", "64-bit little-endian"},
        {"not ELF", files_ / "text.dll", "not an ELF file"},
        {"missing", files_ / "absent.dll", "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        r = run({"--version-info", c.file});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_THAT(r.err, HasSubstr(c.err));
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
