// SPDX-License-Identifier: MIT
// The program's message box: the text alone, as written, one OK button, the program's caption.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "app/Messages.h"
#include "tests/app/AppTestSupport.h"

namespace {

TEST(Messages, ShowTheTextAsWrittenWithOneOkButton)
{
    apptest::ensureApplication();
    // Texts from the controller or from a typed box that would otherwise be read as markup.
    const QString texts[] = {
        QStringLiteral("MoveDist - <b>S05</b> end switch"),
        QStringLiteral("CommPort must be a whole number from 1 to 32767, not \"<i>1</i>\"."),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        bool seen = false;
        apptest::OnceWhen open(
            [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; },
            [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                seen = true;
                EXPECT_EQ(box->windowTitle(), "Test_BRELVON");
                EXPECT_EQ(box->text(), text);
                EXPECT_EQ(box->textFormat(), Qt::PlainText);
                EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
                ASSERT_EQ(box->buttons().size(), 1);
                EXPECT_EQ(box->standardButton(box->buttons().front()), QMessageBox::Ok);
                EXPECT_TRUE(box->buttons().front()->icon().isNull());
                box->buttons().front()->click();
            });
        app::Messages::show(text);
        EXPECT_TRUE(seen);
    }
}

}  // namespace
