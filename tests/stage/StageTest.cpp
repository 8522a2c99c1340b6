// SPDX-License-Identifier: MIT
// Stage on the virtual-clock form: every line, message, threshold and nested call exactly.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dll/Stage.h"
#include "platform/serial/SerialError.h"
#include "tests/support/TestMainForm.h"

namespace {

using Lines = std::vector<std::string>;
using Answer = MainForm::Answer;

// Drives Stage against a form with a scripted port and its own clock, so that lines sent, waits
// and message texts can be compared exactly. A test installs a form, arranges answers by command
// prefix, connects, makes a call and then compares the result (true means failure), ErrorMsg, the
// coordinates, the lines and the time. Callbacks placed with at() run while a call is waiting,
// which is how host calls nested in a running move are exercised. The form has to be arranged
// before the call, since the call runs to its end on the virtual clock.
const std::string kWaitTimeout =
    "WaitForDataToBeReceived - Time out, failed to receive data in time!";
const std::string kNotOpen = "Operation valid only when the port is open";
const std::string kQuestion =
    "You pressed [ESC] the stage movement has been interrupted! Do you like the stage to move on "
    "now in order to reach the requested destination or do you like to cancel this movement?";
const std::string kTitle = "BRELVON.DLL - Stage Control";
// Cuts to X 100 and Y 200, values that no move in these tests uses as its target, so a refreshed
// coordinate can be told from one left over. Its fourteen characters are enough for a position
// read, which ten are not.
const std::string kPositionReply = ":100P,200S000\r";

// Stage reaches the port through the installed form, so a form must be in place before Connect.
// SetUp installs a new one per test and TearDown removes it, which keeps port state and pending
// characters from leaking into the next test.
class StageTest : public ::testing::Test {
protected:
    void SetUp() override { form_ = &TestMainForm::installNew(); }
    void TearDown() override { MainForm::install(nullptr); }

    TestMainForm& form() { return *form_; }

    // ASSERT_FALSE leaves only this helper when it fails; the calling test goes on, with the
    // failure recorded. The stage's message is printed as the reason.
    void connect() { ASSERT_FALSE(stage_.Connect(1)) << stage_.ErrorMsg; }

    // A controller that answers stop, position, set-position and jog; status is left to tests.
    void answerCommands()
    {
        // "OK\r" has three characters, the fewest that end a command's reply wait, because the
        // wait asks for more than two.
        form().always("6,0,", {"OK\r"});
        form().always("6,2,", {kPositionReply});
        form().always("6,3,", {"OK\r"});
        form().always("6,4,", {"OK\r"});
    }

    // A fresh form for one case of a table, answering the commands like answerCommands.
    TestMainForm& answeringForm()
    {
        // form_ has to follow the new form, or form() would still refer to the earlier one. Tests
        // that call TestMainForm::installNew() themselves do not update it, so they work with the
        // returned reference and not with form().
        form_ = &TestMainForm::installNew();
        answerCommands();
        return *form_;
    }

