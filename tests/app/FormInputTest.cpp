// SPDX-License-Identifier: MIT
// The input dialog: its result marker, its fresh values, its number rule and its keys.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/FormInput.h"
#include "tests/app/AppTestSupport.h"

namespace {

using app::FormInput;
using apptest::OnceWhen;

// Drives the real dialog from inside. ask() returns only once the dialog is closed, so use() first
// arms a watcher that runs the test's act on the dialog when it becomes visible. Each act
// therefore has to end by clicking OK or closing the dialog, or the test hangs. What an act reads
// from the open dialog goes into locals of the test, to be compared afterwards along with the
// answer.
class FormInputTest : public ::testing::Test {
protected:
    void SetUp() override { apptest::ensureApplication(); }

    // Runs one use of the dialog; `act` runs on the open dialog.
    static FormInput::Answer use(const std::function<void(FormInput&)>& act,
                                 const QString& prompt = QStringLiteral("Enter distances to move:"))
    {
        const auto open = [] {
            // The cast is unchecked and relies on the name alone; a null result stays null, which
            // is how the watcher knows to keep waiting.
            return static_cast<FormInput*>(apptest::visibleTopLevel("FormInput"));
        };
        // Has to exist before ask() is called, and it lives until ask() has returned.
        OnceWhen whenOpen([&] { return open() != nullptr; }, [&] { act(*open()); });
        return FormInput::ask(prompt);
    }

    static QLineEdit* box(FormInput& d, const char* name) { return d.findChild<QLineEdit*>(name); }
    static void clickOk(FormInput& d) { d.findChild<QPushButton*>("OK")->click(); }
};

TEST_F(FormInputTest, OkWithoutChangesConfirmsZeroAndZero)
{
    QString captionWhileOpen;
    const auto answer = use([&](FormInput& d) {
        captionWhileOpen = d.windowTitle();
        clickOk(d);
    });
    // The prompt serves as the window's title.
    EXPECT_EQ(captionWhileOpen, "Enter distances to move:");
    EXPECT_TRUE(answer.confirmed);
    EXPECT_EQ(answer.x, "0");
    EXPECT_EQ(answer.y, "0");
}

TEST_F(FormInputTest, CloseBoxCountsAsCancelledWhateverWasTyped)
{
    const auto answer = use([](FormInput& d) {
        box(d, "X")->setText("12");
        d.close();
    });
    EXPECT_FALSE(answer.confirmed);
    // The typed "12" doesn't reach the answer of a cancelled use.
    EXPECT_EQ(answer.x, "0");
}

TEST_F(FormInputTest, SecondUseStartsFromZeroAgain)
{
    const auto first = use([](FormInput& d) {
        // Values other than zero, so that anything carried over to the second use would show
        // there.
        box(d, "X")->setText("7");
        box(d, "Y")->setText("-8");
        clickOk(d);
    });
    EXPECT_EQ(first.x, "7");
    EXPECT_EQ(first.y, "-8");
    QString x, y;
    const auto second = use([&](FormInput& d) {
        // Read before OK is clicked, to see what the dialog opened with.
        x = box(d, "X")->text();
        y = box(d, "Y")->text();
        clickOk(d);
    });
    EXPECT_EQ(x, "0");
    EXPECT_EQ(y, "0");
    EXPECT_TRUE(second.confirmed);
}

TEST_F(FormInputTest, BoxesHoldOnlyNumbers)
{
    struct Case {
        const char* text;
        bool typed;  // typed key by key into the emptied box, else pasted whole
        // The box's text afterwards: a refused entry leaves "0", while an accepted one stays
        // exactly as written, with its blanks or exponent. Typed key by key, "12 mm" passes
        // through the valid "12" and still ends as "0".
        const char* remains;
    } const cases[] = {
        {"", false, "0"},      {"-", true, "0"},      {"12 mm", false, "0"},   {"12 mm", true, "0"},
        {"1e3", false, "1e3"}, {" 5 ", false, " 5 "}, {"-2.5", false, "-2.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.typed ? " typed" : " pasted"));
        QString x, y;
        use([&](FormInput& d) {
            for (const char* name : {"X", "Y"}) apptest::enterText(box(d, name), c.text, c.typed);
            // Taken from the boxes, not from the answer, so the rule is seen to act before OK.
            x = box(d, "X")->text();
            y = box(d, "Y")->text();
            clickOk(d);
        });
        EXPECT_EQ(x, c.remains);
        EXPECT_EQ(y, c.remains);
    }
}

TEST_F(FormInputTest, FocusOrderAndKeysWithoutSpecialMeaning)
{
    bool stillOpen = false;
    const auto answer = use([&](FormInput& d) {
        QLineEdit* x = box(d, "X");
        QLineEdit* y = box(d, "Y");
        auto* ok = d.findChild<QPushButton*>("OK");
        EXPECT_EQ(d.focusWidget(), x);
        EXPECT_FALSE(ok->isDefault());
        // Qt makes push buttons in a dialog autoDefault unless told otherwise, and Return in a box
        // would then press OK.
        EXPECT_FALSE(ok->autoDefault());
        // Tab order X, Y, OK.
        const auto nextStop = [](QWidget* w) {
            // Qt's focus chain is a ring that also holds widgets which take no focus, so those are
            // stepped over; after OK it comes round to X.
            do w = w->nextInFocusChain();
            while (w->focusPolicy() == Qt::NoFocus);
            return w;
        };
        EXPECT_EQ(nextStop(x), y);
        EXPECT_EQ(nextStop(y), ok);
        EXPECT_EQ(nextStop(ok), x);
        EXPECT_TRUE(d.windowFlags().testFlag(Qt::WindowCloseButtonHint));
        EXPECT_FALSE(d.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_FALSE(d.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        // Equal limits mean that the window can't be resized.
        EXPECT_EQ(d.minimumSize(), d.maximumSize());
        QTest::keyClick(x, Qt::Key_Return);
        // A plain QDialog closes on Escape; this one has to stay open.
        QTest::keyClick(x, Qt::Key_Escape);
        QTest::keyClick(ok, Qt::Key_Return);
        // Noted before close(), after which the dialog would be hidden in any case.
        stillOpen = d.isVisible();
        d.close();
    });
    EXPECT_TRUE(stillOpen);
    EXPECT_FALSE(answer.confirmed);
}

}  // namespace
