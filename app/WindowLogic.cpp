// SPDX-License-Identifier: MIT
#include "app/WindowLogic.h"

#include <exception>

#include "app/NumberRules.h"
#include "platform/automation/NumberText.h"

namespace app {

// What a button set does to one group of controls.
enum class Switch { keep, on, off };

// The switched controls in groups (see Group); MoveToPos alone keeps `getters` apart.
struct ButtonSet {
    Switch connect, disconnect, commands, getters, refreshPos, stopMove, pad;
};

namespace {

using automation::Variant;
using enum Switch;

// The window's button sets, one per state it enters. Only the link's sets switch every group;
// a move or a jog takes away and gives back just its own part, so what a StopMove or Disconnect
// clicked inside its wait has switched stays in force.
// clang-format off
//                                Connect Disconnect commands getters RefreshPos StopMove pad
constexpr ButtonSet kNoObject    {off,    off,       off,     off,    off,       off,     off};
constexpr ButtonSet kDisconnected{on,     off,       off,     off,    off,       off,     off};
constexpr ButtonSet kConnected   {off,    on,        on,      on,     on,        on,      on};
// MoveHome and MoveDist, from their start to their end.
constexpr ButtonSet kWaitedMove  {keep,   keep,      off,     off,    keep,      keep,    off};
constexpr ButtonSet kMoveToPos   {keep,   keep,      off,     on,     keep,      keep,    off};
// The end of a move, and StopMove: RefreshPos stays off while a pad jog still holds it.
constexpr ButtonSet kMoveEnded   {keep,   keep,      on,      on,     keep,      keep,    on};
// A pad direction, and the pad's stop: the pad itself stays shown.
constexpr ButtonSet kJog         {keep,   keep,      off,     off,    off,       keep,    keep};
constexpr ButtonSet kJogEnded    {keep,   keep,      on,      on,     on,        keep,    keep};
// clang-format on

// The arguments of Move for each pad direction: moveX, moveY, positiveX, positiveY.
// Up on the screen is negative Y, left is negative X.
struct PadRow {
    bool moveX, moveY, positiveX, positiveY;
};
constexpr std::array<PadRow, 8> kPadRows{{
    {true, true, false, false},   // top left
    {false, true, false, false},  // top middle
    {true, true, true, false},    // top right
    {true, false, true, true},    // middle right
    {true, true, true, true},     // bottom right
    {false, true, true, true},    // bottom middle
    {true, true, false, true},    // bottom left
    {true, false, false, false},  // middle left
}};

// The controller's end-of-move marker "S0", anywhere in the text, in either case.
bool hasStopMarker(const std::string& text)
{
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if ((text[i] == 'S' || text[i] == 's') && text[i + 1] == '0') return true;
    }
    return false;
}

double toDouble(const std::string& text)
{
    return automation::parseDouble(text, automation::regionalDecimalSeparator()).value_or(0.0);
}

}  // namespace

WindowLogic::WindowLogic(WindowView& view) : view_(view) {}

WindowLogic::Running::Running(WindowLogic& logic, Button button)
    : count(logic.runningCount_[static_cast<int>(button)])
{
    ++count;
}

WindowLogic::Running::~Running() { --count; }

template <typename Step>
bool WindowLogic::trapped(Step&& step)
{
    try {
        step();
        return true;
    } catch (const automation::Error& error) {
        view_.showMessage(error.description());
    } catch (const std::exception& error) {
        view_.showMessage(error.what());
    }
    return false;
}

void WindowLogic::noObject()
{
    // Without an object nothing can be called, so nothing is usable, Connect included.
    apply(kNoObject);
}

// ---- clicks -------------------------------------------------------------------------------

void WindowLogic::click(Button button)
{
    if (tickQueryWaiting_) {
        for (const Button held : heldClicks_) {
            if (held == button) return;
        }
        heldClicks_.push_back(button);
        return;
    }
    if (running(button)) return;
    const Running marked(*this, button);
    run(button);
}

void WindowLogic::run(Button button)
{
    switch (button) {
    case Button::connect: connectClick(); return;
    case Button::disconnect: disconnectClick(); return;
    case Button::getSpeed: speedReadOut(); return;
    case Button::setSpeed: setSpeedClick(); return;
    case Button::moveHome: moveHomeClick(); return;
    case Button::refreshPos: positionReadOut(); return;
    case Button::setPos: setPosClick(); return;
    case Button::moveToPos: moveToPosClick(); return;
    case Button::setCurPosAs: setCurPosAsClick(); return;
    case Button::moveDist: moveDistClick(); return;
    case Button::moveStage: moveStageClick(); return;
    case Button::stopMove: stopMoveClick(); return;
    case Button::getErrorMsg: trapped([&] { showProperty(Box::errorMsg, "ErrorMsg"); }); return;
    case Button::getReceivedStr:
        trapped([&] { showProperty(Box::receivedStr, "ReceivedStr"); });
        return;
    case Button::padStop: padStopClick(); return;
    default: padClick(static_cast<int>(button) - static_cast<int>(Button::pad0)); return;
    }
}

