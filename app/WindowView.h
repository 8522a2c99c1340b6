// SPDX-License-Identifier: MIT
// What the operator window's logic (WindowLogic) needs of a toolkit: the whole of it. A view shows
// the controls, turns the user's clicks, box changes and its two timers' ticks into calls of
// WindowLogic, and does what the logic asks below. It keeps no state of the window's own: which
// buttons are on, the connection, the jog and its active index all live in the logic.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace app {

// The controls that run a handler when clicked: the main window's buttons in the order of its
// table of controls, then the pad's eight directions and its stop.
enum class Button {
    connect,
    disconnect,
    getSpeed,
    setSpeed,
    moveHome,
    refreshPos,
    setPos,
    moveToPos,
    setCurPosAs,
    moveDist,
    moveStage,
    stopMove,
    getErrorMsg,
    getReceivedStr,
    pad0,  // MoveInDirection(0); pad0 + i is direction i
    padStop = pad0 + 8,
};
inline constexpr int kButtonCount = static_cast<int>(Button::padStop) + 1;

// Controls that the button sets switch together. `commands` are the eight command buttons,
// `getters` the ErrorMsg and ReceivedStr read-outs; `pad` is the pad's frame (on: shown).
enum class Group { connect, disconnect, commands, getters, refreshPos, stopMove, pad };

// The buttons that `group` switches; none for the pad, whose frame is shown or hidden instead.
inline std::span<const Button> groupButtons(Group group)
{
    static constexpr Button kConnect[] = {Button::connect};
    static constexpr Button kDisconnect[] = {Button::disconnect};
    static constexpr Button kCommands[] = {Button::getSpeed, Button::setSpeed,  Button::moveHome,
                                           Button::setPos,   Button::moveToPos, Button::setCurPosAs,
                                           Button::moveDist, Button::moveStage};
    static constexpr Button kGetters[] = {Button::getErrorMsg, Button::getReceivedStr};
    static constexpr Button kRefreshPos[] = {Button::refreshPos};
    static constexpr Button kStopMove[] = {Button::stopMove};
    switch (group) {
    case Group::connect: return kConnect;
    case Group::disconnect: return kDisconnect;
    case Group::commands: return kCommands;
    case Group::getters: return kGetters;
    case Group::refreshPos: return kRefreshPos;
    case Group::stopMove: return kStopMove;
    case Group::pad: return {};
    }
    return {};
}

// The text boxes.
enum class Box { commPort, settings, xspeed, yspeed, xpos, ypos, errorMsg, receivedStr };

// One X/Y pair as the input dialog's boxes hold it.
struct XYText {
    std::string x;
    std::string y;
};

class WindowView {
public:
    virtual ~WindowView() = default;

    // Switches every control of `group` on or off (the pad's frame: shown or hidden). Switching a
    // control to the state it has changes nothing; disabling the focused one moves the focus on.
    virtual void enable(Group group, bool on) = 0;
    // The text of `box`, and setting it. A view reports every change of a number box, typed or
    // set here, to WindowLogic::boxChanged.
    virtual std::string text(Box box) const = 0;
    virtual void setText(Box box, const std::string& text) = 0;
    // A message box with `text` alone and OK; returns when it is dismissed.
    virtual void showMessage(const std::string& text) = 0;
    // One use of the modal input dialog under `prompt`: the boxes' texts when confirmed with OK,
    // nullopt when closed otherwise. A key the dialog took must not count for a later move (the
    // Escape key state is the library's, read process-wide).
    virtual std::optional<XYText> askXY(const std::string& prompt) = 0;
    // Whether the check box WaitForMoveToBeFinished is ticked (exactly ticked, not greyed).
    virtual bool waitTicked() const = 0;
    // Starts TimerRefreshPos (234 ms, ticks to WindowLogic::refreshTick) and TimerRunIndicator
    // (500 ms, ticks to WindowLogic::indicatorTick), both from now; stops both.
    virtual void startPadTimers() = 0;
    virtual void stopPadTimers() = 0;
    // Paints the face of direction button `index` red (255, 0, 0) or in the button-face colour.
    virtual void paintPadFace(int index, bool red) = 0;
    // While a waited move runs: the busy cursor over the window except over the controls that
    // stay live (RefreshPos, StopMove, Disconnect, and the getters when `gettersLive`), `button`
    // shown held down, and on StopMove a hint that Escape interrupts the move too. Ended undoes
    // all of it. Neither moves a control.
    virtual void showMoveRunning(Button button, bool gettersLive) = 0;
    virtual void showMoveEnded(Button button) = 0;
};

}  // namespace app
