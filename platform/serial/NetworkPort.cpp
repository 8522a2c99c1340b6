// SPDX-License-Identifier: MIT
#include "platform/serial/NetworkPort.h"

#include "platform/Blank.h"
#include "platform/serial/ErrnoClass.h"
#include "platform/serial/Rfc2217.h"
#include "platform/serial/SerialTrace.h"
#include "platform/serial/VisibleText.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace serial {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kTcpScheme = "tcp://";
constexpr std::string_view kRfc2217Scheme = "rfc2217://";
// Reads stop here until the caller takes some: a peer that never pauses can't fill our memory.
constexpr std::size_t kInboxCap = 1 << 20;
constexpr std::size_t kOutboxCap = 1 << 20;
// One call reads at most this much from the wire, so that a peer that never pauses can't hold
// it (commands take no room in the inbox).
constexpr std::size_t kReadBudget = 1 << 20;
// Our answers to the server's negotiation that it hasn't read; more means it never reads them.
constexpr std::size_t kAnswersCap = 64 * 1024;
// What came before the line was ready is discarded; this much of it is kept for the message.
constexpr std::size_t kEarlyKept = 512;
constexpr std::chrono::milliseconds kSettleTime{100};
// A silently dead peer (cable pulled, server host gone) is noticed in seconds, not hours:
// unacknowledged data fails the connection after this long, an idle one is probed.
constexpr int kUserTimeoutMs = 5000;
constexpr int kKeepIdleSeconds = 5;
constexpr int kKeepIntervalSeconds = 2;
constexpr int kKeepCount = 3;

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
           });
}

int millisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

using AddressList = std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)>;

// A name lookup that may outlive its caller: the resolver has its own, longer time-outs, so a
// lookup still running at the deadline is left to finish on its own thread.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int error = 0;
    int systemError = 0;  // errno of the lookup's thread, for EAI_SYSTEM
    addrinfo* result = nullptr;
    ~Lookup()
    {
        if (result != nullptr) ::freeaddrinfo(result);
    }
};

// The addresses of host:port; nullopt when the deadline passed first. Throws the resolver's
// message when the name doesn't resolve.
std::optional<AddressList> resolve(const std::string& host, std::uint16_t port,
                                   Clock::time_point deadline)
{
    const std::string service = std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
    addrinfo* result = nullptr;
    // An address needs no resolver and no thread.
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &result) == 0) {
        return AddressList(result, &::freeaddrinfo);
    }
    hints.ai_flags = AI_NUMERICSERV;
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host, service, hints] {
        addrinfo* found = nullptr;
        const int error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
        const int systemError = errno;
        const std::lock_guard lock(lookup->mutex);
        lookup->error = error;
        lookup->systemError = systemError;
        lookup->result = found;
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();
    std::unique_lock lock(lookup->mutex);
    if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; })) {
        return std::nullopt;
    }
    if (lookup->error != 0) {
        const std::string reason = lookup->error == EAI_SYSTEM ? errnoText(lookup->systemError)
                                                               : ::gai_strerror(lookup->error);
        throw std::runtime_error(reason);
    }
    return AddressList(std::exchange(lookup->result, nullptr), &::freeaddrinfo);
}

// Why a connection ended, from the error its socket reported.
std::string droppedBecause(int error)
{
    switch (classifyErrno(error)) {
    case ErrnoClass::kReset: return "the server reset the connection";
    case ErrnoClass::kPeerClosed: return "the server closed the connection";
    case ErrnoClass::kTimedOut: return "the server stopped answering (connection timed out)";
    default: return "the connection failed (" + errnoText(error) + ")";
    }
}

void setOption(int fd, int level, int name, int value)
{
    // Best effort: each only shortens how long a dead peer goes unnoticed.
    ::setsockopt(fd, level, name, &value, sizeof value);
}

}  // namespace

struct NetworkPort::Impl {
    explicit Impl(SerialTrace& trace) : trace(trace) {}

    SerialTrace& trace;
    Target target;
    LineSettings line;
    int fd = -1;
    std::optional<rfc2217::Session> session;  // none for raw tcp://
    std::string inbox;                        // decoded, not yet read
    // The caller's lines, encoded, not yet taken by the connection; the write budget counts
    // these alone. `lineSent` bytes of the front one are out.
    std::deque<std::string> outbox;
    std::size_t outboxSize = 0;
    std::size_t lineSent = 0;
    Clock::time_point outboxSince;  // when the connection last took from the outbox
    // Telnet commands of ours (requests and answers), sent between whole lines.
    std::string answers;
    std::string dropped;  // why the connection ended; empty while it stands
    bool ready = false;   // the line is set: input is data, no longer stale
    std::size_t earlyDiscarded = 0;
    bool protocolFault = false;

