// SPDX-License-Identifier: MIT
#include "platform/serial/Rfc2217.h"

#include <vector>

namespace serial::rfc2217 {
namespace {

using Parity = LineSettings::Parity;
using StopBits = LineSettings::StopBits;

constexpr unsigned char kNoFlowControl = 1;  // SET-CONTROL value: outbound flow control off

// The option's parity values by index; 0 (the server can't tell) is never looked up.
constexpr Parity kParities[] = {Parity::None, Parity::None, Parity::Odd,
                                Parity::Even, Parity::Mark, Parity::Space};

unsigned char parityCode(Parity parity)
{
    // Starts at 1 because None stands in the table twice; from 0 it would be sent as 0, which is
    // no parity setting. Even is found at index 3.
    for (unsigned char code = 1; code < std::size(kParities); ++code) {
        if (kParities[code] == parity) return code;
    }
    return 1;
}

unsigned char stopCode(StopBits stop)
{
    switch (stop) {
    case StopBits::One: return 1;
    case StopBits::Two: return 2;
    // The wire codes don't follow the size: one and a half is 3, after two.
    case StopBits::OneAndHalf: return 3;
    }
    return 1;
}

char parityLetter(Parity parity)
{
    switch (parity) {
    case Parity::None: return 'n';
    case Parity::Odd: return 'o';
    case Parity::Even: return 'e';
    case Parity::Mark: return 'm';
    case Parity::Space: return 's';
    }
    return '?';
}

std::string stopText(StopBits stop)
{
    switch (stop) {
    case StopBits::One: return "1";
    case StopBits::Two: return "2";
    case StopBits::OneAndHalf: return "1.5";
    }
    return "?";
}

std::string setting(unsigned char code, const std::string& value)
{
    return telnet::subnegotiation(telnet::kComPort, static_cast<char>(code) + value);
}

// Takes a code from the server, which may be any byte, so an unknown one is shown by its number
// instead of being refused.
std::string stopTextOfCode(unsigned char code)
{
    switch (code) {
    case 1: return stopText(StopBits::One);
    case 2: return stopText(StopBits::Two);
    case 3: return stopText(StopBits::OneAndHalf);
    default: return "code " + std::to_string(code);
    }
}

// Where char is signed, a byte such as 0x80 would widen to a negative number; the cast keeps it
// 128. The caller must have checked that `i` is inside the payload.
unsigned char at(std::string_view payload, std::size_t i)
{
    return static_cast<unsigned char>(payload[i]);
}

}  // namespace

std::string settingsRequest(const LineSettings& line)
{
    const auto baud = static_cast<std::uint32_t>(line.baud);
    // Four bytes, highest first, as the option wants them: 9600 is 0x2580 and goes out as 00 00 25
    // 80.
    const std::string baudBytes{static_cast<char>(baud >> 24), static_cast<char>(baud >> 16),
                                static_cast<char>(baud >> 8), static_cast<char>(baud)};
    return setting(kSetBaudRate, baudBytes) +
           setting(kSetDataSize, std::string(1, static_cast<char>(line.dataBits))) +
           setting(kSetParity, std::string(1, static_cast<char>(parityCode(line.parity)))) +
           setting(kSetStopSize, std::string(1, static_cast<char>(stopCode(line.stopBits)))) +
           setting(kSetControl, std::string(1, static_cast<char>(kNoFlowControl)));
}

void ServerSettings::take(std::string_view payload)
{
    // An answer needs its code and at least one value byte; anything shorter is dropped before the
    // reads below.
    if (payload.size() < 2) return;
    const unsigned char value = at(payload, 1);
    switch (at(payload, 0)) {
    case kServerOffset + kSetBaudRate:
        // The code plus four baud bytes. A shorter answer leaves `baud` as it was; 00 00 25 80
        // gives 0x25 * 256 + 0x80 = 9600.
        if (payload.size() >= 5) {
            baud = (std::uint32_t{value} << 24) | (std::uint32_t{at(payload, 2)} << 16) |
                   (std::uint32_t{at(payload, 3)} << 8) | std::uint32_t{at(payload, 4)};
        }
        break;
    case kServerOffset + kSetDataSize: dataSize = value; break;
    case kServerOffset + kSetParity: parity = value; break;
    case kServerOffset + kSetStopSize: stopSize = value; break;
    default: break;
    }
}

std::string ServerSettings::difference(const LineSettings& wanted) const
{
    std::vector<std::string> parts;
    // A setting the server hasn't answered yet doesn't differ either, so empty text alone doesn't
    // prove that the line is set; complete() tells whether all four answers came.
    const auto differs = [](auto answer, auto asked) {
        return answer && *answer != 0 && *answer != asked;
    };
    if (differs(baud, static_cast<std::uint32_t>(wanted.baud))) {
        parts.push_back(std::to_string(*baud) + " baud instead of " + std::to_string(wanted.baud));
    }
    if (differs(dataSize, wanted.dataBits)) {
        parts.push_back(std::to_string(*dataSize) + " data bits instead of " +
                        std::to_string(wanted.dataBits));
    }
    if (differs(parity, parityCode(wanted.parity))) {
        // The server's byte indexes the table only when it is inside it; a 9 is reported as "code
        // 9". A 0 never gets here, since `differs` takes it as agreement.
        const std::string got = *parity < std::size(kParities)
                                    ? std::string(1, parityLetter(kParities[*parity]))
                                    : "code " + std::to_string(*parity);
        parts.push_back("parity " + got + " instead of " + parityLetter(wanted.parity));
    }
    if (differs(stopSize, stopCode(wanted.stopBits))) {
        parts.push_back(stopTextOfCode(*stopSize) + " stop bits instead of " +
                        stopText(wanted.stopBits));
    }
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

std::string settingsText(const LineSettings& line)
{
    return std::to_string(line.baud) + "," + parityLetter(line.parity) + "," +
           std::to_string(line.dataBits) + "," + stopText(line.stopBits);
}

Session::Session(const LineSettings& line)
    : line_(line), negotiator_({telnet::kBinary, telnet::kSuppressGoAhead, telnet::kComPort},
                               {telnet::kBinary, telnet::kSuppressGoAhead})
{
}

std::string Session::start() { return negotiator_.start(); }

void Session::receive(std::string_view wire, std::string& data, std::string& reply)
{
    while (!wire.empty() && !flooded()) {
        std::optional<telnet::Event> event;
        const std::size_t before = data.size();
        wire.remove_prefix(decoder_.feed(wire, data, event));
        if (data.size() != before) commandsInARow_ = 0;
        if (!event) continue;
        ++commandsInARow_;
        if (event->kind == telnet::Event::Kind::Negotiation) {
            reply += negotiator_.answer(event->verb, event->option);
            // The peer's BINARY decides whether a CR NUL that follows is undone.
            decoder_.setBinary(negotiator_.remoteEnabled(telnet::kBinary));
        } else if (event->kind == telnet::Event::Kind::Subnegotiation &&
                   event->option == telnet::kComPort) {
            server_.take(event->payload);
        }
    }
    if (!settingsSent_ && negotiator_.localEnabled(telnet::kComPort)) {
        settingsSent_ = true;
        reply += settingsRequest(line_);
    }
}

std::string Session::encode(std::string_view data)
{
    commandsInARow_ = 0;
    return telnet::escape(data, negotiator_.localEnabled(telnet::kBinary));
}

std::string Session::flood() const
{
    if (commandsInARow_ > kMaxCommandsInARow) {
        return "more than " + std::to_string(kMaxCommandsInARow) +
               " Telnet commands without data (a negotiation flood)";
    }
    if (decoder_.subnegotiationLength() > kMaxSubnegotiation) {
        return "a Telnet subnegotiation longer than " + std::to_string(kMaxSubnegotiation / 1024) +
               " KiB";
    }
    return {};
}

bool Session::comPortRefused() const { return negotiator_.localRefused(telnet::kComPort); }

}  // namespace serial::rfc2217
