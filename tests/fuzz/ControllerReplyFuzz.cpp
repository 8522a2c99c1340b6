// SPDX-License-Identifier: MIT
// The stage library's reading of controller replies: the position reply cutter, the marker
// search and the wire number text, and the command lines built from any numbers.
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

#include "dll/ControllerProtocol.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

// A second, plain implementation of the case-blind search, as the oracle.
bool containsIgnoringCase(std::string_view text, std::string_view marker)
{
    const auto upper = [](std::string_view s) {
        std::string out(s);
        for (char& c : out) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return out;
    };
    return upper(text).find(upper(marker)) != std::string::npos;
}

// A number read from a reply, written back to the wire and read again, keeps its 15 digits.
void checkNumberRoundTrip(double value)
{
    FUZZ_CHECK(std::isfinite(value));
    const std::string text = protocol::numberText(value);
    FUZZ_CHECK(text.find(',') == std::string::npos);
    if (!fuzzcheck::comesBackIn15Digits(value)) return;
    double back = 0;
    FUZZ_CHECK(protocol::readNumber(text, back));
    FUZZ_CHECK(protocol::numberText(back) == text);
    // Half a unit in the 15th digit, plus the rounding to the nearest double.
    FUZZ_CHECK(std::fabs(back - value) <= 6e-15 * std::fabs(value));
}

// A command line: "6,<code>", one field per argument, ",." and one CR; each field written from
// a double of wrote reads back to itself.
void checkLine(const std::string& line, char code, std::size_t arguments,
               std::initializer_list<double> numbers = {})
{
    const std::vector<double> wrote(numbers);
    FUZZ_CHECK(line.size() >= 6);
    FUZZ_CHECK(line.compare(0, 2, "6,") == 0 && line[2] == code);
    FUZZ_CHECK(line.compare(line.size() - 3, 3, ",.\r") == 0);
    FUZZ_CHECK(std::count(line.begin(), line.end(), '\r') == 1);
    FUZZ_CHECK(static_cast<std::size_t>(std::count(line.begin(), line.end(), ',')) ==
               arguments + 2);
    std::size_t begin = 4;
    for (std::size_t i = 0; i < arguments; ++i) {
        const std::size_t end = line.find(',', begin);
        const std::string field = line.substr(begin, end - begin);
        if (i < wrote.size() && fuzzcheck::comesBackIn15Digits(wrote[i])) {
            double value = 0;
            FUZZ_CHECK(protocol::readNumber(field, value));
            FUZZ_CHECK(protocol::numberText(value) == field);
        }
        begin = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The wire must carry '.' also where the regional separator is ','.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view reply = fuzzcheck::text(data, size);

    const auto pieces = protocol::cutPositionReply(reply);
    if (const auto* texts = std::get_if<protocol::PositionTexts>(&pieces)) {
        // The texts lie between the bounds and hold none of them.
        FUZZ_CHECK(texts->x.find_first_of("Pp") == std::string::npos);
        FUZZ_CHECK(texts->y.find_first_of("Ss") == std::string::npos);
        FUZZ_CHECK(reply.find(":" + texts->x) != std::string_view::npos);
        FUZZ_CHECK(texts->x.size() + texts->y.size() + 3 <= reply.size());
        double x = 0;
        double y = 0;
        if (protocol::readNumber(texts->x, x)) checkNumberRoundTrip(x);
        if (protocol::readNumber(texts->y, y)) checkNumberRoundTrip(y);
    } else {
        const auto fault = std::get<protocol::PositionReplyFault>(pieces);
        FUZZ_CHECK((fault == protocol::PositionReplyFault::kStartOfXMissing) ==
                   (reply.find(':') == std::string_view::npos));
    }

    for (const char* marker : {"S0", "S000", "S01", "S02", "S03", "S05"}) {
        FUZZ_CHECK(protocol::hasMarker(reply, marker) == containsIgnoringCase(reply, marker));
    }
    if (protocol::endSwitchHit(reply)) {
        FUZZ_CHECK(protocol::hasMarker(reply, "S0") && !protocol::hasMarker(reply, "S000"));
    }

    // The same bytes as numbers and speeds for the command lines.
    double numbers[2] = {0, 0};
    std::int16_t speeds[2] = {0, 0};
    std::memcpy(numbers, data, std::min(size, sizeof numbers));
    if (size > sizeof numbers)
        std::memcpy(speeds, data + sizeof numbers, std::min(size - sizeof numbers, sizeof speeds));
    const auto [x, y] = numbers;
    checkLine(protocol::setPositionCommand(x, y), '3', 2, {x, y});
    checkLine(protocol::moveDistanceCommand(x, y, speeds[0], speeds[1]), '5', 4, {x, y});
    checkLine(protocol::moveToPositionCommand(x, y, speeds[0], speeds[1]), '6', 4, {x, y});
    checkLine(protocol::jogCommand(protocol::jogSpeed(speeds[0], speeds[1], speeds[0]),
                                   protocol::jogSpeed(speeds[1], speeds[0], speeds[1])),
              '4', 2);
    return 0;
}
