// SPDX-License-Identifier: MIT
// The window's number boxes, typed into and set by the program, and the copies to the object.
#include <gtest/gtest.h>

#include "platform/automation/NumberText.h"
#include "tests/app/FormFixture.h"

namespace {

using apptest::ConnectedForm;
using automation::Variant;

class NumberBoxes : public ConnectedForm {};

TEST_F(NumberBoxes, TextsThatRemain)
{
    const QString half = QString("2") + automation::regionalDecimalSeparator() + "5";
    struct Case {
        const char* box;
        QString text;
        bool typed;  // typed key by key into the emptied box, else set whole
        QString remains;
    } const cases[] = {
        {"Xspeed", "40000", false, "32000"},
        {"Yspeed", "-40000", false, "-32000"},
        {"Xspeed", "32000", false, "32000"},
        {"Xspeed", "-32000", false, "-32000"},
        {"Xspeed", "", false, "0"},
        {"Yspeed", "fast", false, "0"},
        {"Xspeed", "1e9", false, "32000"},
        {"Xspeed", "99999", true, "32000"},
        {"Xpos", "", false, "0"},
        {"Ypos", "-", true, "0"},
        {"Xpos", "12 mm", false, "0"},
        {"Xpos", "1e9", false, "1e9"},
        {"Ypos", "-123456789", false, "-123456789"},
        {"Xpos", half, false, half},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.box) + " <- \"" + c.text.toStdString() + "\"");
        apptest::enterText(box(c.box), c.text, c.typed);
        EXPECT_EQ(box(c.box)->text(), c.remains);
    }
}

TEST_F(NumberBoxes, SpeedsAndPositionsTravelToTheObjectAndBack)
{
    // Connect read the object's speeds (5000 at creation) and position.
    EXPECT_EQ(box("Xspeed")->text(), "5000");
    EXPECT_EQ(box("Xpos")->text(), "0");

    box("Xspeed")->setText("1234.5");  // an exact half rounds to the even neighbour
    box("Yspeed")->setText("-40000");
    button("SetSpeed")->click();
    EXPECT_EQ(form->stageObject().get("Xspeed").toInt16(), 1234);
    EXPECT_EQ(form->stageObject().get("Yspeed").toInt16(), -32000);

    // A speed beyond the box's limits, read back by GetSpeed, is held at the limit too.
    form->stageObject().put("Xspeed", Variant::int16(32500));
    form->stageObject().put("Yspeed", Variant::int16(-32768));
    button("GetSpeed")->click();
    EXPECT_EQ(box("Xspeed")->text(), "32000");
    EXPECT_EQ(box("Yspeed")->text(), "-32000");

    const char sep = automation::regionalDecimalSeparator();
    box("Xpos")->setText(QString("12") + sep + "5");
    box("Ypos")->setText("-3");
    button("SetPos")->click();
    EXPECT_EQ(form->stageObject().get("Xpos").toDouble(), 12.5);
    EXPECT_EQ(form->stageObject().get("Ypos").toDouble(), -3.0);
    EXPECT_TRUE(messages->texts().isEmpty());
}

TEST_F(NumberBoxes, SetCurPosAsAndTheReadOutOfARaisedFailure)
{
    apptest::OnceWhen dialog([] { return apptest::visibleTopLevel("FormInput") != nullptr; },
                             [] {
                                 QWidget* d = apptest::visibleTopLevel("FormInput");
                                 d->findChild<QLineEdit*>("X")->setText("100");
                                 d->findChild<QLineEdit*>("Y")->setText("-7");
                                 d->findChild<QPushButton*>("OK")->click();
                             });
    button("SetCurPosAs")->click();
    EXPECT_GT(apptest::receivedCount(*sim, "6,3,100,-7,."), 0);
    EXPECT_EQ(box("Xpos")->text(), "100");
    EXPECT_EQ(box("Ypos")->text(), "-7");

    // The link drops: the read-out's RefreshPos raises, which is shown once, not left to
    // unwind the handler.
    sim->hangUp();
    button("RefreshPos")->click();
    ASSERT_EQ(messages->texts().size(), 1);
    EXPECT_FALSE(messages->texts().front().isEmpty());
    EXPECT_EQ(box("Xpos")->text(), "100");
}

// A stage far from zero: positions with more digits than their boxes show.
class LongPositions : public ConnectedForm {
protected:
    std::vector<std::string> simArguments() const override
    {
        return {"--start", "-12345.6789012345,-4321.09876543211"};
    }
};

TEST_F(LongPositions, BoxesShowTheStartOfTheirText)
{
    const char sep = automation::regionalDecimalSeparator();
    EXPECT_EQ(box("Xpos")->text(), QString("-12345") + sep + "6789012345");
    EXPECT_EQ(box("Ypos")->text(), QString("-4321") + sep + "09876543211");
    // Far too long for any box: the sign and the leading digits stay in view.
    form->stageObject().put("ErrorMsg", Variant::text(std::string(200, 'e') + " end"));
    button("GetErrorMsg")->click();
    for (const char* name : {"Xpos", "Ypos", "ErrorMsg"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(box(name)->cursorPosition(), 0);
        // Painted, the box shows its first character at its left edge.
        box(name)->grab();
        EXPECT_LT(box(name)->inputMethodQuery(Qt::ImCursorRectangle).toRect().left(), 4);
    }
}

}  // namespace
