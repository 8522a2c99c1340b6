#include "dll/ControllerProtocol.h"

#include <algorithm>
#include <cctype>

#include "platform/automation/NumberText.h"

namespace protocol {

namespace {

constexpr char kCarriageReturn = '\r';

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// The first position at or after `from` of `wanted`, either case; npos when there is none.
std::size_t findBlind(std::string_view text, char wanted, std::size_t from)
{
    for (std::size_t i = from; i < text.size(); ++i) {
        if (upper(text[i]) == upper(wanted)) return i;
    }
    return std::string_view::npos;
}

std::string line(std::string_view prefix, std::initializer_list<std::string> arguments)
{
    std::string text(prefix);
    bool first = true;
    for (const auto& argument : arguments) {
        if (!first) text += ',';
        text += argument;
        first = false;
    }
    text += ",.";
    text += kCarriageReturn;
    return text;
}

}  // namespace

std::string stopCommand() { return std::string("6,0,.") + kCarriageReturn; }
std::string statusCommand() { return std::string("6,1,.") + kCarriageReturn; }
std::string positionQueryCommand() { return std::string("6,2,.") + kCarriageReturn; }

std::string setPositionCommand(double x, double y)
{
    return line("6,3,", {numberText(x), numberText(y)});
}

std::string jogCommand(std::int32_t vx, std::int32_t vy)
{
    return line("6,4,", {std::to_string(vx), std::to_string(vy)});
}

std::string moveDistanceCommand(double dx, double dy, std::int16_t sx, std::int16_t sy)
{
    return line("6,5,", {numberText(dx), numberText(dy), std::to_string(sx), std::to_string(sy)});
}

std::string moveToPositionCommand(double x, double y, std::int16_t sx, std::int16_t sy)
{
    return line("6,6,", {numberText(x), numberText(y), std::to_string(sx), std::to_string(sy)});
}

std::int32_t jogSpeed(Flag move, Flag positive, std::int16_t speed)
{
    if (move == 0) return 0;  // never "-0"
    const std::int32_t direction = positive != 0 ? 1 : -1;
    return direction * static_cast<std::int32_t>(speed);
}

// Numbers on the wire always carry '.', whatever the regional settings: a ',' would read as a
// field separator to the controller.
std::string numberText(double value) { return automation::formatDouble(value, '.'); }

bool readNumber(std::string_view text, double& value)
{
    const auto parsed = automation::parseDouble(text, '.');
    if (!parsed) return false;
    value = *parsed;
    return true;
}

bool hasMarker(std::string_view reply, std::string_view marker)
{
    if (marker.empty()) return true;
    const auto it = std::search(reply.begin(), reply.end(), marker.begin(), marker.end(),
                                [](char a, char b) { return upper(a) == upper(b); });
    return it != reply.end();
}

bool endSwitchHit(std::string_view lastStatusReply)
{
    if (hasMarker(lastStatusReply, "S000")) return false;
    return hasMarker(lastStatusReply, "S02") || hasMarker(lastStatusReply, "S01") ||
           hasMarker(lastStatusReply, "S03") || hasMarker(lastStatusReply, "S05");
}

std::variant<PositionTexts, PositionReplyFault> cutPositionReply(std::string_view reply)
{
    const std::size_t colon = reply.find(':');
    if (colon == std::string_view::npos) return PositionReplyFault::kStartOfXMissing;
    const std::size_t startX = colon + 1;
    const std::size_t p = findBlind(reply, 'P', startX);
    if (p == std::string_view::npos) return PositionReplyFault::kEndOfXMissing;
    // The character right after the 'P' is skipped unseen, whatever it is.
    const std::size_t startY = p + 2;
    const std::size_t s = findBlind(reply, 'S', startY);
    if (s == std::string_view::npos) return PositionReplyFault::kEndOfYMissing;
    return PositionTexts{std::string(reply.substr(startX, p - startX)),
                         std::string(reply.substr(startY, s - startY))};
}

}  // namespace protocol
