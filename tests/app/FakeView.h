// SPDX-License-Identifier: MIT
// A WindowView without a toolkit, on the virtual-clock form: the window's logic driven exactly,
// its pad timers ticking on the form's clock, clicks placed inside the library's waits.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/WindowLogic.h"
#include "app/WindowView.h"
#include "tests/support/TestMainForm.h"

namespace apptest {

class FakeView : public app::WindowView {
public:
    // The form must be installed for the thread already; the view's logic has no object yet.
    explicit FakeView(TestMainForm& form);

    app::WindowLogic& logic() { return logic_; }
    TestMainForm& form() { return form_; }

    // The state of every switched group, in the words of the Qt tests' buttonSet().
    std::string buttonSet() const;
    bool on(app::Group group) const { return on_.at(group); }
    // Types into a box: sets the text and reports the change, as a toolkit does.
    void type(app::Box box, const std::string& text) { setText(box, text); }
    const std::string& shown(app::Box box) const { return texts_.at(box); }

    // Runs the form's clock for `ms` from now, ticks and replies included.
    void runFor(int ms);
    // Runs `action` once, `ms` from now, inside whatever wait is pumping then.
    void later(int ms, std::function<void()> action);
    // Runs `action` once, inside whatever wait is pumping, as soon as `condition` holds (looked
    // at every millisecond of the clock, for at most `limitMs`).
    void once(std::function<bool()> condition, std::function<void()> action, int limitMs = 60000);
    // How many written lines start with `prefix`.
    int sent(const std::string& prefix) const;

    std::vector<std::string> messages;
    // Answers for the input dialog, in order (nullopt: closed by its close box).
    std::deque<std::optional<app::XYText>> answers;
    std::vector<std::string> prompts;
    std::vector<std::string> setsWhenAsked;  // buttonSet() while the dialog was open
    bool ticked = true;
    std::array<bool, 8> red{};
    bool timersOn = false;
    int timerStarts = 0;
    std::optional<app::Button> heldDown;
    bool gettersLive = false;

    // WindowView
    void enable(app::Group group, bool on) override { on_[group] = on; }
    std::string text(app::Box box) const override { return texts_.at(box); }
    void setText(app::Box box, const std::string& text) override;
    void showMessage(const std::string& text) override { messages.push_back(text); }
    std::optional<app::XYText> askXY(const std::string& prompt) override;
    bool waitTicked() const override { return ticked; }
    void startPadTimers() override;
    void stopPadTimers() override;
    void paintPadFace(int index, bool isRed) override { red[index] = isRed; }
    void showMoveRunning(app::Button button, bool live) override;
    void showMoveEnded(app::Button button) override;

private:
    void schedule(int interval, std::int64_t due, int generation, void (app::WindowLogic::*tick)());

    TestMainForm& form_;
    app::WindowLogic logic_;
    std::map<app::Group, bool> on_;
    std::map<app::Box, std::string> texts_;
    int generation_ = 0;
    std::map<int, bool> ticking_;  // by interval: the tick now running
};

// A fake view whose logic holds a Stage on the virtual-clock form, the simulator's model behind
// it with `simArguments()` (stage-sim's options), connected.
class ViewFixture : public ::testing::Test {
protected:
    virtual std::vector<std::string> simArguments() const { return {}; }

    void SetUp() override;
    void TearDown() override;

    void click(app::Button button) { view->logic().click(button); }
    static app::Button pad(int index)
    {
        return static_cast<app::Button>(static_cast<int>(app::Button::pad0) + index);
    }
    std::string shownMessages() const;

    TestMainForm* form = nullptr;
    std::unique_ptr<FakeView> view;
};

}  // namespace apptest
