// SPDX-License-Identifier: MIT
#include "sim/ControllerModel.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace stagesim {

namespace {

constexpr std::size_t kMaxLine = 256;  // longer lines are answered with an error, not stored whole
constexpr double kStallMargin = 1.0;   // a never-arriving move halts this far short of its target
constexpr long kMaxSpeed = 32768;      // the library sends -(-32768) as 32768 on a jog

// Errors: the text must never hold "S0" (it would end a move) nor ':', 'P' or 'S' (they would
// confuse the cutting of a position reply read together with it).
constexpr const char* kMalformed = "E01";
constexpr const char* kUnknownCommand = "E02";
constexpr const char* kAck = "ACK";

std::vector<std::string_view> splitFields(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t begin = 0;
    for (;;) {
        const auto comma = line.find(',', begin);
        const auto length = comma == std::string_view::npos ? comma : comma - begin;
        fields.push_back(line.substr(begin, length));
        if (comma == std::string_view::npos) return fields;
        begin = comma + 1;
    }
}

std::optional<double> parseNumber(std::string_view text)
{
    double value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value)) return {};
    return value;
}

std::optional<double> parseSpeed(std::string_view text)
{
    const auto value = parseNumber(text);
    if (!value || *value != std::floor(*value) || std::fabs(*value) > kMaxSpeed) return {};
    return value;
}

