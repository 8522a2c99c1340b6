// SPDX-License-Identifier: MIT
// The direction pad's rules on a fake view and the virtual clock: the jog lines, the blinking,
// the end of a jog, and clicks that land inside a waiting call.
#include <gtest/gtest.h>

#include "tests/app/FakeView.h"
#include "tests/app/WindowCases.h"

namespace {

using app::Box;
using app::Button;
using apptest::ViewFixture;

class LogicPad : public ViewFixture {
protected:
    bool commandsOn() { return view->on(app::Group::commands) && view->on(app::Group::refreshPos); }
    int active() { return view->logic().activeIndex(); }
};

TEST_F(LogicPad, EachDirectionSendsItsJog)
{
    // Different speeds per axis show which argument went where.
    view->type(Box::xspeed, "1200");
    view->type(Box::yspeed, "3400");
    click(Button::setSpeed);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const std::string line = std::string(apptest::kJogLines[i]) + "\r";
        const int before = view->sent(line);
        click(pad(i));
        EXPECT_TRUE(view->timersOn);
        EXPECT_EQ(active(), i);
        EXPECT_EQ(view->sent(line), before + 1);
        click(Button::padStop);
        EXPECT_FALSE(view->timersOn);
        EXPECT_TRUE(commandsOn());
    }
    EXPECT_TRUE(view->messages.empty()) << shownMessages();
}

TEST_F(LogicPad, ActiveButtonBlinksOnItsBeatOthersStayNormal)
{
    click(pad(5));
    const std::int64_t started = form->now();
    EXPECT_EQ(active(), 5);
    view->runFor(750);
    EXPECT_EQ(view->firstRed[5], started + 500);  // 500 ms after the click, for 500 ms
    EXPECT_TRUE(view->red[5]);
    for (int k = 0; k < 8; ++k) {
        if (k != 5) {
            EXPECT_EQ(view->firstRed[k], -1) << k;
        }
    }
    view->runFor(static_cast<int>(started + 1250 - form->now()));
    EXPECT_FALSE(view->red[5]);
    view->runFor(static_cast<int>(started + 1750 - form->now()));
    EXPECT_TRUE(view->red[5]);
    click(Button::padStop);
    EXPECT_FALSE(view->red[5]);
    EXPECT_EQ(active(), 5);  // the last active index stays after a stop
}

TEST_F(LogicPad, SwitchingDirectionKeepsBothTimersAndMovesTheBlinking)
{
    click(pad(0));
    const std::int64_t started = form->now();
    view->runFor(300);
    const int queries = view->sent("6,2,.");
    click(pad(3));
    EXPECT_EQ(active(), 3);
    EXPECT_EQ(view->sent("6,4,5000,0,."), 1);
    // Neither timer starts again: the beat and the refresh cadence go on from the first click.
    EXPECT_TRUE(view->timersOn);
    EXPECT_EQ(view->timerStarts, 1);
    view->runFor(static_cast<int>(started + 750 - form->now()));
    EXPECT_EQ(view->firstRed[3], started + 500);
    EXPECT_TRUE(view->red[3]);
    EXPECT_FALSE(view->red[0]);
    EXPECT_EQ(view->firstRed[0], -1);
    // The refresh tick 468 ms after the first click has queried.
    EXPECT_GT(view->sent("6,2,."), queries);
    click(Button::padStop);
}

TEST_F(LogicPad, FirstTickEndsTheJogWhenTheJogsReplyHasTheMarker)
{
    form->always("6,4,", {"S000\r"});
    click(pad(1));
    view->runFor(233);
    EXPECT_TRUE(view->timersOn);
    view->runFor(1);
    EXPECT_FALSE(view->timersOn);  // 234 ms after the click
    EXPECT_TRUE(commandsOn());
}

TEST_F(LogicPad, StopWithoutAJogStillStops)
{
    const int before = view->sent("6,0,.");
    click(Button::padStop);
    EXPECT_EQ(view->sent("6,0,."), before + 3);
    EXPECT_TRUE(commandsOn());
    EXPECT_FALSE(view->red[0]);
}

class LogicPadNearSwitch : public LogicPad {
protected:
    std::vector<std::string> simArguments() const override { return {"--travel", "-1500,1500"}; }
};

