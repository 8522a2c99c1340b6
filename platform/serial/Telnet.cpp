// SPDX-License-Identifier: MIT
#include "platform/serial/Telnet.h"

namespace serial::telnet {
namespace {

// Turns data and commands into Telnet bytes and back, and decides which option requests need a
// reply. Received bytes go through Decoder::feed, which stops at each command so that the caller
// can pass a negotiation to Negotiator::answer, and change the binary mode, before the following
// bytes are decoded. Replies come back as strings for the caller to send. The decoder and the
// negotiator share no state; the caller connects them.
constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kNul = '\0';

char byte(unsigned char value) { return static_cast<char>(value); }

}  // namespace

std::string escape(std::string_view data, bool binary)
{
    std::string out;
    out.reserve(data.size() + 4);
    for (std::size_t i = 0; i < data.size(); ++i) {
        const char c = data[i];
        out += c;
        if (static_cast<unsigned char>(c) == kIac) out += c;
        // A CR that ends the data gets its NUL too, since the next byte isn't known. A CR LF pair
        // must therefore come in one call: split over two, it goes out as CR NUL LF.
        if (!binary && c == kCr && (i + 1 == data.size() || data[i + 1] != kLf)) out += kNul;
    }
    return out;
}

std::string command(unsigned char verb, unsigned char option)
{
    return {byte(kIac), byte(verb), byte(option)};
}

std::string subnegotiation(unsigned char option, std::string_view payload)
{
    std::string out{byte(kIac), byte(kSb), byte(option)};
    // Escaped as binary whatever the connection's mode, so a CR in the payload gains no NUL.
    out += escape(payload, true);
    out += byte(kIac);
    out += byte(kSe);
    return out;
}

std::size_t Decoder::feed(std::string_view wire, std::string& data, std::optional<Event>& event)
{
    event.reset();
    for (std::size_t i = 0; i < wire.size(); ++i) {
        const auto b = static_cast<unsigned char>(wire[i]);
        switch (state_) {
        case State::Cr:
            state_ = State::Data;
            // The CR was appended when it arrived, so only the NUL is dropped. Any other byte is
            // handled as ordinary data, and an IAC here still begins a command.
            if (b == static_cast<unsigned char>(kNul)) break;  // CR NUL is a lone CR
            [[fallthrough]];
        case State::Data:
            if (b == kIac) {
                state_ = State::Iac;
            } else {
                data += static_cast<char>(b);
                if (b == static_cast<unsigned char>(kCr) && !binary_) state_ = State::Cr;
            }
            break;
        case State::Iac:
            if (b == kIac) {
                data += static_cast<char>(b);
                state_ = State::Data;
            } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
                sub_ = Event{Event::Kind::Negotiation, b, 0, {}};
                state_ = State::Verb;
            } else if (b == kSb) {
                state_ = State::SubOption;
            } else {
                state_ = State::Data;
                event = Event{Event::Kind::Other, b, 0, {}};
                return i + 1;
            }
            break;
        case State::Verb:
            sub_.option = b;
            state_ = State::Data;
            event = sub_;
            return i + 1;
        case State::SubOption:
            sub_ = Event{Event::Kind::Subnegotiation, kSb, b, {}};
            state_ = State::Sub;
            // Counts the option byte. Later bytes count as they stand on the wire, so a doubled
            // IAC adds 2 here but one byte to the payload.
            subLength_ = 1;
            break;
        case State::Sub:
            ++subLength_;
            if (b == kIac) {
                state_ = State::SubIac;
            } else if (sub_.payload.size() < kMaxPayload) {
                sub_.payload += static_cast<char>(b);
            }
            break;
        case State::SubIac:
            ++subLength_;
            if (b == kIac) {
                if (sub_.payload.size() < kMaxPayload) sub_.payload += static_cast<char>(b);
                state_ = State::Sub;
                break;
            }
            event = sub_;
            subLength_ = 0;
            // IAC followed by anything but SE ends the subnegotiation and begins a command.
            if (b != kSe) {
                state_ = State::Iac;
                // The byte is left for the next call, which reads it as the command after IAC. In
                // IAC SB 44 1 IAC WILL 0, this call ends before WILL and the next yields the
                // negotiation. If the byte is the first of wire, the result is 0 although an event
                // is set, so 0 doesn't mean that nothing happened.
                return i;
            }
            state_ = State::Data;
            return i + 1;
        }
    }
    return wire.size();
}

Negotiator::Negotiator(std::vector<unsigned char> local, std::vector<unsigned char> remote)
{
    for (const unsigned char option : local) wantLocal_[option] = true;
    for (const unsigned char option : remote) wantRemote_[option] = true;
}

std::string Negotiator::start()
{
    std::string out;
    for (int option = 0; option < 256; ++option) {
        // Options already requested or on are skipped, so calling start again doesn't repeat them;
        // one that was refused is off and is asked for again.
        if (wantLocal_[option] && local_[option] == State::Off) {
            local_[option] = State::Requested;
            out += command(kWill, static_cast<unsigned char>(option));
        }
        if (wantRemote_[option] && remote_[option] == State::Off) {
            remote_[option] = State::Requested;
            out += command(kDo, static_cast<unsigned char>(option));
        }
    }
    return out;
}

std::string Negotiator::answer(unsigned char verb, unsigned char option)
{
    // DO and DONT ask about our side and are answered with WILL or WONT; WILL and WONT tell of
    // the peer's side and are answered with DO or DONT.
    const bool ours = verb == kDo || verb == kDont;
    if (!ours && verb != kWill && verb != kWont) return {};
    State& state = ours ? local_[option] : remote_[option];
    const bool wanted = ours ? wantLocal_[option] : wantRemote_[option];
    const unsigned char yes = ours ? kWill : kDo;
    const unsigned char no = ours ? kWont : kDont;
    if (verb == kDo || verb == kWill) {
        if (!wanted) return command(no, option);
        // From Requested, the peer's yes is the reply to our own request and gets no answer. From
        // Off, the peer asked first and is owed one: DO for a wanted local option returns WILL,
        // and a repeated DO returns nothing.
        const bool wasOff = state == State::Off;
        state = State::On;
        return wasOff ? command(yes, option) : std::string();
    }
    const State was = state;
    state = State::Off;
    // Only a DONT that meets our pending WILL is a refusal; one that arrives when the option is on
    // merely switches it off. The mark is never cleared, even if the peer agrees later.
    if (ours && was == State::Requested) refused_[option] = true;
    return was == State::On ? command(no, option) : std::string();
}

}  // namespace serial::telnet