void WindowLogic::runHeldClicks()
{
    // The query has its answer: show it before a held stop ends the jog, then run the clicks in
    // the order they came.
    trapped([&] {
        showProperty(Box::xpos, "Xpos");
        showProperty(Box::ypos, "Ypos");
    });
    const std::vector<Button> held = std::move(heldClicks_);
    heldClicks_.clear();
    for (const Button button : held) click(button);
}

void WindowLogic::boxChanged(Box box)
{
    const bool speed = box == Box::xspeed || box == Box::yspeed;
    if (!speed && box != Box::xpos && box != Box::ypos) return;
    // Setting the text raises the change once more; that run finds nothing to correct.
    const std::string current = view_.text(box);
    const char separator = automation::regionalDecimalSeparator();
    const auto fix =
        speed ? speedCorrection(current, separator) : positionCorrection(current, separator);
    if (fix) view_.setText(box, *fix);
}

// ---- shared steps -------------------------------------------------------------------------

Variant WindowLogic::call(const char* member, std::vector<Variant> arguments)
{
    // The call may wait for the controller and pump events meanwhile: a refresh tick arriving
    // then must not send its query into this call's reply.
    ++callsWaiting_;
    struct Leave {
        int& count;
        ~Leave() { --count; }
    } leave{callsWaiting_};
    return stageObject_.call(member, std::move(arguments));
}

void WindowLogic::reportOnFailure(const Variant& result)
{
    if (result.toBool()) view_.showMessage(stageObject_.get("ErrorMsg").toText());
}

void WindowLogic::apply(const ButtonSet& set)
{
    // A set that leaves the link's buttons alone belongs to a connected window. A Disconnect
    // clicked while its handler waited has put the window in its disconnected set: nothing comes
    // back on until the next Connect.
    if (set.disconnect == Switch::keep && !connected_) return;
    if (set.disconnect != Switch::keep) connected_ = set.disconnect == Switch::on;
    const auto enable = [this](Switch how, Group group) {
        if (how != Switch::keep) view_.enable(group, how == Switch::on);
    };
    // In this order: disabling the focused button hands the focus on to the next usable one.
    enable(set.connect, Group::connect);
    enable(set.disconnect, Group::disconnect);
    enable(set.commands, Group::commands);
    enable(set.getters, Group::getters);
    enable(set.refreshPos, Group::refreshPos);
    enable(set.stopMove, Group::stopMove);
    enable(set.pad, Group::pad);
}

void WindowLogic::callMove(const char* member, std::vector<Variant> arguments, bool waited)
{
    // A waited move leaves the wait argument to its default; an unwaited one passes False.
    if (!waited) arguments.push_back(Variant::boolean(false));
    reportOnFailure(call(member, std::move(arguments)));
    // Only a waited move has ended here; a Disconnect during its wait left no link to read.
    if (waited && connected_) positionReadOut();
}

void WindowLogic::showProperty(Box box, const char* name)
{
    view_.setText(box, stageObject_.get(name).toText());
}

double WindowLogic::boxNumber(Box box) const { return toDouble(view_.text(box)); }

// ---- click handlers -----------------------------------------------------------------------

void WindowLogic::connectClick()
{
    std::string error;
    const auto port = parseCommPort(view_.text(Box::commPort), error);
    if (!port) {
        view_.showMessage(error);
        return;
    }
    trapped([&] {
        const Variant result =
            call("Connect", {Variant::int16(*port), Variant::text(view_.text(Box::settings))});
        if (result.toBool()) {
            reportOnFailure(result);
            return;
        }
        speedReadOut();
        positionReadOut();
        apply(kConnected);
    });
}

void WindowLogic::disconnectClick()
{
    trapped([&] {
        const Variant result = call("Disconnect");
        if (result.toBool()) {
            reportOnFailure(result);
            return;
        }
        // The pad's jog cannot go on without the link.
        endJog();
        apply(kDisconnected);
    });
}

void WindowLogic::speedReadOut()
{
    trapped([&] {
        showProperty(Box::xspeed, "Xspeed");
        showProperty(Box::yspeed, "Yspeed");
    });
}

void WindowLogic::setSpeedClick()
{
    trapped([&] {
        // The boxes hold numbers within +-32000 only, so the 16-bit conversion cannot overflow.
        const auto speed = [this](Box box) {
            return Variant::int16(Variant::real(boxNumber(box)).toInt16());
        };
        stageObject_.put("Xspeed", speed(Box::xspeed));
        stageObject_.put("Yspeed", speed(Box::yspeed));
    });
}

void WindowLogic::positionReadOut()
{
    // Also a step of other handlers: a RefreshPos click meanwhile must not nest its query.
    const Running marked(*this, Button::refreshPos);
    trapped([&] {
        // RefreshPos alone raises its failures (a closed port) instead of returning True.
        trapped([&] { reportOnFailure(call("RefreshPos")); });
        showProperty(Box::xpos, "Xpos");
        showProperty(Box::ypos, "Ypos");
    });
}