TEST_F(LogicPadNearSwitch, JogIntoASwitchEndsWithoutAClick)
{
    click(pad(4));
    ASSERT_TRUE(view->timersOn);
    // The stage runs into the far switches; a position reply then carries "S0".
    view->runFor(5000);
    EXPECT_FALSE(view->timersOn);
    EXPECT_TRUE(commandsOn());
    EXPECT_FALSE(view->red[4]);
    EXPECT_GE(view->sent("6,0,."), 3);
    EXPECT_TRUE(view->messages.empty()) << shownMessages();
}

class LogicPadLostLink : public LogicPad {
protected:
    // Connect's read-outs and the jog take the first replies; the link goes with a tick's query.
    std::vector<std::string> simArguments() const override { return {"--hangup-after", "5"}; }
};

TEST_F(LogicPadLostLink, LostLinkDuringAJogIsShownOnce)
{
    click(pad(1));
    view->runFor(3000);
    EXPECT_FALSE(view->timersOn);
    EXPECT_EQ(view->messages.size(), 1u) << shownMessages();
    EXPECT_FALSE(view->red[1]);
}

// Replies later than a refresh tick's interval: a tick falls into every reply wait.
class LogicPadWithLateReplies : public LogicPad {
protected:
    std::vector<std::string> simArguments() const override { return {"--delay", "300"}; }
};

TEST_F(LogicPadWithLateReplies, StopClickedDuringAJogKeepsItsAnswer)
{
    click(pad(3));
    ASSERT_TRUE(view->timersOn);
    view->runFor(600);
    ASSERT_GT(view->sent("6,2,."), 0);
    const int queries = view->sent("6,2,.");
    click(Button::stopMove);
    // Only the handler's own read-out queried the position while its StopMove waited.
    EXPECT_EQ(view->sent("6,2,."), queries + 1);
    // The following ticks find the stopped stage and end the jog on their own.
    view->runFor(3000);
    EXPECT_FALSE(view->timersOn);
    EXPECT_TRUE(view->messages.empty()) << shownMessages();
}

TEST_F(LogicPadWithLateReplies, DoubleClickRunsTheButtonsCallOnce)
{
    struct Case {
        Button button;
        const char* line;  // what the button's own call sends
        int perCall;       // how often one call sends it
    } const cases[] = {
        {Button::stopMove, "6,0,.", 3},
        {Button::refreshPos, "6,2,.", 1},
        {pad(3), "6,4,", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        view->messages.clear();
        const int before = view->sent(c.line);
        bool again = false;
        view->once([&] { return view->sent(c.line) > before; },
                   [&] {
                       click(c.button);
                       again = true;
                   });
        click(c.button);
        ASSERT_TRUE(again);
        EXPECT_EQ(view->sent(c.line), before + c.perCall);
        if (view->timersOn) click(Button::padStop);
        // A nested call would have taken the first call's reply: its time-out shows 3.3 s later.
        view->runFor(3600);
        EXPECT_TRUE(view->messages.empty()) << shownMessages();
    }
}

TEST_F(LogicPadWithLateReplies, StopDuringARefreshTickWaitsForTheTicksReply)
{
    for (const Button stop : {Button::padStop, Button::stopMove}) {
        SCOPED_TRACE(static_cast<int>(stop));
        click(pad(3));
        const int queries = view->sent("6,2,.");
        std::int64_t clickedAt = -1;
        view->once([&] { return view->sent("6,2,.") > queries; },
                   [&] {
                       clickedAt = form->now();
                       click(stop);
                   });
        view->runFor(4000);
        ASSERT_GE(clickedAt, 0);
        EXPECT_FALSE(view->timersOn);
        EXPECT_TRUE(commandsOn());
        // The stop went out only once the tick's query had its reply, 300 ms after it.
        const auto& written = form->written();
        std::int64_t stopAt = -1;
        for (const auto& w : written) {
            if (w.time >= clickedAt && w.line.rfind("6,0,.", 0) == 0) {
                stopAt = w.time;
                break;
            }
        }
        EXPECT_GE(stopAt - clickedAt, 290);
        // A query robbed of its reply would have timed out meanwhile.
        const std::string errorMsg = view->logic().stageObject().get("ErrorMsg").toText();
        EXPECT_EQ(errorMsg.find("Time out"), std::string::npos) << errorMsg;
        EXPECT_TRUE(view->messages.empty()) << shownMessages();
    }
}

}  // namespace
