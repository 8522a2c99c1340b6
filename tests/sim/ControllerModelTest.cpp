// SPDX-License-Identifier: MIT
#include "sim/ControllerModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

using stagesim::ControllerModel;
using stagesim::ModelOptions;
using stagesim::Output;

namespace {

constexpr double kLater = 1e9;  // far enough for every queued reply to be out

// Drops the times and the borders between pieces, for tests that care only about the bytes.
std::string joined(const std::vector<Output>& outputs)
{
    std::string text;
    for (const auto& o : outputs) text += o.text;
    return text;
}

// True for any status of a stage at rest: S000 as well as the switch codes S01, S02, S03 and S05.
// Moving states start with S1 and don't match. Takes a copy because it changes the text to upper
// case, so that replies in lower case are found too.
bool holdsS0(std::string text)
{
    // The lambda takes unsigned char, since toupper is undefined for a negative char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text.find("S0") != std::string::npos;
}

// Sends one line at `atMs` and returns every byte it brings (all faults off: at once).
std::string exchange(ControllerModel& model, const std::string& line, double atMs)
{
    // Only replies due by `atMs` are in here. With a delay or a split the rest would stay queued
    // in the model and be missing from the result.
    auto result = model.receive(line, atMs);
    return joined(result.due);
}

// A travel of 1000 units each way lets a test reach a switch within a fraction of a second at
// ordinary speeds.
ModelOptions smallStage()
{
    ModelOptions options;
    options.travelX = {-1000, 1000};
    options.travelY = {-1000, 1000};
    return options;
}

}  // namespace

// Lines sent to a stage at rest at 0,0 and the bytes that come back.
TEST(ControllerModel, AnswersEachLineAtRest)
{
    struct Case {
        const char* input;
        const char* reply;
    };
    // A line that is not well formed gets E01, one in proper form with an unknown command digit
    // gets E02, as 6,9 does; 6,22 with its two digits counts as malformed. Where an input holds
    // several lines, their replies follow in the same order, and a position set by the first line
    // shows in the reply to the second.
    const Case cases[] = {
        {"6,2,.\r", "X: 0 PY 0 S000\r"},
        {"6,1,.\r", "S000\r"},
        {"6,0,.\r", "ACK\r"},
        {"6,4,0,0,.\r", "ACK\r"},
        {"6,3,12.5,-3,.\r6,2,.\r", "ACK\rX: 12.5 PY -3 S000\r"},
        {"6,3,0.333333333333333,-1e3,.\r6,2,.\r", "ACK\rX: 0.333333333333333 PY -1000 S000\r"},
        {"6,1,.\n6,1,.\r\n6,1,.\r", "S000\rS000\rS000\r"},  // LF, CR LF and CR all end a line
        {"\r\n\r6,1,.\r", "S000\r"},                        // empty lines are no commands
        {"6,5,100,0,5000,5000,.\r", ""},                    // moves are not answered
        {"6,6,0,0,1,1,.\r", ""},
        {"6,9,.\r", "E02\r"},
        {"bogus\r", "E01\r"},
        {"6,2\r", "E01\r"},
        {"6,2,\r", "E01\r"},
        {"6,2,. \r", "E01\r"},
        {"5,2,.\r", "E01\r"},
        {"6,22,.\r", "E01\r"},
        {"6,3,1,.\r", "E01\r"},
        {"6,3,a,b,.\r", "E01\r"},
        {"6,3,inf,0,.\r", "E01\r"},
        {"6,3,1,,.\r", "E01\r"},
        {"6,4,1.5,0,.\r", "E01\r"},    // speeds are whole numbers
        {"6,4,32769,0,.\r", "E01\r"},  // 32768 is the largest a client can send
        {"6,5,1,2,3,.\r", "E01\r"},
        {"6,6,1,2,3,4,5,.\r", "E01\r"},
    };
    for (const auto& c : cases) {
        // Each case starts from a new model, so that a position set by one can't leak into the
        // next.
        ControllerModel model;
        EXPECT_EQ(exchange(model, c.input, 0), c.reply) << "input: " << c.input;
    }
}

