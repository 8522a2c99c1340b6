// SPDX-License-Identifier: MIT
// Supervised moves started from the window: what the operator's keys and eyes get meanwhile.
#include <gtest/gtest.h>

#include <QTest>

#include "platform/desktop/QuestionBox.h"
#include "tests/app/FormFixture.h"

namespace {

using apptest::ConnectedForm;
using apptest::OnceWhen;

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
        desktop::QuestionBox::setAnswerer({});
        ConnectedForm::TearDown();
    }

    std::vector<std::string> questions;
};

TEST_F(SupervisedMove, EscapeTakenByTheDialogDoesNotStopTheMove)
{
    OnceWhen dialog([] { return apptest::visibleTopLevel("FormInput") != nullptr; },
                    [&] {
                        QWidget* d = apptest::visibleTopLevel("FormInput");
                        auto* x = d->findChild<QLineEdit*>("X");
                        QTest::keyClick(x, Qt::Key_Escape);
                        x->setText("2000");
                        d->findChild<QPushButton*>("OK")->click();
                    });
    button("MoveDist")->click();
    ASSERT_TRUE(dialog.done());
    EXPECT_TRUE(questions.empty()) << questions.front();
    EXPECT_EQ(apptest::receivedCount(*sim, "6,0,."), 0);
    EXPECT_TRUE(messages->texts().isEmpty()) << messages->texts().join("|").toStdString();
    EXPECT_EQ(box("Xpos")->text(), "2000");
}

}  // namespace