void WindowLogic::setPosClick()
{
    trapped([&] {
        stageObject_.put("Xpos", Variant::real(boxNumber(Box::xpos)));
        stageObject_.put("Ypos", Variant::real(boxNumber(Box::ypos)));
    });
}

void WindowLogic::moveHomeClick()
{
    apply(kWaitedMove);
    view_.showMoveRunning(Button::moveHome, false);
    trapped([&] { callMove("MoveHome", {}, true); });
    view_.showMoveEnded(Button::moveHome);
    apply(kMoveEnded);
}

void WindowLogic::moveDistClick()
{
    apply(kWaitedMove);
    const auto answer = view_.askXY("Enter distances to move:");
    if (answer) {
        // The check box is read now, after the dialog has closed.
        const bool waited = view_.waitTicked();
        if (waited) view_.showMoveRunning(Button::moveDist, false);
        trapped([&] {
            callMove("MoveDist",
                     {Variant::real(toDouble(answer->x)), Variant::real(toDouble(answer->y))},
                     waited);
        });
        if (waited) view_.showMoveEnded(Button::moveDist);
    }
    apply(kMoveEnded);
}

void WindowLogic::moveToPosClick()
{
    apply(kMoveToPos);
    const bool waited = view_.waitTicked();
    if (waited) view_.showMoveRunning(Button::moveToPos, true);
    trapped([&] { callMove("MoveToPos", {}, waited); });
    if (waited) view_.showMoveEnded(Button::moveToPos);
    apply(kMoveEnded);
}

void WindowLogic::setCurPosAsClick()
{
    const auto answer = view_.askXY("Enter position values to set:");
    if (!answer) return;
    trapped([&] {
        reportOnFailure(call("SetCurPosAs", {Variant::real(toDouble(answer->x)),
                                             Variant::real(toDouble(answer->y))}));
        positionReadOut();
    });
}

void WindowLogic::moveStageClick()
{
    trapped([&] { reportOnFailure(call("Move")); });
}

void WindowLogic::stopMoveClick()
{
    trapped([&] {
        reportOnFailure(call("StopMove"));
        positionReadOut();
        // Both calls wait for replies, and a Disconnect clicked meanwhile stays in force.
        apply(kMoveEnded);
    });
}

// ---- direction pad ------------------------------------------------------------------------

void WindowLogic::endJog()
{
    view_.stopPadTimers();
    jogging_ = false;
    red_[activeIndex_] = false;
    view_.paintPadFace(activeIndex_, false);
}

void WindowLogic::padClick(int index)
{
    try {
        apply(kJog);
        const PadRow& row = kPadRows[index];
        // A failed Move is not reported: the jog ends at the first reply that carries "S0".
        call("Move", {Variant::boolean(row.moveX), Variant::boolean(row.moveY),
                      Variant::boolean(row.positiveX), Variant::boolean(row.positiveY)});
        // Move waits for its reply; a Disconnect clicked meanwhile leaves no jog to watch.
        if (!connected_) return;
        // Switched on, not restarted: a change of direction keeps the running beat and cadence.
        if (!jogging_) {
            view_.startPadTimers();
            jogging_ = true;
        }
        activeIndex_ = index;
    } catch (const automation::Error& error) {
        // The buttons stay off until the stop button is used.
        endJog();
        view_.showMessage(error.description());
    }
}

void WindowLogic::padStopClick()
{
    // Also run by the refresh tick: a click meanwhile must not send a second StopMove into it.
    const Running marked(*this, Button::padStop);
    try {
        endJog();
        reportOnFailure(call("StopMove"));
        // StopMove waits for its reply; a Disconnect clicked meanwhile stays in force.
        apply(kJogEnded);
    } catch (const automation::Error& error) {
        view_.showMessage(error.description());
    }
}

void WindowLogic::refreshTick()
{
    // A tick that comes while any call into the object waits for its reply, the previous
    // tick's included, is skipped: its query would take that call's answer.
    if (callsWaiting_ > 0) return;
    try {
        // Shows what the previous tick's query fetched and tests that query's reply.
        showProperty(Box::xpos, "Xpos");
        showProperty(Box::ypos, "Ypos");
        if (hasStopMarker(stageObject_.get("ReceivedStr").toText())) {
            padStopClick();
        } else {
            tickQueryWaiting_ = true;
            struct Leave {
                bool& waiting;
                ~Leave() { waiting = false; }
            } leave{tickQueryWaiting_};
            call("RefreshPos");  // a True result is tried again next tick
        }
    } catch (const automation::Error& error) {
        // Shown once: the jog ends first, so no further tick repeats it. A jog already ended
        // while this tick waited (Disconnect, stop) has nothing more to say.
        const bool wasJogging = jogging_;
        endJog();
        if (wasJogging) view_.showMessage(error.description());
    }
    if (!heldClicks_.empty()) runHeldClicks();
}

void WindowLogic::indicatorTick()
{
    for (int k = 0; k < 8; ++k) {
        red_[k] = k == activeIndex_ && !red_[k];
        view_.paintPadFace(k, red_[k]);
    }
}

}  // namespace app
