// The server's registration entries in the test's private registry.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "dll/BRELVON.h"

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
    setenv("AUTOMATION_REGISTRY", saved.c_str(), 1);
    EXPECT_EQ(field(kTypelibKey, "name"), "<absent>");
}

}  // namespace
