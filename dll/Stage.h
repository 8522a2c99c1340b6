// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "dll/MoveTexts.h"
#include "dll/VariantBool.h"

// One motorised XY stage behind an MCP4 controller on a serial port.
//
// Every public operation returns true when it FAILED and false when it succeeded, leaving the
// reason in ErrorMsg. The one exception is RefreshPos, which lets a platform failure (a closed
// or vanished port) escape as serial::SerialError (or another std::exception) with ErrorMsg
// empty. Waits pump the thread's events, so a host handler may call into the same object (a
// StopMove during a move) while an operation waits.
class Stage {
public:
    Stage();

    // Public fields, read and written freely by the host.
    double Xpos = 0;
    double Ypos = 0;
    std::int16_t Xspeed = 5000;
    std::int16_t Yspeed = 5000;
    std::string ErrorMsg;
    std::string ReceivedStr;

    // Opens the serial link (nothing is sent). True with "Connect - ..." on failure.
    bool Connect(std::int16_t CommPort, const std::string& ConnectionSettings = "9600,o,7,1");
    // Closes the serial link shared by every Stage of this thread.
    bool Disconnect();
    // Queries the position into Xpos/Ypos; throws on a platform failure (no trap).
    bool RefreshPos();
    // Writes the stop command three times and waits for a reply; ends a watched move.
    bool StopMove();
    // Starts or changes a jog; returns once the controller answered.
    bool Move(VariantBool moveX = kTrue, VariantBool moveY = kTrue, VariantBool positiveX = kTrue,
              VariantBool positiveY = kTrue);
    // Declares the current position to be (newXvalue, newYvalue); Xpos/Ypos are not changed.
    bool SetCurPosAs(double newXvalue, double newYvalue);
    // Drives to the home switches and declares that point (0, 0); watches until done.
    bool MoveHome();
    // Moves by a distance; watches the move unless WaitForMoveToBeFinished is not exactly True.
    bool MoveDist(double Xdistance, double Ydistance, VariantBool WaitForMoveToBeFinished = kTrue);
    // Moves to (Xpos, Ypos); watches the move unless WaitForMoveToBeFinished is not exactly True.
    bool MoveToPos(VariantBool WaitForMoveToBeFinished = kTrue);

    // The private stop flag, readable for tests and diagnostics only.
    bool keepMoving() const { return KeepMoving; }

private:
    void Delay(std::int16_t milliseconds);
    bool WaitForDataToBeReceived(std::int16_t seconds, std::int16_t characterCount);

    // Runs body under the error trap of the operation `name` and returns true when it failed:
    // body's own result, or true with ErrorMsg = name + " - " + what() for a std::exception.
    bool failedUnderTrap(const char* name, const std::function<bool()>& body);
    enum class WatchEnd { Arrived, Stopped, Cancelled, RestartFailed };
    // The watch loop of every supervised move: polls the status every pollMilliseconds until a
    // rest that `arrived` accepts (another rest calls `restart`), a StopMove (KeepMoving false,
    // set back to true) or Escape answered Cancel; after Escape and OK it calls `restart`, which
    // returns true when it failed. lastStatus is the last status reply taken.
    WatchEnd superviseMove(std::int16_t pollMilliseconds,
                           const std::function<bool(const std::string&)>& arrived,
                           const std::function<bool()>& restart, std::string& lastStatus);
    // The watch shared by MoveDist and MoveToPos; startCommand builds the move line anew each
    // time it is written, from the members' values of that moment.
    bool watchMove(const MoveTexts& texts, const std::function<std::string()>& startCommand,
                   VariantBool WaitForMoveToBeFinished);
    // Writes the stop line three times back to back.
    void writeStops();
    // Asks for the status and takes what is pending into ReceivedStr; true when more than two
    // characters were waiting.
    bool pollStatus();
    // Escape counts as pressed when the key is down now or went down since the last query.
    bool escapePressed();
    // After Escape: stops the stage, pauses 100 ms and asks whether to go on. True: cancelled.
    bool stopAndAskToCancel();

    bool KeepMoving = false;
};