TEST(ControllerModel, AnswersAnOverlongLineOnceAndGoesOn)
{
    ControllerModel model;
    // The 5000 characters arrive without a line end, so the model has to give up on the line, skip
    // to its CR and then run the next one normally.
    const auto result = model.receive(std::string(5000, '6') + "\r6,1,.\r", 0);
    EXPECT_EQ(joined(result.due), "E01\rS000\r");
    ASSERT_EQ(result.lines.size(), 2u);
    // The recorded line is cut short, so a flood of input can't fill the trace.
    EXPECT_LT(result.lines[0].size(), 300u);
}

TEST(ControllerModel, RunsALineOnlyOnceItsEndArrived)
{
    ControllerModel model;
    // Parts of a line are kept from one receive to the next, and neither part alone gets an answer
    // or an error.
    EXPECT_EQ(exchange(model, "6,", 0), "");
    EXPECT_EQ(exchange(model, "2,.", 1), "");
    const auto result = model.receive("\r", 2);
    EXPECT_EQ(joined(result.due), "X: 0 PY 0 S000\r");
    // The line is recorded once, whole and with its terminator, by the call that completed it.
    EXPECT_EQ(result.lines, std::vector<std::string>{"6,2,.\r"});
}

// Motion over time: each step sends a line at a moment and expects its reply.
TEST(ControllerModel, MovesJogsAndSwitchesOverTime)
{
    // The steps of a case run on one model, so their times must not decrease; several may share a
    // moment and then take effect in order.
    struct Step {
        double atMs;
        const char* line;
        const char* reply;
    };
    struct Case {
        const char* name;
        // The start is a place in the travel. It is also the position reported until a 6,3 command
        // shifts the coordinates.
        double startX, startY;
        std::vector<Step> steps;
    };
    // In S1xy, x and y are 1 while that axis moves. At rest the codes are S000, S01 for X at home,
    // S02 for Y, S03 for both and S05 for a far switch. Speeds are units per second: 1000 units at
    // 5000 take X 200 ms, so it is at 500 after 100 ms, while Y at 1000 needs 500 ms for its 500
    // units. In the homing case X reaches its switch after 100 ms, Y after 1200 / 5000 s = 240 ms,
    // hence S101 at 150 and S03 at 300.
    const Case cases[] = {
        {"relative move, each axis at its own speed",
         0,
         0,
         {{0, "6,5,1000,-500,5000,1000,.\r", ""},
          {100, "6,2,.\r", "X: 500 PY -100 S111\r"},
          {200, "6,1,.\r", "S101\r"},  // X has arrived, Y still moves
          {600, "6,2,.\r", "X: 1000 PY -500 S000\r"}}},
        {"absolute move in shifted coordinates",
         0,
         0,
         {{0, "6,3,100,100,.\r", "ACK\r"},
          {0, "6,6,0,300,1000,1000,.\r", ""},
          {1000, "6,2,.\r", "X: 0 PY 300 S000\r"}}},
        {"a move's speed counts by its size",
         0,
         0,
         {{0, "6,5,-100,100,-1000,-1000,.\r", ""}, {50, "6,2,.\r", "X: -50 PY 50 S111\r"}}},
        {"an axis without speed stays put",
         0,
         0,
         {{0, "6,5,100,100,0,1000,.\r", ""}, {200, "6,2,.\r", "X: 0 PY 100 S000\r"}}},
        {"a target at the end of the travel is reached normally",
         0,
         0,
         {{0, "6,6,1000,-1000,5000,5000,.\r", ""}, {500, "6,2,.\r", "X: 1000 PY -1000 S000\r"}}},
        {"beyond the far end: stops at the switch",
         900,
         0,
         {{0, "6,5,500,0,1000,1000,.\r", ""},
          {50, "6,1,.\r", "S110\r"},
          {200, "6,2,.\r", "X: 1000 PY 0 S05\r"}}},
        {"beyond the home end of Y",
         0,
         -900,
         {{0, "6,6,0,-5000,1000,1000,.\r", ""}, {500, "6,2,.\r", "X: 0 PY -1000 S02\r"}}},
        {"far switch wins over a home switch",
         -900,
         900,
         {{0, "6,4,-1000,1000,.\r", "ACK\r"}, {500, "6,1,.\r", "S05\r"}}},
        {"homing: one axis waits at its switch while the other still moves",
         -500,
         200,
         {{0, "6,4,-5000,-5000,.\r", "ACK\r"},
          {150, "6,1,.\r", "S101\r"},  // X rests at home: still no "S0"
          {300, "6,1,.\r", "S03\r"},
          {300, "6,3,0,0,.\r", "ACK\r"},
          {300, "6,2,.\r", "X: 0 PY 0 S03\r"},
          {300, "6,4,-5000,-5000,.\r", "ACK\r"},  // jogging into the switches again ends at once
          {300, "6,1,.\r", "S03\r"},
          {300, "6,4,0,-5000,.\r", "ACK\r"},  // only Y: X's switch is no longer reported
          {300, "6,1,.\r", "S02\r"}}},
        {"X alone at home", 0, 0, {{0, "6,4,-5000,0,.\r", "ACK\r"}, {300, "6,1,.\r", "S01\r"}}},
        {"stop ends a jog at once and keeps the position",
         0,
         0,
         {{0, "6,4,1000,-1000,.\r", "ACK\r"},
          {500, "6,0,.\r", "ACK\r"},
          {900, "6,2,.\r", "X: 500 PY -500 S000\r"}}},
        {"stop keeps the switch it stopped at",
         0,
         0,
         {{0, "6,4,-5000,-5000,.\r", "ACK\r"},
          {500, "6,0,.\r", "ACK\r"},
          {500, "6,1,.\r", "S03\r"}}},
        {"a jog replaces a move",
         0,
         0,
         {{0, "6,5,1000,1000,1000,1000,.\r", ""},
          {100, "6,4,0,-1000,.\r", "ACK\r"},
          {200, "6,2,.\r", "X: 100 PY 0 S101\r"}}},
        {"set position while moving shifts the coordinates only",
         0,
         0,
         {{0, "6,5,200,0,1000,1000,.\r", ""},
          {100, "6,3,0,0,.\r", "ACK\r"},
          {1000, "6,2,.\r", "X: 100 PY 0 S000\r"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelOptions options = smallStage();
        options.startX = c.startX;
        options.startY = c.startY;
        ControllerModel model(options);
        for (const auto& step : c.steps) {
            const std::string reply = exchange(model, step.line, step.atMs);
            EXPECT_EQ(reply, step.reply) << "at " << step.atMs << " ms: " << step.line;
            // Asked after the line ran, so it reflects the moment the reply was made. A client
            // that waits for S0 would otherwise take a moving stage for a finished one.
            if (model.moving()) {
                EXPECT_FALSE(holdsS0(reply)) << reply;
            }
        }
    }
}

TEST(ControllerModel, NeverSaysS0WhileAnythingMoves)
{
    // Sample a homing run from everywhere in the travel, also in lower case.
    for (const double startX : {-1000.0, -999.0, -1.0, 0.0, 640.5, 1000.0}) {
        ModelOptions options = smallStage();
        options.startX = startX;
        // Gives Y a different distance to run from each start, always within the travel: X at
        // -1000 puts Y at 500, X at 1000 puts it at -500.
        options.startY = -startX / 2;
        options.lowerCase = true;
        ControllerModel model(options);
        // The longest run is Y from 500 to -1000 at 700 units a second, about 2143 ms, so every
        // start is home well before the 3000 ms of sampling end.
        exchange(model, "6,4,-3000,-700,.\r", 0);
        // Steps of 7 ms catch the spans in which one axis has arrived and the other has not. The
        // last sample is at 2996 ms, before the final query at 3001.
        for (double t = 0; t <= 3000; t += 7) {
            const std::string status = exchange(model, "6,1,.\r", t);
            const std::string position = exchange(model, "6,2,.\r", t);
            if (model.moving()) {
                EXPECT_FALSE(holdsS0(status + position)) << status << position << " at " << t;
            }
        }
        // Both axes must end at their home switches, so a model that never moved would fail here.
        EXPECT_EQ(exchange(model, "6,1,.\r", 3001), "s03\r");
    }
}

TEST(ControllerModel, SpeedScaleSetsUnitsPerSecond)
{
    ModelOptions options;
    // Speed 100 becomes 1000 units a second, so X covers 500 in half a second, and Y at -50 covers
    // -250.
    options.speedScale = 10;
    ControllerModel model(options);
    exchange(model, "6,4,100,-50,.\r", 0);
    EXPECT_EQ(exchange(model, "6,2,.\r", 500), "X: 500 PY -250 S111\r");
}

TEST(ControllerModel, NeverArrivingMovesStallShortAndReportMoving)
{
    ModelOptions options;
    options.neverArrive = true;
    ControllerModel model(options);
    // X has 100 units to go and halts one unit before its target, at 99, with the moving status
    // left on.
    exchange(model, "6,5,100,0.5,1000,1000,.\r", 0);
    // Y, within a unit of its target, stalls where it is.
    EXPECT_EQ(exchange(model, "6,2,.\r", 10000), "X: 99 PY 0 S111\r");
    EXPECT_EQ(exchange(model, "6,1,.\r", 20000), "S111\r");
    // Stop ends the stalled move, and the status returns to rest where the axes are.
    EXPECT_EQ(exchange(model, "6,0,.\r", 20000), "ACK\r");
    EXPECT_EQ(exchange(model, "6,1,.\r", 20000), "S000\r");
    // The switches still stop a move aimed beyond them.
    exchange(model, "6,5,-100000,0,5000,5000,.\r", 20000);
    // From 99 to the home end at -50000 takes about 10 s at 5000 units a second, so the switch is
    // reached long before this query, 40 s after the move began.
    EXPECT_EQ(exchange(model, "6,1,.\r", 60000), "S01\r");
}

// Faults that change when and how the reply bytes leave.
TEST(ControllerModel, ShapesRepliesByFaultOptions)
{
    const double c = ControllerModel::kCharMs;
    struct Send {
        double atMs;
        const char* line;
    };
    struct Case {
        const char* name;
        ModelOptions options;
        std::vector<Send> sends;
        std::vector<Output> expected;
    };
    // Builds an options value inside the table: defaults first, then the one change the case is
    // about.
    auto with = [](auto change) {
        ModelOptions o;
        change(o);
        return o;
    };
    // Each expected entry is the time a piece leaves and its text. A reply can't overtake an
    // earlier one: in the case with two split replies the ACK is asked for at 10 but starts at 50,
    // together with the last piece of the first reply.
    const Case cases[] = {
        {"silent",
         with([](ModelOptions& o) { o.silent = true; }),
         {{0, "6,1,.\r"}, {5, "6,2,.\r"}},
         {}},
        {"silent after one command",
         with([](ModelOptions& o) { o.silentAfter = 1; }),
         {{0, "6,1,.\r"}, {5, "6,1,.\r"}, {9, "6,0,.\r"}},
         {{0, "S000\r"}}},
        {"late",
         with([](ModelOptions& o) { o.delayMs = 250; }),
         {{10, "6,1,.\r"}},
         {{260, "S000\r"}}},
        {"split",
         with([](ModelOptions& o) {
             // The reply has 15 characters, so pieces of 4 give three full ones and a last one of
             // 3, each 30 ms after the one before.
             o.splitSize = 4;
             o.splitGapMs = 30;
         }),
         {{0, "6,2,.\r"}},
         {{0, "X: 0"}, {30, " PY "}, {60, "0 S0"}, {90, "00\r"}}},
        {"split pieces keep their order across replies",
         with([](ModelOptions& o) {
             o.splitSize = 3;
             o.splitGapMs = 50;
         }),
         {{0, "6,1,.\r"}, {10, "6,0,.\r"}},
         {{0, "S00"}, {50, "0\r"}, {50, "ACK"}, {100, "\r"}}},
        {"lower case",
         with([](ModelOptions& o) { o.lowerCase = true; }),
         {{0, "6,2,.\r"}, {0, "6,0,.\r"}},
         {{0, "x: 0 py 0 s000\r"}, {0, "ack\r"}}},
        {"noise",
         with([](ModelOptions& o) { o.noise = "~#"; }),
         {{0, "6,1,.\r"}},
         {{0, "~#S000\r"}}},
        {"wire time both ways",
         with([](ModelOptions& o) { o.wireTime = true; }),
         {{0, "6,1,.\r"}},
         {{11 * c, "S000\r"}}},  // 6 characters in, 5 out
        {"wire time queues behind a split reply",
         with([](ModelOptions& o) {
             // Both faults add up: 6 characters in and 3 out put the first piece at 9 character
             // times, then come the gap of 20 ms and 2 more characters for the second.
             o.wireTime = true;
             o.splitSize = 3;
             o.splitGapMs = 20;
         }),
         {{0, "6,1,.\r"}},
         {{9 * c, "S00"}, {9 * c + 20 + 2 * c, "0\r"}}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        ControllerModel model(tc.options);
        std::vector<Output> got;
        for (const auto& send : tc.sends) {
            // A later receive may also hand out pieces of earlier replies that came due meanwhile,
            // so its output is appended in the order it comes.
            auto result = model.receive(send.line, send.atMs);
            got.insert(got.end(), result.due.begin(), result.due.end());
        }
        // Jumps from one due time to the next until the queue is empty, without real waiting. The
        // optional is tested for holding a value, so a due time of 0 would still count.
        while (const auto due = model.nextDueMs()) {
            auto outs = model.advance(*due);
            got.insert(got.end(), outs.begin(), outs.end());
        }
        // Must stop on a wrong count, as the loop indexes both lists.
        ASSERT_EQ(got.size(), tc.expected.size()) << joined(got);
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].text, tc.expected[i].text) << "piece " << i;
            // Times are compared with a tolerance because they are sums of fractional character
            // times.
            EXPECT_NEAR(got[i].atMs, tc.expected[i].atMs, 1e-6) << "piece " << i;
        }
    }
}

TEST(ControllerModel, HangsUpOnceTheRepliesToNCommandsAreOut)
{
    ModelOptions options;
    options.hangupAfter = 2;
    options.delayMs = 100;
    ControllerModel model(options);
    // Both commands come in one call, so the second one reaches the limit while both replies are
    // still waiting out their delay.
    model.receive("6,1,.\r6,2,.\r", 0);
    EXPECT_FALSE(model.hangUpDue(50));
    EXPECT_EQ(model.nextDueMs(), 100.0);
    EXPECT_FALSE(model.hangUpDue(100));  // the replies are not handed out yet
    EXPECT_EQ(joined(model.advance(100)), "S000\rX: 0 PY 0 S000\r");
    // The time is the same as in the refused check above; what changed is that advance handed out
    // the replies. A host must therefore send what it gets before it asks again.
    EXPECT_TRUE(model.hangUpDue(100));
    // Nothing more runs once the hang-up is set.
    const auto late = model.receive("6,1,.\r", 100);
    // The line is still reported as received, though it gets no reply, not even much later.
    EXPECT_EQ(late.lines.size(), 1u);
    EXPECT_EQ(joined(model.advance(kLater)), "");

    ModelOptions atOnce;
    atOnce.hangupAfter = 0;
    // With a limit of 0 the hang-up is due on a new model, before any command.
    EXPECT_TRUE(ControllerModel(atOnce).hangUpDue(0));
}

TEST(ControllerModel, NothingPendingMeansNoWakeUp)
{
    ControllerModel model;
    // The ACK leaves with this same call, so nothing is queued although both axes are moving.
    exchange(model, "6,4,5000,5000,.\r", 0);  // motion alone needs no timer
    EXPECT_FALSE(model.nextDueMs().has_value());
}

TEST(FormatNumber, WritesPlainShortDecimals)
{
    struct Case {
        double value;
        const char* text;
    };
    // Up to 15 significant digits are written: 0.1 + 0.2, which is slightly above 0.3 in binary,
    // gives 0.3. Very large and very small values come without an exponent, and negative zero
    // loses its sign.
    const Case cases[] = {{0, "0"},           {-0.0, "0"},
                          {1, "1"},           {12.5, "12.5"},
                          {-300, "-300"},     {1.0 / 3, "0.333333333333333"},
                          {0.1 + 0.2, "0.3"}, {1e20, "100000000000000000000"},
                          {1e-7, "0.0000001"}};
    for (const auto& c : cases) EXPECT_EQ(stagesim::formatNumber(c.value), c.text) << c.text;
}
