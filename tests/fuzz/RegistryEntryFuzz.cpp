// SPDX-License-Identifier: MIT
// The registry's entry reader on any file content, through the runtime's own read call. A field
// it hands out is one line's value as written, holds no line break or control character, and
// writes and reads back unchanged; a malformed entry is refused whichever field is asked for.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/automation/automation.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

std::string entryPath;
constexpr const char* kKey = "clsid/{00000000-0000-0000-0000-00000000F022}";
constexpr const char* kCopyKey = "clsid/{00000000-0000-0000-0000-00000000C0B1}";

std::string takeText(char*& text)
{
    std::string out = text != nullptr ? text : "";
    aut_text_free(text);
    text = nullptr;
    return out;
}

void writeEntry(std::string_view content)
{
    const int fd = ::open(entryPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()));
    ::close(fd);
}

bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A private registry in memory where there is one: every input is one file written.
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/brelvon-fuzz-registry-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    ::setenv("AUTOMATION_REGISTRY", pattern.c_str(), 1);
    ::setenv("AUTOMATION_SYSTEM_REGISTRY", (pattern + "/system").c_str(), 1);  // never made
    ::mkdir((pattern + "/clsid").c_str(), 0700);
    entryPath = pattern + "/" + kKey;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view content = fuzzcheck::text(data, size);
    writeEntry(content);

    // The fields the runtime reads, and the first line's own name.
    std::vector<std::string> names = {"server", "threading", "progid"};
    const std::string first(content.substr(0, content.find_first_of("=\n")));
    if (!first.empty() && first.find('\0') == std::string::npos) names.push_back(first);

    int malformed = 0;
    for (const auto& name : names) {
        char* value = nullptr;
        char* error = nullptr;
        const AutStatus status = aut_registry_read_field(kKey, name.c_str(), &value, &error);
        const std::string why = takeText(error);
        const std::string text = takeText(value);
        FUZZ_CHECK(status == AUT_S_OK || status == AUT_E_CLASSNOTREG || status == AUT_E_FAIL);
        if (status != AUT_S_OK) {
            FUZZ_CHECK(!why.empty());
            malformed += status == AUT_E_FAIL;
            continue;
        }
        for (const char c : text) FUZZ_CHECK(c == '\t' || !isControl(c));
        // The value is one whole line's rest after "name=".
        const std::string lines = "\n" + std::string(content) + "\n";
        FUZZ_CHECK(lines.find("\n" + name + "=" + text + "\n") != std::string::npos);

        const AutRegistryField field{name.c_str(), text.c_str()};
        FUZZ_CHECK(aut_registry_write(kCopyKey, &field, 1, &error) == AUT_S_OK);
        takeText(error);
        FUZZ_CHECK(aut_registry_read_field(kCopyKey, name.c_str(), &value, &error) == AUT_S_OK);
        takeText(error);
        FUZZ_CHECK(takeText(value) == text);
    }
    FUZZ_CHECK(malformed == 0 || malformed == static_cast<int>(names.size()));
    return 0;
}
