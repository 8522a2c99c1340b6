// SPDX-License-Identifier: MIT
// Start-up and shut-down of the window against real program folders, and its initial layout.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPixmap>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app/Layout.h"
#include "platform/automation/Client.h"
#include "platform/desktop/ProcessStart.h"
#include "tests/app/Creatable.h"
#include "tests/app/FormFixture.h"
#include "tests/support/TempFolder.h"

namespace {

using apptest::creatable;

namespace fs = std::filesystem;
using apptest::MessageCatcher;

const QString kDllMissing =
    "DLL missing! - BRELVON.dll needs to be present in the application folder.";

// Build is the build's own output folder and the others are made in a temporary one. Empty holds
// no files. WithBlanks is a full copy whose path has blanks and shell characters. NotALibrary has
// a text file under the library's name, and WithoutTool lacks regsvr32.
enum class Folder { Build, Empty, WithBlanks, NotALibrary, WithoutTool };

// A temporary program folder, removed at the end.
class ProgramFolder {
public:
    explicit ProgramFolder(Folder kind)
    {
        // The early return leaves root_ empty, so nothing is removed when a Build folder ends.
        if (kind == Folder::Build) {
            path_ = BRELVON_BIN_DIR;
            return;
        }
        root_.emplace("app-folder");
        path_ = fs::path(root_->path()) /
                (kind == Folder::WithBlanks ? "with blank $x; (1)" : "program");
        fs::create_directories(path_);
        if (kind == Folder::Empty) return;
        // Copies, not links: the library finds its own path through its loaded file.
        for (const auto& entry : fs::directory_iterator(BRELVON_BIN_DIR)) {
            const auto name = entry.path().filename().string();
            // For WithoutTool this skips regsvr32 but still takes the .so files and BRELVON.dll.
            // For NotALibrary it skips the real BRELVON.dll, which leaves the name free for the
            // text file written after the loop.
            if ((name == "regsvr32" && kind != Folder::WithoutTool) ||
                entry.path().extension() == ".so" ||
                (name == "BRELVON.dll" && kind != Folder::NotALibrary)) {
                fs::copy_file(entry.path(), path_ / name);
            }
        }
        if (kind == Folder::NotALibrary) std::ofstream(path_ / "BRELVON.dll") << "not a library\n";
    }
    // canonical() needs an existing folder and resolves links, so the tests compare the tool's
    // argument with the resolved path. Only the folder is resolved, because in an Empty folder
    // BRELVON.dll itself does not exist.
    std::string library() const { return fs::canonical(path_).string() + "/BRELVON.dll"; }
    QString path() const { return QString::fromStdString(path_.string()); }

private:
    std::optional<TempFolder> root_;  // none for the build's own folder
    fs::path path_;
};

// loads and object are separate results: with NotALibrary the window opens although no object
// could be created. dllMissing is looked at only when object is false.
struct StartCase {
    const char* name;
    Folder folder;
    bool loads;       // load() returns true: the window opens
    bool object;      // a Stage object was created
    bool dllMissing;  // the one message is the missing-library text (else: any one message)
};

// Names the case in failure output and test lists instead of its bytes.
void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class StartUp : public ::testing::TestWithParam<StartCase> {
protected:
    void SetUp() override { apptest::ensureApplication(); }
};

// Takes one form through load, close and destruction. The catcher is made before the form and
// outlives it, so messages from each of these steps are counted.
TEST_P(StartUp, RegistersCreatesAndAlwaysUnregistersAtClose)
{
    const StartCase& c = GetParam();
    ProgramFolder folder(c.folder);
    MessageCatcher messages;
    auto form = std::make_unique<app::Form1>(folder.path());

    EXPECT_EQ(form->load(), c.loads);
    EXPECT_EQ(!form->stageObject().empty(), c.object);
    if (c.object) {
        EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join("|").toStdString();
        EXPECT_TRUE(creatable());
    } else {
        // Stops here on a wrong count, because front() below needs a message to be there.
        ASSERT_EQ(messages.texts().size(), 1);
        if (c.dllMissing) {
            EXPECT_EQ(messages.texts().front(), kDllMissing);
        } else {
            EXPECT_FALSE(messages.texts().front().isEmpty());
        }
    }

    const auto* connect = form->findChild<QPushButton*>("Connect");
    // toolStarts() lists the runs of the registration tool in order. After a load that opened the
    // window, front() is the registration and, once the window has closed, back() is the
    // unregistration.
    if (c.loads) {
        // The registration got the library path as one argument, blanks and all.
        ASSERT_FALSE(form->toolStarts().empty());
        // For Blanks the vector still has two elements, "/s" and the whole path with "with blank
        // $x; (1)" in it. A command line put together as one string would be split at the blanks.
        EXPECT_EQ(form->toolStarts().front().arguments,
                  (std::vector<std::string>{"/s", folder.library()}));
        // Without an object Connect stays off: nothing could be called.
        EXPECT_EQ(connect->isEnabled(), c.object);
        form->show();
        EXPECT_EQ(form->isVisible(), true);
        apptest::closeAndWait(*form);
    } else {
        // The missing library closed the window, and the close ran the shut-down.
        EXPECT_FALSE(form->isVisible());
        // The single start is the unregistration checked below: with no library there was nothing
        // to register, yet the close still ran the tool with "/u".
        ASSERT_EQ(form->toolStarts().size(), 1u);
    }
    const auto& last = form->toolStarts().back();
    EXPECT_EQ(last.arguments, (std::vector<std::string>{"/u", "/s", folder.library()}));
    // Only a registration that worked must also be undone without failure. In the other cases the
    // tool has to be started, but its result is left open.
    if (c.object) {
        EXPECT_TRUE(last.failure.empty()) << last.failure;
        EXPECT_FALSE(creatable());
    }
    form.reset();
    // With an object the count must be 0, otherwise 1, the message from load(). Counting again
    // after the form is gone shows that neither the close nor the destructor added one.
    EXPECT_EQ(messages.texts().size(), 1 - int(c.object));
}

// WithoutTool is not in this list, since it needs a decoy on the search path and has its own test
// below. The last argument turns the name field into the test name, so names may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Folders, StartUp,
    ::testing::Values(StartCase{"Build", Folder::Build, true, true, false},
                      StartCase{"LibraryMissing", Folder::Empty, false, false, true},
                      StartCase{"Blanks", Folder::WithBlanks, true, true, false},
                      StartCase{"NotALibrary", Folder::NotALibrary, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A decoy regsvr32 stands first on the search path and leaves the file "ran" behind if it is ever
// started. The form must report its tool as missing instead of falling back on the decoy.
TEST(StartUpTool, OnlyTheRegistrationToolBesideTheProgramIsUsed)
{
    apptest::ensureApplication();
    ProgramFolder folder(Folder::WithoutTool);
    // Another regsvr32 on the search path, as Wine brings one: it must never run.
    const TempFolder decoys("app-path");
    const fs::path decoyFolder = decoys.path();
    const fs::path ran = decoyFolder / "ran";
    {
        // The inner block ends the stream, so the script is written out and closed before anything
        // could start it.
        std::ofstream decoy(decoyFolder / "regsvr32");
        decoy << "#!/bin/sh\ntouch '" << ran.string() << "'\n";
    }
    // Without the execute permission the decoy could not run at all, and the last check would pass
    // for the wrong reason.
    fs::permissions(decoyFolder / "regsvr32", fs::perms::owner_all);
    // Copied into a string because setenv() may invalidate the pointer that getenv() returned, and
    // the old value is needed again at the end.
    const std::string path = std::getenv("PATH");
    setenv("PATH", (decoyFolder.string() + ":" + path).c_str(), 1);

    MessageCatcher messages;
    auto form = std::make_unique<app::Form1>(folder.path());
    // A missing tool does not keep the window from opening, unlike a missing library; there is
    // just no object and Connect stays off.
    EXPECT_TRUE(form->load());
    EXPECT_TRUE(form->stageObject().empty());
    EXPECT_EQ(messages.texts().join("|").toStdString(),
              "Registration tool missing! - regsvr32 needs to be present in the application "
              "folder.");
    EXPECT_FALSE(form->findChild<QPushButton*>("Connect")->isEnabled());
    apptest::closeAndWait(*form);
    form.reset();
    // The unregistration at close found no tool either, and said nothing.
    EXPECT_EQ(messages.texts().size(), 1);
    // The search path belongs to the whole test process, so it must be put back for later tests.
    // The checks above use EXPECT, which carries on after a failure, so that this line is still
    // reached.
    setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(fs::exists(ran));
}

TEST(StartUpWindow, OpensDisconnectedWithItsDesignLayout)
{
    apptest::ensureApplication();
    MessageCatcher messages;
    app::Form1 form(QStringLiteral(BRELVON_BIN_DIR));
    ASSERT_TRUE(form.load());
    form.show();

    EXPECT_EQ(form.windowTitle(),
              "GUI for MCP4 Zeiss / Kontron microscopic stage controller via BRELVON.dll ");
    EXPECT_EQ(form.size(), QSize(app::twips(11070), app::twips(5100)));
    // Equal limits mean that the operator cannot resize the window.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(form.focusWidget(), form.findChild<QPushButton*>("Connect"));
    EXPECT_EQ(apptest::buttonSet(form), "Connect on, Disconnect off, commands off, Get "
                                        "ErrorMsg/ReceivedStr off, RefreshPos off, StopMove off, "
                                        "pad hidden");

    // Positions and sizes are in twips and go through app::twipsRect before the comparison.
    // geometry() counts from the parent widget, not from the window. A null caption skips the text
    // check, while "" demands an empty box, as for ReceivedStr.
    struct Place {
        const char* name;
        int left, top, width, height;
        const char* caption;  // button caption or box text
    } const places[] = {
        {"Connect", 1320, 200, 1335, 315, "Connect"},
        {"CommPort", 3960, 240, 255, 285, "1"},
        {"Settings", 5160, 240, 975, 315, "9600,o,7,1"},
        {"GetSpeed", 1320, 1200, 1335, 315, "get value >>"},
        {"RefreshPos", 1320, 2160, 1335, 315, "RefreshPos >>"},
        {"SetCurPosAs", 2760, 2520, 2295, 315, "SetCurPosAs"},
        {"MoveStage", 6720, 3120, 1335, 315, "Move"},
        {"ReceivedStr", 2760, 4560, 5295, 285, ""},
        {"MoveInDirectionFrame", 8640, 3120, 1935, 1695, nullptr},
        {"Picture1", 8520, 120, 2295, 1815, nullptr},
        {"MoveInDirection4", 1200, 1080, 485, 485, nullptr},
        {"MoveInDirectionStop", 720, 600, 485, 485, nullptr},
    };
    for (const auto& p : places) {
        SCOPED_TRACE(p.name);
        auto* w = form.findChild<QWidget*>(p.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), app::twipsRect(p.left, p.top, p.width, p.height));
        if (p.caption == nullptr) continue;
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            EXPECT_EQ(b->text(), p.caption);
        }
        if (auto* e = qobject_cast<QLineEdit*>(w)) {
            EXPECT_EQ(e->text(), p.caption);
        }
    }
    // Keyboard order: the controls in their order, the pad after StopMove.
    {
        // The widgets' object names in the order Tab visits them, beginning at Connect.
        const char* const order[] = {
            "Connect",
            "CommPort",
            "Settings",
            "Disconnect",
            "GetSpeed",
            "Xspeed",
            "Yspeed",
            "SetSpeed",
            "MoveHome",
            "RefreshPos",
            "Xpos",
            "Ypos",
            "SetPos",
            "MoveToPos",
            "SetCurPosAs",
            "MoveDist",
            "WaitForMoveToBeFinished",
            "MoveStage",
            "StopMove",
            "MoveInDirection0",
            "MoveInDirection1",
            "MoveInDirection2",
            "MoveInDirection3",
            "MoveInDirection4",
            "MoveInDirection5",
            "MoveInDirection6",
            "MoveInDirection7",
            "MoveInDirectionStop",
            "GetErrorMsg",
            "ErrorMsg",
            "GetReceivedStr",
            "ReceivedStr",
        };
        // Walks Qt's focus chain, which also holds widgets that take no focus, such as labels; the
        // inner loop steps over those. Hidden and disabled widgets stay in the chain, so the pad
        // can be checked although it is hidden while disconnected.
        QWidget* w = form.findChild<QWidget*>("Connect");
        for (const char* name : order) {
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->objectName().toStdString(), name);
            do w = w->nextInFocusChain();
            while (w != nullptr && w->focusPolicy() == Qt::NoFocus);
        }
        // The chain is a ring: after ReceivedStr the walk must be back at Connect. A further
        // focusable widget missing from the list would show up here.
        EXPECT_EQ(w, form.findChild<QWidget*>("Connect"));
    }
    const auto* check = form.findChild<QCheckBox*>("WaitForMoveToBeFinished");
    EXPECT_EQ(check->text(), "Wait for move to be finsihed");
    EXPECT_EQ(check->checkState(), Qt::Checked);
    EXPECT_EQ(form.findChild<QLineEdit*>("ErrorMsg")->palette().color(QPalette::Base),
              QColor(192, 192, 192));
    EXPECT_EQ(form.findChild<QLabel*>("Picture1")->pixmap().size(), QSize(150, 118));
    const auto* refresh = form.findChild<QTimer*>("TimerRefreshPos");
    const auto* indicator = form.findChild<QTimer*>("TimerRunIndicator");
    EXPECT_EQ(refresh->interval(), 234);
    EXPECT_EQ(indicator->interval(), 500);
    // A coarse timer may fire up to 5 % early: 234 ms would become about 225 ms.
    EXPECT_EQ(refresh->timerType(), Qt::PreciseTimer);
    EXPECT_EQ(indicator->timerType(), Qt::PreciseTimer);
    // Both timers exist from the start but must not run while the window is disconnected.
    EXPECT_FALSE(refresh->isActive());
    EXPECT_FALSE(indicator->isActive());
    EXPECT_EQ(form.logic().activeIndex(), 0);  // the active index, "0" at start
    apptest::closeAndWait(form);
    EXPECT_TRUE(messages.texts().isEmpty());
}

}  // namespace

