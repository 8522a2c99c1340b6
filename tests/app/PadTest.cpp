// SPDX-License-Identifier: MIT
// The direction pad against the simulator: the jog lines, blinking, and the end of a jog, on the Qt
// window's widgets and timers (what the screen shows included). The logic's own cases, exact on the
// virtual clock, are in LogicPadTest.cpp.
#include <gtest/gtest.h>

#include <QImage>

#include "app/PadButton.h"
#include "tests/app/FormFixture.h"
#include "tests/app/WindowCases.h"

namespace {

using apptest::ConnectedForm;
using apptest::waitUntil;

const QColor kRed(255, 0, 0);

class Pad : public ConnectedForm {
protected:
    QColor colour(int index) { return static_cast<app::PadButton*>(pad(index))->faceColour(); }
    // What the screen shows of the face, beside the arrow.
    QColor shown(int index)
    {
        QPushButton* b = pad(index);
        return b->grab().toImage().pixelColor(b->width() / 5, b->height() / 2);
    }
    QColor face() { return form->palette().color(QPalette::Button); }
    QString tag() { return QString::number(form->logic().activeIndex()); }
    bool commandsOn()
    {
        return button("MoveHome")->isEnabled() && button("RefreshPos")->isEnabled();
    }
};

TEST_F(Pad, EachDirectionSendsItsJog)
{
    // Different speeds per axis show which argument went where.
    box("Xspeed")->setText("1200");
    box("Yspeed")->setText("3400");
    button("SetSpeed")->click();
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const std::string line = std::string(apptest::kJogLines[i]) + "\r";
        const int before = apptest::receivedCount(*sim, line);
        pad(i)->click();
        EXPECT_TRUE(timer("TimerRefreshPos")->isActive());
        EXPECT_EQ(tag(), QString::number(i));
        EXPECT_TRUE(waitForReceived(line, before));
        EXPECT_EQ(apptest::receivedCount(*sim, line), before + 1);
        button("MoveInDirectionStop")->click();
        EXPECT_FALSE(timer("TimerRefreshPos")->isActive());
        EXPECT_TRUE(commandsOn());
    }
    EXPECT_TRUE(messages->texts().isEmpty()) << messages->texts().join("|").toStdString();
}

TEST_F(Pad, ActiveButtonBlinksOthersStayNormal)
{
    pad(5)->click();
    EXPECT_EQ(tag(), "5");
    // Pure red on the screen, not a style's shade of it.
    ASSERT_TRUE(waitUntil([&] { return shown(5) == kRed; })) << shown(5).name().toStdString();
    EXPECT_EQ(colour(5), kRed);
    for (int k = 0; k < 8; ++k) {
        if (k != 5) {
            EXPECT_EQ(colour(k), face()) << k;
        }
    }
    ASSERT_TRUE(waitUntil([&] { return colour(5) == face(); }));
    ASSERT_TRUE(waitUntil([&] { return colour(5) == kRed; }));
    button("MoveInDirectionStop")->click();
    EXPECT_EQ(colour(5), face());
    EXPECT_EQ(tag(), "5");  // the last active index stays after a stop
}

TEST_F(Pad, SwitchingDirectionMovesTheBlinking)
{
    pad(0)->click();
    ASSERT_TRUE(waitUntil([&] { return colour(0) == kRed; }));
    const int before = apptest::receivedCount(*sim, "6,4,5000,0,.");
    pad(3)->click();
    EXPECT_EQ(tag(), "3");
    EXPECT_TRUE(timer("TimerRefreshPos")->isActive());
    EXPECT_TRUE(waitForReceived("6,4,5000,0,.", before));
    EXPECT_TRUE(waitUntil([&] { return colour(3) == kRed; }));
    EXPECT_EQ(colour(0), face());
    button("MoveInDirectionStop")->click();
}

TEST_F(Pad, SwitchingDirectionKeepsTheBlinkingBeat)
{
    pad(0)->click();
    QTimer* beat = timer("TimerRunIndicator");
    // Well inside a beat, so that the switch's Move returns before the beat is due.
    ASSERT_TRUE(waitUntil([&] {
        const int left = beat->remainingTime();
        return left >= 200 && left <= 350;
    }));
    const int before = beat->remainingTime();
    pad(3)->click();
    // A restarted timer would begin a whole new beat.
    EXPECT_LE(beat->remainingTime(), before);
    button("MoveInDirectionStop")->click();
}

TEST_F(Pad, StopWithoutAJogStillStops)
{
    const int before = apptest::receivedCount(*sim, "6,0,.");
    button("MoveInDirectionStop")->click();
    EXPECT_TRUE(waitForReceived("6,0,.", before + 2));
    EXPECT_EQ(apptest::receivedCount(*sim, "6,0,."), before + 3);
    EXPECT_TRUE(commandsOn());
    EXPECT_EQ(colour(0), face());
}

class PadNearSwitch : public Pad {
protected:
    std::vector<std::string> simArguments() const override { return {"--travel", "-1500,1500"}; }
};

TEST_F(PadNearSwitch, JogIntoASwitchEndsWithoutAClick)
{
    pad(4)->click();
    ASSERT_TRUE(timer("TimerRefreshPos")->isActive());
    // The stage runs into the far switches; a position reply then carries "S0".
    ASSERT_TRUE(waitUntil([&] { return !timer("TimerRefreshPos")->isActive(); }));
    EXPECT_FALSE(timer("TimerRunIndicator")->isActive());
    EXPECT_TRUE(commandsOn());
    EXPECT_EQ(colour(4), face());
    EXPECT_GE(apptest::receivedCount(*sim, "6,0,."), 3);
    EXPECT_TRUE(messages->texts().isEmpty()) << messages->texts().join("|").toStdString();
}

TEST_F(Pad, LostLinkDuringAJogIsShownOnce)
{
    pad(1)->click();
    ASSERT_TRUE(waitUntil([&] { return apptest::receivedCount(*sim, "6,2,.") > 0; }));
    sim->hangUp();
    ASSERT_TRUE(waitUntil([&] { return !timer("TimerRefreshPos")->isActive(); }));
    apptest::pump(1000);
    EXPECT_EQ(messages->texts().size(), 1) << messages->texts().join("|").toStdString();
    EXPECT_EQ(colour(1), face());
}

// Replies later than a refresh tick's interval: a tick falls into every reply wait.
class PadWithLateReplies : public ConnectedForm {
protected:
    std::vector<std::string> simArguments() const override { return {"--delay", "300"}; }
};

TEST_F(PadWithLateReplies, StopClickedDuringAJogKeepsItsAnswer)
{
    pad(3)->click();
    ASSERT_TRUE(timer("TimerRefreshPos")->isActive());
    // Jogging, with the ticks' position queries going on.
    ASSERT_TRUE(waitForReceived("6,2,.", apptest::receivedCount(*sim, "6,2,.")));
    const int queries = apptest::receivedCount(*sim, "6,2,.");
    button("StopMove")->click();
    // Only the handler's own read-out queried the position while its StopMove waited.
    EXPECT_EQ(apptest::receivedCount(*sim, "6,2,."), queries + 1);
    // The following ticks find the stopped stage and end the jog on their own.
    ASSERT_TRUE(waitUntil([&] { return !timer("TimerRefreshPos")->isActive(); }));
    EXPECT_TRUE(messages->texts().isEmpty()) << messages->texts().join("|").toStdString();
}

}  // namespace
