// SPDX-License-Identifier: MIT
// Clicks that arrive while a call of the window still waits for the controller's reply.
#include <gtest/gtest.h>

#include "tests/app/FormFixture.h"

namespace {

using apptest::ConnectedForm;
using apptest::OnceWhen;

// Replies later than a click takes: the second click of a double click lands in the first's wait.
class NestedClicks : public ConnectedForm {
protected:
    std::vector<std::string> simArguments() const override { return {"--delay", "300"}; }

    std::string shownMessages() const { return messages->texts().join("|").toStdString(); }
};

TEST_F(NestedClicks, DoubleClickRunsTheButtonsCallOnce)
{
    struct Case {
        const char* button;
        const char* line;  // what the button's own call sends
        int perCall;       // how often one call sends it
    } const cases[] = {
        {"StopMove", "6,0,.", 3},
        {"RefreshPos", "6,2,.", 1},
        {"MoveInDirection3", "6,4,", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        messages.reset();
        messages = std::make_unique<apptest::MessageCatcher>();
        const int before = apptest::receivedCount(*sim, c.line);
        bool again = false;
        OnceWhen second([&] { return apptest::receivedCount(*sim, c.line) > before; },
                        [&] {
                            button(c.button)->click();
                            again = true;
                        });
        button(c.button)->click();
        ASSERT_TRUE(again);
        EXPECT_EQ(apptest::receivedCount(*sim, c.line), before + c.perCall);
        if (timer("TimerRefreshPos")->isActive()) button("MoveInDirectionStop")->click();
        // A nested call would have taken the first call's reply: its time-out shows 3.3 s later.
        apptest::pump(3600);
        EXPECT_TRUE(messages->texts().isEmpty()) << shownMessages();
    }
}

TEST_F(NestedClicks, PadStopDuringARefreshTickWaitsForTheTicksReply)
{
    for (const char* stop : {"MoveInDirectionStop", "StopMove"}) {
        SCOPED_TRACE(stop);
        pad(3)->click();
        ASSERT_TRUE(timer("TimerRefreshPos")->isActive());
        // A tick's position query is out: the stop is clicked into its wait.
        const int queries = apptest::receivedCount(*sim, "6,2,.");
        OnceWhen stopClick([&] { return apptest::receivedCount(*sim, "6,2,.") > queries; },
                           [&] { button(stop)->click(); });
        ASSERT_TRUE(apptest::waitUntil([&] { return stopClick.done(); }));
        ASSERT_TRUE(apptest::waitUntil([&] { return !timer("TimerRefreshPos")->isActive(); }));
        ASSERT_TRUE(apptest::waitUntil([&] { return button("MoveHome")->isEnabled(); }));
        // The query got its own reply before anything else went out.
        const auto trace = sim->trace();
        int seen = 0;
        for (std::size_t i = 0; i < trace.size(); ++i) {
            if (trace[i].direction != '<' || trace[i].text.rfind("6,2,.", 0) != 0) continue;
            if (++seen != queries + 1) continue;
            for (std::size_t j = i + 1; j < trace.size(); ++j) {
                if (trace[j].direction == '>') break;
                if (trace[j].direction == '<') {
                    ADD_FAILURE() << "sent into the tick's wait: " << trace[j].text;
                    break;
                }
            }
        }
        // A query robbed of its reply would time out 3 s later.
        apptest::pump(3600);
        EXPECT_EQ(form->stageObject().get("ErrorMsg").toText().find("Time out"), std::string::npos)
            << form->stageObject().get("ErrorMsg").toText();
        EXPECT_TRUE(messages->texts().isEmpty()) << shownMessages();
    }
}

}  // namespace