    [[noreturn]] static void unavailable(const std::string& detail)
    {
        throw DeviceFault{DeviceFault::Kind::kUnavailable, detail};
    }
    [[noreturn]] static void commStateFailed(const std::string& detail)
    {
        throw DeviceFault{DeviceFault::Kind::kCommState, detail};
    }
    // The server broke the protocol: the connection is over, as if dropped.
    void fault(const std::string& what)
    {
        protocolFault = true;
        dropped = "protocol fault: " + what;
        trace.note(dropped);
        ::shutdown(fd, SHUT_RDWR);
    }
    [[noreturn]] void lost() const { throw DeviceFault{DeviceFault::Kind::kGone, dropped}; }
    [[noreturn]] static void writeFailed(const std::string& detail)
    {
        throw DeviceFault{DeviceFault::Kind::kFailed, detail};
    }

    std::string endpoint() const
    {
        const bool ipv6 = target.host.find(':') != std::string::npos;
        return (ipv6 ? "[" + target.host + "]" : target.host) + ":" + std::to_string(target.port);
    }

    void connect(Clock::time_point deadline);
    void settle(Clock::time_point deadline);
    void setLine(Clock::time_point deadline);
    // Sends what is queued, then waits until the server sends something (true, received) or
    // `until` passes or the connection has dropped (false).
    bool waitForServer(Clock::time_point until);
    // ', saying "<what the server sent>"' for a message, when it sent anything.
    std::string saying() const;
    void discardEarlyInput();
    void receive();
    void flush();
    void pump()
    {
        if (!dropped.empty()) return;
        receive();
        flush();
    }
};

bool NetworkPort::names(std::string_view mapping)
{
    return startsWith(mapping, kTcpScheme) || startsWith(mapping, kRfc2217Scheme);
}

std::string NetworkPort::unknownScheme(std::string_view mapping)
{
    return "\"" + std::string(mapping) + "\" has an unknown scheme; the schemes are " +
           std::string(kRfc2217Scheme) + " and " + std::string(kTcpScheme);
}

NetworkPort::Target NetworkPort::parseTarget(std::string_view mapping)
{
    Target target;
    std::string_view rest = mapping;
    if (startsWith(rest, kRfc2217Scheme)) {
        target.scheme = Scheme::Rfc2217;
        rest.remove_prefix(kRfc2217Scheme.size());
    } else if (startsWith(rest, kTcpScheme)) {
        target.scheme = Scheme::Tcp;
        rest.remove_prefix(kTcpScheme.size());
    } else {
        throw std::invalid_argument("a network port begins rfc2217:// or tcp://");
    }
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);

    std::string_view host;
    std::string_view port;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            throw std::invalid_argument("write an IPv6 address as [address]:port");
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
    } else {
        const auto colon = rest.rfind(':');
        if (colon == std::string_view::npos)
            throw std::invalid_argument("the port number is missing: write host:port");
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (host.empty()) throw std::invalid_argument("the host is missing: write host:port");
    if (host.find(':') != std::string_view::npos && rest.front() != '[')
        throw std::invalid_argument("write an IPv6 address as [address]:port");
    const auto forbidden = [](char c) {
        return c == '/' || c == '@' || c == '?' || c == '#' || c == '[' || c == ']' ||
               static_cast<unsigned char>(c) <= ' ';
    };
    if (std::any_of(host.begin(), host.end(), forbidden))
        throw std::invalid_argument("\"" + std::string(host) + "\" is not a host name or address");
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || value == 0 ||
        value > 65535)
        throw std::invalid_argument("\"" + std::string(port) +
                                    "\" is not a port number from 1 to 65535");
    target.host = std::string(host);
    target.port = static_cast<std::uint16_t>(value);
    return target;
}

NetworkPort::NetworkPort(std::string_view mapping, const LineSettings& line, SerialTrace& trace)
    : impl_(std::make_unique<Impl>(trace))
{
    Impl& p = *impl_;
    try {
        p.target = parseTarget(mapping);
    } catch (const std::invalid_argument& e) {
        p.unavailable(std::string(e.what()) + " (e.g. rfc2217://192.0.2.10:4001)");
    }
    p.line = line;
    const auto deadline = Clock::now() + kConnectTimeout;
    try {
        p.connect(deadline);
        if (p.target.scheme == Scheme::Rfc2217) {
            p.setLine(deadline);
        } else {
            p.settle(deadline);
        }
    } catch (...) {
        if (p.fd >= 0) ::close(p.fd);
        p.fd = -1;
        throw;
    }
}

NetworkPort::~NetworkPort()
{
    if (impl_->fd >= 0) ::close(impl_->fd);
}