    TestMainForm* form_ = nullptr;
    Stage stage_;
};

// Runs without the fixture, so the defaults are checked on a Stage for which this test installs no
// form. keepMoving starts false and is set by Connect.
TEST(StageFields, NewObjectHasItsDefaults)
{
    const Stage stage;
    EXPECT_EQ(stage.Xspeed, 5000);
    EXPECT_EQ(stage.Yspeed, 5000);
    EXPECT_EQ(stage.Xpos, 0);
    EXPECT_EQ(stage.Ypos, 0);
    EXPECT_EQ(stage.ErrorMsg, "");
    EXPECT_EQ(stage.ReceivedStr, "");
    EXPECT_FALSE(stage.keepMoving());
}

// --- Connect / Disconnect ----------------------------------------------------------------

TEST_F(StageTest, ConnectOnAPortThatOpensAtOnceCostsNoDelay)
{
    stage_.ErrorMsg = "old";
    EXPECT_FALSE(stage_.Connect(3));
    EXPECT_EQ(stage_.ErrorMsg, "");
    EXPECT_TRUE(stage_.keepMoving());
    EXPECT_EQ(form().settings(), "9600,o,7,1");
    EXPECT_EQ(form().commPort(), 3);
    EXPECT_EQ(form().openChecks(), 1);
    // The port is checked before the first pause: it reads open at check one, so the timer is
    // never armed.
    EXPECT_TRUE(form().timerArmed().empty());
    EXPECT_TRUE(form().written().empty());  // nothing is sent to the controller
}

TEST_F(StageTest, ConnectGivesUpAfterThirtyChecks)
{
    form().neverReadsOpen();
    EXPECT_TRUE(stage_.Connect(1, "19200,n,8,1"));
    EXPECT_EQ(stage_.ErrorMsg, "Connect - Time out, connection failed!");
    EXPECT_EQ(form().settings(), "19200,n,8,1");
    // Each failed check is followed by one pause of 100 ms, the last one included, so 30 checks
    // make 30 pauses and end at 3000.
    EXPECT_EQ(form().openChecks(), 30);
    EXPECT_EQ(form().timerArmed().size(), 30u);
    EXPECT_EQ(form().now(), 3000);
    // The flag is set even though the connection failed; only the return value and ErrorMsg tell
    // the two outcomes apart.
    EXPECT_TRUE(stage_.keepMoving());
}

TEST_F(StageTest, ConnectReportsPortFailuresBehindItsName)
{
    struct Case {
        const char* name;
        std::function<void(TestMainForm&, Stage&)> arrange;
        std::int16_t port;
        std::string expected;
    };
    const Case cases[] = {
        {"open fails", [](TestMainForm& f, Stage&) { f.failOpen(8010, "Device unavailable"); }, 1,
         "Connect - Device unavailable"},
        {"bad port number", [](TestMainForm&, Stage&) {}, 0, "Connect - Invalid port number"},
        {"already open", [](TestMainForm&, Stage& s) { s.Connect(1); }, 1,
         "Connect - Port already open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& f = TestMainForm::installNew();
        Stage stage;
        c.arrange(f, stage);
        EXPECT_TRUE(stage.Connect(c.port));
        EXPECT_EQ(stage.ErrorMsg, c.expected);
        EXPECT_TRUE(stage.keepMoving());
    }
}

TEST_F(StageTest, DisconnectClosesAndClearsKeepMoving)
{
    connect();
    EXPECT_FALSE(stage_.Disconnect());
    EXPECT_FALSE(form().isOpen());
    EXPECT_FALSE(stage_.keepMoving());
    EXPECT_EQ(stage_.ErrorMsg, "");

    // Closing a closed port is the port's error; KeepMoving is set back.
    EXPECT_TRUE(stage_.Disconnect());
    EXPECT_EQ(stage_.ErrorMsg, "Disconnect - " + kNotOpen);
    EXPECT_TRUE(stage_.keepMoving());
}

TEST_F(StageTest, DisconnectFailureRestoresKeepMoving)
{
    connect();
    form().failClose(8020, "Device disconnected");
    EXPECT_TRUE(stage_.Disconnect());
    EXPECT_EQ(stage_.ErrorMsg, "Disconnect - Device disconnected");
    EXPECT_TRUE(stage_.keepMoving());
}

// The port belongs to the installed form and not to the Stage that opened it. Closing it through
// one object therefore makes the other's next command fail, while ErrorMsg and the keep-moving
// flag remain separate in each object.
TEST_F(StageTest, TwoObjectsOfOneThreadShareThePort)
{
    answerCommands();
    Stage other;
    connect();
    EXPECT_FALSE(other.Move());  // uses the port that stage_ opened
    EXPECT_FALSE(other.Disconnect());
    EXPECT_TRUE(stage_.Move());
    EXPECT_EQ(stage_.ErrorMsg, "Move - " + kNotOpen);
    EXPECT_TRUE(stage_.keepMoving());  // the flag stays per object
}

// --- lines on the wire -------------------------------------------------------------------

TEST_F(StageTest, EachCallWritesItsLines)
{
    // The expected lines leave out the carriage return, which is checked separately on the raw
    // written text. Call results are ignored in this table, because only what reaches the wire
    // matters here.
    struct Case {
        const char* name;
        std::function<void(Stage&)> call;
        Lines expected;
    };
    // Move takes both move flags first and then both direction flags: true, true, false, false
    // gives -5000,-5000, while true, false, false, true moves X alone, backwards. Speeds and the
    // target of MoveToPos are read from the object's fields, whereas MoveDist gets its distances
    // as arguments.
    const Case cases[] = {
        {"Move X negative only",
         [](Stage& s) { s.Move(kTrue, kFalse, kFalse, kTrue); },
         {"6,4,-5000,0,."}},
        {"Move defaults", [](Stage& s) { s.Move(); }, {"6,4,5000,5000,."}},
        {"Move all False", [](Stage& s) { s.Move(kFalse, kFalse, kFalse, kFalse); }, {"6,4,0,0,."}},
        {"homing jog",
         [](Stage& s) { s.Move(kTrue, kTrue, kFalse, kFalse); },
         {"6,4,-5000,-5000,."}},
        {"jog of -(-32768)",
         [](Stage& s) {
             s.Xspeed = -32768;
             s.Move(kTrue, kFalse, kFalse, kFalse);
         },
         {"6,4,32768,0,."}},
        {"SetCurPosAs 0 0", [](Stage& s) { s.SetCurPosAs(0, 0); }, {"6,3,0,0,."}},
        {"SetCurPosAs 12.5 -3", [](Stage& s) { s.SetCurPosAs(12.5, -3); }, {"6,3,12.5,-3,."}},
        {"SetCurPosAs one third",
         [](Stage& s) { s.SetCurPosAs(1.0 / 3.0, 0); },
         {"6,3,0.333333333333333,0,."}},
        {"MoveDist unwatched",
         [](Stage& s) {
             s.Yspeed = 2500;
             s.MoveDist(100, -50.25, kFalse);
         },
         {"6,5,100,-50.25,5000,2500,."}},
        {"MoveToPos unwatched",
         [](Stage& s) {
             s.Xpos = -7.5;
             s.Ypos = 1e15;
             s.MoveToPos(kFalse);
         },
         {"6,6,-7.5,1E+15,5000,5000,."}},
        {"StopMove", [](Stage& s) { s.StopMove(); }, {"6,0,.", "6,0,.", "6,0,."}},
        {"RefreshPos", [](Stage& s) { s.RefreshPos(); }, {"6,2,."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& f = answeringForm();
        Stage stage;
        ASSERT_FALSE(stage.Connect(1));
        c.call(stage);
        EXPECT_EQ(f.lines(), c.expected);
        for (const auto& w : f.written()) {
            // find returns the first carriage return, so a match with the last index rules out
            // both an earlier one and a missing one.
            EXPECT_EQ(w.line.find('\r'), w.line.size() - 1) << "exactly one CR, at the end";
            EXPECT_EQ(w.line.find(' '), std::string::npos);
        }
    }
}

// --- reply waits -------------------------------------------------------------------------

TEST_F(StageTest, ReplyWaitNeedsStrictlyMoreThanItsThreshold)
{
    connect();
    // The first answer is one character short of ending the wait. Nothing is read on a time-out,
    // so "OK" stays in the port's buffer and comes out in front of the next answer, five
    // characters in all.
    form().queue("6,4,", {TestMainForm::Reply{"OK", 20}, TestMainForm::Reply{"AB\r", 20}});

    // Two characters for a threshold of two: 30 cycles, then the time-out; they stay pending.
    EXPECT_TRUE(stage_.Move());
    EXPECT_EQ(stage_.ErrorMsg, kWaitTimeout + " Move - Time out, failed to receive data in time!");
    EXPECT_EQ(stage_.ReceivedStr, "");
    EXPECT_EQ(form().now(), 3000);
    EXPECT_EQ(form().pending(), "OK");

    // The next reply brings three more: read after its first cycle, behind the leftovers.
    EXPECT_FALSE(stage_.Move());
    EXPECT_EQ(stage_.ErrorMsg, "");
    EXPECT_EQ(stage_.ReceivedStr, "OKAB\r");
    EXPECT_EQ(form().now(), 3100);
}

TEST_F(StageTest, ThreeCharactersAreReadAfterTheFirstCycle)
{
    connect();
    // The answer is there at time 0, yet the wait pauses before it looks for the first time, so
    // even an instant reply costs one full cycle.
    form().always("6,3,", {"OK\r", 0});
    EXPECT_FALSE(stage_.SetCurPosAs(1, 2));
    EXPECT_EQ(stage_.ReceivedStr, "OK\r");
    EXPECT_EQ(form().now(), 100);  // the first look comes 100 ms after the write
}

// The operations that await a reply of their own, each with the text it appends when the wait
// fails.
struct WaitingOperation {
    const char* name;
    std::function<bool(Stage&)> call;
    std::string ownText;
};

const std::vector<WaitingOperation>& waitingOperations()
{
    // Built once on first use and handed out by constant reference. The time-out test copies the
    // list before adding MoveHome, so the entry does not reach the other test that loops over it.
    static const std::vector<WaitingOperation> operations = {
        {"Move", [](Stage& s) { return s.Move(); },
         " Move - Time out, failed to receive data in time!"},
        {"StopMove", [](Stage& s) { return s.StopMove(); },
         " StopMove - Time out, failed to receive data in time!"},
        {"SetCurPosAs", [](Stage& s) { return s.SetCurPosAs(1, 2); },
         " SetCurPosAs - Time out, failed to receive data in time!"},
        {"RefreshPos", [](Stage& s) { return s.RefreshPos(); },
         " RefreshPos - Time out, failed to get postion data in time!"},
    };
    return operations;
}

TEST_F(StageTest, SilentControllerTimesOutInEveryWaitingOperation)
{
    std::vector<WaitingOperation> cases = waitingOperations();
    // Homing fails in its first jog, with the jog's text.
    cases.push_back({"MoveHome", [](Stage& s) { return s.MoveHome(); },
                     " Move - Time out, failed to receive data in time!"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& f = TestMainForm::installNew();
        // Ten characters are not enough for a position reply, and nothing answers the rest.
        f.always("6,2,", {":1P,2S000\r"});
        Stage stage;
        ASSERT_FALSE(stage.Connect(1));
        stage.Xpos = 7;
        EXPECT_TRUE(c.call(stage));
        EXPECT_EQ(stage.ErrorMsg, kWaitTimeout + c.ownText);
        EXPECT_EQ(stage.ReceivedStr, "");
        EXPECT_EQ(stage.Xpos, 7);
        EXPECT_EQ(f.now(), 3000);
        // The clock stands at 3000 for StopMove as well, so its three lines share a single reply
        // wait; three waits in a row would have reached 9000.
        EXPECT_EQ(f.lines().size(), std::string(c.name) == "StopMove" ? 3u : 1u);
    }
}

TEST_F(StageTest, PortFailureInsideAReplyWaitIsTheWaitsOwnFailure)
{
    // The host closes the port while the reply is awaited: the wait traps the port's error under
    // its own name, and the operation appends its text as after a time-out. RefreshPos too
    // returns True here: the failure did not leave its own code.
    const std::string wait = "WaitForDataToBeReceived - " + kNotOpen;
    for (const auto& c : waitingOperations()) {
        SCOPED_TRACE(c.name);
        auto& f = TestMainForm::installNew();
        Stage stage;
        ASSERT_FALSE(stage.Connect(1));
        // A second Stage closes the shared port, so the waiting object's own flag is not touched
        // and the wait learns of the closed port only from its next look at 100 ms.
        Stage host;
        f.at(50, [&] { host.Disconnect(); });
        stage.Xpos = 7;
        EXPECT_TRUE(c.call(stage));
        EXPECT_EQ(stage.ErrorMsg, wait + c.ownText);
        EXPECT_EQ(stage.ReceivedStr, "");
        EXPECT_EQ(stage.Xpos, 7);
        EXPECT_EQ(f.now(), 100);  // the first look after the pause fails at once
    }
}

// --- the position reply ------------------------------------------------------------------

TEST_F(StageTest, PositionReplyTable)
{
    struct Case {
        const char* reply;
        bool failed;
        double x;
        double y;
        std::string message;
    };
    // Trailing x characters only lengthen replies such as ":1P,2S000", which would otherwise not
    // exceed ten characters and would time out before being cut. Blanks around a number and a plus
    // sign are accepted, but a decimal comma is not. X is stored before Y is examined:
    // ":12.5P,abcS000" fails and still leaves Xpos at 12.5, whereas a fault in the cut or in X
    // leaves both coordinates at -1.
    const Case cases[] = {
        {"POS:12.5P,-3S000\r", false, 12.5, -3, ""},
        {": 12.5 P, -3 S000\r", false, 12.5, -3, ""},
        {":12.5p,-3s000\r", false, 12.5, -3, ""},
        {":1P,,2S000xxxx", true, 1, -1, " RefreshPos - Extracted Ypos string was not numeric!"},
        {":1P, 2S000xxxx", false, 1, 2, ""},  // a blank as the second character is fine
        {":1P,+2S000xxxx", false, 1, 2, ""},
        {"no colon P, S000\r", true, -1, -1,
         " RefreshPos - Start of Xpos postion string not found!"},
        {":12.5,-3,S000\r", true, -1, -1, " RefreshPos - End of Xpos postion string not found!"},
        {":12.5P,-3,000\r", true, -1, -1, " RefreshPos - End of Ypos postion string not found!"},
        {":P,-3S000xxxxx", true, -1, -1, " RefreshPos - Extracted Xpos string was not numeric!"},
        {":12.5P,abcS000\r", true, 12.5, -1,
         " RefreshPos - Extracted Ypos string was not numeric!"},
        {":12,5P,-3S000\r", true, -1, -1, " RefreshPos - Extracted Xpos string was not numeric!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        auto& f = TestMainForm::installNew();
        f.always("6,2,", {c.reply});
        Stage stage;
        ASSERT_FALSE(stage.Connect(1));
        stage.Xpos = -1;
        stage.Ypos = -1;
        EXPECT_EQ(stage.RefreshPos(), c.failed);
        EXPECT_EQ(stage.Xpos, c.x);
        EXPECT_EQ(stage.Ypos, c.y);
        EXPECT_EQ(stage.ErrorMsg, c.message);
        EXPECT_EQ(stage.ReceivedStr, c.reply);
    }
}

TEST_F(StageTest, IncompletePositionReplyLeavesItsRestForTheNextRead)
{
    connect();
    form().queue("6,2,", {TestMainForm::Reply{":12.5P,-3.25", 20}});
    // The read at 100 ms takes the twelve characters present, which have no S, so the cut fails at
    // the end of Y. The remainder comes too late for that call and waits in the buffer.
    form().inject(130, "S000\r");  // the rest, arriving after the read at 100 ms
    EXPECT_TRUE(stage_.RefreshPos());
    EXPECT_EQ(stage_.ErrorMsg, " RefreshPos - End of Ypos postion string not found!");

    // The 60 ms delay puts this reply at 160 ms, behind the remainder that came at 130. The joined
    // text still parses, because the cut begins at the colon and so passes over the old "S000\r"
    // in front of it.
    form().always("6,2,", {":1P,2S000\r", 60});
    EXPECT_FALSE(stage_.RefreshPos());
    EXPECT_EQ(stage_.ReceivedStr, "S000\r:1P,2S000\r");
    EXPECT_EQ(stage_.Xpos, 1);
    EXPECT_EQ(stage_.Ypos, 2);
}

// --- closed port -------------------------------------------------------------------------

TEST_F(StageTest, ClosedPortIsTrappedEverywhereButInRefreshPos)
{
    struct Case {
        const char* name;
        std::function<bool(Stage&)> call;
        std::string expected;
    };
    const Case cases[] = {
        {"StopMove", [](Stage& s) { return s.StopMove(); }, "StopMove - " + kNotOpen},
        {"Move", [](Stage& s) { return s.Move(); }, "Move - " + kNotOpen},
        {"SetCurPosAs", [](Stage& s) { return s.SetCurPosAs(1, 1); }, "SetCurPosAs - " + kNotOpen},
        {"MoveHome", [](Stage& s) { return s.MoveHome(); }, "Move - " + kNotOpen},
        {"MoveDist", [](Stage& s) { return s.MoveDist(1, 1); }, "MoveDist - " + kNotOpen},
        {"MoveToPos", [](Stage& s) { return s.MoveToPos(); }, "MoveToPos - " + kNotOpen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestMainForm::installNew();
        Stage stage;
        stage.Xpos = 5;
        EXPECT_TRUE(c.call(stage));
        EXPECT_EQ(stage.ErrorMsg, c.expected);
        EXPECT_EQ(stage.Xpos, 5);
    }
}

// RefreshPos has no trap around its own write, so the serial error reaches the caller as an
// exception. ErrorMsg is cleared before the write, which is why "old" is gone although no message
// replaces it. A caller that may meet a closed port has to be ready to catch this.
TEST_F(StageTest, RefreshPosLetsThePortFailureEscape)
{
    stage_.ErrorMsg = "old";
    stage_.Xpos = 5;
    try {
        stage_.RefreshPos();
        ADD_FAILURE() << "RefreshPos returned instead of raising the port's error";
    } catch (const serial::SerialError& error) {
        EXPECT_EQ(error.number(), serial::kPortNotOpen);
        EXPECT_EQ(error.description(), kNotOpen);
    }
    EXPECT_EQ(stage_.ErrorMsg, "");
    EXPECT_EQ(stage_.Xpos, 5);
}

TEST_F(StageTest, StopMoveLeavesKeepMovingFalseEitherWay)
{
    connect();
    answerCommands();
    EXPECT_FALSE(stage_.StopMove());
    EXPECT_FALSE(stage_.keepMoving());
    form().failWrites(8021, "Write failed");
    // The flag is false after the first StopMove. Without raising it again here, the last
    // expectation would hold even if a failing StopMove did not clear the flag.
    stage_.Connect(1);  // fails (already open) but sets the flag again
    EXPECT_TRUE(stage_.StopMove());
    EXPECT_EQ(stage_.ErrorMsg, "StopMove - Write failed");
    EXPECT_FALSE(stage_.keepMoving());
}

// --- supervised moves --------------------------------------------------------------------

TEST_F(StageTest, UnwatchedMovesReturnAtOnce)
{
    // 1 and 0x7FFF are non-zero but do not ask for a watch, unlike the jog flags, where any
    // non-zero value counts as True. The call then returns right after the write with no reply
    // wait, so the clock stays at 0 and both text fields are merely cleared.
    for (const VariantBool wait : {kFalse, VariantBool{1}, VariantBool{0x7FFF}}) {
        SCOPED_TRACE(wait);
        auto& f = TestMainForm::installNew();
        Stage stage;
        ASSERT_FALSE(stage.Connect(1));
        stage.ErrorMsg = "old";
        stage.ReceivedStr = "old";
        EXPECT_FALSE(stage.MoveDist(1, 2, wait));
        EXPECT_FALSE(stage.MoveToPos(wait));
        EXPECT_EQ(stage.ErrorMsg, "");
        EXPECT_EQ(stage.ReceivedStr, "");
        EXPECT_TRUE(stage.keepMoving());
        EXPECT_EQ(f.lines(), (Lines{"6,5,1,2,5000,5000,.", "6,6,0,0,5000,5000,."}));
        EXPECT_EQ(f.now(), 0);
    }
}

TEST_F(StageTest, WatchedMoveEndsOnTheStatusAndChecksEndSwitches)
{
    const std::string distSwitch =
        "MoveDist -Stage hit end switch, requested position was outside the allowed area!";
    const std::string posSwitch =
        "MoveToPos - Stage hit end switch, requested position was outside the allowed area!";
    struct Case {
        const char* status;
        bool failed;
        std::string distMessage;
        std::string posMessage;
    };
    // A normal end leaves a single blank in ErrorMsg: it joins the move's own empty text to the
    // empty text of the closing RefreshPos. S000 is weighed before the switch codes, so "S000S01"
    // is a normal end, and S04 ends the watch without counting as a switch.
    const Case cases[] = {
        {"S000\r", false, " ", " "},
        {"s000\r", false, " ", " "},
        {"S000S01\r", false, " ", " "},
        {"S04\r", false, " ", " "},
        {"S01\r", true, distSwitch, posSwitch},
        {"s01\r", true, distSwitch, posSwitch},
        {"S02\r", true, distSwitch, posSwitch},
        {"S03\r", true, distSwitch, posSwitch},
        {"S05\r", true, distSwitch, posSwitch},
    };
    for (const auto& c : cases) {
        for (const bool toPos : {false, true}) {
            SCOPED_TRACE(std::string(c.status) + (toPos ? " MoveToPos" : " MoveDist"));
            auto& f = answeringForm();
            // Nothing for the first query, the status for the second.
            f.queue("6,1,", {std::nullopt, TestMainForm::Reply{c.status, 0}});
            Stage stage;
            ASSERT_FALSE(stage.Connect(1));
            stage.Xpos = 3;
            stage.Ypos = 4;
            const bool failed = toPos ? stage.MoveToPos() : stage.MoveDist(10, 20);
            EXPECT_EQ(failed, c.failed);
            EXPECT_EQ(stage.ErrorMsg, toPos ? c.posMessage : c.distMessage);
            EXPECT_EQ(stage.Xpos, 100);  // refreshed, no longer the target
            EXPECT_EQ(stage.Ypos, 200);
            EXPECT_EQ(stage.ReceivedStr, kPositionReply);
            EXPECT_TRUE(stage.keepMoving());
            const std::string start = toPos ? "6,6,3,4,5000,5000,." : "6,5,10,20,5000,5000,.";
            EXPECT_EQ(f.lines(), (Lines{start, "6,1,.", "6,1,.", "6,2,."}));
            EXPECT_EQ(f.written()[2].time, 100);
        }
    }
}

TEST_F(StageTest, HomingReissuesTheJogUntilTheHomeSwitches)
{
    connect();
    answerCommands();
    // S01 and S02 mean that the stage stopped short of home, so each brings another jog; S03 ends
    // the loop. With three statuses that makes three jogs, and only then is the current position
    // declared as 0,0 and copied into Xpos and Ypos.
    form().queue("6,1,", {TestMainForm::Reply{"S01\r", 0}, TestMainForm::Reply{"S02\r", 0},
                          TestMainForm::Reply{"S03\r", 0}});
    stage_.Xpos = 5;
    stage_.Ypos = 6;
    EXPECT_FALSE(stage_.MoveHome());
    EXPECT_EQ(stage_.ErrorMsg, " ");
    EXPECT_EQ(stage_.Xpos, 0);
    EXPECT_EQ(stage_.Ypos, 0);
    EXPECT_TRUE(stage_.keepMoving());
    EXPECT_EQ(form().lines(), (Lines{"6,4,-5000,-5000,.", "6,1,.", "6,4,-5000,-5000,.", "6,1,.",
                                     "6,4,-5000,-5000,.", "6,1,.", "6,3,0,0,."}));
    const auto& w = form().written();
    // Index 5 is the last status query and index 6 the set-position line; the S03 reply has no
    // delay, so the whole 200 ms is the pause.
    EXPECT_EQ(w[6].time - w[5].time, 200);  // the pause before the position is declared
}

TEST_F(StageTest, ClosingStepsJoinTheTextsOfTheirOwnCalls)
{
    const std::string refreshTimeout =
        kWaitTimeout + " RefreshPos - Time out, failed to get postion data in time!";
    const std::string setTimeout =
        kWaitTimeout + " SetCurPosAs - Time out, failed to receive data in time!";
    using R = TestMainForm::Reply;
    struct Case {
        const char* name;
        std::function<bool(Stage&)> call;
        std::vector<std::optional<R>> statuses;
        int escapeQuery;      // -1: no Escape; else the query that reads it (then Cancel)
        std::int64_t stopAt;  // 0: no StopMove from the host
        bool failed;
        std::string message;
        double x;
    };
    // The expected results differ in how a failed closing step counts. A move that arrived still
    // succeeds when its position read fails, and Xpos keeps the target 3. Homing fails when
    // set-position fails, yet the coordinates are zeroed all the same.
    const Case cases[] = {
        // A failed position read does not change the result of a move that ended normally.
        {"MoveDist ended, position silent",
         [](Stage& s) { return s.MoveDist(1, 2); },
         {R{"S000\r", 0}},
         -1,
         0,
         false,
         " " + refreshTimeout,
         3},
        // The end-switch message replaces the joined text whole.
        {"MoveToPos at a switch, position silent",
         [](Stage& s) { return s.MoveToPos(); },
         {R{"S01\r", 0}},
         -1,
         0,
         true,
         "MoveToPos - Stage hit end switch, requested position was outside the allowed area!",
         3},
        // A silent controller: the watch has no limit, a StopMove from the host ends it (its own
        // time-out text is replaced by the move's message).
        {"MoveToPos silent throughout",
         [](Stage& s) { return s.MoveToPos(); },
         {},
         -1,
         1000,
         true,
         "MoveToPos - Stage movement has been interrupted via StopMove function! " + refreshTimeout,
         3},
        {"MoveHome at home, set-position silent",
         [](Stage& s) { return s.MoveHome(); },
         {R{"S03\r", 0}},
         -1,
         0,
         true,
         " " + setTimeout,
         0},
        {"MoveHome cancelled, set-position silent",
         [](Stage& s) { return s.MoveHome(); },
         {},
         0,
         0,
         true,
         "MoveHome - Stage movement has been interrupted by the user! " + setTimeout,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& f = TestMainForm::installNew();
        // Only the jog is answered: the stops and the closing call's command get nothing.
        f.always("6,4,", {"OK\r"});
        f.queue("6,1,", c.statuses);
        if (c.escapeQuery >= 0) {
            f.escapeAtQuery(c.escapeQuery, 1);
            f.answers({Answer::Cancel});
        }
        Stage stage;
        ASSERT_FALSE(stage.Connect(1));
        // Scheduled after Connect on the same object, this StopMove runs nested inside the watch's
        // pause. With no answers it waits for its own time-out first, and only then can the outer
        // loop go on and see the cleared flag.
        if (c.stopAt > 0) f.at(c.stopAt, [&] { stage.StopMove(); });
        stage.Xpos = 3;
        stage.Ypos = 4;
        EXPECT_EQ(c.call(stage), c.failed);
        EXPECT_EQ(stage.ErrorMsg, c.message);
        EXPECT_EQ(stage.Xpos, c.x);
        EXPECT_EQ(stage.ReceivedStr, "");
        EXPECT_TRUE(stage.keepMoving());
    }
}

TEST_F(StageTest, StopMoveFromTheHostEndsEveryWatchedMove)
{
    struct Case {
        const char* name;
        std::function<bool(Stage&)> call;
        std::string message;
        Lines closing;  // the lines written after the three stops
    };
    const Case cases[] = {
        {"MoveHome",
         [](Stage& s) { return s.MoveHome(); },
         "MoveHome - Stage movement has been interrupted via StopMove function! ",
         {"6,1,.", "6,3,0,0,."}},
        {"MoveDist",
         [](Stage& s) { return s.MoveDist(1, 2); },
         "MoveDist - Stage movement has been interrupted via StopMove function! ",
         {"6,1,.", "6,2,."}},
        {"MoveToPos",
         [](Stage& s) { return s.MoveToPos(); },
         "MoveToPos - Stage movement has been interrupted via StopMove function! ",
         {"6,1,.", "6,2,."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& f = answeringForm();  // status queries stay unanswered
        Stage stage;
        ASSERT_FALSE(stage.Connect(1));
        // Starts as true so that a callback that never ran, or a stop that failed, shows up in the
        // expectation below.
        bool stopFailed = true;
        f.at(260, [&] { stopFailed = stage.StopMove(); });
        EXPECT_TRUE(c.call(stage));
        EXPECT_FALSE(stopFailed);
        EXPECT_EQ(stage.ErrorMsg, c.message);
        EXPECT_TRUE(stage.keepMoving());
        const auto lines = f.lines();
        ASSERT_GE(lines.size(), 5u);
        // Counted from the end, because the number of polls before the stop is not the point.
        // After the three stops exactly one more status query goes out before the watch notices
        // the cleared flag and takes its closing step.
        EXPECT_EQ(Lines(lines.end() - 5, lines.end() - 2), (Lines{"6,0,.", "6,0,.", "6,0,."}));
        EXPECT_EQ(Lines(lines.end() - 2, lines.end()), c.closing);
    }
}

TEST_F(StageTest, AStopEndsTheWatchAsStoppedAlsoWhenTheNextPollFindsTheStageAtRest)
{
    // The stopped stage answers the next status query with its rest; that poll must not pass
    // for the move's arrival.
    struct Case {
        const char* name;
        std::function<bool(Stage&)> call;
        const char* rest;
        std::string message;
    };
    const Case cases[] = {
        {"MoveHome", [](Stage& s) { return s.MoveHome(); }, "S03\r",
         "MoveHome - Stage movement has been interrupted via StopMove function! "},
        {"MoveDist", [](Stage& s) { return s.MoveDist(1, 2); }, "S000\r",
         "MoveDist - Stage movement has been interrupted via StopMove function! "},
        {"MoveToPos", [](Stage& s) { return s.MoveToPos(); }, "S000\r",
         "MoveToPos - Stage movement has been interrupted via StopMove function! "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& f = answeringForm();  // status queries unanswered until the stop
        Stage stage;
        ASSERT_FALSE(stage.Connect(1));
        bool stopFailed = true;
        f.at(260, [&] {
            stopFailed = stage.StopMove();
            // The standing answer is set only after StopMove has returned, so the first poll to
            // receive it is the one already known to follow the stop. The flag must therefore be
            // judged before the status, or S000 would be reported as an arrival.
            f.always("6,1,", {c.rest, 0});
        });
        EXPECT_TRUE(c.call(stage));
        EXPECT_FALSE(stopFailed);
        EXPECT_EQ(stage.ErrorMsg, c.message);
        EXPECT_TRUE(stage.keepMoving());
    }
}

TEST_F(StageTest, HomingDoesNotJogAgainOnceStopped)
{
    connect();
    answerCommands();
    form().always("6,1,", {"S01\r", 0});  // every status asks for the jog again
    // Lands in the 25 ms pause after the first re-issued jog has been answered.
    bool stopFailed = true;
    form().at(210, [&] { stopFailed = stage_.StopMove(); });
    EXPECT_TRUE(stage_.MoveHome());
    EXPECT_FALSE(stopFailed);
    EXPECT_EQ(stage_.ErrorMsg,
              "MoveHome - Stage movement has been interrupted via StopMove function! ");
    // The poll after the stops is answered with S01 again, which would normally start another jog.
    // The stop has to win here, otherwise a stage that was just halted would set off once more.
    EXPECT_EQ(form().lines(), (Lines{"6,4,-5000,-5000,.", "6,1,.", "6,4,-5000,-5000,.", "6,0,.",
                                     "6,0,.", "6,0,.", "6,1,.", "6,3,0,0,."}));
}

TEST_F(StageTest, DisconnectFromTheHostEndsTheWatchThroughTheTrap)
{
    connect();
    answerCommands();
    // Falls in the pause between the polls at 100 and 200 ms, so the next status query hits a
    // closed port. The error trap ends the move without a closing position read and leaves the
    // flag as Disconnect set it, unlike a stopped move, which sets it to true again.
    form().at(150, [&] { stage_.Disconnect(); });
    EXPECT_TRUE(stage_.MoveDist(1, 2));
    EXPECT_EQ(stage_.ErrorMsg, "MoveDist - " + kNotOpen);
    EXPECT_FALSE(stage_.keepMoving());
}

TEST_F(StageTest, EscapeThenOkStartsTheSameMoveAgainWithTheSpeedsOfThatMoment)
{
    struct Case {
        const char* name;
        std::function<bool(Stage&)> call;
        std::int64_t stopsAt;  // where the second cycle's Escape query falls
        std::vector<std::optional<TestMainForm::Reply>> statuses;
        Lines expected;
    };
    using R = TestMainForm::Reply;
    // The restart re-reads the fields but not the arguments: MoveDist repeats 100,-50.25 with the
    // new X speed, MoveToPos heads for the changed Xpos of 9, and homing jogs at -1234. Homing
    // polls at 100 and 125 ms because its first jog takes one reply cycle and its polls are 25 ms
    // apart.
    const Case cases[] = {
        {"MoveDist",
         [](Stage& s) { return s.MoveDist(100, -50.25); },
         100,
         {std::nullopt, std::nullopt, R{"S000\r", 0}},
         {"6,5,100,-50.25,5000,5000,.", "6,1,.", "6,1,.", "6,0,.", "6,0,.", "6,0,.",
          "6,5,100,-50.25,1234,5000,.", "6,1,.", "6,2,."}},
        {"MoveToPos",
         [](Stage& s) { return s.MoveToPos(); },
         100,
         {std::nullopt, std::nullopt, R{"S000\r", 0}},
         {"6,6,0,0,5000,5000,.", "6,1,.", "6,1,.", "6,0,.", "6,0,.", "6,0,.", "6,6,9,0,1234,5000,.",
          "6,1,.", "6,2,."}},
        {"MoveHome",
         [](Stage& s) { return s.MoveHome(); },
         125,
         {std::nullopt, std::nullopt, R{"S03\r", 0}},
         {"6,4,-5000,-5000,.", "6,1,.", "6,1,.", "6,0,.", "6,0,.", "6,0,.", "6,4,-1234,-5000,.",
          "6,1,.", "6,3,0,0,."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& f = answeringForm();
        // Two characters would be too few for a single stop line, but the three stops bring six
        // together, so the wait still ends after one cycle.
        f.always("6,0,", {"X\r"});  // no marker in the stop answers
        f.queue("6,1,", c.statuses);
        f.escapeAtQuery(1, 1);  // went down since the last query
        f.answers({Answer::Ok});
        Stage stage;
        ASSERT_FALSE(stage.Connect(1));
        // The host changes the speed (and the target) while the question is on its way.
        f.at(c.stopsAt + 50, [&] {
            stage.Xspeed = 1234;
            stage.Xpos = 9;
        });
        EXPECT_FALSE(c.call(stage));
        EXPECT_EQ(stage.ErrorMsg, " ");
        EXPECT_TRUE(stage.keepMoving());
        EXPECT_EQ(f.lines(), c.expected);
        ASSERT_EQ(f.questions().size(), 1u);
        EXPECT_EQ(f.questions()[0].text, kQuestion);
        EXPECT_EQ(f.questions()[0].title, kTitle);
        ASSERT_EQ(f.written().size(), c.expected.size());
        // Indexes 3 to 5 are the stops and 6 is the restarted move. The stage is halted first and
        // the question comes once the stop is answered, so the stage is not left moving while the
        // user decides.
        EXPECT_EQ(f.written()[3].time, c.stopsAt);
        EXPECT_EQ(f.written()[5].time, c.stopsAt);
        EXPECT_EQ(f.written()[6].time, c.stopsAt + 100);
        EXPECT_EQ(f.questions()[0].time, c.stopsAt + 100);
    }
}

TEST_F(StageTest, EscapeThenCancelEndsTheMoveWithTheUsersMessage)
{
    struct Case {
        const char* name;
        std::function<bool(Stage&)> call;
        std::string message;
        std::string closing;
    };
    // The texts are compared whole, including the trailing blank that joins the empty text of the
    // closing call. Cancel still runs that closing call: homing declares 0,0 where the stage
    // stands, and the other moves read the real position, 100.
    const Case cases[] = {
        {"MoveHome", [](Stage& s) { return s.MoveHome(); },
         "MoveHome - Stage movement has been interrupted by the user! ", "6,3,0,0,."},
        {"MoveDist", [](Stage& s) { return s.MoveDist(1, 2); },
         "MoveDist -Stage movement has been interrupted by the user! ", "6,2,."},
        {"MoveToPos", [](Stage& s) { return s.MoveToPos(); },
         "MoveToPos - Stage movement has been interrupted by the user! ", "6,2,."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& f = answeringForm();
        f.escapeAtQuery(0, static_cast<std::int16_t>(0x8000));  // down now
        f.answers({Answer::Cancel});
        Stage stage;
        ASSERT_FALSE(stage.Connect(1));
        stage.Xpos = 5;
        EXPECT_TRUE(c.call(stage));
        EXPECT_EQ(stage.ErrorMsg, c.message);
        EXPECT_TRUE(stage.keepMoving());
        EXPECT_EQ(f.questions().size(), 1u);
        const auto lines = f.lines();
        EXPECT_EQ(lines.back(), c.closing);
        EXPECT_EQ(stage.Xpos, std::string(c.name) == "MoveHome" ? 0 : 100);
    }
}

TEST_F(StageTest, EscapeCountsOnTheTopOrTheLowestBitOnly)
{
    struct Case {
        std::int16_t state;
        bool pressed;
    };
    const Case cases[] = {
        {1, true},       {static_cast<std::int16_t>(0x8000), true},
        {-1, true},      {static_cast<std::int16_t>(0x8001), true},
        {0, false},      {2, false},
        {0x4000, false}, {0x7FFE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        auto& f = answeringForm();
        // The second poll reports S000, so a move whose Escape state does not count ends normally
        // and returns false. The return value alone thus tells whether the key was noticed, and
        // the number of questions confirms it.
        f.queue("6,1,", {std::nullopt, TestMainForm::Reply{"S000\r", 0}});
        f.escapeAtQuery(0, c.state);
        f.answers({Answer::Cancel});
        Stage stage;
        ASSERT_FALSE(stage.Connect(1));
        EXPECT_EQ(stage.MoveDist(1, 2), c.pressed);
        EXPECT_EQ(f.questions().size(), c.pressed ? 1u : 0u);
    }
}

TEST_F(StageTest, HomingStopsAtOnceWhenItsJogFails)
{
    // The second jog is not answered: once re-issued for a stop short of the switches, once
    // after Escape and OK. Either way no closing step runs and the coordinates stay.
    struct Case {
        const char* name;
        const char* status;
        bool escape;
        Lines expected;
    };
    const Case cases[] = {
        {"stopped short", "S01\r", false, {"6,4,-5000,-5000,.", "6,1,.", "6,4,-5000,-5000,."}},
        {"Escape then OK",
         "S100\r",
         true,
         {"6,4,-5000,-5000,.", "6,1,.", "6,0,.", "6,0,.", "6,0,.", "6,4,-5000,-5000,."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& f = TestMainForm::installNew();
        f.always("6,1,", {c.status, 0});
        // Only the first jog has an answer queued. The second runs into the reply time-out, and
        // since homing returns that failure directly, no "6,3,0,0,." line follows and Xpos keeps
        // its 7.
        f.queue("6,4,", {TestMainForm::Reply{"OK\r", 20}});
        if (c.escape) {
            f.escapeAtQuery(0, 1);
            f.answers({Answer::Ok});
        }
        Stage stage;
        ASSERT_FALSE(stage.Connect(1));
        stage.Xpos = 7;
        EXPECT_TRUE(stage.MoveHome());
        EXPECT_EQ(stage.ErrorMsg,
                  kWaitTimeout + " Move - Time out, failed to receive data in time!");
        EXPECT_EQ(stage.Xpos, 7);
        EXPECT_EQ(f.lines(), c.expected);
    }
}

TEST_F(StageTest, NestedDelayEndsTheOuterWaitAtTheNestedTick)
{
    connect();
    // The jog's answer at 180 ms misses the look at 150 and is found at 250. Had the outer pause
    // kept its own end, the looks would have come at 100 and 200, and the call would have finished
    // at 200.
    form().always("6,4,", {"JOG\r", 180});
    form().always("6,3,", {"SET\r", 20});
    // A host call inside the jog's first 100 ms pause runs its own wait; the shared timer is
    // re-armed, so the outer pause lasts until the nested tick at 150 ms.
    Stage other;
    form().at(50, [&] { other.SetCurPosAs(1, 1); });
    EXPECT_FALSE(stage_.Move());
    EXPECT_EQ(other.ReceivedStr, "SET\r");
    EXPECT_EQ(stage_.ReceivedStr, "JOG\r");
    EXPECT_EQ(form().now(), 250);  // cycles ended at 150 and 250
}

}  // namespace
