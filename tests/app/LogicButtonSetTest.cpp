// SPDX-License-Identifier: MIT
// Which buttons each handler leaves usable, also when clicks run inside a waiting move: the
// window's logic on a fake view, on the virtual clock.
#include <gtest/gtest.h>

#include "tests/app/FakeView.h"
#include "tests/app/WindowCases.h"

namespace {

using app::Box;
using app::Button;
using apptest::ViewFixture;

class LogicButtonSets : public ViewFixture {
protected:
    void expectSet(const std::string& moment, const std::string& expected)
    {
        EXPECT_EQ(view->buttonSet(), apptest::kButtonSets.at(expected)) << "at: " << moment;
    }

    void expectAtMostOneFrom(const char* operation)
    {
        EXPECT_LE(view->messages.size(), 1u) << shownMessages();
        for (const auto& t : view->messages) EXPECT_EQ(t.rfind(operation, 0), 0u) << t;
    }

    // Clicks MoveDist, confirms the dialog with X = `x`, and once the controller has the move,
    // records the set and clicks `during` (nested in the move's wait).
    void moveDistThen(const char* x, Button during, bool* ranDuring)
    {
        view->answers.push_back(app::XYText{x, "0"});
        const int before = view->sent("6,5,");
        view->once([this, before] { return view->sent("6,5,") > before; },
                   [this, during, ranDuring] {
                       expectSet("inside MoveDist", "during a waited move");
                       click(during);
                       *ranDuring = true;
                   });
        click(Button::moveDist);
    }
};

TEST_F(LogicButtonSets, StopMoveDuringWaitedMovesRestoresTheConnectedSet)
{
    expectSet("after Connect", "connected");

    bool stopped = false;
    moveDistThen("40000", Button::stopMove, &stopped);
    ASSERT_TRUE(stopped);
    expectSet("after the stopped MoveDist", "connected");
    // The stopped move reports its own text, or nothing when its next status already read the
    // stage standing still; never more than once.
    expectAtMostOneFrom("MoveDist");
    EXPECT_EQ(view->sent("6,0,."), 3);
    view->messages.clear();

    // MoveToPos goes to the target last written by SetPos.
    view->type(Box::xpos, "-40000");
    click(Button::setPos);
    const int before = view->sent("6,6,-40000,");
    bool stoppedToPos = false;
    view->once([&] { return view->sent("6,6,-40000,") > before; },
               [&] {
                   expectSet("inside MoveToPos", "during MoveToPos");
                   click(Button::stopMove);
                   expectSet("after StopMove inside MoveToPos", "connected");
                   stoppedToPos = true;
               });
    click(Button::moveToPos);
    EXPECT_TRUE(stoppedToPos);
    expectSet("after the stopped MoveToPos", "connected");
    expectAtMostOneFrom("MoveToPos");
}

TEST_F(LogicButtonSets, MoveDistCancelledCallsNothingAndRestoresTheSet)
{
    view->answers.push_back(std::nullopt);
    click(Button::moveDist);
    ASSERT_EQ(view->setsWhenAsked.size(), 1u);
    EXPECT_EQ(view->setsWhenAsked.front(), apptest::kButtonSets.at("during a waited move"));
    EXPECT_EQ(view->prompts.front(), "Enter distances to move:");
    expectSet("after the cancelled MoveDist", "connected");
    EXPECT_EQ(view->sent("6,5,"), 0);
    EXPECT_TRUE(view->messages.empty());
}

TEST_F(LogicButtonSets, DisconnectDuringAMoveLeavesTheDisconnectedSet)
{
    bool disconnected = false;
    moveDistThen("40000", Button::disconnect, &disconnected);
    ASSERT_TRUE(disconnected);
    // The move's own failure is reported; the read-out on the closed link is skipped, and the
    // move does not switch the commands back on without a link.
    expectSet("after MoveDist ended by Disconnect", "disconnected");
    ASSERT_EQ(view->messages.size(), 1u) << shownMessages();
    EXPECT_EQ(view->messages.front().rfind("MoveDist", 0), 0u);
}

TEST_F(LogicButtonSets, ConnectAgainAfterDisconnect)
{
    click(Button::disconnect);
    expectSet("after Disconnect", "disconnected");
    click(Button::connect);
    expectSet("after connecting again", "connected");
    EXPECT_TRUE(view->messages.empty()) << shownMessages();
}

TEST_F(LogicButtonSets, DisconnectDuringAJogEndsTheJog)
{
    click(pad(2));
    expectSet("jogging", "during a jog");
    EXPECT_EQ(view->sent("6,4,"), 1);
    view->runFor(300);
    ASSERT_GT(view->sent("6,2,."), 0);
    click(Button::disconnect);
    expectSet("after Disconnect", "disconnected");
    EXPECT_FALSE(view->timersOn);
    EXPECT_FALSE(view->red[2]);
    // No tick runs any more, so nothing complains about the closed link.
    view->runFor(1200);
    EXPECT_TRUE(view->messages.empty()) << shownMessages();
}

TEST_F(LogicButtonSets, PadStopAndMainStopMoveDuringAJog)
{
    click(pad(4));
    expectSet("jogging", "during a jog");
    click(Button::padStop);
    expectSet("after the pad's stop", "connected");

    // The main StopMove stops the stage but not the timers: the next tick finds "S0".
    click(pad(0));
    click(Button::stopMove);
    expectSet("right after StopMove", "after StopMove during a jog");
    view->runFor(1000);
    EXPECT_FALSE(view->timersOn);
    expectSet("after the jog ended by itself", "connected");
    EXPECT_TRUE(view->messages.empty()) << shownMessages();
}

TEST_F(LogicButtonSets, UnwaitedMoveToPosGoesToTheLastSetTargetWithoutReadOut)
{
    view->ticked = false;
    view->type(Box::xpos, "1000");
    click(Button::setPos);
    view->type(Box::xpos, "555");  // typed only: MoveToPos does not send the boxes
    const int before = view->sent("6,6,1000,0,5000,5000,.");
    click(Button::moveToPos);
    expectSet("right after the unwaited MoveToPos", "connected");
    EXPECT_EQ(view->sent("6,6,1000,0,5000,5000,."), before + 1);
    EXPECT_EQ(view->shown(Box::xpos), "555");
    EXPECT_EQ(view->sent("6,1,."), 0);  // nothing was watched
    EXPECT_FALSE(view->heldDown.has_value());
    EXPECT_TRUE(view->messages.empty()) << shownMessages();
}

TEST_F(LogicButtonSets, MoveJogsBothAxesPositiveAndSwitchesNothing)
{
    click(Button::moveStage);
    EXPECT_EQ(view->sent("6,4,5000,5000,."), 1);
    expectSet("after Move", "connected");
    EXPECT_FALSE(view->timersOn);
    EXPECT_EQ(view->shown(Box::xpos), "0");
    click(Button::stopMove);
    EXPECT_TRUE(view->messages.empty()) << shownMessages();
}

// Late replies keep a handler waiting long enough to click Disconnect into its wait.
class LogicButtonSetsWithLateReplies : public LogicButtonSets {
protected:
    std::vector<std::string> simArguments() const override { return {"--delay", "1000"}; }
};

TEST_F(LogicButtonSetsWithLateReplies, DisconnectDuringAHandlersWaitLeavesTheDisconnectedSet)
{
    struct Case {
        Button button;
        const char* name;
        const char* sentLine;  // Disconnect is clicked once the controller has this line
    } const cases[] = {
        {Button::stopMove, "StopMove", "6,0,."},            // in StopMove's own wait
        {Button::stopMove, "StopMove", "6,2,."},            // in the read-out after it
        {Button::padStop, "MoveInDirectionStop", "6,0,."},  // in the pad's StopMove
        {pad(3), "MoveInDirection3", "6,4,"},               // in the pad's jog
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " until " + c.sentLine);
        const int before = view->sent(c.sentLine);
        bool disconnected = false;
        view->once([&] { return view->sent(c.sentLine) > before; },
                   [&] {
                       click(Button::disconnect);
                       disconnected = true;
                   });
        click(c.button);
        ASSERT_TRUE(disconnected);
        expectSet("after the handler's wait ended by Disconnect", "disconnected");
        EXPECT_FALSE(view->timersOn);
        click(Button::connect);
        ASSERT_TRUE(view->logic().connected());
    }
}

}  // namespace
