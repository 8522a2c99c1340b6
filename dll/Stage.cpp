// SPDX-License-Identifier: MIT
#include "dll/Stage.h"

#include <stdexcept>

#include "dll/ControllerProtocol.h"
#include "dll/MainForm.h"

namespace {

constexpr std::int16_t kReplyTimeoutSeconds = 3;
constexpr std::int16_t kShortReply = 2;      // jog, set-position and stop replies
constexpr std::int16_t kPositionReply = 10;  // the position reply is longer
constexpr int kConnectChecks = 30;

constexpr const char* kWaitTimeout =
    "WaitForDataToBeReceived - Time out, failed to receive data in time!";
constexpr const char* kQuestion =
    "You pressed [ESC] the stage movement has been interrupted! Do you like the stage to move on "
    "now in order to reach the requested destination or do you like to cancel this movement?";
constexpr const char* kQuestionTitle = "BRELVON.DLL - Stage Control";

MainForm& form() { return MainForm::current(); }

}  // namespace

Stage::Stage() = default;

bool Stage::failedUnderTrap(const char* name, const std::function<bool()>& body)
{
    try {
        return body();
    } catch (const std::exception& error) {
        ErrorMsg = std::string(name) + " - " + error.what();
        return true;
    }
}

bool Stage::Connect(std::int16_t CommPort, const std::string& ConnectionSettings)
{
    ErrorMsg.clear();
    KeepMoving = true;
    return failedUnderTrap("Connect", [&] {
        MainForm& f = form();
        f.setPortSettings(ConnectionSettings);
        f.setCommPort(CommPort);
        f.openPort();
        // The first check comes before any delay: a port that opens at once costs nothing.
        for (int check = 0; check < kConnectChecks; ++check) {
            form().doEvents();
            if (form().portIsOpen()) return false;
            Delay(100);
        }
        ErrorMsg = "Connect - Time out, connection failed!";
        return true;
    });
}

bool Stage::Disconnect()
{
    ErrorMsg.clear();
    KeepMoving = false;
    const bool failed = failedUnderTrap("Disconnect", [] {
        form().closePort();
        return false;
    });
    if (failed) KeepMoving = true;  // the port stays open: so does a move's watch
    return failed;
}

void Stage::Delay(std::int16_t milliseconds)
{
    // Blocks in the event loop rather than spinning: the tick arrives through the pump, and a
    // nested Delay re-arms the one shared timer, so its tick ends this wait as well.
    form().setTimerWaitInterval(milliseconds);
    form().setTimerWaitEnabled(true);
    while (form().timerWaitEnabled()) form().waitForEvents();
    form().setTimerWaitEnabled(false);
}

bool Stage::WaitForDataToBeReceived(std::int16_t seconds, std::int16_t characterCount)
{
    ReceivedStr.clear();
    return failedUnderTrap("WaitForDataToBeReceived", [&] {
        const int cycles = seconds * 10;
        if (cycles > INT16_MAX || cycles < INT16_MIN) throw std::overflow_error("Overflow");
        for (int cycle = 0; cycle < cycles; ++cycle) {
            form().doEvents();
            Delay(100);
            // Strictly more: a count equal to the threshold keeps waiting.
            if (form().inBufferCount() > characterCount) {
                ReceivedStr = form().input();
                return false;
            }
        }
        ErrorMsg = kWaitTimeout;
        return true;
    });
}

