// SPDX-License-Identifier: MIT
// The port settings text given to Connect: refused with error 380, or accepted meaning exactly
// what its canonical form says.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Blank.h"
#include "platform/serial/LineSettings.h"
#include "platform/serial/SerialError.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using serial::LineSettings;

std::string canonical(const LineSettings& s)
{
    static const char kParity[] = {'n', 'o', 'e', 'm', 's'};
    static const char* const kStop[] = {"1", "1.5", "2"};
    return std::to_string(s.baud) + "," + kParity[static_cast<int>(s.parity)] + "," +
           std::to_string(s.dataBits) + "," + kStop[static_cast<int>(s.stopBits)];
}

// The accepted text with what the parser may overlook taken away: blanks around a field, the
// parity's letter case, leading zeros of the two counts.
std::string normalized(const std::string& text)
{
    std::vector<std::string> fields(1);
    for (const char c : text) {
        if (c == ',') {
            fields.emplace_back();
        } else if (!platform::isBlank(c)) {
            fields.back() += c;
        }
    }
    if (fields.size() != 4) return "(" + std::to_string(fields.size()) + " fields)";
    for (const int i : {0, 2}) {
        std::string& count = fields[static_cast<std::size_t>(i)];
        while (count.size() > 1 && count[0] == '0') count.erase(0, 1);
    }
    for (char& c : fields[1]) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return fields[0] + "," + fields[1] + "," + fields[2] + "," + fields[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(fuzzcheck::text(data, size));
    LineSettings settings;
    try {
        settings = LineSettings::parse(text);
    } catch (const serial::SerialError& error) {
        FUZZ_CHECK(error.number() == serial::kInvalidPropertyValue);
        // The description is a C string: it ends at a NUL in the text.
        std::string quoted = "Invalid property value: settings \"" + text + "\": ";
        quoted.resize(std::min(quoted.size(), std::strlen(error.what())));
        FUZZ_CHECK(std::string(error.what()).compare(0, quoted.size(), quoted) == 0);
        return 0;
    }
    const std::string form = canonical(settings);
    FUZZ_CHECK(LineSettings::parse(form) == settings);
    // Blanks inside a field are not overlooked: only those around it may differ.
    if (std::none_of(text.begin(), text.end(), platform::isBlank))
        FUZZ_CHECK(normalized(text) == form);
    return 0;
}
