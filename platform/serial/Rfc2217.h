// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/serial/LineSettings.h"
#include "platform/serial/Telnet.h"

// The client side of a Telnet connection with the RFC 2217 COM-PORT-OPTION, as a pure state
// machine: bytes in, data and answers out. The network port does the I/O around it.
namespace serial::rfc2217 {

// Client-to-server commands; the server answers each with the code plus 100.
constexpr unsigned char kSetBaudRate = 1;
constexpr unsigned char kSetDataSize = 2;
constexpr unsigned char kSetParity = 3;
constexpr unsigned char kSetStopSize = 4;
constexpr unsigned char kSetControl = 5;
constexpr unsigned char kServerOffset = 100;

// The subnegotiations that set baud rate, data bits, parity and stop bits at the far end and
// switch its flow control off (the controller's cable has data lines only).
std::string settingsRequest(const LineSettings& line);

// The line settings as the server reported them, as wire values, one answer at a time.
struct ServerSettings {
    std::optional<std::uint32_t> baud;
    std::optional<unsigned char> dataSize;
    std::optional<unsigned char> parity;    // 1 none, 2 odd, 3 even, 4 mark, 5 space
    std::optional<unsigned char> stopSize;  // 1 one, 2 two, 3 one and a half

    // Takes one COM-PORT-OPTION subnegotiation; answers other than these four are ignored.
    void take(std::string_view payload);
    bool complete() const { return baud && dataSize && parity && stopSize; }
    // What differs from `wanted`, e.g. "4800 baud instead of 9600"; empty when nothing does.
    // An answer of 0 (the server can't tell) counts as agreement.
    std::string difference(const LineSettings& wanted) const;
};

// "9600,o,7,1": the settings text of a line.
std::string settingsText(const LineSettings& line);

// One Telnet connection with COM-PORT-OPTION, binary both ways if the server agrees. Only data
// reaches the caller; negotiation is answered here.
class Session {
public:
    explicit Session(const LineSettings& line);

    // What to send first: our option requests.
    std::string start();
    // Bytes from the wire: their data is appended to `data`, what must go back to `reply`. The
    // settings request follows in `reply` as soon as the server accepts COM-PORT-OPTION. Stops
    // at a flood (see flooded()) and takes nothing more after it.
    void receive(std::string_view wire, std::string& data, std::string& reply);
    // Data for the wire. A line sent also ends a run of commands (see flooded()).
    std::string encode(std::string_view data);

    // The server floods the negotiation, which no client can satisfy: more than
    // kMaxCommandsInARow Telnet commands came with neither data nor a line of ours between them,
    // or a subnegotiation runs beyond kMaxSubnegotiation bytes (swallowing the data after it).
    bool flooded() const { return !flood().empty(); }
    // What the flood is, for a message ("more than 4096 Telnet commands without data ..."), or
    // empty text.
    std::string flood() const;
    // A server's whole opening plus years of keep-alives between two lines stay far below these.
    static constexpr std::size_t kMaxCommandsInARow = 4096;
    static constexpr std::size_t kMaxSubnegotiation = 64 * 1024;

    // The server declined COM-PORT-OPTION: it can't set the line.
    bool comPortRefused() const;
    const ServerSettings& server() const { return server_; }

private:
    LineSettings line_;
    bool settingsSent_ = false;
    telnet::Decoder decoder_;
    telnet::Negotiator negotiator_;
    ServerSettings server_;
    std::size_t commandsInARow_ = 0;
};

}  // namespace serial::rfc2217
