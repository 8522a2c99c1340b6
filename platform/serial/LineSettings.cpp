// SPDX-License-Identifier: MIT
#include "platform/serial/LineSettings.h"

#include "platform/Blank.h"
#include "platform/serial/SerialError.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>
#include <vector>

namespace serial {
namespace {

// Turns a settings text into a LineSettings: the text is split at its commas, then the fields are
// checked from left to right, and the first wrong one throws through refuse, so a caller gets a
// complete value or an exception. The table is expanded from the shared rate list, so a rate added
// there is accepted here too.
#define BRELVON_BAUD_ELEMENT(rate) rate,
constexpr std::array kStandardBauds{BRELVON_STANDARD_BAUDS(BRELVON_BAUD_ELEMENT)};
#undef BRELVON_BAUD_ELEMENT

[[noreturn]] void refuse(const std::string& text, const std::string& why)
{
    throw SerialError(kInvalidPropertyValue,
                      "Invalid property value: settings \"" + text + "\": " + why);
}

// True only if the whole field is one decimal number that fits an int: "96x" stops at the x and
// fails, though value is then already 96.
bool parseInt(std::string_view field, int& value)
{
    if (field.empty()) return false;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    return error == std::errc() && end == field.data() + field.size();
}

}  // namespace

LineSettings LineSettings::parse(const std::string& text)
{
    // These are views into text, so they must not outlive it; the messages copy them.
    std::vector<std::string_view> fields;
    std::string_view rest(text);
    for (;;) {
        const auto comma = rest.find(',');
        fields.push_back(platform::trimmed(rest.substr(0, comma)));
        // The piece after the last comma counts even when empty: "9600,n,8," has four fields, and
        // empty text has one.
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (fields.size() != 4) {
        refuse(text, "expected 4 fields \"baud,parity,data bits,stop bits\", found " +
                         std::to_string(fields.size()));
    }

    LineSettings settings;
    if (!parseInt(fields[0], settings.baud) ||
        std::find(kStandardBauds.begin(), kStandardBauds.end(), settings.baud) ==
            kStandardBauds.end()) {
        refuse(text, "baud rate \"" + std::string(fields[0]) +
                         "\" is not a standard rate such as 1200, 9600, 19200 or 115200");
    }

    const std::string_view parity = fields[1];
    // An empty or longer field becomes NUL, which matches no case and so is refused by the
    // default.
    const char letter = parity.size() == 1 ? parity[0] : '\0';
    switch (letter) {
    case 'n':
    case 'N': settings.parity = Parity::None; break;
    case 'o':
    case 'O': settings.parity = Parity::Odd; break;
    case 'e':
    case 'E': settings.parity = Parity::Even; break;
    case 'm':
    case 'M': settings.parity = Parity::Mark; break;
    case 's':
    case 'S': settings.parity = Parity::Space; break;
    default: refuse(text, "parity \"" + std::string(parity) + "\" is not one of e, o, n, m, s");
    }

    // Must precede the stop bits, since their 1.5 case reads dataBits.
    if (!parseInt(fields[2], settings.dataBits) || settings.dataBits < 5 || settings.dataBits > 8) {
        refuse(text, "data bits \"" + std::string(fields[2]) + "\" are not 5, 6, 7 or 8");
    }

    // Compared as text, not as a number: "1.0" is refused, while "08" passes as data bits.
    const std::string_view stop = fields[3];
    if (stop == "1") {
        settings.stopBits = StopBits::One;
    } else if (stop == "2") {
        settings.stopBits = StopBits::Two;
    } else if (stop == "1.5") {
        // A UART sends 1.5 stop bits only as its two-stop-bit mode at 5 data bits.
        if (settings.dataBits != 5) {
            refuse(text, "stop bits \"1.5\" need 5 data bits");
        }
        settings.stopBits = StopBits::OneAndHalf;
    } else {
        refuse(text, "stop bits \"" + std::string(stop) + "\" are not 1, 1.5 or 2");
    }
    return settings;
}

}  // namespace serial
