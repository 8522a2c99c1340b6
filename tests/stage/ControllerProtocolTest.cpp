// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <variant>

#include "dll/ControllerProtocol.h"

using namespace protocol;

namespace {

// Checks the text protocol on its own, with no port or form: command lines built from numbers, and
// replies searched for status markers or cut into coordinate texts. Tables pair an input with the
// exact text or value expected, so a changed separator, terminator or number form fails here,
// apart from timing and port state. The cut yields X and Y as texts, blanks included, or a fault
// that says which bounding character was missing.
TEST(ControllerProtocol, FixedLinesEndInOneCarriageReturn)
{
    EXPECT_EQ(stopCommand(), "6,0,.\r");
    EXPECT_EQ(statusCommand(), "6,1,.\r");
    EXPECT_EQ(positionQueryCommand(), "6,2,.\r");
}

TEST(ControllerProtocol, ArgumentLinesUseTheWireNumberForms)
{
    struct Case {
        std::string line;
        const char* expected;
    };
    // Numbers carry at most fifteen significant digits, so 1/3 stops after fifteen threes; 1e15
    // turns to exponent form, and negative zero loses its sign.
    const Case cases[] = {
        {setPositionCommand(0, 0), "6,3,0,0,.\r"},
        {setPositionCommand(12.5, -3), "6,3,12.5,-3,.\r"},
        {setPositionCommand(1.0 / 3.0, 1e15), "6,3,0.333333333333333,1E+15,.\r"},
        {jogCommand(-5000, 0), "6,4,-5000,0,.\r"},
        {jogCommand(32768, 0), "6,4,32768,0,.\r"},
        {moveDistanceCommand(100, -50.25, 5000, 2500), "6,5,100,-50.25,5000,2500,.\r"},
        {moveToPositionCommand(-0.0, 7.125, -32768, 32767), "6,6,0,7.125,-32768,32767,.\r"},
        {moveDistanceCommand(std::numeric_limits<double>::max(), 0, 1, 1),
         "6,5,1.79769313486231E+308,0,1,1,.\r"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.line, c.expected);
    // What the library writes, its own reader takes back.
    double back = 0;
    // Rounding the largest double to fifteen digits would give 1.79769313486232E+308, beyond the
    // range of a double; the text ends in 231 instead, so it can be read back.
    EXPECT_TRUE(readNumber(numberText(-std::numeric_limits<double>::max()), back));
    EXPECT_LT(back, -1.7976931348623e308);
}

TEST(ControllerProtocol, JogSpeedMultipliesTheSpeedsOwnSign)
{
    struct Case {
        VariantBool move;
        VariantBool positive;
        std::int16_t speed;
        std::int32_t expected;
    };
    // The direction flag multiplies by 1 or -1 rather than setting a sign: -200 with a false
    // direction becomes 200. A false move flag gives 0 whatever the speed.
    const Case
        cases
            [] =
                {
                    {-1, -1, 5000, 5000},     {-1, 0, 5000, -5000}, {0, -1, 5000, 0},
                    {0, 0, -5000, 0},         {-1, -1, -200, -200}, {-1, 0, -200, 200},
                    {1, 7, 300, 300},        // any non-zero flag counts as True
                    {-1, 0, -32768, 32768},  // the one product outside 16 bits
                    {-1, -1, -32768, -32768},
                };
    for (const auto& c : cases) {
        EXPECT_EQ(jogSpeed(c.move, c.positive, c.speed), c.expected)
            << c.move << ' ' << c.positive << ' ' << c.speed;
    }
}

TEST(ControllerProtocol, MarkersAreFoundAnywhereWithoutRegardToCase)
{
    EXPECT_TRUE(hasMarker("X:1P 2S000\r", "S0"));
    EXPECT_TRUE(hasMarker("noise s01", "S01"));
    EXPECT_FALSE(hasMarker("S1", "S0"));
    EXPECT_FALSE(hasMarker("", "S0"));

    struct Case {
        const char* reply;
        bool hit;
    };
    // S000 outranks a switch code in the same reply, so "s000 S01" is no hit.
    const Case cases[] = {
        {"S000", false}, {"s000 S01", false}, {"S01", true}, {"s02", true},      {"S03", true},
        {"S05", true},   {"S04", false},      {"S0", false}, {"nothing", false},
    };
    for (const auto& c : cases) EXPECT_EQ(endSwitchHit(c.reply), c.hit) << c.reply;
}

TEST(ControllerProtocol, PositionReplyIsCutAtItsBoundingCharacters)
{
    struct Case {
        const char* reply;
        std::variant<PositionTexts, PositionReplyFault> expected;
    };
    using F = PositionReplyFault;
    // X runs from the first colon to P, and Y from the second character after P to S; "a:b:1P,2S"
    // gives "b:1" and "2".
    const Case cases[] = {
        {"X12P,34S000", F::kStartOfXMissing},
        {":12,34S000", F::kEndOfXMissing},
        {":12P,34", F::kEndOfYMissing},
        {":12P", F::kEndOfYMissing},
        {":12PS", F::kEndOfYMissing},  // the character after P is skipped unseen
        {"POS:12.5P,-3S000\r", PositionTexts{"12.5", "-3"}},
        {":P,1S", PositionTexts{"", "1"}},
        {": 7 p, 8 s0", PositionTexts{" 7 ", " 8 "}},
        {":1P,,2S", PositionTexts{"1", ",2"}},  // two characters between P and Y
        {":1P,S", PositionTexts{"1", ""}},
        {"a:b:1P,2S", PositionTexts{"b:1", "2"}},
    };
    for (const auto& c : cases) {
        const auto got = cutPositionReply(c.reply);
        // Stops at a differing alternative, because std::get below would throw on the wrong one.
        ASSERT_EQ(got.index(), c.expected.index()) << c.reply;
        if (const auto* texts = std::get_if<PositionTexts>(&got)) {
            const auto& want = std::get<PositionTexts>(c.expected);
            EXPECT_EQ(texts->x, want.x) << c.reply;
            EXPECT_EQ(texts->y, want.y) << c.reply;
        } else {
            EXPECT_EQ(std::get<PositionReplyFault>(got), std::get<PositionReplyFault>(c.expected))
                << c.reply;
        }
    }
}

}  // namespace
