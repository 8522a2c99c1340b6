// SPDX-License-Identifier: MIT
// The Telnet codec and the RFC 2217 session: pure byte sequences in and out.
#include "platform/serial/Rfc2217.h"
#include "platform/serial/Telnet.h"
#include "tests/serial/SerialTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace serial {
namespace {

using namespace telnet;

// Feeds `wire` in pieces of random size and collects data and commands.
struct Decoded {
    // Holds the bytes left after unescaping, in wire order; a command adds nothing here.
    std::string data;
    // Commands in the order they completed, kept apart from the data, so a test can't tell from
    // this struct where in the data a command stood.
    std::vector<Event> events;
};
// The short pieces make reads end inside commands, between the two bytes of a doubled IAC or after
// a CR. The decoder therefore has to carry its state from one feed to the next, and the same
// decoder must serve the whole wire.
Decoded decodeInPieces(Decoder& decoder, std::string_view wire, std::mt19937& random)
{
    Decoded out;
    while (!wire.empty()) {
        const std::size_t piece = std::uniform_int_distribution<std::size_t>(1, 7)(random);
        // substr cuts the last piece at the end of the wire, so the prefix removed below is the
        // chunk's real size and not the number drawn.
        std::string_view chunk = wire.substr(0, piece);
        wire.remove_prefix(chunk.size());
        // feed returns how many bytes it took and reports at most one event a call, so the rest of
        // a chunk goes in again until it is used up. The loop ends only because feed takes at
        // least one byte of a chunk that isn't empty.
        while (!chunk.empty()) {
            std::optional<Event> event;
            chunk.remove_prefix(decoder.feed(chunk, out.data, event));
            if (event) out.events.push_back(*event);
        }
    }
    return out;
}

// Data rich in the bytes that matter: IAC, CR, LF, NUL.
std::string randomData(std::mt19937& random)
{
    static const char kAlphabet[] = {'\xff', '\r', '\n', '\0', 'S', '0', ',', '\xf0'};
    // Length 0 is drawn too, so empty data runs and empty payloads are part of the random tests.
    std::string data(std::uniform_int_distribution<std::size_t>(0, 40)(random), ' ');
    // The bound 7 is the last index of the eight entries above; a new entry needs a new bound. The
    // array has no terminator and one entry is NUL, so it can't be used as a C string.
    for (char& c : data) c = kAlphabet[std::uniform_int_distribution<std::size_t>(0, 7)(random)];
    return data;
}

// A lone CR gets a NUL after it in text mode, while CR LF stays as it is. IAC is doubled in both
// modes: a, 0xff, b leaves as four bytes, and two IACs leave as four.
TEST(Telnet, EscapeDoublesIacAndSendsALoneCrAsCrNulOutsideBinary)
{
    struct Case {
        std::string data;
        bool binary;
        std::string wire;
    } cases[] = {
        {"6,2,.\r", true, "6,2,.\r"},
        {"6,2,.\r", false, bytes({'6', ',', '2', ',', '.', '\r', 0})},
        {"a\r\nb", false, "a\r\nb"},
        {bytes({'a', 0xff, 'b'}), true, bytes({'a', 0xff, 0xff, 'b'})},
        {bytes({0xff, 0xff}), false, bytes({0xff, 0xff, 0xff, 0xff})},
        {"", true, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(escape(c.data, c.binary), c.wire) << c.data;
}

TEST(Telnet, DecodingUndoesEscapingWhereverTheReadsSplitTheBytes)
{
    // The fixed seed gives the same rounds on every run of a build, so a round number in a failure
    // message is enough to repeat it.
    std::mt19937 random(2217);
    for (int round = 0; round < 500; ++round) {
        // Even rounds run in binary mode, odd ones in text mode. Encoder and decoder must be given
        // the same mode, or the NUL after a CR would be added and not removed.
        const bool binary = round % 2 == 0;
        const std::string data = randomData(random) + "x";  // a trailing CR would wait for more
        Decoder decoder;
        decoder.setBinary(binary);
        const Decoded got = decodeInPieces(decoder, escape(data, binary), random);
        ASSERT_EQ(got.data, data) << "round " << round;
        // The data often holds 0xff followed by 0xf0, which unescaped would read as a command. No
        // event may come out of it.
        ASSERT_TRUE(got.events.empty());
    }
}

// Each round builds a wire of six data runs with a command after each and notes beside it what
// must come out. Data and events are then compared separately, so the commands have to vanish from
// the data without a byte of it being lost.
TEST(Telnet, CommandsAmidDataNeverReachTheData)
{
    std::mt19937 random(854);
    for (int round = 0; round < 300; ++round) {
        std::string wire;
        std::string data;
        std::vector<Event> expected;
        for (int part = 0; part < 6; ++part) {
            const std::string d = randomData(random);
            wire += escape(d, true);
            data += d;
            // Covers 0 to 255, so the option byte is sometimes 0xff itself.
            const auto option = static_cast<unsigned char>(random() % 256);
            switch (random() % 3) {
            case 0: {
                // WILL, WONT, DO and DONT have consecutive codes, so adding 0 to 3 to the first
                // one picks any of the four.
                const unsigned char verb = kWill + static_cast<unsigned char>(random() % 4);
                wire += command(verb, option);
                expected.push_back({Event::Kind::Negotiation, verb, option, {}});
                break;
            }
            case 1: {
                // The payload may contain IAC and SE bytes. It must come back unchanged, so these
                // can't be mistaken for the end of the subnegotiation.
                const std::string payload = randomData(random);
                wire += subnegotiation(option, payload);
                expected.push_back({Event::Kind::Subnegotiation, kSb, option, payload});
                break;
            }
            default:
                wire += bytes({kIac, 241});  // NOP
                // A command that carries no option is expected with option 0 and an empty payload.
                expected.push_back({Event::Kind::Other, 241, 0, {}});
            }
        }
        Decoder decoder;
        // Matches the binary form the data runs were escaped with above.
        decoder.setBinary(true);
        const Decoded got = decodeInPieces(decoder, wire, random);
        ASSERT_EQ(got.data, data) << "round " << round;
        // Stops here on a wrong count, as the loop below indexes both lists.
        ASSERT_EQ(got.events.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(got.events[i].kind, expected[i].kind);
            EXPECT_EQ(got.events[i].verb, expected[i].verb);
            EXPECT_EQ(got.events[i].option, expected[i].option);
            EXPECT_EQ(got.events[i].payload, expected[i].payload);
        }
    }
}

TEST(Telnet, AnyBytesDecodeWithoutFaultAndWithBoundedSubnegotiations)
{
    std::mt19937 random(1143);
    for (int round = 0; round < 200; ++round) {
        std::string wire(std::uniform_int_distribution<std::size_t>(0, 2000)(random), '\0');
        // A quarter of the bytes are forced to IAC, so that random input runs into commands far
        // more often than evenly spread bytes would.
        for (char& c : wire) c = static_cast<char>(random() % 4 == 0 ? 0xff : random() % 256);
        // Every tenth round opens a subnegotiation and follows it with 5000 bytes without an IAC,
        // so it is never ended.
        if (round % 10 == 0) wire = bytes({kIac, kSb, kComPort}) + std::string(5000, 'x');
        Decoder decoder;
        const Decoded got = decodeInPieces(decoder, wire, random);
        // Decoding only drops or merges bytes, so the data can't be longer than the wire.
        EXPECT_LE(got.data.size(), wire.size());
        for (const auto& event : got.events) EXPECT_LE(event.payload.size(), Decoder::kMaxPayload);
    }
}

// The second IAC is followed by WILL, neither by SE nor by another IAC. It closes the
// subnegotiation with the payload read so far, and the WILL still counts as a command of its own,
// so one IAC leads to two events.
TEST(Telnet, AnUnterminatedSubnegotiationEndsAtTheNextCommand)
{
    Decoder decoder;
    std::mt19937 random(1);
    const Decoded got = decodeInPieces(
        decoder, bytes({kIac, kSb, kComPort, 'x', kIac, kWill, kEcho}) + "ok", random);
    ASSERT_EQ(got.events.size(), 2u);
    EXPECT_EQ(got.events[0].kind, Event::Kind::Subnegotiation);
    EXPECT_EQ(got.events[0].payload, "x");
    EXPECT_EQ(got.events[1].kind, Event::Kind::Negotiation);
    EXPECT_EQ(got.events[1].verb, kWill);
    EXPECT_EQ(got.data, "ok");
}

TEST(Telnet, NegotiationAnswersEveryChangeOnceAndRefusesWhatItDoesNotSpeak)
{
    // The first list holds the options offered for our side, opened with WILL, the second those
    // asked of the peer, opened with DO.
    Negotiator n({kBinary, kComPort}, {kBinary});
    EXPECT_EQ(n.start(),
              command(kWill, kBinary) + command(kDo, kBinary) + command(kWill, kComPort));
    // All steps run on the one negotiator and each answer depends on the state the earlier steps
    // left, so their order matters. The same DO for binary would get an answer if the option were
    // off and not requested.
    struct Step {
        unsigned char verb;
        unsigned char option;
        std::string answer;
    } steps[] = {
        {kDo, kBinary, ""},  // accepts our request: nothing more
        {kWill, kBinary, ""},
        {kDo, kBinary, ""},                     // already on: no echo, no loop
        {kWill, kEcho, command(kDont, kEcho)},  // an echo would come back as replies
        {kDo, kEcho, command(kWont, kEcho)},
        {kWont, kEcho, ""},                         // already off
        {kDont, kComPort, ""},                      // refuses our request
        {kDont, kBinary, command(kWont, kBinary)},  // turns an enabled option off
        {kWont, kBinary, command(kDont, kBinary)},
        {kWill, kBinary, command(kDo, kBinary)},  // and on again
    };
    for (const auto& s : steps) {
        EXPECT_EQ(n.answer(s.verb, s.option), s.answer) << int(s.verb) << " " << int(s.option);
    }
    // The final state follows from the steps: DONT refused the com port before it was ever on,
    // DONT turned our binary off, and the peer's binary went off and came back with the last WILL.
    EXPECT_TRUE(n.localRefused(kComPort));
    EXPECT_FALSE(n.localEnabled(kComPort));
    EXPECT_FALSE(n.localEnabled(kBinary));
    EXPECT_TRUE(n.remoteEnabled(kBinary));
}

TEST(Rfc2217, TheSettingsRequestCarriesEachValueInItsWireForm)
{
    // Writes the payload as it stands without doubling an IAC, so the expected values must not
    // contain 0xff.
    const auto sb = [](std::initializer_list<int> payload) {
        return bytes({kIac, kSb, kComPort}) + bytes(payload) + bytes({kIac, kSe});
    };
    // The baud rate goes out as four bytes, high byte first: 9600 is 0x2580 and 115200 is 0x1c200.
    // Data bits are sent as their number, parity and stop bits as codes: o is 2, s is 5, and 1.5
    // stop bits is 3. The last request is the same for both settings.
    EXPECT_EQ(rfc2217::settingsRequest(LineSettings::parse("9600,o,7,1")),
              sb({1, 0, 0, 0x25, 0x80}) + sb({2, 7}) + sb({3, 2}) + sb({4, 1}) + sb({5, 1}));
    EXPECT_EQ(rfc2217::settingsRequest(LineSettings::parse("115200,s,5,1.5")),
              sb({1, 0, 0x01, 0xc2, 0x00}) + sb({2, 5}) + sb({3, 5}) + sb({4, 3}) + sb({5, 1}));
}

TEST(Rfc2217, TheServersAnswersAreComparedWithTheSettingsAsked)
{
    const LineSettings wanted = LineSettings::parse("9600,o,7,1");
    struct Case {
        std::vector<std::string> answers;
        // True once all four settings were answered, even with 0. The fourth case lacks data bits
        // and stop bits, and the 107 in it doesn't count as a setting.
        bool complete;
        // Names only settings that were answered and differ, in the fixed order baud, data bits,
        // parity, stop bits. A parity code without a letter is shown as its number.
        std::string difference;
    } cases[] = {
        {{bytes({101, 0, 0, 0x25, 0x80}), bytes({102, 7}), bytes({103, 2}), bytes({104, 1})},
         true,
         ""},
        {{bytes({101, 0, 0, 0, 0}), bytes({102, 0}), bytes({103, 0}), bytes({104, 0})},
         true,
         ""},  // 0: the server can't tell
        {{bytes({101, 0, 0, 0x12, 0xc0}), bytes({102, 8}), bytes({103, 1}), bytes({104, 2})},
         true,
         "4800 baud instead of 9600, 8 data bits instead of 7, parity n instead of o, "
         "2 stop bits instead of 1"},
        {{bytes({101, 0, 0, 0x25, 0x80}), bytes({107, 0}), bytes({103, 9})},
         false,
         "parity code 9 instead of o"},
        {{bytes({101, 0}), bytes({104})}, false, ""},  // too short: ignored
    };
    for (const auto& c : cases) {
        // Answers add up inside the object, so each case needs a fresh one.
        rfc2217::ServerSettings server;
        for (const auto& answer : c.answers) server.take(answer);
        EXPECT_EQ(server.complete(), c.complete);
        EXPECT_EQ(server.difference(wanted), c.difference);
    }
}

TEST(Rfc2217, ASessionAnswersSer2netsGreetingAndPassesOnlyData)
{
    const LineSettings line = LineSettings::parse("19200,e,7,2");
    rfc2217::Session session(line);
    const std::string opening = session.start();
    EXPECT_NE(opening.find(command(kWill, kComPort)), std::string::npos);

    // What ser2net 4.3 sends on a new connection to a telnet(rfc2217) accepter.
    const std::string greeting =
        bytes({0xff, 0xfb, 0x03, 0xff, 0xfd, 0x03, 0xff, 0xfb, 0x01, 0xff, 0xfe,
               0x01, 0xff, 0xfd, 0x00, 0xff, 0xfb, 0x00, 0xff, 0xfd, 0x2c});
    std::string data;
    std::string reply;
    session.receive(greeting, data, reply);
    EXPECT_EQ(data, "");
    // The greeting accepts binary both ways and the com port, which needs no further answer, and
    // offers echo, which is refused. The DO for the com port comes last in it, and the settings
    // request follows as the last part of the reply.
    EXPECT_EQ(reply, command(kDont, kEcho) + rfc2217::settingsRequest(line));

    // Emptied so that the check after the second receive sees only what that call wrote.
    reply.clear();
    const std::string answers =
        subnegotiation(kComPort, bytes({107, 0})) +  // modem state
        subnegotiation(kComPort, bytes({101, 0, 0, 0x4b, 0x00})) +
        subnegotiation(kComPort, bytes({102, 7})) + subnegotiation(kComPort, bytes({103, 3})) +
        subnegotiation(kComPort, bytes({104, 2})) + bytes({'S', 0xff, 0xff, '0', '\r'});
    // The server confirms 19200 (0x4b00), 7, even and 2, so nothing is left to say to it. The
    // doubled IAC becomes one, and the trailing CR is handed over at once because the greeting
    // switched binary on.
    session.receive(answers, data, reply);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(data, bytes({'S', 0xff, '0', '\r'}));
    EXPECT_TRUE(session.server().complete());
    EXPECT_EQ(session.server().difference(line), "");
    EXPECT_FALSE(session.comPortRefused());
    EXPECT_EQ(session.encode(bytes({'a', 0xff, '\r'})), bytes({'a', 0xff, 0xff, '\r'}));
}

TEST(Rfc2217, AServerWithoutTheOptionRefusesItAndSeesNoSettings)
{
    rfc2217::Session session(LineSettings::parse("9600,o,7,1"));
    session.start();
    std::string data;
    std::string reply;
    // Only refusals arrive. Our own offer of binary stays unanswered, so it never becomes enabled
    // and the encoder keeps to text mode.
    session.receive(command(kDont, kComPort) + command(kWont, kBinary), data, reply);
    EXPECT_TRUE(session.comPortRefused());
    // Without the com port no subnegotiation may be sent, so the reply must not contain the start
    // of one.
    EXPECT_EQ(reply.find(bytes({kIac, kSb})), std::string::npos);
    // Not binary: a lone CR goes out as CR NUL.
    EXPECT_EQ(session.encode("6,1,.\r"), bytes({'6', ',', '1', ',', '.', '\r', 0}));
}

}  // namespace
}  // namespace serial
