// SPDX-License-Identifier: MIT
// The server's registration entries in the test's private registry.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dll/BRELVON.h"
#include "tests/support/ChildProcess.h"

namespace {

// A field of a registry entry, or "<absent>".
std::string field(const std::string& key, const char* name)
{
    char* value = nullptr;
    char* error = nullptr;
    const AutStatus status = aut_registry_read_field(key.c_str(), name, &value, &error);
    std::string out = AUT_SUCCEEDED(status) && value != nullptr ? value : "<absent>";
    if (value != nullptr) aut_text_free(value);
    if (error != nullptr) aut_text_free(error);
    return out;
}

std::string ownExecutable()
{
    char buffer[PATH_MAX];
    return realpath("/proc/self/exe", buffer) != nullptr ? buffer : "";
}

const std::string kClsidKey = std::string("clsid/") + BRELVON_CLSID_STAGE_TEXT;
const std::string kProgidKey = "progid/BRELVON.Stage";
const std::string kTypelibKey = std::string("typelib/") + BRELVON_LIBID_TEXT;
const std::string kInterfaceKey = std::string("interface/") + BRELVON_IID_STAGE_TEXT;

TEST(Registration, RecordsClassIdentifierTypeLibraryAndInterface)
{
    ASSERT_EQ(DllRegisterServer(), AUT_S_OK);
    // Linked into this test, the server's own file is the test executable.
    const std::string path = ownExecutable();
    struct Case {
        const std::string& key;
        const char* name;
        std::string value;
    };
    const Case cases[] = {
        {kProgidKey, "clsid", BRELVON_CLSID_STAGE_TEXT},
        {kClsidKey, "server", path},
        {kClsidKey, "threading", "Apartment"},
        {kClsidKey, "progid", "BRELVON.Stage"},
        {kClsidKey, "typelib", BRELVON_LIBID_TEXT},
        {kClsidKey, "version", "1.0"},
        {kClsidKey, "name", "Stage"},
        {kTypelibKey, "name", "BRELVON"},
        {kTypelibKey, "version", "44.0"},
        {kTypelibKey, "helpstring", "MCP4 Stage Control DLL"},
        {kTypelibKey, "path", path},
        {kTypelibKey, "stdole", "2.0"},
        {kInterfaceKey, "name", "_Stage"},
        {kInterfaceKey, "typelib", BRELVON_LIBID_TEXT},
        {kInterfaceKey, "version", "1.0"},
        {kInterfaceKey, "marshaller", "automation"},
        {kInterfaceKey, "flags", "hidden,nonextensible,oleautomation,dual"},
    };
    for (const auto& c : cases) EXPECT_EQ(field(c.key, c.name), c.value) << c.key << ' ' << c.name;

    // Registering again replaces; unregistering removes every key, and twice is harmless.
    ASSERT_EQ(DllRegisterServer(), AUT_S_OK);
    ASSERT_EQ(DllUnregisterServer(), AUT_S_OK);
    for (const auto& key : {kProgidKey, kClsidKey, kTypelibKey, kInterfaceKey}) {
        EXPECT_EQ(field(key, "name") + field(key, "clsid"), "<absent><absent>") << key;
    }
    EXPECT_EQ(DllUnregisterServer(), AUT_S_OK);
}

TEST(Registration, UnregisteringLeavesOtherEntriesAlone)
{
    const AutRegistryField other[] = {{"clsid", "{11111111-2222-3333-4444-555555555555}"}};
    const AutRegistryField neighbour[] = {{"clsid", BRELVON_CLSID_STAGE_TEXT}};
    ASSERT_EQ(DllRegisterServer(), AUT_S_OK);
    // Another server has taken the creation identifier over since; a second one names ours.
    ASSERT_EQ(aut_registry_write(kProgidKey.c_str(), other, 1, nullptr), AUT_S_OK);
    ASSERT_EQ(aut_registry_write("progid/BRELVON.Stage.1", neighbour, 1, nullptr), AUT_S_OK);

    ASSERT_EQ(DllUnregisterServer(), AUT_S_OK);
    EXPECT_EQ(field(kProgidKey, "clsid"), "{11111111-2222-3333-4444-555555555555}");
    EXPECT_EQ(field("progid/BRELVON.Stage.1", "clsid"), BRELVON_CLSID_STAGE_TEXT);
    EXPECT_EQ(field(kClsidKey, "server"), "<absent>");
}

TEST(Registration, ARegistryThatCannotBeWrittenFailsAndLeavesNothing)
{
    const std::string saved = std::getenv("AUTOMATION_REGISTRY");
    setenv("AUTOMATION_REGISTRY", "/dev/null/registry", 1);  // under a file: never a folder
    EXPECT_EQ(DllRegisterServer(), AUT_E_REGISTRY);
    // The runtime keeps the reason for the registration tool.
    char* reason = aut_registry_error_text();
    EXPECT_STREQ(reason, "registry folder /dev/null/registry can't be created: Not a directory");
    if (reason != nullptr) aut_text_free(reason);
    setenv("AUTOMATION_REGISTRY", saved.c_str(), 1);
    EXPECT_EQ(field(kTypelibKey, "name"), "<absent>");
}

// How many of the server's four entries are there, read in one transaction.
int entriesPresent()
{
    AutRegistryTransaction* transaction = nullptr;
    if (AUT_FAILED(aut_registry_transaction_begin(&transaction, nullptr))) return -1;
    int present = 0;
    for (const auto& key : {kProgidKey, kClsidKey, kTypelibKey, kInterfaceKey}) {
        char* value = nullptr;
        const char* name = key == kProgidKey ? "clsid" : "name";
        if (AUT_SUCCEEDED(aut_registry_transaction_read_field(transaction, key.c_str(), name,
                                                              &value, nullptr)))
            ++present;
        if (value != nullptr) aut_text_free(value);
    }
    aut_registry_transaction_rollback(transaction);
    return present;
}

TEST(Registration, ConcurrentRegsvr32RunsLeaveAWholeRegistrationOrNone)
{
    // Twenty runs at once, registering and unregistering the shipped library in a random mix:
    // every run succeeds, a reader meanwhile never sees part of the registration, and what is
    // left is all four entries or none of them.
    ASSERT_EQ(aut_registry_remove(kProgidKey.c_str(), nullptr), AUT_S_OK);  // earlier tests'
    std::atomic<bool> done{false};
    std::atomic<int> partialReads{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done) {
            const int present = entriesPresent();
            if (present != 0 && present != 4) ++partialReads;
            ++reads;
        }
    });
    std::mt19937 random(8);
    constexpr int kRounds = 25;
    constexpr int kRuns = 20;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::unique_ptr<ChildProcess>> runs;
        for (int i = 0; i < kRuns; ++i) {
            std::vector<std::string> args = {binPath("regsvr32"), "/s"};
            if (random() % 2 == 0) args.push_back("/u");
            args.push_back(binPath("BRELVON.dll"));
            runs.push_back(std::make_unique<ChildProcess>(args));
        }
        for (auto& run : runs) EXPECT_EQ(run->wait(), 0) << run->errors();
        const int present = entriesPresent();
        EXPECT_TRUE(present == 0 || present == 4) << present << " of the 4 entries are left";
    }
    done = true;
    reader.join();
    EXPECT_EQ(partialReads.load(), 0) << "of " << reads.load() << " reads";
    DllUnregisterServer();
}

}  // namespace
