// SPDX-License-Identifier: MIT
// The network port against a server played by the test on 127.0.0.1: the mapping's text, raw
// and Telnet traffic, the line settings at the far end, a dropped connection, and failures.
#include "platform/serial/NetworkPort.h"
#include "platform/serial/Rfc2217.h"
#include "platform/serial/SerialError.h"
#include "platform/serial/SerialPort.h"
#include "platform/serial/Telnet.h"
#include "tests/serial/SerialTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace serial {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Must match the variable name COM7 that the fixture's map() sets and TearDown() removes.
constexpr std::int16_t kPort = 7;
// The upper bound for a wait that goes wrong; a passing wait ends as soon as its condition holds.
// It must stay above the 3 s that the port itself waits for a server's confirmation.
constexpr auto kPatience = 10s;

// A listening socket on 127.0.0.1 and the one connection it accepts.
class FakeServer {
public:
    // The port number stays 0 in the bind, so the kernel picks a free one and getsockname reads it
    // back. As the socket listens from here on, a client's connect can complete before accept() is
    // called, which lets a test call open() and then accept() on one thread.
    FakeServer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("can't listen on 127.0.0.1");
        port_ = ntohs(address.sin_port);
    }
    ~FakeServer()
    {
        hangUp();
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }
    std::string mapping(const std::string& scheme) const
    {
        return scheme + "://127.0.0.1:" + std::to_string(port_);
    }

    // Polling first bounds the wait: 10 s / 1 ms gives a timeout of 10000 ms, where a bare accept
    // would hang the test if the port never connected.
    void accept()
    {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(kPatience / 1ms)) != 1) {
            throw std::runtime_error("no connection came");
        }
        client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    // The text must go out in a single call. MSG_NOSIGNAL turns a connection closed by the client
    // into a failed send instead of a SIGPIPE that would end the test program.
    void send(const std::string& text)
    {
        ASSERT_EQ(::send(client_, text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
    }
    // Receives until `done` holds for what arrived, or the patience runs out.
    std::string receiveUntil(const std::function<bool(const std::string&)>& done)
    {
        const auto deadline = Clock::now() + kPatience;
        // The condition is tested before any waiting, on all that arrived since the server was
        // made: received_ is never cleared, so bytes from the opening can satisfy a later search.
        while (!done(received_) && Clock::now() < deadline) {
            pollfd p{client_, POLLIN, 0};
            // Slices of 50 ms let the loop look at the deadline again even if nothing arrives.
            if (::poll(&p, 1, 50) != 1) continue;
            char buffer[4096];
            const ssize_t n = ::recv(client_, buffer, sizeof buffer, 0);
            // Zero means that the client closed and a negative value is an error; either way the
            // caller gets what came so far and has to check it.
            if (n <= 0) break;
            received_.append(buffer, static_cast<std::size_t>(n));
        }
        return received_;
    }
    std::string receiveContaining(const std::string& part)
    {
        return receiveUntil(
            [&](const std::string& r) { return r.find(part) != std::string::npos; });
    }
    // Sends `unit` over and over, `total` bytes in all, until the client stops taking them.
    void flood(const std::string& unit, std::size_t total)
    {
        // The block holds whole units, so repeating it keeps commands of several bytes intact. For
        // the 8-byte "ser2net " it is exactly 65536 bytes, and a total of 8 MiB takes 128 full
        // blocks.
        std::string block;
        while (block.size() < 64 * 1024) block += unit;
        for (std::size_t sent = 0; sent < total;) {
            pollfd p{client_, POLLOUT, 0};
            // A client that stops reading or closes is an expected end here, so both the timeout
            // and a failed send return quietly instead of failing the test.
            if (::poll(&p, 1, static_cast<int>(kPatience / 1ms)) != 1) return;
            const ssize_t n = ::send(client_, block.data(), block.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }
    void hangUp()
    {
        if (client_ >= 0) ::close(client_);
        // Resetting the descriptor lets the destructor call this again after a test has hung up,
        // without closing a number that may by then belong to another socket.
        client_ = -1;
    }

private:
    int listener_ = -1;
    // Stays -1 until accept() has taken a connection.
    int client_ = -1;
    std::uint16_t port_ = 0;
    std::string received_;
};

// How the played server answers an RFC 2217 client's settings.
enum class Answer { Confirm, Decline, OtherBaud, Silent };

// Plays ser2net's side of the opening on its own thread (the port's open waits for it).
std::thread serveOpening(FakeServer& server, Answer answer)
{
    // The thread holds a reference to the server, so the caller must join it before that server is
    // destroyed.
    return std::thread([&server, answer] {
        using namespace telnet;
        server.accept();
        // The connection stays open without a word, so the client can only give up by its own
        // timeout.
        if (answer == Answer::Silent) return;
        if (answer == Answer::Decline) {
            // DONT COM-PORT is Telnet's refusal of the option that carries the line settings.
            server.send(command(kDont, kComPort));
            return;
        }
        // DO COM-PORT invites the client to send its settings; WILL and DO BINARY agree on 8-bit
        // data in both directions.
        server.send(command(kDo, kComPort) + command(kWill, kBinary) + command(kDo, kBinary));
        // The client's last setting is SET-CONTROL; by then the four that matter are in.
        server.receiveContaining(bytes({kIac, kSb, kComPort, rfc2217::kSetControl}));
        // The baud rate travels as four bytes, high byte first: 0x12c0 is 4800 and 0x2580 is 9600.
        const std::string baud =
            answer == Answer::OtherBaud ? bytes({0, 0, 0x12, 0xc0}) : bytes({0, 0, 0x25, 0x80});
        // RFC 2217 answers carry the client's command number plus 100: 101 baud rate, 102 data
        // size 7, 103 parity 2 (odd), 104 stop size 1. Together they confirm the 9600,o,7,1 that
        // map() sets. The plain "stale" text goes out in the same send, right behind the last
        // confirmation, to check that open() drops it.
        server.send(subnegotiation(kComPort, bytes({101}) + baud) +
                    subnegotiation(kComPort, bytes({102, 7})) +
                    subnegotiation(kComPort, bytes({103, 2})) +
                    subnegotiation(kComPort, bytes({104, 1})) + "stale\r");
    });
}

class NetworkPortTest : public ::testing::Test {
protected:
    // The environment belongs to the whole process, so a variable left set would reach the tests
    // that run afterwards.
    void TearDown() override
    {
        ::unsetenv("COM7");
        ::unsetenv("SERIAL_TRACE");
    }

    // Call this before open(). It may be called again in one test: the variable is overwritten,
    // and where_ then holds the wording that error messages and the trace are expected to use for
    // the new mapping.
    void map(const std::string& mapping)
    {
        ::setenv("COM7", mapping.c_str(), 1);
        port_.setCommPort(kPort);
        port_.setSettings("9600,o,7,1");
        where_ = "COM7 = " + mapping + " from the environment variable COM7";
    }

    // Counts until `count` characters are pending, or the patience runs out.
    std::int16_t waitForPending(std::int16_t count)
    {
        // The count is returned even if it is still too small when time runs out, so callers
        // compare it with the number they expect. An error thrown by pendingCount() passes
        // straight through.
        const auto deadline = Clock::now() + kPatience;
        std::int16_t pending = port_.pendingCount();
        while (pending < count && Clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
            pending = port_.pendingCount();
        }
        return pending;
    }

    // Members are destroyed in reverse order, so the port goes before the server it may still be
    // connected to.
    FakeServer server_;
    SerialPort port_;
    std::string where_;
};

}  // namespace

TEST(NetworkTarget, TheMappingTextNamesSchemeHostAndPort)
{
    using Scheme = NetworkPort::Scheme;
    // The scheme is accepted in capitals, one trailing slash is ignored, the brackets of an IPv6
    // address are not part of the host, and 65535 is the highest port number.
    struct Good {
        const char* text;
        NetworkPort::Target target;
    } good[] = {
        {"rfc2217://192.0.2.10:4001", {Scheme::Rfc2217, "192.0.2.10", 4001}},
        {"TCP://serial-box.lab:7000/", {Scheme::Tcp, "serial-box.lab", 7000}},
        {"tcp://[::1]:65535", {Scheme::Tcp, "::1", 65535}},
    };
    for (const auto& g : good) {
        EXPECT_TRUE(NetworkPort::names(g.text)) << g.text;
        EXPECT_EQ(NetworkPort::parseTarget(g.text), g.target) << g.text;
    }
    // An IPv6 address needs its brackets, because otherwise its own colons can't be told from the
    // one before the port number.
    struct Bad {
        const char* text;
        const char* why;
    } bad[] = {
        {"tcp://box", "port number is missing"},
        {"tcp://:4001", "host is missing"},
        {"tcp://box:0", "not a port number"},
        {"tcp://box:65536", "not a port number"},
        {"tcp://box:40x", "not a port number"},
        {"tcp://::1:4001", "IPv6"},
        {"tcp://[::1]4001", "IPv6"},
        {"tcp://me@box:1", "not a host name"},
        {"tcp://box/x:1", "not a host name"},
        {"telnet://box:23", "begins rfc2217://"},
    };
    for (const auto& b : bad) {
        try {
            NetworkPort::parseTarget(b.text);
            ADD_FAILURE() << b.text << " was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(b.why), std::string::npos) << e.what();
        }
    }
    // These texts must not be taken for network targets; "tcp:/box:1" has just one slash and so
    // lacks the "://".
    for (const char* device : {"/dev/ttyUSB0", "tcp:/box:1", "rfc2217", ""}) {
        EXPECT_FALSE(NetworkPort::names(device)) << device;
    }
}

TEST_F(NetworkPortTest, RawTcpCarriesTheBytesAsTheyAre)
{
    map(server_.mapping("tcp"));
    // The server has not accepted yet and sends nothing, so a raw open must succeed without
    // hearing from it.
    port_.open();
    EXPECT_TRUE(port_.isOpen());
    server_.accept();
    // A raw connection has no escape byte, so 0xff must arrive once, whereas the RFC 2217 test
    // expects it doubled.
    port_.write(bytes({'6', ',', '2', ',', '.', 0xff, '\r'}));
    EXPECT_EQ(server_.receiveContaining("\r"), bytes({'6', ',', '2', ',', '.', 0xff, '\r'}));
    server_.send("X: 1 PY 2 S000\r");
    EXPECT_EQ(waitForPending(15), 15);
    EXPECT_EQ(port_.readAll(), "X: 1 PY 2 S000\r");
    EXPECT_EQ(port_.pendingCount(), 0);
    // Reading with nothing pending gives an empty string, not an error.
    EXPECT_EQ(port_.readAll(), "");
    port_.close();
    EXPECT_FALSE(port_.isOpen());
}

TEST_F(NetworkPortTest, ARawServerMayTurnTheClientAwayOrGreetItAtOnce)
{
    {
        FakeServer server;
        map(server.mapping("tcp"));
        // The refusal and the hang-up have to reach the client while open() is running, hence the
        // second thread.
        std::thread turningAway([&] {
            server.accept();
            server.send("Port already in use\r\n");
            server.hangUp();
        });
        // The server's last words are quoted without their line ending, so the user sees why the
        // connection was closed.
        expectError([&] { port_.open(); }, kDeviceUnavailable,
                    "Device unavailable (" + where_ +
                        "): the server closed the connection, saying \"Port already in use\"");
        turningAway.join();
        EXPECT_FALSE(port_.isOpen());
    }
    map(server_.mapping("tcp"));
    std::thread greeting([&] {
        server_.accept();
        server_.send("\r\nser2net port 4001 device /dev/ttyS0\r\n");
    });
    port_.open();
    greeting.join();
    EXPECT_EQ(port_.pendingCount(), 0);  // the banner is no reply
    // Only what came during the opening is dropped; these 5 characters follow it and must be kept.
    server_.send("S000\r");
    EXPECT_EQ(waitForPending(5), 5);
}

TEST_F(NetworkPortTest, Rfc2217SetsTheLineAndKeepsTelnetOutOfTheData)
{
    const std::string trace = testing::TempDir() + "network-trace.log";
    // A trace left by an earlier run could satisfy the searches at the end of the test.
    std::filesystem::remove(trace);
    ::setenv("SERIAL_TRACE", trace.c_str(), 1);
    map(server_.mapping("rfc2217"));
    // Started before open(), which does not return until the server has answered the settings.
    std::thread opening = serveOpening(server_, Answer::Confirm);
    port_.open();
    opening.join();
    // What the server sent before it had confirmed the line is stale, like a device's.
    EXPECT_EQ(port_.pendingCount(), 0);

    using namespace telnet;
    // Telnet commands are put before, inside and after the data on purpose. Without them, and with
    // the doubled 0xff taken as one, X, colon, space, 0xff, 1 and the carriage return remain: 6
    // characters.
    server_.send(command(kWill, kEcho) + "X: " + bytes({0xff, 0xff}) + "1" +
                 subnegotiation(kComPort, bytes({107, 0x30})) + "\r");
    EXPECT_EQ(waitForPending(6), 6);  // 0xff doubled on the wire is one character
    EXPECT_EQ(port_.readAll(), bytes({'X', ':', ' ', 0xff, '1', '\r'}));
    port_.write(bytes({'a', 0xff, 'b', '\r'}));
    const std::string received = server_.receiveContaining("b\r");
    // The client must refuse the offered echo with DONT ECHO. It is searched for, not compared,
    // because the received text also holds the whole opening.
    EXPECT_NE(received.find(command(kDont, kEcho)), std::string::npos);
    EXPECT_NE(received.find(bytes({'a', 0xff, 0xff, 'b', '\r'})), std::string::npos);
    port_.close();

    std::ifstream file(trace);
    std::stringstream text;
    text << file.rdbuf();
    // The trace shows data in its visible form, with 0xff written once as on the device's side,
    // not doubled as on the wire. The stale text must appear as discarded and never as a received
    // line.
    EXPECT_NE(text.str().find("-- connecting " + where_ + " 9600,o,7,1"), std::string::npos);
    EXPECT_NE(text.str().find("-- server set 9600,o,7,1"), std::string::npos);
    EXPECT_NE(text.str().find("<- X: \\xff1\\r\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("-> a\\xffb\\r\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("-- discarded what came first: stale\\r\n"), std::string::npos);
    EXPECT_EQ(text.str().find("<- stale"), std::string::npos) << text.str();
}

TEST_F(NetworkPortTest, ASettingsAnswerThatIsNotTheSettingsFailsTheOpen)
{
    // Each row breaks the opening at another point: the option is refused, a setting comes back
    // different, or no answer comes at all. The last row takes the port's full 3 s.
    struct Case {
        Answer answer;
        const char* part;
    } cases[] = {
        {Answer::Decline, "the server declines RFC 2217 port settings"},
        {Answer::OtherBaud, "the server set 4800 baud instead of 9600"},
        {Answer::Silent,
         "the server did not confirm the line settings within 3 s; is it a raw port"},
    };
    for (const auto& c : cases) {
        // A new server for each row, as a FakeServer keeps one connection and all it has received.
        FakeServer server;
        map(server.mapping("rfc2217"));
        std::thread opening = serveOpening(server, c.answer);
        // The connection itself succeeded, so the error is about the comm state and not about an
        // unavailable device.
        expectError([&] { port_.open(); }, kCommStateFailed,
                    "Could not set comm state (" + where_ + "): " + c.part);
        // The thread uses the row's server, which is destroyed at the end of this pass.
        opening.join();
        EXPECT_FALSE(port_.isOpen());
    }
}

TEST_F(NetworkPortTest, ADroppedConnectionIsAHangUpAfterItsLastData)
{
    map(server_.mapping("tcp"));
    port_.open();
    server_.accept();
    server_.send("S000\r");
    server_.hangUp();
    // The server has already hung up, yet the 5 characters sent before that must be counted and
    // read before any call reports the loss.
    EXPECT_EQ(waitForPending(5), 5);
    EXPECT_EQ(port_.readAll(), "S000\r");
    const std::string lost =
        "Device disconnected (" + where_ + "): the server closed the connection";
    // The loss is not reported just once: counting, reading and writing each give the same error
    // until the port is closed.
    expectError([&] { port_.pendingCount(); }, kDeviceDisconnected, lost);
    expectError([&] { port_.readAll(); }, kDeviceDisconnected, lost);
    expectError([&] { port_.write("6,1,.\r"); }, kDeviceDisconnected, lost);
    port_.close();
    EXPECT_FALSE(port_.isOpen());
}

TEST_F(NetworkPortTest, WritesToAServerThatReadsNothingNeverBlock)
{
    map(server_.mapping("tcp"));
    port_.open();
    server_.accept();
    // 1000 chunks of 64 KiB make about 64 MB, meant to exceed what the kernel's buffers and the
    // port's queue hold together. The server never reads, so a write that waited for room would
    // hang this thread.
    const std::string chunk(64 * 1024, 'x');
    // The kernel's buffers and the port's own queue fill up; then a write fails at once.
    int written = 0;
    try {
        for (; written < 1000; ++written) port_.write(chunk);
        ADD_FAILURE() << "64 MB went into a connection nobody reads";
    } catch (const SerialError& e) {
        EXPECT_EQ(e.number(), kWriteFailed) << e.what();
        EXPECT_NE(std::string(e.what()).find("Write failed (" + where_ + ")"), std::string::npos);
    }
    // Guards against a port that passes by refusing the very first write.
    EXPECT_GT(written, 0);
}

TEST_F(NetworkPortTest, InputThatFloodsTheOpeningIsAProtocolFault)
{
    using namespace telnet;
    struct Case {
        const char* scheme;
        // May be empty: sending zero bytes returns 0, which equals the text's size, so the check
        // in send() still holds.
        std::string before;  // what the server says first
    } cases[] = {
        {"tcp", ""},                          // a banner that never ends
        {"rfc2217", command(kDo, kComPort)},  // data instead of the settings' answers
    };
    for (const auto& c : cases) {
        FakeServer server;
        map(server.mapping(c.scheme));
        // The flood needs its own thread, since it runs while open() is reading. Its 8 MiB are
        // well beyond the 1 MiB that open() accepts.
        std::thread flooding([&] {
            server.accept();
            server.send(c.before);
            server.flood("ser2net ", 8u << 20);
        });
        // The expected part ends inside the quotation, as the message may quote more of the flood
        // than these two words.
        expectError([&] { port_.open(); }, kDeviceUnavailable,
                    "Device unavailable (" + where_ +
                        "): protocol fault: more than 1 MiB came before the line was ready, "
                        "saying \"ser2net ser2net");
        flooding.join();
        EXPECT_FALSE(port_.isOpen());
    }
}

TEST_F(NetworkPortTest, ANegotiationFloodIsAProtocolFault)
{
    using namespace telnet;
    const std::string flood = "protocol fault: the server sent more than 4096 Telnet commands "
                              "without data (a negotiation flood)";
    const std::string unread =
        "protocol fault: the server does not read the answers to its own Telnet negotiation";
    // Each unit is 1000 commands of 3 bytes and one data byte, 3001 bytes in all. The x arrives
    // well before the limit of 4096 commands, so the flood count never trips, while the unanswered
    // WILLs make replies pile up that this server does not read.
    std::string willWithData;  // each WILL wants an answer; the data resets the flood count
    for (int i = 0; i < 1000; ++i) willWithData += command(kWill, 99);
    willWithData += "x";
    const std::string endless = "protocol fault: the server sent a Telnet subnegotiation longer "
                                "than 64 KiB";
    // The rows with no opening text repeat commands; the last one opens a subnegotiation that is
    // never ended, so the data behind it counts as its contents until 64 KiB are exceeded.
    struct Case {
        std::string before;  // sent once
        std::string unit;    // then over and over
        std::size_t total;
        // A reference to one of the strings above, which outlive the table.
        const std::string& reason;
    } cases[] = {
        {"", command(kWill, 99), 8u << 20, flood},
        {"", bytes({kIac, 241}), 8u << 20, flood},  // NOP
        {"", subnegotiation(kComPort, bytes({107, 0})), 8u << 20, flood},
        {"", willWithData, 64u << 20, unread},
        {bytes({kIac, kSb, kComPort}), "S000\r", 8u << 20, endless},  // never ends, eats the data
    };
    for (const auto& c : cases) {
        FakeServer server;
        map(server.mapping("rfc2217"));
        std::thread opening = serveOpening(server, Answer::Confirm);
        port_.open();
        opening.join();
        // Starts only after the opening is complete, so the fault hits an open port and is
        // reported as a disconnection, not as a failed open.
        std::thread flooding([&] {
            server.send(c.before);
            server.flood(c.unit, c.total);
        });
        const std::string lost = "Device disconnected (" + where_ + "): " + c.reason;
        // Each call returns; the one that meets the flood's end reports it, as do the later ones.
        bool reported = false;
        // readAll() is called repeatedly because the fault shows only once enough of the flood has
        // been taken in; the deadline keeps a port that never notices from looping for ever.
        for (const auto deadline = Clock::now() + kPatience;
             !reported && Clock::now() < deadline;) {
            try {
                port_.readAll();
                std::this_thread::sleep_for(1ms);
            } catch (const SerialError& e) {
                EXPECT_EQ(e.number(), kDeviceDisconnected) << e.what();
                EXPECT_NE(std::string(e.what()).find(lost), std::string::npos) << e.what();
                reported = true;
            }
        }
        EXPECT_TRUE(reported) << c.reason;
        // The fault was met while reading, but a write must now fail with the same reason.
        expectError([&] { port_.write("6,1,.\r"); }, kDeviceDisconnected, lost);
        // Closing comes before the join: a flood still waiting for room to send is released once
        // the connection is gone.
        port_.close();
        flooding.join();
    }
}

TEST_F(NetworkPortTest, OpenFailuresSayWhatHappenedAndNameTheMapping)
{
    std::uint16_t closedPort;
    {
        // The kernel hands out a free port number and the end of this block closes the listener,
        // which leaves a number where a connection is refused.
        FakeServer gone;  // listened once: nothing listens there now
        closedPort = gone.port();
    }
    // The rows range from a refused connection and a name that can't be resolved to mappings that
    // are wrong as text.
    struct Case {
        std::string mapping;
        const char* part;
    } cases[] = {
        {"tcp://127.0.0.1:" + std::to_string(closedPort), "connection refused by 127.0.0.1:"},
        // An empty label: the resolver refuses the name without asking any server.
        {"rfc2217://a..b:4001", "can't resolve the host name \"a..b\""},
        {"rfc2217://serial-box", "the port number is missing"},
        {"socket://127.0.0.1:4001",
         "\"socket://127.0.0.1:4001\" has an unknown scheme; the schemes are rfc2217:// and "
         "tcp://"},
    };
    for (const auto& c : cases) {
        map(c.mapping);
        // Even a malformed mapping is reported by open() and not earlier: map() runs outside this
        // check, so setting the port number and the settings must not throw.
        expectError([&] { port_.open(); }, kDeviceUnavailable,
                    "Device unavailable (" + where_ + "): " + c.part);
        EXPECT_FALSE(port_.isOpen());
    }
}

}  // namespace serial
