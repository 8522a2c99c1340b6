// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/serial/LineSettings.h"

namespace serial {

class SerialTrace;

// A port behind a network serial server, the network counterpart of a termios device:
// "rfc2217://host:port" speaks Telnet with the RFC 2217 COM-PORT-OPTION, so that the line
// settings are set at the far end; "tcp://host:port" carries the bytes as they are and leaves
// the settings to the server. Errors are SerialErrors with the device's numbers, each naming the
// mapping. Not thread-safe: one thread owns a port.
class NetworkPort {
public:
    enum class Scheme { Tcp, Rfc2217 };
    struct Target {
        Scheme scheme = Scheme::Tcp;
        std::string host;  // a name or address; an IPv6 address without its brackets
        std::uint16_t port = 0;
        bool operator==(const Target&) const = default;
    };

    static constexpr std::chrono::milliseconds kConnectTimeout{3000};
    static constexpr std::chrono::milliseconds kWriteTimeout{2000};

    // Whether a port's mapping names a network port (begins "tcp://" or "rfc2217://").
    static bool names(std::string_view mapping);
    // Splits "scheme://host:port" ("[::1]" for an IPv6 address). Throws std::invalid_argument
    // saying what is wrong with the text.
    static Target parseTarget(std::string_view mapping);

    // Resolves, connects and sets the line (RFC 2217) or gives a raw server 100 ms to turn us
    // away, all within kConnectTimeout. What the server sent until then (a banner) is discarded,
    // as a device's stale input is. Failures: 8010 Device unavailable (malformed mapping, name
    // that doesn't resolve, refused, unreachable, no answer, closed at once: with the server's
    // words); 8015 Could not set comm state (the server declines RFC 2217, doesn't confirm the
    // settings in time, or sets others). `where` ("COM3 = rfc2217://...") begins every message;
    // `trace` records the traffic and outlives the port.
    NetworkPort(std::string_view mapping, const LineSettings& line, std::string where,
                SerialTrace& trace);
    ~NetworkPort();  // closes the connection
    NetworkPort(const NetworkPort&) = delete;
    NetworkPort& operator=(const NetworkPort&) = delete;

    // Queues one line and sends what the connection takes now: never waits. Fails with 8021 when
    // the server has taken none of our lines for kWriteTimeout (our Telnet answers don't count),
    // 8020 once the connection has dropped.
    //
    // Every call reads at most 1 MiB from the wire and keeps at most 1 MiB unread. A server that
    // breaks the protocol ends the connection like a drop (8020, "protocol fault: ..."): more
    // than 4096 Telnet commands without data or a line of ours between them, or not reading our
    // answers; before the line is ready (open: 8010), also more than 1 MiB of input.
    void write(std::string_view line);
    // Data received (after Telnet decoding) and not yet read, clamped into the signed 16-bit
    // range. A dropped connection is reported (8020) only once its data has been read.
    std::int16_t pendingCount();
    // All data received and not yet read, in arrival order; empty when none. What arrived before
    // the connection dropped comes first; the next call reports the drop (8020).
    std::string readAll();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace serial