std::string lower(std::string text)
{
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::string formatNumber(double value)
{
    if (value == 0) return "0";  // also for -0
    char buffer[400];
    const double magnitude = std::fabs(value);
    if (magnitude >= 1e-5 && magnitude < 1e15) {
        // 15 significant digits, as the client writes its numbers: what it sent comes back
        // unchanged, and a position reached by motion shows no binary rounding noise.
        std::snprintf(buffer, sizeof buffer, "%.15g", value);
        return buffer;
    }
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}

ControllerModel::ControllerModel(ModelOptions options) : options_(std::move(options))
{
    axes_[0].travel = options_.travelX;
    axes_[1].travel = options_.travelY;
    axes_[0].pos = options_.startX;
    axes_[1].pos = options_.startY;
    if (options_.hangupAfter == 0) hangUpMs_ = 0.0;
}

ReceiveResult ControllerModel::receive(std::string_view bytes, double nowMs)
{
    ReceiveResult result;
    for (const char c : bytes) {
        // CR, LF and CR LF each end a line; the LF of a CR LF is no empty line of its own.
        if (c == '\n' && lastWasCr_) {
            lastWasCr_ = false;
            continue;
        }
        lastWasCr_ = c == '\r';
        if (c != '\r' && c != '\n') {
            if (pending_.size() < kMaxLine) {
                pending_ += c;
            } else {
                overlong_ = true;
            }
            continue;
        }
        std::string line;
        line.swap(pending_);
        const bool overlong = overlong_;
        overlong_ = false;
        if (line.empty()) continue;
        result.lines.push_back(line + (overlong ? "..." : "") + c);
        if (hangUpMs_) continue;  // hanging up: nothing more is run

        ++commands_;
        double atMs = nowMs;
        if (options_.wireTime) {
            const double wireMs = static_cast<double>(line.size() + 1) * kCharMs;
            inputFreeMs_ = std::max(inputFreeMs_, nowMs) + wireMs;
            atMs = inputFreeMs_;
        }
        moveTo(atMs);
        const auto reply = overlong ? std::optional<std::string>(kMalformed) : execute(line);
        if (reply) queueReply(*reply + "\r", atMs);
        if (commands_ == options_.hangupAfter) hangUpMs_ = std::max(atMs, outputFreeMs_);
    }
    result.due = advance(nowMs);
    return result;
}

std::vector<Output> ControllerModel::advance(double nowMs)
{
    moveTo(nowMs);
    std::vector<Output> due;
    while (!queue_.empty() && queue_.front().atMs <= nowMs) {
        due.push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
    return due;
}

std::optional<double> ControllerModel::nextDueMs() const
{
    std::optional<double> next;
    if (!queue_.empty()) next = queue_.front().atMs;
    if (hangUpMs_ && (!next || *hangUpMs_ < *next)) next = hangUpMs_;
    return next;
}

bool ControllerModel::hangUpDue(double nowMs) const
{
    return hangUpMs_ && nowMs >= *hangUpMs_ && queue_.empty();
}

std::string ControllerModel::statusField() const
{
    if (moving()) {
        // "S1" first: no "S0" can appear anywhere while an axis still moves.
        return std::string("S1") + (axes_[0].velocity != 0 ? '1' : '0') +
               (axes_[1].velocity != 0 ? '1' : '0');
    }
    const Hit hx = axes_[0].hit;
    const Hit hy = axes_[1].hit;
    if (hx == Hit::Home && hy == Hit::Home) return "S03";
    if (hx == Hit::Far || hy == Hit::Far) return "S05";
    if (hx == Hit::Home) return "S01";
    if (hy == Hit::Home) return "S02";
    return "S000";
}

void ControllerModel::moveTo(double nowMs)
{
    const double dt = nowMs - nowMs_;
    if (dt <= 0) return;
    nowMs_ = nowMs;
    for (auto& axis : axes_) {
        if (axis.velocity == 0) continue;
        const double next = axis.pos + axis.velocity * dt;
        const bool reached = axis.velocity > 0 ? next >= axis.stopAt : next <= axis.stopAt;
        if (!reached) {
            axis.pos = next;
            continue;
        }
        axis.pos = axis.stopAt;
        if (!axis.stallAtStop) {
            axis.velocity = 0;
            axis.hit = axis.hitAtStop;
        }
    }
}

std::optional<std::string> ControllerModel::execute(const std::string& line)
{
    const auto fields = splitFields(line);
    if (fields.size() < 3 || fields.front() != "6" || fields.back() != "." || fields[1].size() != 1)
        return kMalformed;
    const char code = fields[1][0];
    if (code < '0' || code > '9') return kMalformed;
    const std::size_t argc = fields.size() - 3;
    std::vector<double> args;
    for (std::size_t i = 0; i < argc; ++i) {
        // Speeds (jog speeds, and the last two of a move) are whole numbers.
        const bool speed = code == '4' || ((code == '5' || code == '6') && i >= 2);
        const auto value = speed ? parseSpeed(fields[2 + i]) : parseNumber(fields[2 + i]);
        if (!value) return kMalformed;
        args.push_back(*value);
    }
    static constexpr std::size_t kArgCount[] = {0, 0, 0, 2, 2, 4, 4};
    if (code > '6') return kUnknownCommand;
    if (argc != kArgCount[code - '0']) return kMalformed;

    switch (code) {
    case '0':
        for (auto& axis : axes_) {
            axis.velocity = 0;  // the switch an axis stopped at stays reported
        }
        return kAck;
    case '1': return statusField();
    case '2': return positionReply();
    case '3':
        // The mechanics stay put; only the controller's coordinates shift.
        axes_[0].offset = args[0] - axes_[0].pos;
        axes_[1].offset = args[1] - axes_[1].pos;
        return kAck;
    case '4':
        jog(axes_[0], args[0]);
        jog(axes_[1], args[1]);
        return kAck;
    case '5':
        travelTo(axes_[0], axes_[0].pos + args[0], args[2]);
        travelTo(axes_[1], axes_[1].pos + args[1], args[3]);
        return {};
    default:  // '6'
        travelTo(axes_[0], args[0] - axes_[0].offset, args[2]);
        travelTo(axes_[1], args[1] - axes_[1].offset, args[3]);
        return {};
    }
}

void ControllerModel::jog(Axis& axis, double speed)
{
    const double velocity = speed * options_.speedScale / 1000.0;
    if (velocity == 0) {
        startMotion(axis, 0, axis.pos, Hit::None, false);
    } else if (velocity < 0) {
        startMotion(axis, velocity, axis.travel.min, Hit::Home, false);
    } else {
        startMotion(axis, velocity, axis.travel.max, Hit::Far, false);
    }
}

void ControllerModel::travelTo(Axis& axis, double target, double speed)
{
    // The distance gives the direction; the sign of a move's speed is not looked at.
    const double rate = std::fabs(speed) * options_.speedScale / 1000.0;
    if (target == axis.pos || rate == 0) {
        startMotion(axis, 0, axis.pos, Hit::None, false);
        return;
    }
    const double direction = target > axis.pos ? 1.0 : -1.0;
    if (target < axis.travel.min) {
        startMotion(axis, -rate, axis.travel.min, Hit::Home, false);
    } else if (target > axis.travel.max) {
        startMotion(axis, rate, axis.travel.max, Hit::Far, false);
    } else if (options_.neverArrive) {
        const double shortBy = std::min(kStallMargin, std::fabs(target - axis.pos));
        startMotion(axis, direction * rate, target - direction * shortBy, Hit::None, true);
    } else {
        startMotion(axis, direction * rate, target, Hit::None, false);
    }
}

void ControllerModel::startMotion(Axis& axis, double velocity, double stopAt, Hit hitAtStop,
                                  bool stall)
{
    axis.hit = Hit::None;
    axis.velocity = velocity;
    axis.stopAt = stopAt;
    axis.hitAtStop = hitAtStop;
    axis.stallAtStop = stall;
    if (velocity == 0) return;
    // Already there, e.g. a jog towards the switch the axis rests on: ends at once.
    if (velocity > 0 ? axis.pos >= stopAt : axis.pos <= stopAt) {
        if (!stall) {
            axis.velocity = 0;
            axis.hit = hitAtStop;
        }
    }
}

void ControllerModel::queueReply(const std::string& reply, double readyMs)
{
    if (options_.silent) return;
    if (options_.silentAfter >= 0 && commands_ > options_.silentAfter) return;
    const std::string text = options_.noise + (options_.lowerCase ? lower(reply) : reply);
    const std::size_t piece = options_.splitSize > 0 ? options_.splitSize : text.size();
    double wanted = readyMs + options_.delayMs;
    for (std::size_t begin = 0; begin < text.size(); begin += piece) {
        const std::string part = text.substr(begin, piece);
        // One line to the client: a piece never overtakes what was queued before it.
        double at = std::max(wanted, outputFreeMs_);
        // On the wire a piece is whole when its last character is through; sending it then
        // keeps the trace to one line per piece.
        if (options_.wireTime) at += static_cast<double>(part.size()) * kCharMs;
        queue_.push_back({at, part});
        outputFreeMs_ = at;
        wanted = at + options_.splitGapMs;  // the gap counts from the piece before
    }
}

std::string ControllerModel::positionReply() const
{
    // The client cuts this at the first ':', the first 'P' and the first 'S' after it.
    return "X: " + formatNumber(x()) + " PY " + formatNumber(y()) + " " + statusField();
}

}  // namespace stagesim
