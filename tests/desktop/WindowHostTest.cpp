// SPDX-License-Identifier: MIT
// The Escape key state and the question box in a window host (QApplication, offscreen).
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "platform/desktop/KeyState.h"
#include "platform/desktop/QuestionBox.h"

namespace {

QApplication& application()
{
    static int argc = 1;
    static char name[] = "desktop_window_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

void sendKey(QObject* receiver, QEvent::Type type, int key, bool autoRepeat = false)
{
    QKeyEvent event(type, key, Qt::NoModifier, QString(), autoRepeat);
    QCoreApplication::sendEvent(receiver, &event);
}

}  // namespace

TEST(KeyState, EscapeEventsSetDownNowAndWentDownSinceTheLastQuery)
{
    application();
    QWidget window;
    window.show();
    desktop::KeyState::watchKeys();

    // Steps: P press, R release, A auto-repeated press, O another key pressed and released,
    // N an ESC noted outside Qt, a digit: query, expecting that state (0 none, 1 bit 0 only,
    // 8 top bit only, 9 both).
    const struct {
        const char* steps;
    } cases[] = {
        {"0"},      // nothing happened
        {"P98R0"},  // held: down stays, the went-down bit is cleared by the first query
        {"PR10"},   // pressed and released between two queries
        {"PRPR10"}, {"P9A8R0"},  // auto-repeat while held is no new press
        {"O0"},     {"N10"},    {"PN9R0"},
    };
    for (const auto& c : cases) {
        // Start released and with no press recorded.
        sendKey(&window, QEvent::KeyRelease, Qt::Key_Escape);
        desktop::KeyState::escapeState();
        for (const char* step = c.steps; *step != '\0'; ++step) {
            switch (*step) {
            case 'P': sendKey(&window, QEvent::KeyPress, Qt::Key_Escape); break;
            case 'R': sendKey(&window, QEvent::KeyRelease, Qt::Key_Escape); break;
            case 'A':
                sendKey(&window, QEvent::KeyRelease, Qt::Key_Escape, true);
                sendKey(&window, QEvent::KeyPress, Qt::Key_Escape, true);
                break;
            case 'O':
                sendKey(&window, QEvent::KeyPress, Qt::Key_A);
                sendKey(&window, QEvent::KeyRelease, Qt::Key_A);
                break;
            case 'N': desktop::KeyState::noteEscapePressed(); break;
            default: {
                const int digit = *step - '0';
                const int expected = ((digit & 8) ? 0x8000 : 0) | (digit & 1);
                const int state = static_cast<std::uint16_t>(desktop::KeyState::escapeState());
                EXPECT_EQ(state, expected) << c.steps << " at step " << (step - c.steps);
                if (digit & 8) {
                    EXPECT_LT(desktop::KeyState::escapeState(), 0);  // negative as int16
                }
            }
            }
        }
    }
}

namespace {

// Waits in the event loop for the modal question, hands it to `act`, and records what it saw.
struct BoxWatcher {
    QString text, title;
    QMessageBox::Icon icon = QMessageBox::Warning;
    QMessageBox::StandardButtons buttons;
    bool okIsDefault = false;
    bool seen = false;

    void watch(const std::function<void(QMessageBox*)>& act)
    {
        auto* poll = new QTimer;
        poll->setInterval(10);
        QObject::connect(poll, &QTimer::timeout, [this, poll, act] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            poll->stop();
            poll->deleteLater();
            seen = true;
            text = box->text();
            title = box->windowTitle();
            icon = box->icon();
            buttons = box->standardButtons();
            okIsDefault = box->defaultButton() == box->button(QMessageBox::Ok);
            act(box);
        });
        poll->start();
    }
};

}  // namespace

TEST(QuestionBox, WindowHostShowsAModalOkCancelBoxWithoutIcon)
{
    application();
    const std::string text = "You pressed [ESC] the stage movement has been interrupted!";
    const std::string title = "BRELVON.DLL - Stage Control";
    const struct {
        const char* name;
        std::function<void(QMessageBox*)> answer;
        bool expected;
    } cases[] = {
        {"click OK", [](QMessageBox* b) { b->button(QMessageBox::Ok)->click(); }, true},
        {"click Cancel", [](QMessageBox* b) { b->button(QMessageBox::Cancel)->click(); }, false},
        {"Enter takes the default",
         [](QMessageBox* b) { sendKey(b, QEvent::KeyPress, Qt::Key_Return); }, true},
        {"Escape cancels",
         [](QMessageBox* b) {
             sendKey(b, QEvent::KeyPress, Qt::Key_Escape);
             sendKey(b, QEvent::KeyRelease, Qt::Key_Escape);
         },
         false},
    };
    desktop::KeyState::watchKeys();
    for (const auto& c : cases) {
        desktop::KeyState::escapeState();
        BoxWatcher watcher;
        watcher.watch(c.answer);
        EXPECT_EQ(desktop::QuestionBox::askOkCancel(text, title), c.expected) << c.name;
        ASSERT_TRUE(watcher.seen) << c.name;
        EXPECT_EQ(watcher.text.toStdString(), text);
        EXPECT_EQ(watcher.title.toStdString(), title);
        EXPECT_EQ(watcher.icon, QMessageBox::NoIcon);
        EXPECT_EQ(watcher.buttons, QMessageBox::Ok | QMessageBox::Cancel);
        EXPECT_TRUE(watcher.okIsDefault);
        // The Escape that answered the box is not a new interruption of the move.
        EXPECT_EQ(desktop::KeyState::escapeState(), 0) << c.name;
    }
}

TEST(QuestionBox, TestHookAnswersInsteadOfTheUser)
{
    application();
    std::vector<std::string> asked;
    for (const bool answer : {true, false}) {
        desktop::QuestionBox::setAnswerer([&](const std::string& text, const std::string& title) {
            asked.push_back(title + "|" + text);
            return answer;
        });
        EXPECT_EQ(desktop::QuestionBox::askOkCancel("Go on?", "Title"), answer);
    }
    desktop::QuestionBox::setAnswerer({});
    EXPECT_EQ(asked, (std::vector<std::string>{"Title|Go on?", "Title|Go on?"}));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}