void NetworkPort::Impl::connect(Clock::time_point deadline)
{
    const std::string seconds = std::to_string(kConnectTimeout.count() / 1000) + " s";
    std::optional<AddressList> addresses;
    try {
        addresses = resolve(target.host, target.port, deadline);
    } catch (const std::runtime_error& e) {
        unavailable("can't resolve the host name \"" + target.host + "\": " + e.what() +
                    "; check the name or give the server's address");
    }
    if (!addresses) {
        unavailable("no answer from the name service for \"" + target.host + "\" within " +
                    seconds + "; check the name or give the server's address");
    }

    int error = ETIMEDOUT;
    for (const addrinfo* a = addresses->get(); a != nullptr; a = a->ai_next) {
        const int s =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) {
            error = errno;
            continue;
        }
        int r = ::connect(s, a->ai_addr, a->ai_addrlen);
        const ErrnoClass started = r != 0 ? classifyErrno(errno) : ErrnoClass::kOther;
        if (started == ErrnoClass::kInProgress || started == ErrnoClass::kInterrupted) {
            pollfd w{s, POLLOUT, 0};
            do {
                r = ::poll(&w, 1, millisecondsLeft(deadline));
            } while (r < 0 && classifyErrno(errno) == ErrnoClass::kInterrupted);
            socklen_t size = sizeof error;
            if (r > 0 && ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
                r = 0;
            } else {
                if (r == 0) error = ETIMEDOUT;
                if (r < 0) error = errno;
                r = -1;
            }
        } else if (r != 0) {
            error = errno;
        }
        if (r == 0) {
            fd = s;
            break;
        }
        ::close(s);
        if (Clock::now() >= deadline) break;
    }
    if (fd < 0) {
        switch (classifyErrno(error)) {
        case ErrnoClass::kRefused:
            unavailable("connection refused by " + endpoint() +
                        "; is the serial server running and serving that port?");
        case ErrnoClass::kTimedOut:
            unavailable("no answer from " + endpoint() + " within " + seconds +
                        "; check the address and that the server is on");
        case ErrnoClass::kUnreachable:
            unavailable(endpoint() + " is unreachable (" + errnoText(error) +
                        "); check the address and the network");
        default: unavailable("can't connect to " + endpoint() + ": " + errnoText(error));
        }
    }

    // Command lines are short and a stop must go out at once: no Nagle delay.
    setOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleSeconds);
    setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalSeconds);
    setOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepCount);
    setOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, kUserTimeoutMs);
    trace.note("connected to " + endpoint());
}

bool NetworkPort::Impl::waitForServer(Clock::time_point until)
{
    flush();
    if (!dropped.empty()) return false;
    const bool unsent = !outbox.empty() || !answers.empty();
    // A full inbox is not read, so its readiness must not end the wait.
    const bool room = inbox.size() < kInboxCap;
    pollfd p{fd, static_cast<short>((room ? POLLIN : 0) | (unsent ? POLLOUT : 0)), 0};
    int r;
    do {
        r = ::poll(&p, 1, millisecondsLeft(until));
    } while (r < 0 && classifyErrno(errno) == ErrnoClass::kInterrupted);
    if (r < 0) unavailable("can't wait for the server: " + errnoText(errno));
    if (r == 0) return false;
    receive();
    return true;
}

