// SPDX-License-Identifier: MIT
#include "dll/ControllerProtocol.h"

#include <initializer_list>

#include "platform/automation/AsciiCase.h"
#include "platform/decimal/DecimalText.h"

namespace protocol {

namespace {

// "6,<code>" and each argument behind a comma, closed by ",." and a carriage return.
std::string line(std::string_view code, std::initializer_list<std::string> arguments = {})
{
    std::string text = "6,";
    text += code;
    for (const auto& argument : arguments) {
        text += ',';
        text += argument;
    }
    // Without arguments the closing comma follows the code itself, so line("0") gives "6,0,." and
    // the carriage return.
    text += ",.\r";
    return text;
}

}  // namespace

std::string stopCommand() { return line("0"); }
std::string statusCommand() { return line("1"); }
std::string positionQueryCommand() { return line("2"); }

std::string setPositionCommand(double x, double y)
{
    // Both coordinates go through numberText, since a decimal comma would split one number into
    // two fields.
    return line("3", {numberText(x), numberText(y)});
}

std::string jogCommand(std::int32_t vx, std::int32_t vy)
{
    // The parameters are 32 bits wide because jogSpeed can return 32768, which a 16-bit integer
    // cannot hold.
    return line("4", {std::to_string(vx), std::to_string(vy)});
}

std::string moveDistanceCommand(double dx, double dy, std::int16_t sx, std::int16_t sy)
{
    return line("5", {numberText(dx), numberText(dy), std::to_string(sx), std::to_string(sy)});
}

std::string moveToPositionCommand(double x, double y, std::int16_t sx, std::int16_t sy)
{
    return line("6", {numberText(x), numberText(y), std::to_string(sx), std::to_string(sy)});
}

std::int32_t jogSpeed(VariantBool move, VariantBool positive, std::int16_t speed)
{
    if (move == 0) return 0;  // never "-0"
    // The direction flips the sign the speed already has: a speed of -5 with positive == 0 gives
    // 5.
    const std::int32_t direction = positive != 0 ? 1 : -1;
    return direction * static_cast<std::int32_t>(speed);
}

// Numbers on the wire always carry '.', whatever the regional settings: a ',' would read as a
// field separator to the controller.
std::string numberText(double value) { return decimal::format(value, '.'); }

bool readNumber(std::string_view text, double& value)
{
    const auto parsed = decimal::parse(text, '.');
    // On failure value keeps what the caller had in it.
    if (!parsed) return false;
    value = *parsed;
    return true;
}

bool hasMarker(std::string_view reply, std::string_view marker)
{
    // Adding to the offset, rather than subtracting the sizes, keeps the unsigned arithmetic from
    // wrapping when the marker is longer than the reply; the loop then does not run and the result
    // is false.
    for (std::size_t at = 0; at + marker.size() <= reply.size(); ++at) {
        if (automation::equalsIgnoringCase(reply.substr(at, marker.size()), marker)) return true;
    }
    return false;
}

bool endSwitchHit(std::string_view lastStatusReply)
{
    // "S000" is tested first because it overrides the others: a reply that holds both "S000" and
    // "S01" counts as no end switch.
    if (hasMarker(lastStatusReply, "S000")) return false;
    return hasMarker(lastStatusReply, "S02") || hasMarker(lastStatusReply, "S01") ||
           hasMarker(lastStatusReply, "S03") || hasMarker(lastStatusReply, "S05");
}

std::variant<PositionTexts, PositionReplyFault> cutPositionReply(std::string_view reply)
{
    const std::size_t colon = reply.find(':');
    if (colon == std::string_view::npos) return PositionReplyFault::kStartOfXMissing;
    const std::size_t startX = colon + 1;
    // The search starts behind the colon, so a 'P' in the leading text cannot end the X text.
    const std::size_t p = reply.find_first_of("Pp", startX);
    if (p == std::string_view::npos) return PositionReplyFault::kEndOfXMissing;
    // The character right after the 'P' is skipped unseen, whatever it is.
    const std::size_t startY = p + 2;
    // startY may lie past the end, as for "X:1P" (length 4, startY 5). The search then finds
    // nothing and the fault is returned before substr could throw.
    const std::size_t s = reply.find_first_of("Ss", startY);
    if (s == std::string_view::npos) return PositionReplyFault::kEndOfYMissing;
    // For "A:1.5P,2.5S000", startX is 2, p 5, startY 7 and s 10, which gives "1.5" and "2.5". The
    // texts are copied, so they outlive the reply's buffer; whether they are numbers is not
    // checked here.
    return PositionTexts{std::string(reply.substr(startX, p - startX)),
                         std::string(reply.substr(startY, s - startY))};
}

}  // namespace protocol
