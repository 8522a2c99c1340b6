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

}  // namespace