std::string NetworkPort::Impl::saying() const
{
    std::string_view text = inbox;
    // A server's text may end in CR LF, or in the NUL that Telnet sends after a bare CR.
    const auto blank = [](char c) { return platform::isBlank(c) || c == '\n' || c == '\0'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (text.empty()) return {};
    return ", saying \"" + visibleText(text.substr(0, 120)) + "\"";
}

void NetworkPort::Impl::discardEarlyInput()
{
    // Like a device's input before the open: not an answer to anything we sent (a banner).
    if (!inbox.empty()) trace.note("discarded what came first: " + inbox.substr(0, 200));
    inbox.clear();
    ready = true;
}

void NetworkPort::Impl::settle(Clock::time_point deadline)
{
    // A server that turns a client away (port in use, device missing) says why and closes at
    // once; a banner comes at once too.
    const auto until = std::min(deadline, Clock::now() + kSettleTime);
    // A server that never pauses keeps every wait short: the clock ends the settling.
    while (Clock::now() < until && waitForServer(until)) {
    }
    if (!dropped.empty()) unavailable(dropped + saying());
    discardEarlyInput();
}

void NetworkPort::Impl::setLine(Clock::time_point deadline)
{
    session.emplace(line);
    answers = session->start();
    const std::string hint = "; is it a raw port, to be mapped as tcp://" + endpoint() + "?";
    while (!session->server().complete()) {
        if (session->comPortRefused()) {
            commStateFailed("the server declines RFC 2217 port settings" + hint);
        }
        if (Clock::now() >= deadline || !waitForServer(deadline)) {
            if (protocolFault) unavailable(dropped + saying());
            if (!dropped.empty()) unavailable(dropped + " while the line was being set" + saying());
            commStateFailed("the server did not confirm the line settings within " +
                            std::to_string(kConnectTimeout.count() / 1000) + " s" + hint);
        }
    }
    flush();
    const std::string difference = session->server().difference(line);
    if (!difference.empty()) commStateFailed("the server set " + difference);
    trace.note("server set " + rfc2217::settingsText(line));
    discardEarlyInput();
}

void NetworkPort::Impl::receive()
{
    char buffer[16 * 1024];
    std::size_t taken = 0;
    while (dropped.empty() && inbox.size() < kInboxCap && taken < kReadBudget) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            taken += static_cast<std::size_t>(n);
            const std::string_view bytes(buffer, static_cast<std::size_t>(n));
            if (session) {
                session->receive(bytes, inbox, answers);
                if (session->flooded()) {
                    fault("the server sent " + session->flood());
                } else if (answers.size() > kAnswersCap) {
                    flush();  // one read may bring many commands: the server may take them now
                    if (dropped.empty() && answers.size() > kAnswersCap) {
                        fault("the server does not read the answers to its own Telnet "
                              "negotiation");
                    }
                }
            } else {
                inbox.append(bytes);
            }
            // Before the line is ready all input is stale: keep only its start for the message.
            if (!ready && inbox.size() > kEarlyKept) {
                earlyDiscarded += inbox.size() - kEarlyKept;
                inbox.resize(kEarlyKept);
                if (earlyDiscarded > kInboxCap - kEarlyKept && dropped.empty()) {
                    fault("more than 1 MiB came before the line was ready");
                }
            }
            continue;
        }
        const ErrnoClass kind = n < 0 ? classifyErrno(errno) : ErrnoClass::kOther;
        if (kind == ErrnoClass::kInterrupted) continue;
        if (kind == ErrnoClass::kWouldBlock) break;
        dropped = n == 0 ? "the server closed the connection" : droppedBecause(errno);
    }
}

void NetworkPort::Impl::flush()
{
    while (dropped.empty()) {
        // Our commands go between lines, never into one (an escaped IAC must stay whole).
        const bool sendAnswers = lineSent == 0 && !answers.empty();
        if (!sendAnswers && outbox.empty()) break;
        const std::string_view pending = sendAnswers
                                             ? std::string_view(answers)
                                             : std::string_view(outbox.front()).substr(lineSent);
        const ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            const auto sent = static_cast<std::size_t>(n);
            if (sendAnswers) {
                answers.erase(0, sent);
                continue;
            }
            outboxSince = Clock::now();
            outboxSize -= sent;
            lineSent += sent;
            if (lineSent == outbox.front().size()) {
                outbox.pop_front();
                lineSent = 0;
            }
            continue;
        }
        const ErrnoClass kind = n < 0 ? classifyErrno(errno) : ErrnoClass::kOther;
        if (kind == ErrnoClass::kInterrupted) continue;
        if (kind == ErrnoClass::kWouldBlock) break;
        dropped = droppedBecause(errno);
    }
}

std::size_t NetworkPort::write(std::string_view line, std::chrono::milliseconds)
{
    Impl& p = *impl_;
    p.pump();
    if (!p.dropped.empty()) p.lost();
    if (!p.outbox.empty() && Clock::now() - p.outboxSince > kWriteTimeout) {
        p.writeFailed("the server has taken nothing for " + std::to_string(kWriteTimeout.count()) +
                      " ms with " + std::to_string(p.outboxSize) +
                      " characters waiting; is the line stopped by flow control?");
    }
    const std::string wire = p.session ? p.session->encode(line) : std::string(line);
    if (p.outboxSize + wire.size() > kOutboxCap) {
        p.writeFailed("the server takes the characters slower than they are written");
    }
    if (p.outbox.empty()) p.outboxSince = Clock::now();
    if (!wire.empty()) {
        p.outboxSize += wire.size();
        p.outbox.push_back(wire);
    }
    p.flush();
    if (!p.dropped.empty()) p.lost();
    return line.size();
}

std::size_t NetworkPort::pending()
{
    Impl& p = *impl_;
    p.pump();
    if (p.inbox.empty() && !p.dropped.empty()) p.lost();
    return p.inbox.size();
}

Received NetworkPort::read(std::size_t)
{
    Impl& p = *impl_;
    p.pump();
    if (p.inbox.empty() && !p.dropped.empty()) p.lost();
    // The inbox holds at most the port's read cap.
    Received received{std::move(p.inbox), {}};
    p.inbox.clear();
    return received;
}

}  // namespace serial
