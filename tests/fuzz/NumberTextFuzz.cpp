// SPDX-License-Identifier: MIT
// The automation runtime's number text: the default text-to-number conversion under either
// decimal separator, and the default text form of any double.
#include <cmath>
#include <cstring>
#include <string>

#include "platform/automation/NumberText.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using automation::formatDouble;
using automation::parseDouble;

// A text the runtime wrote reads back, and writes again the same: 15 digits survive.
void checkWritten(double value, char separator)
{
    const std::string text = formatDouble(value, separator);
    FUZZ_CHECK(text.find(separator == '.' ? ',' : '.') == std::string::npos);
    if (!std::isfinite(value)) {
        FUZZ_CHECK(!parseDouble(text, separator));
        return;
    }
    if (!fuzzcheck::comesBackIn15Digits(value)) return;
    const auto back = parseDouble(text, separator);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(formatDouble(*back, separator) == text);
    FUZZ_CHECK(std::fabs(*back - value) <= 6e-15 * std::fabs(value));
    // A whole value below 10^15 is its plain digits.
    if (std::fabs(value) < 1e15 && value == std::trunc(value) && value != 0)
        FUZZ_CHECK(text == std::to_string(static_cast<long long>(value)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const char separator = (data[0] & 1) != 0 ? ',' : '.';
    const std::string text(fuzzcheck::text(data + 1, size - 1));

    const auto value = parseDouble(text, separator);
    if (value) {
        FUZZ_CHECK(std::isfinite(*value));
        checkWritten(*value, separator);
        // The other separator reads the same text the same, once the separator is swapped.
        const char other = separator == '.' ? ',' : '.';
        if (text.find(other) == std::string::npos) {
            std::string swapped = text;
            for (char& c : swapped) {
                if (c == separator) c = other;
            }
            const auto same = parseDouble(swapped, other);
            FUZZ_CHECK(same && std::memcmp(&*same, &*value, sizeof(double)) == 0);
        }
    }

    double raw = 0;
    if (size - 1 >= sizeof raw) {
        std::memcpy(&raw, data + 1, sizeof raw);
        checkWritten(raw, separator);
    }
    return 0;
}
