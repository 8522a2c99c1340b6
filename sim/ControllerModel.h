// SPDX-License-Identifier: MIT
// The simulated stage controller: command lines in, reply bytes out, time passed in explicitly.
// No I/O and no clock, so every sequence can be tested exactly.
#pragma once

#include "sim/ModelOptions.h"

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stagesim {

// Bytes for the client, due at a moment of the model's clock (milliseconds).
struct Output {
    double atMs = 0;
    std::string text;
};

struct ReceiveResult {
    std::vector<std::string> lines;  // complete lines received, each with its terminator
    std::vector<Output> due;         // output due by the time of the call
};

class ControllerModel {
public:
    static constexpr double kCharMs = 10.0 * 1000.0 / 9600.0;  // wire time of one character

    explicit ControllerModel(ModelOptions options = {});

    // Takes bytes from the client at `nowMs` (never earlier than a previous call); runs every
    // complete line and queues its replies. Returns the lines and the output already due.
    ReceiveResult receive(std::string_view bytes, double nowMs);
    // Moves the stage on to `nowMs` and hands out the output due by then, in order.
    std::vector<Output> advance(double nowMs);
    // The moment of the next queued output or of the hang-up; none when nothing is pending.
    std::optional<double> nextDueMs() const;
    // True once the requested hang-up is due and its replies are out: the host closes the line.
    bool hangUpDue(double nowMs) const;

    // The state at the last time given, for tests.
    double x() const { return axes_[0].pos + axes_[0].offset; }  // controller coordinates
    double y() const { return axes_[1].pos + axes_[1].offset; }
    bool moving() const { return axes_[0].velocity != 0 || axes_[1].velocity != 0; }
    // The status field as the replies carry it, before any lower-casing: "S000", "S01", "S02",
    // "S03", "S05" at rest; "S1" and one digit per axis (1 = moving) while anything moves.
    std::string statusField() const;

private:
    enum class Hit { None, Home, Far };
    struct Axis {
        double pos = 0;       // mechanical position
        double offset = 0;    // controller coordinate minus mechanical position
        double velocity = 0;  // units per ms, signed; 0 when still
        double stopAt = 0;    // where the current motion ends
        Hit hitAtStop = Hit::None;
        bool stallAtStop = false;  // reaching stopAt leaves the axis "moving" (never-arrive)
        Hit hit = Hit::None;       // the last motion ended at this switch
        Travel travel;
    };

    void moveTo(double nowMs);
    std::optional<std::string> execute(const std::string& line);
    void jog(Axis& axis, double speed);
    void travelTo(Axis& axis, double target, double speed);
    void startMotion(Axis& axis, double velocity, double stopAt, Hit hitAtStop, bool stall);
    void queueReply(const std::string& reply, double readyMs);
    std::string positionReply() const;

    ModelOptions options_;
    Axis axes_[2];
    double nowMs_ = 0;
    double inputFreeMs_ = 0;   // when the incoming wire is free again (wire time)
    double outputFreeMs_ = 0;  // when the last queued output leaves
    std::string pending_;      // bytes of a line not yet ended
    bool lastWasCr_ = false;
    bool overlong_ = false;
    long commands_ = 0;
    std::optional<double> hangUpMs_;
    std::deque<Output> queue_;
};

// Plain decimal text with '.': at most 15 significant digits, no trailing zeros, "0" for zero;
// beyond 1e15 or below 1e-5 the shortest exact fixed form.
std::string formatNumber(double value);

}  // namespace stagesim
