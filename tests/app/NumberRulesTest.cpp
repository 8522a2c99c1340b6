// SPDX-License-Identifier: MIT
// The number box rules and the port number check, without a window.
#include <gtest/gtest.h>

#include <optional>

#include "app/Layout.h"
#include "app/NumberRules.h"

namespace {

// One typed text with its expected outcome in each kind of box. A nullptr expects the correction
// function to return an empty optional, not the same text again.
struct BoxCase {
    const char* text;
    const char* position;  // what a position box turns it into; nullptr: it stays
    const char* speed;     // what a speed box turns it into; nullptr: it stays
};

TEST(NumberRules, BoxesKeepNumbersAndReplaceTheRest)
{
    // Text that parses is kept exactly as typed, so " 5 " keeps its blanks and "1e3" its exponent.
    // Only the speed box has limits in these rows: 32000 stays, while 32000.5 is just past the end
    // and becomes "32000".
    const BoxCase cases[] = {
        {"", "0", "0"},
        {"-", "0", "0"},
        {"12 mm", "0", "0"},
        {"abc", "0", "0"},
        {"1.2.3", "0", "0"},
        {"0", nullptr, nullptr},
        {" 5 ", nullptr, nullptr},
        {"1e3", nullptr, nullptr},
        {"-2.5", nullptr, nullptr},
        {"32000", nullptr, nullptr},
        {"-32000", nullptr, nullptr},
        {"32000.5", nullptr, "32000"},
        {"40000", nullptr, "32000"},
        {"1e9", nullptr, "32000"},
        {"-32000.5", nullptr, "-32000"},
        {"-40000", nullptr, "-32000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto position = app::positionCorrection(c.text, '.');
        const auto speed = app::speedCorrection(c.text, '.');
        // "stays" stands in for an empty optional on both sides, so one comparison covers
        // corrected and untouched texts.
        EXPECT_EQ(position.value_or("stays"), c.position ? c.position : "stays");
        EXPECT_EQ(speed.value_or("stays"), c.speed ? c.speed : "stays");
    }
}

TEST(NumberRules, DecimalSeparatorIsTheGivenOne)
{
    EXPECT_FALSE(app::positionCorrection("2,5", ',').has_value());
    // With '.' as separator the same text is no number. The empty fallback makes a missing
    // correction fail here.
    EXPECT_EQ(app::positionCorrection("2,5", '.').value_or(""), "0");
}

TEST(NumberRules, CommPortTakesAny16BitWholeNumberAndLeavesItToConnect)
{
    // Both ends of the 16-bit range pass, and one step beyond each is refused. Blanks around the
    // number are accepted, blanks inside it are not.
    struct Case {
        const char* text;
        std::optional<int> port;  // nullopt: refused by the window
    } const cases[] = {
        {"1", 1},    {" 3 ", 3},         {"32767", 32767}, {"0", 0},      {"-1", -1},
        {"+1", 1},   {"-32768", -32768}, {" +7 ", 7},      {"", {}},      {" ", {}},
        {"abc", {}}, {"1.5", {}},        {"40000", {}},    {"32768", {}}, {"-32769", {}},
        {"2x", {}},  {"+-1", {}},        {"- 1", {}},      {"1 2", {}},   {"+", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto port = app::parseCommPort(c.text, error);
        if (!c.port) {
            EXPECT_FALSE(port.has_value());
            // The message quotes the text untrimmed, so " " appears with its blank.
            EXPECT_EQ(error, std::string("CommPort must be a whole number from -32768 to 32767, "
                                         "not \"") +
                                 c.text + "\".");
        } else {
            // Ends the test before an empty optional could be dereferenced below.
            ASSERT_TRUE(port.has_value());
            EXPECT_EQ(*port, *c.port);
            EXPECT_TRUE(error.empty());
        }
    }
}

TEST(Layout, TwipsBecomePixelsAtTheLogicalDpi)
{
    // An inch has 1440 twips, so 11070 * 96 / 1440 is exactly 738. The 171.67 case tells rounding
    // to nearest from truncation.
    EXPECT_EQ(app::twipsToPixels(11070, 96), 738);
    EXPECT_EQ(app::twipsToPixels(485, 96), 32);    // 32.33
    EXPECT_EQ(app::twipsToPixels(2575, 96), 172);  // 171.67
    EXPECT_EQ(app::twipsToPixels(1440, 144), 144);
    EXPECT_EQ(app::twipsToPixels(315, 120), 26);  // 26.25
}

}  // namespace
