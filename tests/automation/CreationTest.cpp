// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/automation/Client.h"
#include "platform/automation/automation.h"
#include "tests/support/ChildProcess.h"
#include "tests/automation/TempFolder.h"

using automation::Error;
using automation::Object;
using automation::Variant;
using ::testing::HasSubstr;

namespace {

// Exercises the path from a program identifier to a working object: the progid/ entry gives a
// class identifier, the clsid/ entry under it gives the library's path, and the library supplies
// the object. registerServer() writes the two entries into the registry each test holds, and
// creationFailure() turns the outcome of a creation into an Error that can be compared. Tests then
// spoil one link at a time (entry, file, permissions, class) and check both status and text.
// Others follow the library's lifetime through serverLoaded(), or run a child process with a decoy
// library beside it.
constexpr const char* kProgId = "Aut.TestServer";
constexpr const char* kClassId = "{5D1E7A30-2B44-4C1F-9A11-3E7062B80C21}";

// Resolved once and kept, since the path serves two comparisons that need the real file name:
// creation refuses paths that are not canonical or pass through a symbolic link, and
// /proc/self/maps lists resolved names. canonical() throws if the library does not exist.
const std::string& serverPath()
{
    static const std::string path = std::filesystem::canonical(AUT_TEST_SERVER_PATH).string();
    return path;
}

// Writes the class entry, then the program identifier that points to it, as two separate commits.
// Another classId changes both the key of the first entry and the field of the second, so the pair
// stays consistent. ASSERT_EQ returns from this helper alone; the calling test goes on after a
// failed write.
void registerServer(const std::string& server, const char* classId = kClassId)
{
    const AutRegistryField classFields[] = {{"server", server.c_str()}, {"threading", "Apartment"}};
    ASSERT_EQ(
        aut_registry_write((std::string("clsid/") + classId).c_str(), classFields, 2, nullptr),
        AUT_S_OK);
    const AutRegistryField progidFields[] = {{"clsid", classId}};
    ASSERT_EQ(
        aut_registry_write((std::string("progid/") + kProgId).c_str(), progidFields, 1, nullptr),
        AUT_S_OK);
}

// The status and text of a failed creation.
Error creationFailure(const char* progid = kProgId)
{
    try {
        // The returned object is dropped at once, so a success keeps no reference to the library.
        Object::create(progid);
    } catch (const Error& e) {
        return e;
    }
    // Success is reported as an Error with AUT_S_OK, so callers test a single status for both
    // outcomes.
    return Error(AUT_S_OK, "created");
}

// Whether the test server's file is mapped into this process (the kernel names the real file).
bool serverLoaded()
{
    // Each line of maps starts with addresses and flags before the file name, hence the substring
    // search rather than a comparison of whole lines.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(serverPath()) != std::string::npos) return true;
    }
    return false;
}

class CreationTest : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so this is constructed before the test body
    // and destroyed after it.
    ScopedRegistry registry_;
};

TEST_F(CreationTest, CreationNeverSeesHalfARegistration)
{
    // One thread registers and unregisters the class (both entries in one transaction) while
    // another creates it: a creation succeeds, or finds no creation identifier at all.
    std::atomic<bool> done{false};
    // Even rounds register and odd rounds unregister: 200 of each, ending with the class absent
    // after round 399.
    std::thread writer([&] {
        const std::string classKey = std::string("clsid/") + kClassId;
        const std::string progidKey = std::string("progid/") + kProgId;
        const AutRegistryField classFields[] = {{"server", serverPath().c_str()}};
        const AutRegistryField progidFields[] = {{"clsid", kClassId}};
        for (int round = 0; round < 400; ++round) {
            AutRegistryTransaction* t = nullptr;
            aut_registry_transaction_begin(&t, nullptr);
            if (round % 2 == 0) {
                // Both entries must change in one commit. Written separately, a reader could find
                // the program identifier while its class entry is still absent, which the loop
                // below would count as a half.
                aut_registry_transaction_write(t, classKey.c_str(), classFields, 1, nullptr);
                aut_registry_transaction_write(t, progidKey.c_str(), progidFields, 1, nullptr);
            } else {
                aut_registry_transaction_remove(t, progidKey.c_str(), nullptr);
                aut_registry_transaction_remove(t, classKey.c_str(), nullptr);
            }
            aut_registry_transaction_commit(t, nullptr);
        }
        done = true;
    });
    int created = 0;
    int halves = 0;
    std::string half;
    // Runs until the writer has made its last commit. A missing progid/ entry is the one failure
    // allowed; a text such as "no registry entry clsid/" means the reader saw one entry without
    // the other.
    while (!done) {
        const Error e = creationFailure();
        if (e.status() == AUT_S_OK) {
            ++created;
        } else if (e.description().find("no registry entry progid/") == std::string::npos) {
            ++halves;
            half = e.description();
        }
    }
    // The thread captures locals by reference and must be joined before they go; destroying a
    // joinable std::thread ends the process.
    writer.join();
    EXPECT_EQ(halves, 0) << half;
    // Without at least one success the check for halves would pass even if no creation had ever
    // met a registered class.
    EXPECT_GT(created, 0);
}

