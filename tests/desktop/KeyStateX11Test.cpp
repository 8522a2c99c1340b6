// SPDX-License-Identifier: MIT
// The Escape key state under X11: a private Xvfb display, keys injected with XTest, the keyboard
// focus on another client's window or on ours. This process runs Qt on that display (xcb), not
// offscreen like the other desktop tests.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <string>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include "platform/desktop/KeyState.h"
#include "platform/desktop/KeyStateX11.h"
#include "platform/desktop/ProcessStart.h"

namespace {

constexpr int kDownNow = 0x8000;
constexpr int kWentDown = 0x0001;

bool onPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    folders += ':';
    for (std::size_t begin = 0, end; (end = folders.find(':', begin)) != std::string::npos;
         begin = end + 1) {
        const std::string folder = folders.substr(begin, end - begin);
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// Points standard output and error at /dev/null while it lives, so that a child started
// meanwhile inherits /dev/null instead of them.
class OutputToNull {
public:
    OutputToNull()
    {
        const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        ::close(devNull);
    }
    ~OutputToNull()
    {
        ::dup2(savedOut_, 1);
        ::dup2(savedErr_, 2);
        ::close(savedOut_);
        ::close(savedErr_);
    }
    OutputToNull(const OutputToNull&) = delete;
    OutputToNull& operator=(const OutputToNull&) = delete;

private:
    int savedOut_ = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    int savedErr_ = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
};

// An Xvfb server on a display number it picks itself among the free ones (-displayfd).
class VirtualDisplay {
public:
    VirtualDisplay()
    {
        int ready[2];
        if (::pipe(ready) != 0) throw std::runtime_error("pipe failed");
        ::fcntl(ready[0], F_SETFD, FD_CLOEXEC);
        {
            // Xvfb's output goes to /dev/null: a server left behind by a crashed test must not
            // hold the test runner's output pipe open, or the runner waits for it to time out.
            const OutputToNull quiet;
            pid_ = desktop::startProcess("Xvfb", {"-displayfd", std::to_string(ready[1]), "-screen",
                                                  "0", "640x480x24", "-nolisten", "tcp"});
        }
        ::close(ready[1]);
        std::string number;
        pollfd wait{ready[0], POLLIN, 0};
        char c = 0;
        while (::poll(&wait, 1, 20000) > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(ready[0]);
        if (number.empty()) {
            stop();
            throw std::runtime_error("Xvfb did not report its display");
        }
        name_ = ":" + number;
    }
    ~VirtualDisplay() { stop(); }
    const std::string& name() const { return name_; }

private:
    void stop()
    {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        if (!desktop::waitForProcess(pid_, 10000)) {
            ::kill(pid_, SIGKILL);
            desktop::waitForProcess(pid_, -1);
        }
        pid_ = -1;
    }

    pid_t pid_ = -1;
    std::string name_;
};

// Another client on the display: owns a window that can take the focus, and types through XTest.
class OtherClient {
public:
    explicit OtherClient(const std::string& display)
        : connection_(xcb_connect(display.c_str(), nullptr))
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 100, 100,
                          0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(connection_, window_);
        sync();
        const auto codes = desktop::escapeKeycodes(connection_);
        if (!codes.empty()) escape_ = codes.front();
    }
    ~OtherClient() { xcb_disconnect(connection_); }

    bool connected() const { return xcb_connection_has_error(connection_) == 0; }
    xcb_window_t window() const { return window_; }
    std::optional<xcb_keycode_t> escape() const { return escape_; }

    // Gives the keyboard focus to `window` and returns who has it afterwards.
    xcb_window_t focus(xcb_window_t window)
    {
        xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        return focused();
    }
    void escapeKey(bool press)
    {
        xcb_test_fake_input(connection_, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, *escape_,
                            XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
    }

private:
    // A round trip: everything sent before has been handled by the server.
    xcb_window_t focused()
    {
        auto* reply =
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
        const xcb_window_t window = reply != nullptr ? reply->focus : XCB_NONE;
        std::free(reply);
        return window;
    }
    void sync() { focused(); }

    xcb_connection_t* connection_;
    xcb_window_t window_ = XCB_NONE;
    std::optional<xcb_keycode_t> escape_;
};

// Counts the Escape presses and releases that reach this program as key events.
class EscapeEvents : public QObject {
public:
    int presses = 0;
    int releases = 0;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // One key event passes several filters on its way to the widget: count it at the window.
        const bool isKey = event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
        if (isKey && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow() &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            ++(event->type() == QEvent::KeyPress ? presses : releases);
        }
        return QObject::eventFilter(watched, event);
    }
};

class EscapeOnX11 : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!onPath("Xvfb")) return;
        try {
            display_ = new VirtualDisplay;
        } catch (const std::exception& error) {
            startFailure_ = error.what();
            return;
        }
        setenv("DISPLAY", display_->name().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "desktop_x11_test";
        static char* argv[] = {name, nullptr};
        application_ = new QApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        // The program leaves the display before the display goes.
        delete application_;
        application_ = nullptr;
        delete display_;
        display_ = nullptr;
    }

    void SetUp() override
    {
        if (display_ == nullptr && startFailure_.empty()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(startFailure_.empty()) << startFailure_;
        other_ = std::make_unique<OtherClient>(display_->name());
        ASSERT_TRUE(other_->connected());
        ASSERT_TRUE(other_->escape().has_value()) << "no key code for Escape";
        window_.resize(200, 100);
        window_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
        QApplication::instance()->installEventFilter(&seen_);
        desktop::KeyState::watchKeys();
    }
    void TearDown() override
    {
        if (other_ && other_->escape()) other_->escapeKey(false);
        QApplication::instance()->removeEventFilter(&seen_);
    }

    static int state() { return static_cast<std::uint16_t>(desktop::KeyState::escapeState()); }
    // Lets this program's event loop take in whatever the server has sent it.
    static void settle() { QTest::qWait(200); }

    static inline VirtualDisplay* display_ = nullptr;
    static inline QApplication* application_ = nullptr;
    static inline std::string startFailure_;
    std::unique_ptr<OtherClient> other_;
    QWidget window_;
    EscapeEvents seen_;
};

TEST_F(EscapeOnX11, HeldWhileAnotherWindowHasTheFocusIsDownNow)
{
    ASSERT_EQ(other_->focus(other_->window()), other_->window());
    state();  // forget what came before

    other_->escapeKey(true);
    settle();
    EXPECT_EQ(seen_.presses, 0) << "the key reached this program: the focus was not elsewhere";
    EXPECT_EQ(state(), kDownNow);
    EXPECT_EQ(state(), kDownNow) << "down now stays while the key is held";

    other_->escapeKey(false);
    settle();
    // A press that only another window received is known only while it lasts.
    EXPECT_EQ(state(), 0);
}

TEST_F(EscapeOnX11, PressInThisProgramsWindowAlsoCountsAsWentDown)
{
    ASSERT_EQ(other_->focus(static_cast<xcb_window_t>(window_.winId())),
              static_cast<xcb_window_t>(window_.winId()));
    state();

    other_->escapeKey(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen_.presses == 1; }));
    EXPECT_EQ(state(), kDownNow | kWentDown);
    EXPECT_EQ(state(), kDownNow);
    other_->escapeKey(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen_.releases == 1; }));
    EXPECT_EQ(state(), 0);

    // Pressed and released between two queries: only our own events tell.
    other_->escapeKey(true);
    other_->escapeKey(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen_.releases == 2; }));
    EXPECT_EQ(state(), kWentDown);
    EXPECT_EQ(state(), 0);
}

}  // namespace
