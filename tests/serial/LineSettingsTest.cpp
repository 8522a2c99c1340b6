// SPDX-License-Identifier: MIT
// Parsing of the settings text and the visible form of traced traffic: pure functions.
#include "platform/serial/LineSettings.h"
#include "platform/serial/SerialError.h"
#include "platform/serial/VisibleText.h"

#include <gtest/gtest.h>

namespace serial {
namespace {

using Parity = LineSettings::Parity;
using Stop = LineSettings::StopBits;

// The accepted rows show that the parity letter may be in either case, that spaces around a field
// are ignored, and that 5 data bits go with 2 stop bits as well as with 1.5.
TEST(LineSettingsTest, ParsesGoodTexts)
{
    const struct {
        const char* text;
        LineSettings expected;
    } cases[] = {
        {"9600,o,7,1", {9600, Parity::Odd, 7, Stop::One}},
        {"115200,N,8,2", {115200, Parity::None, 8, Stop::Two}},
        {"110,e,8,1", {110, Parity::Even, 8, Stop::One}},
        {"300,M,6,1", {300, Parity::Mark, 6, Stop::One}},
        {"1200,s,5,1.5", {1200, Parity::Space, 5, Stop::OneAndHalf}},
        {"19200,E,5,2", {19200, Parity::Even, 5, Stop::Two}},
        {" 38400 , n , 8 , 1 ", {38400, Parity::None, 8, Stop::One}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(LineSettings::parse(c.text), c.expected);
    }
}

TEST(LineSettingsTest, RefusesBadTextsNamingTheField)
{
    // Several rows hold well-formed values that are still refused: 14400 is a plain number but no
    // accepted baud rate, and 1.5 stop bits fail with 8 data bits although the same value passes
    // with 5.
    const struct {
        const char* text;
        const char* field;  // what the description must point at
    } cases[] = {
        {"", "4 fields"},
        {"9600", "4 fields"},
        {"9600,o,7", "4 fields"},
        {"9600,o,7,1,", "4 fields"},
        {"14400,n,8,1", "baud rate \"14400\""},
        {"-9600,n,8,1", "baud rate"},
        {"9600x,n,8,1", "baud rate"},
        {",n,8,1", "baud rate"},
        {"9600,x,8,1", "parity \"x\""},
        {"9600,,8,1", "parity"},
        {"9600,odd,8,1", "parity \"odd\""},
        {"9600,n,9,1", "data bits \"9\""},
        {"9600,n,4,1", "data bits"},
        {"9600,n,8.0,1", "data bits"},
        {"9600,n,8,3", "stop bits \"3\""},
        {"9600,n,8,0", "stop bits"},
        {"9600,n,8,1.5", "stop bits \"1.5\" need 5 data bits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            LineSettings::parse(c.text);
            // Reached only when parse returns instead of throwing. The failure is not fatal, so
            // the remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const SerialError& e) {
            EXPECT_EQ(e.number(), kInvalidPropertyValue);
            const std::string what = e.what();
            // A search with rfind limited to position 0 can only match at the start, so this
            // checks the beginning of the message.
            EXPECT_EQ(what.rfind("Invalid property value", 0), 0u) << what;
            // The whole text must be quoted, not just the bad field; for the empty text this looks
            // for a bare pair of quotes.
            EXPECT_NE(what.find(std::string("\"") + c.text + "\""), std::string::npos) << what;
            EXPECT_NE(what.find(c.field), std::string::npos) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        }
    }
}

TEST(SerialTraceTest, ShowsControlCharactersVisibly)
{
    const struct {
        // A std::string rather than a char pointer, because one row begins with a NUL byte and
        // needs its explicit length of 4 to keep the three bytes after it.
        std::string raw;
        const char* shown;
    } cases[] = {
        {"6,0,.\r", "6,0,.\\r"},
        {"a\nb\tc\\d", "a\\nb\\tc\\\\d"},
        {std::string("\0\x1b\x7f\xff", 4), "\\x00\\x1b\\x7f\\xff"},
        {"\xc3\xa9", "\\xc3\\xa9"},  // lower-case hex, in the simulator's trace too
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(visibleText(c.raw), c.shown);
}

}  // namespace
}  // namespace serial