TEST_F(CreationTest, UnregisteredClassNamesTheIdentifier)
{
    const Error e = creationFailure();
    EXPECT_EQ(e.status(), AUT_E_CLASSNOTREG);
    EXPECT_EQ(e.description(), "Class not registered: Aut.TestServer (no registry entry "
                               "progid/Aut.TestServer in " +
                                   registry_.root() + ")");
    // The registry itself answers AUT_E_INVALIDARG to a key such as progid/../x, but a creation
    // reports the class as not registered and repeats the identifier as it was given.
    const Error tricky = creationFailure("../Aut.TestServer");
    EXPECT_EQ(tricky.status(), AUT_E_CLASSNOTREG);
    EXPECT_THAT(tricky.description(), HasSubstr("../Aut.TestServer"));
}

TEST_F(CreationTest, CreatesAndCallsMembersByName)
{
    registerServer(serverPath());
    Object object = Object::create(kProgId);
    ASSERT_FALSE(object.empty());
    EXPECT_EQ(object.call("Square", {Variant::real(3)}).toDouble(), 9.0);
    // Member names ignore case, and a text argument is converted with its surrounding spaces
    // dropped: " 4 " becomes 4, and the square is 16.
    EXPECT_EQ(object.call("sQUARE", {Variant::text(" 4 ")}).toDouble(), 16.0);
    EXPECT_EQ(object.idOf("square"), 1);

    Object copy = object;  // one more reference, the same object
    EXPECT_EQ(copy.call("Square", {Variant::int16(-2 * -1)}).toText(), "4");

    // The error raised by the member itself carries its own text and number 5. In the other rows
    // the number is 0 and the text is the member's name followed by the reason, even for an empty
    // Object.
    const struct {
        const char* name;
        std::function<void()> call;
        AutStatus status;
        const char* description;
        int number;
    } failures[] = {
        {"untrapped member error", [&] { object.call("Square", {Variant::real(-1)}); },
         AUT_E_EXCEPTION, "Square - negative value", 5},
        {"argument not convertible", [&] { object.call("Square", {Variant::text("abc")}); },
         AUT_E_TYPEMISMATCH, "Square: Type mismatch", 0},
        {"unknown member", [&] { object.call("Cube", {Variant::real(1)}); }, AUT_E_UNKNOWNNAME,
         "Cube: Unknown name", 0},
        {"wrong argument count", [&] { object.call("Square"); }, AUT_E_BADPARAMCOUNT,
         "Square: Invalid number of parameters", 0},
        {"not a property", [&] { object.get("Square"); }, AUT_E_MEMBERNOTFOUND,
         "Square: Member not found", 0},
        {"no object", [] { Object().call("Square"); }, AUT_E_POINTER, "Square: Invalid pointer", 0},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        try {
            f.call();
            // Reached when the call returns normally, which would otherwise let the row pass
            // unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.status(), f.status);
            EXPECT_EQ(e.description(), f.description);
            EXPECT_EQ(e.number(), f.number);
        }
    }
}

