// SPDX-License-Identifier: MIT
#include "tests/app/FormFixture.h"

#include "platform/desktop/ProcessStart.h"

namespace apptest {

// Runs the real window against a simulator process and observes both from outside: controls by
// their object names, the simulator by its trace. The simulator is started and mapped before the
// window loads and connects, and at the end the window is closed before the simulator goes.
// Closing waits up to 20 seconds for the last tool the window started, if it got a process id.
void closeAndWait(app::Form1& form)
{
    form.close();
    const auto& starts = form.toolStarts();
    if (!starts.empty() && starts.back().pid > 0) desktop::waitForProcess(starts.back().pid, 20000);
}

std::string buttonSet(app::Form1& form)
{
    // findChild gives null for an unknown name, so these names must match the form's object names.
    const auto enabled = [&](const char* name) {
        return form.findChild<QPushButton*>(name)->isEnabled();
    };
    // With all = 8, a count of 8 gives "on", 0 "off" and 3 "mixed".
    const auto state = [](int on, int all) { return on == all ? "on" : on == 0 ? "off" : "mixed"; };
    const auto onOff = [&](const char* name) { return state(enabled(name), 1); };
    int commands = 0;
    for (const char* name : {"GetSpeed", "SetSpeed", "MoveHome", "SetPos", "MoveToPos",
                             "SetCurPosAs", "MoveDist", "MoveStage"}) {
        commands += enabled(name);
    }
    const int getters = enabled("GetErrorMsg") + enabled("GetReceivedStr");
    return std::string("Connect ") + onOff("Connect") + ", Disconnect " + onOff("Disconnect") +
           ", commands " + state(commands, 8) + ", Get ErrorMsg/ReceivedStr " + state(getters, 2) +
           ", RefreshPos " + onOff("RefreshPos") + ", StopMove " + onOff("StopMove") + ", pad " +
           (form.findChild<QFrame*>("MoveInDirectionFrame")->isVisible() ? "shown" : "hidden");
}

int receivedCount(const SimProcess& sim, const std::string& prefix)
{
    int count = 0;
    for (const auto& line : sim.trace()) {
        if (line.direction == '<' && line.text.rfind(prefix, 0) == 0) ++count;
    }
    return count;
}

bool ConnectedForm::waitForReceived(const std::string& prefix, int before)
{
    // Take `before` ahead of the action that causes the line; counted later, it may already
    // include it.
    return waitUntil([&] { return receivedCount(*sim, prefix) > before; });
}

void ConnectedForm::SetUp()
{
    ensureApplication();
    // In place before the window exists, so that messages from loading are caught too.
    messages = std::make_unique<MessageCatcher>();
    sim = std::make_unique<SimProcess>(simArguments());
    sim->mapTo(1);
    form = std::make_unique<app::Form1>(QStringLiteral(BRELVON_BIN_DIR));
    ASSERT_TRUE(form->load());
    ASSERT_FALSE(form->stageObject().empty()) << messages->texts().join("|").toStdString();
    // The pad's isVisible() is false inside a hidden window, whatever its own state.
    form->show();
    button("Connect")->click();
    ASSERT_TRUE(button("Disconnect")->isEnabled()) << messages->texts().join("|").toStdString();
    ASSERT_TRUE(messages->texts().isEmpty()) << messages->texts().join("|").toStdString();
}

void ConnectedForm::TearDown()
{
    // TearDown also runs after a failed ASSERT in SetUp, when there may be no form.
    if (form) {
        if (button("Disconnect")->isEnabled()) button("Disconnect")->click();
        closeAndWait(*form);
        form.reset();
    }
    sim.reset();
    messages.reset();
}

}  // namespace apptest
