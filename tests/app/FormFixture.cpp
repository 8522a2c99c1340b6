#include "tests/app/FormFixture.h"

#include "platform/desktop/ProcessStart.h"

namespace apptest {

void closeAndWait(app::Form1& form)
{
    form.close();
    const auto& starts = form.toolStarts();
    if (!starts.empty() && starts.back().pid > 0) desktop::waitForProcess(starts.back().pid, 20000);
}

std::string buttonSet(app::Form1& form)
{
    const auto on = [&](const char* name) {
        return form.findChild<QPushButton*>(name)->isEnabled() ? "on" : "off";
    };
    const char* const commands[] = {"GetSpeed", "SetSpeed", "MoveHome", "SetPos",
                                    "MoveToPos", "SetCurPosAs", "MoveDist", "MoveStage"};
    int enabled = 0;
    for (const char* name : commands) enabled += form.findChild<QPushButton*>(name)->isEnabled();
    const char* commandState = enabled == 8 ? "on" : enabled == 0 ? "off" : "mixed";
    const bool getters = form.findChild<QPushButton*>("GetErrorMsg")->isEnabled();
    const bool gettersAgree =
        getters == form.findChild<QPushButton*>("GetReceivedStr")->isEnabled();
    return std::string("Connect ") + on("Connect") + ", Disconnect " + on("Disconnect")
           + ", commands " + commandState + ", Get ErrorMsg/ReceivedStr "
           + (gettersAgree ? (getters ? "on" : "off") : "mixed") + ", RefreshPos "
           + on("RefreshPos") + ", StopMove " + on("StopMove") + ", pad "
           + (form.findChild<QFrame*>("MoveInDirectionFrame")->isVisible() ? "shown" : "hidden");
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
    return waitUntil([&] { return receivedCount(*sim, prefix) > before; });
}

void ConnectedForm::SetUp()
{
    ensureApplication();
    messages = std::make_unique<MessageCatcher>();
    sim = std::make_unique<SimProcess>(simArguments());
    sim->mapTo(1);
    form = std::make_unique<app::Form1>(QStringLiteral(BRELVON_BIN_DIR));
    ASSERT_TRUE(form->load());
    ASSERT_FALSE(form->stageObject().empty()) << messages->texts().join("|").toStdString();
    form->show();
    button("Connect")->click();
    ASSERT_TRUE(button("Disconnect")->isEnabled()) << messages->texts().join("|").toStdString();
    ASSERT_TRUE(messages->texts().isEmpty()) << messages->texts().join("|").toStdString();
}

void ConnectedForm::TearDown()
{
    if (form) {
        if (button("Disconnect")->isEnabled()) button("Disconnect")->click();
        closeAndWait(*form);
        form.reset();
    }
    sim.reset();
    messages.reset();
}

}  // namespace apptest
