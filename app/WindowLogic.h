// SPDX-License-Identifier: MIT
// The operator window without its toolkit: the Stage object, the connection and jog state, the
// button sets, the pad's rules, the refresh tick's rule and every handler's sequence. It talks to
// the screen only through WindowView, and to the object only by member name, so that a Qt window
// (Form1), a native one or a test's fake view can all be driven by it. Free of Qt and of POSIX.
#pragma once

#include <array>
#include <vector>

#include "app/WindowView.h"
#include "platform/automation/Client.h"

namespace app {

struct ButtonSet;

class WindowLogic {
public:
    explicit WindowLogic(WindowView& view);

    // The window's one Stage object, created at start-up; empty until then or when creation
    // failed. Without one, nothing can be called: noObject() switches every button off.
    automation::Object& stageObject() { return stageObject_; }
    void setObject(automation::Object object) { stageObject_ = std::move(object); }
    void noObject();

    // The user clicked `button`. Dropped while that button's own handler still runs (the second
    // click of a double click arrives inside the first's wait and would take its reply); held,
    // while the refresh tick's query waits, until that query has its reply.
    void click(Button button);
    // The text of `box` changed, typed or set: a number box corrects itself.
    void boxChanged(Box box);
    // The ticks of TimerRefreshPos and TimerRunIndicator.
    void refreshTick();
    void indicatorTick();

    // The link is open: the last Connect succeeded and no Disconnect followed.
    bool connected() const { return connected_; }
    // The pad's timers are on.
    bool jogging() const { return jogging_; }
    // The direction whose jog was started last (0 at start); kept after a stop.
    int activeIndex() const { return activeIndex_; }

private:
    // Marks the handler of `button` as running for the scope of one run.
    struct Running {
        Running(WindowLogic& logic, Button button);
        ~Running();
        int& count;
    };
    bool running(Button button) const { return runningCount_[static_cast<int>(button)] > 0; }
    void run(Button button);
    void runHeldClicks();

    void connectClick();
    void disconnectClick();
    void speedReadOut();
    void setSpeedClick();
    void positionReadOut();
    void setPosClick();
    void moveHomeClick();
    void moveDistClick();
    void moveToPosClick();
    void setCurPosAsClick();
    void moveStageClick();
    void stopMoveClick();
    void padClick(int index);
    void padStopClick();
    void endJog();

    // Calls `member` on the object by name; counted in callsWaiting_ while it runs.
    automation::Variant call(const char* member, std::vector<automation::Variant> arguments = {});
    void reportOnFailure(const automation::Variant& result);
    // Switches the groups as `set` says; a set of a connected window is not applied without the
    // link.
    void apply(const ButtonSet& set);
    // Calls the move `member`, waited or not, reports a True result, and after a waited move
    // reads the position out while still connected. Raises what the call raises.
    void callMove(const char* member, std::vector<automation::Variant> arguments, bool waited);
    // Puts the object's property `name` into `box`.
    void showProperty(Box box, const char* name);
    double boxNumber(Box box) const;
    // Runs one handler step; a failure that a call raises is shown with its description.
    template <typename Step>
    bool trapped(Step&& step);

    WindowView& view_;
    automation::Object stageObject_;
    bool connected_ = false;
    bool jogging_ = false;
    int activeIndex_ = 0;
    std::array<bool, 8> red_{};
    // Calls into the object now running, nested ones included.
    int callsWaiting_ = 0;
    // Runs of each button's handler now under way, nested ones included.
    std::array<int, kButtonCount> runningCount_{};
    bool tickQueryWaiting_ = false;
    std::vector<Button> heldClicks_;
};

}  // namespace app
