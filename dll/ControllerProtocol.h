// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "dll/VariantBool.h"

// The MCP4 controller's text protocol as the stage library uses it: command lines, argument
// texts, status markers and the cutting of a position reply. Pure functions: no I/O, no clock.
namespace protocol {

// "6,0,." CR: stops both axes.
std::string stopCommand();
// "6,1,." CR: asks for the status markers.
std::string statusCommand();
// "6,2,." CR: asks for the position reply.
std::string positionQueryCommand();
// "6,3,x,y,." CR: the controller takes (x, y) as its current position.
std::string setPositionCommand(double x, double y);
// "6,4,vx,vy,." CR: a continuous jog at the signed speeds vx, vy.
std::string jogCommand(std::int32_t vx, std::int32_t vy);
// "6,5,dx,dy,sx,sy,." CR: a relative move at the speeds sx, sy.
std::string moveDistanceCommand(double dx, double dy, std::int16_t sx, std::int16_t sy);
// "6,6,x,y,sx,sy,." CR: an absolute move at the speeds sx, sy.
std::string moveToPositionCommand(double x, double y, std::int16_t sx, std::int16_t sy);

// The jog speed of one axis: 0 for a still axis, else the speed with its own sign, negated when
// the direction is not positive. Only -(-32768) leaves the 16-bit range: it stays 32768.
std::int32_t jogSpeed(VariantBool move, VariantBool positive, std::int16_t speed);

// The wire form of a double: 15 significant digits, always '.' as the separator.
std::string numberText(double value);
// Reads a number of a reply ('.' as the separator) into value; false when it is not numeric.
bool readNumber(std::string_view text, double& value);

// Case-blind substring search for a status marker ("S0", "S000", "S01", ...).
bool hasMarker(std::string_view reply, std::string_view marker);
// The last status reply of a move tells of an end switch: no "S000" but "S01", "S02", "S03" or
// "S05".
bool endSwitchHit(std::string_view lastStatusReply);

// The pieces of a position reply: anything up to the first ':', the X text up to the next 'P',
// that 'P' and one more character skipped, the Y text up to the next 'S', the status after it.
enum class PositionReplyFault {
    kStartOfXMissing,  // no ':'
    kEndOfXMissing,    // no 'P' after the ':'
    kEndOfYMissing,    // no 'S' from two characters after the 'P' on
};
struct PositionTexts {
    std::string x;
    std::string y;
};
// Cuts a reply into its X and Y texts (either may be empty), or names the missing bound.
std::variant<PositionTexts, PositionReplyFault> cutPositionReply(std::string_view reply);

}  // namespace protocol
