// SPDX-License-Identifier: MIT
// Which buttons each handler leaves usable, also when clicks run inside a waiting move: the Qt
// window against stage-sim, in real time. The logic's own cases, exact on the virtual clock, are in
// LogicButtonSetTest.cpp; these hold the Qt view's widgets and timers to the same sets.
#include <gtest/gtest.h>

#include "tests/app/FormFixture.h"
#include "tests/app/WindowCases.h"

namespace {

using apptest::ConnectedForm;
using apptest::OnceWhen;

class ButtonSets : public ConnectedForm {
protected:
    // Records the button set under `moment` and checks it against the table.
    void expectSet(const std::string& moment, const std::string& expected)
    {
        EXPECT_EQ(apptest::buttonSet(*form), apptest::kButtonSets.at(expected)) << "at: " << moment;
    }

    void expectAtMostOneFrom(const char* operation)
    {
        const QStringList& texts = messages->texts();
        EXPECT_LE(texts.size(), 1) << texts.join("|").toStdString();
        for (const QString& t : texts) EXPECT_TRUE(t.startsWith(operation)) << t.toStdString();
    }

    // Clicks MoveDist, confirms the dialog with X = `x`, and once the simulator has the move,
    // records the set and clicks `during` (nested in the move's wait).
    void moveDistThen(const char* x, const char* during, bool* ranDuring)
    {
        OnceWhen dialog([] { return apptest::visibleTopLevel("FormInput") != nullptr; },
                        [&] {
                            QWidget* d = apptest::visibleTopLevel("FormInput");
                            d->findChild<QLineEdit*>("X")->setText(x);
                            d->findChild<QPushButton*>("OK")->click();
                        });
        const int before = apptest::receivedCount(*sim, "6,5,");
        OnceWhen moving([&] { return apptest::receivedCount(*sim, "6,5,") > before; },
                        [&] {
                            expectSet("inside MoveDist", "during a waited move");
                            button(during)->click();
                            *ranDuring = true;
                        });
        button("MoveDist")->click();
    }
};

TEST_F(ButtonSets, StopMoveDuringWaitedMovesRestoresTheConnectedSet)
{
    expectSet("after Connect", "connected");

    bool stopped = false;
    moveDistThen("40000", "StopMove", &stopped);
    ASSERT_TRUE(stopped);
    expectSet("after the stopped MoveDist", "connected");
    // The stopped move reports its own text, or nothing when its next status already read the
    // stage standing still; never more than once.
    expectAtMostOneFrom("MoveDist");
    EXPECT_TRUE(apptest::waitUntil([&] { return apptest::receivedCount(*sim, "6,0,.") >= 3; }));
    EXPECT_EQ(apptest::receivedCount(*sim, "6,0,."), 3);
    messages.reset();
    messages = std::make_unique<apptest::MessageCatcher>();

    // MoveToPos goes to the target last written by SetPos.
    box("Xpos")->setText("-40000");
    button("SetPos")->click();
    const int before = apptest::receivedCount(*sim, "6,6,-40000,");
    bool stoppedToPos = false;
    OnceWhen moving([&] { return apptest::receivedCount(*sim, "6,6,-40000,") > before; },
                    [&] {
                        expectSet("inside MoveToPos", "during MoveToPos");
                        button("StopMove")->click();
                        expectSet("after StopMove inside MoveToPos", "connected");
                        stoppedToPos = true;
                    });
    button("MoveToPos")->click();
    EXPECT_TRUE(stoppedToPos);
    expectSet("after the stopped MoveToPos", "connected");
    expectAtMostOneFrom("MoveToPos");
}

TEST_F(ButtonSets, MoveDistCancelledCallsNothingAndRestoresTheSet)
{
    bool sawOffSet = false;
    OnceWhen dialog([] { return apptest::visibleTopLevel("FormInput") != nullptr; },
                    [&] {
                        sawOffSet = apptest::buttonSet(*form) ==
                                    apptest::kButtonSets.at("during a waited move");
                        apptest::visibleTopLevel("FormInput")->close();
                    });
    button("MoveDist")->click();
    EXPECT_TRUE(sawOffSet);
    expectSet("after the cancelled MoveDist", "connected");
    EXPECT_EQ(apptest::receivedCount(*sim, "6,5,"), 0);
    EXPECT_TRUE(messages->texts().isEmpty());
}

TEST_F(ButtonSets, DisconnectDuringAMoveLeavesTheDisconnectedSet)
{
    bool disconnected = false;
    moveDistThen("40000", "Disconnect", &disconnected);
    ASSERT_TRUE(disconnected);
    // The move's own failure is reported; the read-out on the closed link is skipped, and the
    // move does not switch the commands back on without a link.
    expectSet("after MoveDist ended by Disconnect", "disconnected");
    ASSERT_EQ(messages->texts().size(), 1) << messages->texts().join("|").toStdString();
    EXPECT_TRUE(messages->texts().front().startsWith("MoveDist"));
}

TEST_F(ButtonSets, ConnectAgainAfterDisconnect)
{
    button("Disconnect")->click();
    expectSet("after Disconnect", "disconnected");
    button("Connect")->click();
    expectSet("after connecting again", "connected");
    EXPECT_TRUE(messages->texts().isEmpty()) << messages->texts().join("|").toStdString();
}

TEST_F(ButtonSets, DisconnectDuringAJogEndsTheJog)
{
    const int before = apptest::receivedCount(*sim, "6,4,");
    pad(2)->click();
    expectSet("jogging", "during a jog");
    ASSERT_TRUE(waitForReceived("6,4,", before));
    ASSERT_TRUE(apptest::waitUntil([&] { return apptest::receivedCount(*sim, "6,2,.") > 0; }));
    button("Disconnect")->click();
    expectSet("after Disconnect", "disconnected");
    EXPECT_FALSE(timer("TimerRefreshPos")->isActive());
    EXPECT_FALSE(timer("TimerRunIndicator")->isActive());
    EXPECT_EQ(pad(2)->palette().color(QPalette::Button), form->palette().color(QPalette::Button));
    // No tick runs any more, so nothing complains about the closed link.
    apptest::pump(1200);
    EXPECT_TRUE(messages->texts().isEmpty()) << messages->texts().join("|").toStdString();
}

TEST_F(ButtonSets, PadStopAndMainStopMoveDuringAJog)
{
    pad(4)->click();
    expectSet("jogging", "during a jog");
    button("MoveInDirectionStop")->click();
    expectSet("after the pad's stop", "connected");

    // The main StopMove stops the stage but not the timers: the next tick finds "S0".
    pad(0)->click();
    button("StopMove")->click();
    expectSet("right after StopMove", "after StopMove during a jog");
    ASSERT_TRUE(apptest::waitUntil([&] { return !timer("TimerRefreshPos")->isActive(); }));
    expectSet("after the jog ended by itself", "connected");
    EXPECT_TRUE(messages->texts().isEmpty()) << messages->texts().join("|").toStdString();
}

TEST_F(ButtonSets, UnwaitedMoveToPosGoesToTheLastSetTargetWithoutReadOut)
{
    form->findChild<QCheckBox*>("WaitForMoveToBeFinished")->setCheckState(Qt::Unchecked);
    box("Xpos")->setText("1000");
    button("SetPos")->click();
    box("Xpos")->setText("555");  // typed only: MoveToPos does not send the boxes
    const int before = apptest::receivedCount(*sim, "6,6,1000,0,5000,5000,.");
    button("MoveToPos")->click();
    expectSet("right after the unwaited MoveToPos", "connected");
    EXPECT_TRUE(waitForReceived("6,6,1000,0,5000,5000,.", before));
    EXPECT_EQ(box("Xpos")->text(), "555");
    EXPECT_EQ(apptest::receivedCount(*sim, "6,1,."), 0);  // nothing was watched
    EXPECT_TRUE(messages->texts().isEmpty()) << messages->texts().join("|").toStdString();
}

TEST_F(ButtonSets, MoveJogsBothAxesPositiveAndSwitchesNothing)
{
    const int before = apptest::receivedCount(*sim, "6,4,5000,5000,.");
    button("MoveStage")->click();
    EXPECT_TRUE(waitForReceived("6,4,5000,5000,.", before));
    expectSet("after Move", "connected");
    EXPECT_FALSE(timer("TimerRefreshPos")->isActive());
    EXPECT_EQ(box("Xpos")->text(), "0");
    button("StopMove")->click();
    EXPECT_TRUE(messages->texts().isEmpty()) << messages->texts().join("|").toStdString();
}

// Late replies keep a handler waiting long enough to click Disconnect into its wait.
class ButtonSetsWithLateReplies : public ButtonSets {
protected:
    std::vector<std::string> simArguments() const override { return {"--delay", "1000"}; }
};

TEST_F(ButtonSetsWithLateReplies, DisconnectDuringAHandlersWaitLeavesTheDisconnectedSet)
{
    struct Case {
        const char* button;
        const char* sentLine;  // Disconnect is clicked once the simulator has this line
    } const cases[] = {
        {"StopMove", "6,0,."},             // in StopMove's own wait
        {"StopMove", "6,2,."},             // in the read-out after it
        {"MoveInDirectionStop", "6,0,."},  // in the pad's StopMove
        {"MoveInDirection3", "6,4,"},      // in the pad's jog
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " until " + c.sentLine);
        const int before = apptest::receivedCount(*sim, c.sentLine);
        bool disconnected = false;
        OnceWhen waiting([&] { return apptest::receivedCount(*sim, c.sentLine) > before; },
                         [&] {
                             button("Disconnect")->click();
                             disconnected = true;
                         });
        button(c.button)->click();
        ASSERT_TRUE(disconnected);
        expectSet("after the handler's wait ended by Disconnect", "disconnected");
        EXPECT_FALSE(timer("TimerRefreshPos")->isActive());
        button("Connect")->click();
        ASSERT_TRUE(button("Disconnect")->isEnabled());
    }
}