TEST_F(CreationTest, RefusedLibraryEntriesAreNotRegisteredClasses)
{
    TempFolder place;
    const std::string copyName = "AutTestServer.dll";
    // Puts a copy of the real server under its usual name in the given folder, so that a refusal
    // comes from the place or the mode and not from the contents. Returns the path to register.
    const auto copyServer = [&](const std::string& folder, mode_t fileMode) {
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(serverPath(), folder + "/" + copyName,
                                   std::filesystem::copy_options::overwrite_existing);
        // chmod sets the mode exactly, whereas modes given at creation are reduced by the umask.
        chmod((folder + "/" + copyName).c_str(), fileMode);
        return folder + "/" + copyName;
    };
    // Each prepare runs in the loop below, just before its path is registered, and works in names
    // of its own under place, so the rows don't disturb each other.
    const struct {
        const char* name;
        std::function<std::string()> prepare;  // the server path to register
        std::string reason;
    } cases[] = {
        {"relative path", [] { return std::string("AutTestServer.dll"); }, "is not absolute"},
        {"missing file", [&] { return place / "absent/AutTestServer.dll"; },
         "No such file or directory"},
        {"a folder",
         [&] {
             std::filesystem::create_directories(place / "folder.dll");
             return place / "folder.dll";
         },
         "is a folder"},
        {"a fifo",
         [&] {
             // Opening a fifo for reading normally blocks until a writer appears, so the type has
             // to be noticed without such an open.
             mkfifo((place / "fifo.dll").c_str(), 0600);
             return place / "fifo.dll";
         },
         "not a regular file"},
        {"library others may write", [&] { return copyServer(place / "open-file", 0666); },
         "others may write it (mode 0666)"},
        {"library in a folder others may write",
         [&] {
             const std::string path = copyServer(place / "open-folder", 0755);
             // The library itself stays 0755; the folder alone is at fault, because whoever may
             // write it could replace the file.
             chmod((place / "open-folder").c_str(), 0777);
             return path;
         },
         "its folder"},
        {"library as a symbolic link",
         [&] {
             symlink(serverPath().c_str(), (place / "link.dll").c_str());
             return place / "link.dll";
         },
         "symbolic link"},
        {"library in a symbolically linked folder",
         [&] {
             // The link is a folder in the middle of the path and the file at its end is a regular
             // one, so checking the last component alone would miss it.
             copyServer(place / "real-folder", 0755);
             symlink((place / "real-folder").c_str(), (place / "linked-folder").c_str());
             return place / "linked-folder/AutTestServer.dll";
         },
         "symbolic link"},
        {"path with ..",
         [&] {
             // The path leads to an existing, acceptable library; it is refused for its spelling
             // alone.
             copyServer(place / "dots", 0755);
             return place / "dots/../dots/AutTestServer.dll";
         },
         "it holds '..'"},
        {"path with .",
         [&] {
             // The expected text includes the canonical path. The / operator binds tighter than +,
             // so the closing bracket is part of the file name joined to place and ends the
             // message.
             copyServer(place / "dot", 0755);
             return place / "dot/./AutTestServer.dll";
         },
         "is not in its canonical form (it is " + place / "dot/AutTestServer.dll)"},
        {"path with //",
         [&] {
             copyServer(place / "slashes", 0755);
             return place / "slashes//AutTestServer.dll";
         },
         "is not in its canonical form"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Overwrites the same two entries for each row, so the previous row's path is gone.
        registerServer(c.prepare());
        const Error e = creationFailure();
        EXPECT_EQ(e.status(), AUT_E_CLASSNOTREG);
        EXPECT_THAT(e.description(), HasSubstr("Class not registered: Aut.TestServer"));
        EXPECT_THAT(e.description(), HasSubstr(c.reason));
    }
    // Closes the folder that was opened to everyone before place goes out of scope.
    chmod((place / "open-folder").c_str(), 0700);
}

TEST_F(CreationTest, BrokenEntriesAreNotRegisteredClasses)
{
    // Entries are written as raw files, because the registry's write call takes names and values
    // and could not produce a line without '='.
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> entries;
        const char* reason;
    } cases[] = {
        {"class entry missing",
         {{"progid/Aut.TestServer", "clsid=" + std::string(kClassId)}},
         "no registry entry clsid/"},
        {"no server field",
         {{"progid/Aut.TestServer", "clsid=" + std::string(kClassId)},
          {"clsid/" + std::string(kClassId), "threading=Apartment"}},
         "has no field 'server'"},
        {"malformed class identifier",
         {{"progid/Aut.TestServer", "clsid=5D1E7A30"}},
         "is not a class identifier"},
        {"malformed progid entry", {{"progid/Aut.TestServer", "clsid"}}, "has no '='"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(registry_.root());
        for (const auto& [key, text] : c.entries) {
            // The part before the slash is the section folder: "progid/Aut.TestServer" gives
            // "progid".
            std::filesystem::create_directories(registry_.root() + "/" +
                                                key.substr(0, key.find('/')));
            writeFile(registry_.root() + "/" + key, text + "\n");
        }
        const Error e = creationFailure();
        EXPECT_EQ(e.status(), AUT_E_CLASSNOTREG);
        EXPECT_THAT(e.description(), HasSubstr("Class not registered: Aut.TestServer ("));
        EXPECT_THAT(e.description(), HasSubstr(c.reason));
    }
}

TEST_F(CreationTest, FileThatIsNoLibraryFailsToLoad)
{
    TempFolder place;
    // Mode 0644 passes the permission checks, so the failure comes from loading and has a status
    // other than class not registered.
    writeFile(place / "text.dll", "not a library\n", 0644);
    registerServer(place / "text.dll");
    const Error e = creationFailure();
    EXPECT_EQ(e.status(), AUT_E_CANTLOADLIBRARY);
    EXPECT_THAT(e.description(), HasSubstr("text.dll can't be loaded"));
}

TEST_F(CreationTest, ServerThatLacksTheClassSaysSo)
{
    // Both entries are well formed and the library loads; what fails is asking it for a class it
    // does not offer.
    const char* otherClass = "{00000000-1111-2222-3333-444444444444}";
    registerServer(serverPath(), otherClass);
    const Error e = creationFailure();
    EXPECT_EQ(e.status(), AUT_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(e.description(), "Aut.TestServer: Class not available");
}

TEST_F(CreationTest, LibraryStaysUntilItsLastObjectIsGone)
{
    registerServer(serverPath());
    {
        Object first = Object::create(kProgId);
        Object second = Object::create(kProgId);
        EXPECT_TRUE(serverLoaded());
        aut_free_unused_libraries();
        EXPECT_TRUE(serverLoaded()) << "unloaded while objects live";
        // Assigning an empty object releases the first reference while second still holds the
        // library.
        first = Object();
        aut_free_unused_libraries();
        EXPECT_TRUE(serverLoaded()) << "unloaded while one object lives";
        EXPECT_EQ(second.call("Square", {Variant::real(5)}).toDouble(), 25.0);
    }
    // The scope above has destroyed second, so no object is left to keep the library mapped.
    aut_free_unused_libraries();
    EXPECT_FALSE(serverLoaded());
    // And it loads again for the next creation.
    EXPECT_EQ(Object::create(kProgId).call("Square", {Variant::real(2)}).toDouble(), 4.0);
}

TEST_F(CreationTest, DecoyOfTheSameNameIsNeverLoaded)
{
    // The decoy lies in the client's working folder and on its LD_LIBRARY_PATH; it leaves a
    // marker when loaded.
    TempFolder work;
    std::filesystem::copy_file(AUT_TEST_DECOY_PATH, work / "AutTestServer.dll");
    const std::string marker = work / "decoy-was-loaded";
    // The child is pointed at this test's registries, otherwise it would not find the entries
    // written here.
    const std::map<std::string, std::string> environment = {
        {"AUTOMATION_REGISTRY", registry_.root()},
        {"AUTOMATION_SYSTEM_REGISTRY", registry_.machineRoot()},
        {"LD_LIBRARY_PATH", work.path()},
        {"DECOY_MARKER", marker},
    };
    // Exit code 1 is the probe's answer to a creation error and 0 its success; the last row prints
    // Square(3), that is 9.
    const struct {
        const char* name;
        std::string server;
        int exitCode;
        const char* output;
    } cases[] = {
        {"bare file name", "AutTestServer.dll", 1, "Class not registered: Aut.TestServer"},
        {"relative path", "./AutTestServer.dll", 1, "is not absolute"},
        {"the registered absolute path", serverPath(), 0, "9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        registerServer(c.server);
        ChildOptions options;
        options.environment = environment;
        options.workingFolder = work.path();
        const ChildResult r = runChild({AUT_TEST_PROBE_PATH, kProgId, "3"}, options);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        // The probe prints results to stdout and failures to stderr, so one search over both
        // serves every row.
        EXPECT_THAT(r.out + r.err, HasSubstr(c.output));
        EXPECT_FALSE(std::filesystem::exists(marker));
    }
}

}  // namespace
