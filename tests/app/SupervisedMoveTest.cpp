// SPDX-License-Identifier: MIT
// Supervised moves started from the window: what the operator's keys and eyes get meanwhile.
#include <gtest/gtest.h>

#include <QTest>

#include "platform/desktop/QuestionBox.h"
#include "tests/app/FormFixture.h"

namespace {

using apptest::ConnectedForm;
using apptest::OnceWhen;

// Answers each question box with yes and records its text, so no box waits for an operator and a
// test can see whether one was asked.
class SupervisedMove : public ConnectedForm {
protected:
    void SetUp() override
    {
        ConnectedForm::SetUp();
        desktop::QuestionBox::setAnswerer([this](const std::string& text, const std::string&) {
            questions.push_back(text);
            return true;
        });
    }
    void TearDown() override
    {
        // The answerer is shared by the whole process and its lambda holds this fixture's address,
        // so it must be taken out before the fixture goes.
        desktop::QuestionBox::setAnswerer({});
        ConnectedForm::TearDown();
    }

    std::vector<std::string> questions;
};

// The steps for the dialog are set up before the click, because click() returns only when the
// dialog and the move are over.
TEST_F(SupervisedMove, EscapeTakenByTheDialogDoesNotStopTheMove)
{
    OnceWhen dialog([] { return apptest::visibleTopLevel("FormInput") != nullptr; },
                    [&] {
                        QWidget* d = apptest::visibleTopLevel("FormInput");
                        auto* x = d->findChild<QLineEdit*>("X");
                        // The dialog has to stay usable after this key: the next lines fill in X
                        // and press OK, and Xpos must show 2000 at the end.
                        QTest::keyClick(x, Qt::Key_Escape);
                        x->setText("2000");
                        d->findChild<QPushButton*>("OK")->click();
                    });
    button("MoveDist")->click();
    ASSERT_TRUE(dialog.done());
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(questions.empty()) << questions.front();
    EXPECT_EQ(apptest::receivedCount(*sim, "6,0,."), 0);
    EXPECT_TRUE(messages->texts().isEmpty()) << messages->texts().join("|").toStdString();
    EXPECT_EQ(box("Xpos")->text(), "2000");
}

TEST_F(SupervisedMove, ShowsThatItRunsAndHowToEndIt)
{
    struct Case {
        const char* button;
        const char* line;  // the move is on once the simulator has this
        bool gettersLive;  // MoveToPos leaves the ErrorMsg and ReceivedStr read-outs on
    } const cases[] = {
        {"MoveHome", "6,4,", false},
        {"MoveDist", "6,5,", false},
        {"MoveToPos", "6,6,", true},
    };
    box("Xpos")->setText("-40000");
    button("SetPos")->click();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        // Set up for each case, but done() is not checked, so a move that opens no dialog passes
        // as well.
        OnceWhen dialog([] { return apptest::visibleTopLevel("FormInput") != nullptr; },
                        [&] {
                            QWidget* d = apptest::visibleTopLevel("FormInput");
                            d->findChild<QLineEdit*>("X")->setText("40000");
                            d->findChild<QPushButton*>("OK")->click();
                        });
        // The simulator's count runs on through the loop, so a new move shows as a rise above this
        // value.
        const int before = apptest::receivedCount(*sim, c.line);
        bool seen = false;
        // Runs while the click on the move button has not yet returned, which is the only time the
        // busy state can be seen. Its last step presses StopMove to end the move.
        OnceWhen moving([&] { return apptest::receivedCount(*sim, c.line) > before; },
                        [&] {
                            EXPECT_EQ(form->cursor().shape(), Qt::BusyCursor);
                            // A widget without a cursor of its own shows its parent's, so the
                            // buttons that stay usable need an arrow set on them, while MoveStage
                            // just takes over the busy one.
                            for (const char* live : {"RefreshPos", "StopMove", "Disconnect"})
                                EXPECT_EQ(button(live)->cursor().shape(), Qt::ArrowCursor) << live;
                            EXPECT_EQ(button("GetErrorMsg")->cursor().shape(),
                                      c.gettersLive ? Qt::ArrowCursor : Qt::BusyCursor);
                            EXPECT_EQ(button("MoveStage")->cursor().shape(), Qt::BusyCursor);
                            EXPECT_TRUE(button(c.button)->isDown());
                            EXPECT_NE(button("StopMove")->toolTip().indexOf("Escape"), -1);
                            seen = true;
                            button("StopMove")->click();
                        });
        button(c.button)->click();
        // Without this a move that never started would pass, as the checks inside the handler
        // would not have run.
        ASSERT_TRUE(seen);
        EXPECT_EQ(form->cursor().shape(), Qt::ArrowCursor);
        // The shape alone would not tell a removed cursor from an arrow left set on the button;
        // this attribute does.
        EXPECT_FALSE(button("StopMove")->testAttribute(Qt::WA_SetCursor));
        EXPECT_FALSE(button(c.button)->isDown());
        EXPECT_TRUE(button("StopMove")->toolTip().isEmpty());
    }
}

}  // namespace
