// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/serial/LineSettings.h"
#include "platform/serial/SerialDevice.h"

namespace serial {

class SerialTrace;

// A device behind a network serial server, the network counterpart of a termios device:
// "rfc2217://host:port" speaks Telnet with the RFC 2217 COM-PORT-OPTION, so that the line
// settings are set at the far end; "tcp://host:port" carries the bytes as they are and leaves
// the settings to the server. A dropped connection is the hang-up. Not thread-safe: one thread
// owns a port.
class NetworkPort : public SerialDevice {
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

    // Why `mapping`, which looks like an address ("socket://..."), names no network port.
    static std::string unknownScheme(std::string_view mapping);
    // Whether a port's mapping names a network port (begins "tcp://" or "rfc2217://").
    static bool names(std::string_view mapping);
    // Splits "scheme://host:port" ("[::1]" for an IPv6 address). Throws std::invalid_argument
    // saying what is wrong with the text.
    static Target parseTarget(std::string_view mapping);

    // Resolves, connects and sets the line (RFC 2217) or gives a raw server 100 ms to turn us
    // away, all within kConnectTimeout. What the server sent until then (a banner) is discarded,
    // as a device's stale input is. Failures (DeviceFault): kUnavailable (malformed mapping,
    // name that doesn't resolve, refused, unreachable, no answer, closed at once: with the
    // server's words); kCommState (the server declines RFC 2217, doesn't confirm the settings in
    // time, or sets others). `trace` records the traffic and outlives the device.
    NetworkPort(std::string_view mapping, const LineSettings& line, SerialTrace& trace);
    ~NetworkPort() override;  // closes the connection
    NetworkPort(const NetworkPort&) = delete;
    NetworkPort& operator=(const NetworkPort&) = delete;

    // Queues the data and sends what the connection takes now: never waits, so it takes all or
    // fails (kFailed) when the server has taken none of our lines for kWriteTimeout (our Telnet
    // answers don't count) or 1 MiB waits; kGone once the connection has dropped.
    std::size_t write(std::string_view data, std::chrono::milliseconds limit) override;
    // Data received (after Telnet decoding) and not yet read. A dropped connection is reported
    // (kGone) only once its data has been read.
    std::size_t pending() override;
    // All data received and not yet read (at most 1 MiB); the drop after it comes with the next
    // call.
    Received read(std::size_t cap) override;
    std::string hangUpAdvice() const override { return "check the server and the network"; }
    // A mapping to the wrong server is the first thing to look for.
    bool namesMappingSource() const override { return true; }

    // Every call reads at most 1 MiB from the wire and keeps at most 1 MiB unread. A server that
    // breaks the protocol ends the connection like a drop ("protocol fault: ..."): more than
    // 4096 Telnet commands without data or a line of ours between them, a subnegotiation longer
    // than 64 KiB, or not reading our answers; before the line is ready (at the open:
    // kUnavailable), also more than 1 MiB of input.

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace serial