namespace {

// The system's shutdown, a closed terminal and Ctrl+C close the window like any other close.
class Termination : public ::testing::TestWithParam<int> {};

// The program runs as a process of its own, since the signal would otherwise hit the test itself.
// Its progress is seen from outside through creatable(), which turns true on registration and
// false again after the close.
TEST_P(Termination, ClosesTheWindowAndUnregisters)
{
    apptest::ensureApplication();
    const std::string program = std::string(BRELVON_BIN_DIR) + "/Test_BRELVON";
    const pid_t pid = desktop::startProcess(program, {});
    // Registered: the program has come through its start-up to the window.
    const bool registered = apptest::waitUntil(creatable);
    ::kill(pid, GetParam());
    const bool ended = desktop::waitForProcess(pid, 20000);
    // SIGKILL cannot be caught or ignored, so a program that did not react within 20 seconds is
    // still ended and does not outlive the test.
    if (!ended) {
        ::kill(pid, SIGKILL);
        desktop::waitForProcess(pid, -1);
    }
    // The checks come after the clean-up, because a failed ASSERT before it would leave the
    // process running. Registration is asserted, as the final check would also pass if the program
    // had never registered.
    EXPECT_TRUE(ended);
    ASSERT_TRUE(registered);
    EXPECT_TRUE(apptest::waitUntil([] { return !creatable(); }));
}

// sigabbrev_np() gives the signal name without its prefix, so SIGTERM becomes the test name TERM.
INSTANTIATE_TEST_SUITE_P(Signals, Termination, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
