// SPDX-License-Identifier: MIT
// The Telnet layer of a network port (RFC 2217): data escaped for the wire decodes to itself
// however the wire is split, no byte of a command ever reaches the data, and whatever a server
// sends, the client's answers and data stay within a bound of what came in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/serial/LineSettings.h"
#include "platform/serial/Rfc2217.h"
#include "platform/serial/Telnet.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using namespace serial;
using namespace serial::telnet;

// Cuts `wire` into pieces of 1 to 8 bytes, the sizes drawn from `seed`.
template <typename Take>
void inPieces(std::string_view wire, std::uint32_t seed, Take take)
{
    while (!wire.empty()) {
        seed = seed * 1664525u + 1013904223u;
        const std::size_t size = 1 + (seed >> 24) % 8;
        take(wire.substr(0, size));
        wire.remove_prefix(std::min(size, wire.size()));
    }
}

std::string decoded(std::string_view wire, bool binary, std::uint32_t seed)
{
    Decoder decoder;
    decoder.setBinary(binary);
    std::string data;
    inPieces(wire, seed, [&](std::string_view piece) {
        while (!piece.empty()) {
            std::optional<Event> event;
            const std::size_t taken = decoder.feed(piece, data, event);
            FUZZ_CHECK(taken <= piece.size());
            FUZZ_CHECK(taken > 0 || event);  // every call makes progress
            FUZZ_CHECK(!event || event->payload.size() <= Decoder::kMaxPayload);
            piece.remove_prefix(taken);
        }
    });
    return data;
}

// A server's stream played from the input: data pieces between negotiations,
// subnegotiations and other commands. `expected` gets the data alone.
std::string serverStream(std::string_view script, std::string& expected)
{
    std::string wire;
    bool binary = false;  // the client undoes CR NUL until the server says WILL BINARY
    std::size_t i = 0;
    const auto next = [&]() -> unsigned char {
        return i < script.size() ? static_cast<unsigned char>(script[i++]) : 0;
    };
    while (i < script.size()) {
        const unsigned char op = next();
        switch (op % 8) {
        case 4: {
            const auto verb = static_cast<unsigned char>(kWill + next() % 4);
            const unsigned char option = next();
            wire += command(verb, option);
            if (option == kBinary && verb == kWill) binary = true;
            if (option == kBinary && verb == kWont) binary = false;
            break;
        }
        case 5: {
            const unsigned char option = next();
            std::string payload;
            for (int n = next() % 20; n > 0 && i < script.size(); --n) payload += script[i++];
            wire += subnegotiation(option, payload);
            break;
        }
        case 6:
            wire += std::string{static_cast<char>(kIac), static_cast<char>(240 + next() % 10)};
            break;
        default: {
            std::string data;
            for (int n = 1 + next() % 16; n > 0 && i < script.size(); --n) data += script[i++];
            wire += escape(data, binary);
            expected += data;
        }
        }
    }
    return wire;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::string_view input = fuzzcheck::text(bytes, size);
    const auto seed = static_cast<std::uint32_t>(size * 2654435761u);

    // Escape, then decode: the data comes back, in either mode.
    for (const bool binary : {false, true}) {
        FUZZ_CHECK(decoded(escape(input, binary), binary, seed) == input);
    }

    // A scripted server: the client's data is exactly the server's data, in order.
    const LineSettings line = LineSettings::parse("9600,o,7,1");
    {
        std::string expected;
        const std::string wire = serverStream(input, expected);
        rfc2217::Session session(line);
        session.start();
        std::string data;
        std::string reply;
        inPieces(wire, seed, [&](std::string_view piece) { session.receive(piece, data, reply); });
        if (session.flooded()) {
            FUZZ_CHECK(expected.compare(0, data.size(), data) == 0);
        } else {
            FUZZ_CHECK(data == expected);
        }
    }

    // Any bytes at all: no more data than came in, at most one answer of three bytes per
    // command of three, plus the settings request once.
    {
        rfc2217::Session session(line);
        session.start();
        std::string data;
        std::string reply;
        inPieces(input, seed, [&](std::string_view piece) { session.receive(piece, data, reply); });
        FUZZ_CHECK(data.size() <= input.size());
        FUZZ_CHECK(reply.size() <= input.size() + rfc2217::settingsRequest(line).size());
    }

    // The same bytes over and over, as a flooding server sends them: once the session calls it
    // a flood it takes nothing more, so neither data nor answers grow.
    if (!input.empty()) {
        rfc2217::Session session(line);
        session.start();
        std::string data;
        std::string reply;
        // Enough for a flood of the longest plain command (three bytes).
        const std::size_t enough = 3 * (rfc2217::Session::kMaxCommandsInARow + 1);
        for (std::size_t sent = 0; sent < enough && !session.flooded(); sent += input.size())
            session.receive(input, data, reply);
        if (session.flooded()) {
            const std::size_t dataBefore = data.size();
            const std::size_t replyBefore = reply.size();
            session.receive(input, data, reply);
            FUZZ_CHECK(data.size() == dataBefore && reply.size() == replyBefore);
        }
    }
    return 0;
}