bool Stage::RefreshPos()
{
    // No trap here: a port failure leaves the call as the port's own error.
    ErrorMsg.clear();
    form().output(protocol::positionQueryCommand());
    if (WaitForDataToBeReceived(kReplyTimeoutSeconds, kPositionReply)) {
        ErrorMsg += " RefreshPos - Time out, failed to get postion data in time!";
        return true;
    }
    const auto pieces = protocol::cutPositionReply(ReceivedStr);
    if (const auto* fault = std::get_if<protocol::PositionReplyFault>(&pieces)) {
        switch (*fault) {
        case protocol::PositionReplyFault::kStartOfXMissing:
            ErrorMsg += " RefreshPos - Start of Xpos postion string not found!";
            break;
        case protocol::PositionReplyFault::kEndOfXMissing:
            ErrorMsg += " RefreshPos - End of Xpos postion string not found!";
            break;
        case protocol::PositionReplyFault::kEndOfYMissing:
            ErrorMsg += " RefreshPos - End of Ypos postion string not found!";
            break;
        }
        return true;
    }
    const auto& texts = std::get<protocol::PositionTexts>(pieces);
    double x = 0;
    if (!protocol::readNumber(texts.x, x)) {
        ErrorMsg += " RefreshPos - Extracted Xpos string was not numeric!";
        return true;
    }
    // X is taken before Y is looked at: a bad Y text leaves the new X in place.
    Xpos = x;
    double y = 0;
    if (!protocol::readNumber(texts.y, y)) {
        ErrorMsg += " RefreshPos - Extracted Ypos string was not numeric!";
        return true;
    }
    Ypos = y;
    return false;
}

void Stage::writeStops()
{
    for (int i = 0; i < 3; ++i) form().output(protocol::stopCommand());
}

bool Stage::StopMove()
{
    ErrorMsg.clear();
    KeepMoving = false;
    return failedUnderTrap("StopMove", [&] {
        writeStops();
        if (WaitForDataToBeReceived(kReplyTimeoutSeconds, kShortReply)) {
            ErrorMsg += " StopMove - Time out, failed to receive data in time!";
            return true;
        }
        return false;
    });
}

bool Stage::Move(VariantBool moveX, VariantBool moveY, VariantBool positiveX, VariantBool positiveY)
{
    ErrorMsg.clear();
    return failedUnderTrap("Move", [&] {
        const auto vx = protocol::jogSpeed(moveX, positiveX, Xspeed);
        const auto vy = protocol::jogSpeed(moveY, positiveY, Yspeed);
        form().output(protocol::jogCommand(vx, vy));
        if (WaitForDataToBeReceived(kReplyTimeoutSeconds, kShortReply)) {
            ErrorMsg += " Move - Time out, failed to receive data in time!";
            return true;
        }
        return false;
    });
}

bool Stage::SetCurPosAs(double newXvalue, double newYvalue)
{
    ErrorMsg.clear();
    return failedUnderTrap("SetCurPosAs", [&] {
        form().output(protocol::setPositionCommand(newXvalue, newYvalue));
        if (WaitForDataToBeReceived(kReplyTimeoutSeconds, kShortReply)) {
            ErrorMsg += " SetCurPosAs - Time out, failed to receive data in time!";
            return true;
        }
        return false;
    });
}

bool Stage::escapePressed()
{
    // Widened with its sign: bits 15..31 mean "down now", bit 0 "went down since last asked".
    const std::int32_t state = form().escapeKeyState();
    return (static_cast<std::uint32_t>(state) & 0xFFFF8000u) != 0 || (state & 1) != 0;
}

bool Stage::pollStatus()
{
    form().doEvents();
    ReceivedStr.clear();
    form().output(protocol::statusCommand());
    // Read at once, without waiting: what is taken is mostly the answer to an earlier query.
    if (form().inBufferCount() <= 2) return false;
    ReceivedStr = form().input();
    return true;
}

bool Stage::stopAndAskToCancel()
{
    // The stops' replies stay pending for the next cycles; nothing is read here.
    writeStops();
    Delay(100);
    return form().ask(kQuestion, kQuestionTitle) == MainForm::Answer::Cancel;
}

