// SPDX-License-Identifier: MIT
#include "tests/app/FakeView.h"

#include <stdexcept>
#include <variant>

#include "sim/CommandLine.h"
#include "tests/support/StageFactory.h"

namespace apptest {

using app::Box;
using app::Group;

// Stands in for the window around the logic it owns: a click goes into the logic, which calls back
// here to switch groups, fill boxes and start timers, and the tests read what was recorded. Ticks,
// delayed actions and polls are all events queued on the form, so they run only while something
// pumps its clock, often a handler's own wait. The fixture installs the form, builds the view on
// it, hands over a Stage and connects.
FakeView::FakeView(TestMainForm& form) : form_(form), logic_(*this)
{
    // As the window opens: Connect alone on, the pad hidden, the boxes with their design texts.
    for (const Group g : {Group::connect, Group::disconnect, Group::commands, Group::getters,
                          Group::refreshPos, Group::stopMove, Group::pad})
        on_[g] = g == Group::connect;
    // Each box needs an entry from the start, since reading one goes through at(), which throws on
    // a missing key.
    for (const Box b : {Box::commPort, Box::settings, Box::xspeed, Box::yspeed, Box::xpos,
                        Box::ypos, Box::errorMsg, Box::receivedStr})
        texts_[b] = "";
    texts_[Box::commPort] = "1";
    texts_[Box::settings] = "9600,o,7,1";
}

std::string FakeView::buttonSet() const
{
    const auto state = [this](Group g) { return on_.at(g) ? "on" : "off"; };
    return std::string("Connect ") + state(Group::connect) + ", Disconnect " +
           state(Group::disconnect) + ", commands " + state(Group::commands) +
           ", Get ErrorMsg/ReceivedStr " + state(Group::getters) + ", RefreshPos " +
           state(Group::refreshPos) + ", StopMove " + state(Group::stopMove) + ", pad " +
           (on_.at(Group::pad) ? "shown" : "hidden");
}

void FakeView::setText(Box box, const std::string& text)
{
    // A toolkit reports a change only when the text changes.
    if (texts_[box] == text) return;
    // Stored before the report, so that the logic already reads the new text if it asks for it in
    // boxChanged.
    texts_[box] = text;
    logic_.boxChanged(box);
}

std::optional<app::XYText> FakeView::askXY(const std::string& prompt)
{
    prompts.push_back(prompt);
    setsWhenAsked.push_back(buttonSet());
    if (answers.empty()) {
        // ADD_FAILURE doesn't end the test; the empty answer then acts as a closed dialog.
        ADD_FAILURE() << "the dialog was asked with no answer given: " << prompt;
        return std::nullopt;
    }
    auto answer = answers.front();
    answers.pop_front();
    return answer;
}

void FakeView::startPadTimers()
{
    timersOn = true;
    ++timerStarts;
    // Ticks still queued from an earlier start carry the old number and drop out, so a restart
    // doesn't double them.
    ++generation_;
    schedule(234, form_.now() + 234, generation_, &app::WindowLogic::refreshTick);
    schedule(500, form_.now() + 500, generation_, &app::WindowLogic::indicatorTick);
}

void FakeView::stopPadTimers()
{
    timersOn = false;
    // Queued ticks stay in the form: one that was scheduled under 1 finds 2 here and returns
    // without queuing another.
    ++generation_;
}

void FakeView::schedule(int interval, std::int64_t due, int generation,
                        void (app::WindowLogic::*tick)())
{
    form_.at(due, [this, interval, due, generation, tick] {
        if (generation != generation_) return;
        // Queued before the tick runs and counted from its due time, so a tick that waits long
        // doesn't shift the series: 234, 468, 702.
        schedule(interval, due + interval, generation, tick);
        // As a toolkit's timer: not run again inside a wait of its own previous tick.
        if (ticking_[interval]) return;
        // Kept by interval, so the 500 ms tick can still run inside a wait of the 234 ms one.
        ticking_[interval] = true;
        struct Leave {
            bool& flag;
            ~Leave() { flag = false; }
        } leave{ticking_[interval]};
        (logic_.*tick)();
    });
}

void FakeView::showMoveRunning(app::Button button, bool live)
{
    heldDown = button;
    gettersLive = live;
}

void FakeView::showMoveEnded(app::Button button)
{
    // An empty heldDown fails here too, so an end without a start shows up.
    EXPECT_EQ(heldDown, button);
    heldDown.reset();
}

void FakeView::runFor(int ms)
{
    const std::int64_t until = form_.now() + ms;
    form_.at(until, [] {});
    while (form_.now() < until) form_.waitForEvents();
    form_.doEvents();
}

void FakeView::later(int ms, std::function<void()> action)
{
    form_.at(form_.now() + ms, std::move(action));
}

void FakeView::once(std::function<bool()> condition, std::function<void()> action, int limitMs)
{
    // Gives up silently: with a limit of 3 the condition is looked at after 1, 2 and 3 ms, then
    // the action is dropped. Callers need a flag of their own to know that it ran.
    if (limitMs <= 0) return;
    form_.at(form_.now() + 1, [this, condition, action, limitMs] {
        if (condition())
            action();
        else
            once(condition, action, limitMs - 1);
    });
}

int FakeView::sent(const std::string& prefix) const
{
    int count = 0;
    for (const auto& w : form_.written()) {
        // Searching from position 0 backwards can match only at the start of the line.
        if (w.line.rfind(prefix, 0) == 0) ++count;
    }
    return count;
}

void ViewFixture::SetUp()
{
    form = &TestMainForm::installNew();
    const auto parsed = stagesim::parseCommandLine(simArguments());
    if (const auto* problem = std::get_if<std::string>(&parsed))
        throw std::invalid_argument("stage-sim options: " + *problem);
    form->useModel(std::get<stagesim::SimOptions>(parsed).model);
    view = std::make_unique<FakeView>(*form);
    _Stage* stage = testsupport::createStageThroughFactory();
    ASSERT_NE(stage, nullptr);
    view->logic().setObject(automation::Object(reinterpret_cast<AutDispatch*>(stage)));
    click(app::Button::connect);
    ASSERT_TRUE(view->logic().connected()) << shownMessages();
    ASSERT_TRUE(view->messages.empty()) << shownMessages();
}

void ViewFixture::TearDown()
{
    // The view refers to the form, so it goes while the form is still installed.
    view.reset();
    MainForm::install(nullptr);
}

std::string ViewFixture::shownMessages() const
{
    std::string all;
    for (const auto& m : view->messages) all += m + "|";
    return all;
}

}  // namespace apptest