struct ConnectCase {
    const char* name;
    const char* port;
    bool refusedByTheWindow;                 // else the library's own failure text is shown
    const char* libraryText = "Connect - ";  // how the library's text begins
};

// Names the case in failure output and test lists instead of its bytes.
void PrintTo(const ConnectCase& c, std::ostream* out) { *out << c.name; }

class FailedConnect : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(FailedConnect, ShowsOneMessageAndChangesNothing)
{
    apptest::ensureApplication();
    setenv("COM7", "/nonexistent/brelvon-test-tty", 1);
    apptest::MessageCatcher messages;
    app::Form1 form(QStringLiteral(BRELVON_BIN_DIR));
    ASSERT_TRUE(form.load());
    // ErrorMsg is emptied by every call that reaches the library: the marker shows none did.
    form.stageObject().put("ErrorMsg", automation::Variant::text("untouched"));
    form.findChild<QLineEdit*>("CommPort")->setText(GetParam().port);
    form.findChild<QPushButton*>("Connect")->click();

    ASSERT_EQ(messages.texts().size(), 1);
    const std::string errorMsg = form.stageObject().get("ErrorMsg").toText();
    if (GetParam().refusedByTheWindow) {
        EXPECT_EQ(messages.texts().front().toStdString(),
                  std::string("CommPort must be a whole number from -32768 to 32767, not \"") +
                      GetParam().port + "\".");
        EXPECT_EQ(errorMsg, "untouched");
    } else {
        EXPECT_EQ(messages.texts().front().toStdString(), errorMsg);
        EXPECT_TRUE(messages.texts().front().startsWith(GetParam().libraryText))
            << messages.texts().front().toStdString();
    }
    EXPECT_EQ(apptest::buttonSet(form), apptest::kButtonSets.at("disconnected"));
    apptest::closeAndWait(form);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, FailedConnect,
    ::testing::Values(ConnectCase{"Empty", "", true}, ConnectCase{"Letters", "abc", true},
                      ConnectCase{"TooLarge", "40000", true}, ConnectCase{"Fraction", "1.5", true},
                      ConnectCase{"NoDevice", "7", false},
                      ConnectCase{"Zero", "0", false, "Connect - Invalid Port Number (COM0)"},
                      ConnectCase{"MinusOne", "-1", false, "Connect - Invalid Port Number (COM-1)"},
                      ConnectCase{"Plus", "+7", false,
                                  "Connect - Device unavailable (COM7 = /nonexistent/"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
