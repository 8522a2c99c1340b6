// SPDX-License-Identifier: MIT
#include "sim/CommandLine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

using stagesim::parseCommandLine;
using stagesim::SimOptions;

// The parser returns either the options or a text that describes the problem. Each case checks
// only the fields its arguments touch, through a predicate of its own.
TEST(CommandLine, ReadsEveryOption)
{
    struct Case {
        std::vector<std::string> args;
        std::function<bool(const SimOptions&)> holds;
    };
    const Case cases[] = {
        {{},
         [](const SimOptions& o) {
             // Negative counts mean that the fault is off, since 0 is a real value:
             // --hangup-after=0 is accepted further down and must differ from the default.
             return o.tracePath.empty() && o.model.travelX.min == -50000 &&
                    o.model.travelY.max == 50000 && o.model.speedScale == 1 && !o.model.silent &&
                    o.model.silentAfter < 0 && o.model.hangupAfter < 0;
         }},
        {{"--trace", "/tmp/t", "--link=/tmp/l"},
         [](const SimOptions& o) { return o.tracePath == "/tmp/t" && o.linkPath == "/tmp/l"; }},
        {{"--travel", "-10,10", "--travel-y", "0,5", "--start", "-10,2.5"},
         [](const SimOptions& o) {
             // A value may begin with a minus sign and is still read as a value. --travel sets
             // both axes, then --travel-y replaces Y alone, and the start -10,2.5 lies within the
             // result, at the very edge for X.
             return o.model.travelX.min == -10 && o.model.travelX.max == 10 &&
                    o.model.travelY.min == 0 && o.model.travelY.max == 5 && o.model.startX == -10 &&
                    o.model.startY == 2.5;
         }},
        {{"--speed-scale", "20", "--delay", "12.5", "--split", "3:40"},
         [](const SimOptions& o) {
             // The split value is the size of a piece, a colon and the gap in milliseconds.
             return o.model.speedScale == 20 && o.model.delayMs == 12.5 && o.model.splitSize == 3 &&
                    o.model.splitGapMs == 40;
         }},
        {{"--delay", "86400000", "--split", "1e6:86400000"},
         [](const SimOptions& o) {
             // The largest delay and gap tested here equal one day: 24 * 60 * 60 * 1000 ms. A size
             // may be written with an exponent as long as it is whole, and 1e6 is taken while the
             // refusal test below has 1000001 turned down.
             return o.model.delayMs == 86400000 && o.model.splitSize == 1000000 &&
                    o.model.splitGapMs == 86400000;
         }},
        {{"--silent", "--lower-case", "--never-arrive", "--wire-time", "--ignore-stdin"},
         [](const SimOptions& o) {
             return o.model.silent && o.model.lowerCase && o.model.neverArrive &&
                    o.model.wireTime && o.ignoreStdin;
         }},
        {{"--silent-after", "3", "--hangup-after=0"},
         [](const SimOptions& o) { return o.model.silentAfter == 3 && o.model.hangupAfter == 0; }},
        {{"--noise", "a\\r\\x07\\\\"},
         [](const SimOptions& o) { return o.model.noise == "a\r\x07\\"; }},
        {{"-h"}, [](const SimOptions& o) { return o.help; }},
    };
    for (const auto& c : cases) {
        const auto parsed = parseCommandLine(c.args);
        const auto* options = std::get_if<SimOptions>(&parsed);
        // The message is built only when the check fails. With options present, std::get for the
        // string would throw.
        ASSERT_NE(options, nullptr) << std::get<std::string>(parsed);
        // The first case has no arguments, and front() on an empty vector is undefined.
        EXPECT_TRUE(c.holds(*options)) << (c.args.empty() ? "" : c.args.front());
    }
}

// A refusal has to name the option at fault, so that a user with a long command line can find it.
// Besides malformed text the cases cover values out of range and options that contradict each
// other: a start of 0,-1 fits the default travel but not the --travel-y 0,10 given with it.
TEST(CommandLine, RefusesBadArgumentsWithTheOptionNamed)
{
    struct Case {
        std::vector<std::string> args;
        // Only this part of the message is fixed; the rest of the wording may change.
        const char* mentions;
    };
    const Case cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"--trace"}, "--trace"},
        {{"--delay", "-1"}, "--delay"},
        {{"--delay", "soon"}, "--delay"},
        {{"--speed-scale", "0"}, "--speed-scale"},
        {{"--split", "0:10"}, "--split"},
        {{"--split", "2.5:10"}, "--split"},
        {{"--split", "4"}, "--split"},
        {{"--split", "6e66:2"}, "--split"},  // no size of a piece
        {{"--split", "1000001:2"}, "--split"},
        {{"--split", "2:1e300"}, "--split"},  // no time the host can wait
        {{"--delay", "1e300"}, "--delay"},
        {{"--travel", "10,-10"}, "--travel"},
        {{"--travel-x", "1"}, "--travel-x"},
        {{"--start", "1"}, "--start"},
        {{"--start", "60000,0"}, "--start"},
        {{"--travel-y", "0,10", "--start", "0,-1"}, "--start"},
        {{"--silent-after", "-2"}, "--silent-after"},
        {{"--hangup-after", "x"}, "--hangup-after"},
        {{"--noise", "bad\\q"}, "--noise"},
        {{"--silent=yes"}, "--silent"},
    };
    for (const auto& c : cases) {
        const auto parsed = parseCommandLine(c.args);
        const auto* problem = std::get_if<std::string>(&parsed);
        ASSERT_NE(problem, nullptr) << c.args.front();
        EXPECT_NE(problem->find(c.mentions), std::string::npos) << *problem;
    }
}