bool Stage::MoveHome()
{
    return failedUnderTrap("MoveHome", [&] {
        bool result = false;
        ErrorMsg.clear();
        ReceivedStr.clear();
        KeepMoving = true;
        const auto homingJog = [this] { return Move(kTrue, kTrue, kFalse, kFalse); };
        if (homingJog()) return true;

        // At rest short of both home switches: jog again.
        std::string lastStatus;
        switch (superviseMove(
            25, [](const std::string& status) { return protocol::hasMarker(status, "S03"); },
            homingJog, lastStatus)) {
        case WatchEnd::Arrived: break;
        case WatchEnd::Stopped:
            result = true;
            ErrorMsg = "MoveHome - Stage movement has been interrupted via StopMove function!";
            break;
        case WatchEnd::Cancelled:
            result = true;
            ErrorMsg = "MoveHome - Stage movement has been interrupted by the user!";
            break;
        case WatchEnd::RestartFailed: return true;
        }

        Delay(200);
        const std::string saved = ErrorMsg;
        Xpos = 0;
        Ypos = 0;
        if (SetCurPosAs(0, 0)) result = true;
        ErrorMsg = saved + " " + ErrorMsg;
        return result;
    });
}

Stage::WatchEnd Stage::superviseMove(std::int16_t pollMilliseconds,
                                     const std::function<bool(const std::string&)>& arrived,
                                     const std::function<bool()>& restart, std::string& lastStatus)
{
    for (;;) {
        if (pollStatus()) {
            lastStatus = ReceivedStr;
            // A stage at rest after a stop asked for meanwhile has not arrived: the stop below
            // ends the watch, whichever poll first sees the rest. Nor is it started again.
            if (KeepMoving && protocol::hasMarker(ReceivedStr, "S0")) {
                if (arrived(ReceivedStr)) return WatchEnd::Arrived;
                // Not where it should rest: again.
                if (restart()) return WatchEnd::RestartFailed;
            }
        }
        if (!KeepMoving) {
            KeepMoving = true;
            return WatchEnd::Stopped;
        }
        if (escapePressed()) {
            if (stopAndAskToCancel()) return WatchEnd::Cancelled;
            if (restart()) return WatchEnd::RestartFailed;
        }
        Delay(pollMilliseconds);
    }
}

bool Stage::watchMove(const MoveTexts& texts, const std::function<std::string()>& startCommand,
                      VariantBool WaitForMoveToBeFinished)
{
    return failedUnderTrap(texts.name, [&] {
        bool result = false;
        ErrorMsg.clear();
        ReceivedStr.clear();
        KeepMoving = true;
        form().output(startCommand());
        // Only True itself asks for the watch; any other value returns at once.
        if (WaitForMoveToBeFinished != kTrue) return false;

        // Any rest ends the watch; after Escape and OK the move is sent again.
        std::string lastStatus;
        const WatchEnd end = superviseMove(
            100, [](const std::string&) { return true; },
            [&] {
                form().output(startCommand());
                return false;
            },
            lastStatus);
        if (end == WatchEnd::Stopped || end == WatchEnd::Cancelled) {
            result = true;
            ErrorMsg = end == WatchEnd::Stopped ? texts.stopped : texts.cancelled;
        }

        const std::string saved = ErrorMsg;
        RefreshPos();  // its result leaves ours alone; its texts are joined below
        ErrorMsg = saved + " " + ErrorMsg;
        if (protocol::endSwitchHit(lastStatus)) {
            result = true;
            ErrorMsg = texts.endSwitch;
        }
        return result;
    });
}

bool Stage::MoveDist(double Xdistance, double Ydistance, VariantBool WaitForMoveToBeFinished)
{
    // After Escape and OK the full distances go out again, with the speeds of that moment.
    return watchMove(
        kMoveDistTexts,
        [&] { return protocol::moveDistanceCommand(Xdistance, Ydistance, Xspeed, Yspeed); },
        WaitForMoveToBeFinished);
}

bool Stage::MoveToPos(VariantBool WaitForMoveToBeFinished)
{
    return watchMove(
        kMoveToPosTexts,
        [&] { return protocol::moveToPositionCommand(Xpos, Ypos, Xspeed, Yspeed); },
        WaitForMoveToBeFinished);
}
