// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The Telnet layer of a network serial port: escaping, decoding and option negotiation as pure
// functions and state machines with no I/O, so that every byte sequence can be tested alone.
namespace serial::telnet {

constexpr unsigned char kSe = 240;  // end of subnegotiation
constexpr unsigned char kSb = 250;  // begin subnegotiation
constexpr unsigned char kWill = 251;
constexpr unsigned char kWont = 252;
constexpr unsigned char kDo = 253;
constexpr unsigned char kDont = 254;
constexpr unsigned char kIac = 255;  // "interpret as command": the escape byte

constexpr unsigned char kBinary = 0;
constexpr unsigned char kEcho = 1;
constexpr unsigned char kSuppressGoAhead = 3;
constexpr unsigned char kComPort = 44;  // RFC 2217 COM-PORT-OPTION

// Data ready for the wire: every IAC doubled. Without the binary option a lone CR must be sent as
// CR NUL (a CR LF pair stays as it is).
std::string escape(std::string_view data, bool binary);

// Three bytes: IAC, verb (WILL, WONT, DO, DONT), option.
std::string command(unsigned char verb, unsigned char option);
// IAC SB option payload IAC SE, with IAC in the payload doubled.
std::string subnegotiation(unsigned char option, std::string_view payload);

// A Telnet command found in the byte stream.
struct Event {
    enum class Kind { Negotiation, Subnegotiation, Other };
    Kind kind = Kind::Other;
    unsigned char verb = 0;  // WILL/WONT/DO/DONT, SB for a subnegotiation, else the command
    unsigned char option = 0;
    std::string payload;  // a subnegotiation's bytes between the option and IAC SE, undone
};

// Splits the bytes from the wire into data and commands. Keeps its state between calls, so a
// sequence may be split anywhere across reads.
class Decoder {
public:
    // Decodes from the front of `wire` until a command is complete or the bytes run out,
    // appending the data found to `data`. Returns the number of bytes taken; sets `event` when a
    // command ended them, so that the caller can act on it before the bytes that follow.
    std::size_t feed(std::string_view wire, std::string& data, std::optional<Event>& event);
    // Whether the peer sends binary (no CR NUL to undo); off until it says WILL BINARY.
    void setBinary(bool binary) { binary_ = binary; }

    static constexpr std::size_t kMaxPayload = 256;  // a longer subnegotiation is cut, not kept
    // Bytes of the subnegotiation under way (all of them, not only those kept); 0 outside one.
    std::size_t subnegotiationLength() const { return subLength_; }

private:
    enum class State { Data, Cr, Iac, Verb, Sub, SubOption, SubIac };
    State state_ = State::Data;
    bool binary_ = false;
    Event sub_;
    std::size_t subLength_ = 0;
};

// Our side of the option negotiation (RFC 854 rules): every change of state is answered once and
// nothing else, so the two sides never loop. An option is either enabled by both or off.
class Negotiator {
public:
    // `local`: options we offer to do (we send WILL); `remote`: options we ask the peer to do
    // (we send DO). Everything else is refused.
    Negotiator(std::vector<unsigned char> local, std::vector<unsigned char> remote);

    // Our opening requests: WILL for each local, DO for each remote option.
    std::string start();
    // The reply to one WILL/WONT/DO/DONT from the peer; empty when none is due.
    std::string answer(unsigned char verb, unsigned char option);

    bool localEnabled(unsigned char option) const { return local_[option] == State::On; }
    bool remoteEnabled(unsigned char option) const { return remote_[option] == State::On; }
    // The peer said DONT to a local option we asked for.
    bool localRefused(unsigned char option) const { return refused_[option]; }

private:
    enum class State : std::uint8_t { Off, Requested, On };
    std::array<State, 256> local_{};
    std::array<State, 256> remote_{};
    std::array<bool, 256> wantLocal_{};
    std::array<bool, 256> wantRemote_{};
    std::array<bool, 256> refused_{};
};

}  // namespace serial::telnet
