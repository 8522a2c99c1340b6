// SPDX-License-Identifier: MIT
#include "platform/serial/SerialPort.h"

#include "platform/serial/ErrnoClass.h"
#include "platform/serial/LineSettings.h"
#include "platform/serial/NetworkPort.h"
#include "platform/serial/PortMap.h"
#include "platform/serial/SerialError.h"
#include "platform/serial/SerialTrace.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

namespace serial {
namespace {

constexpr std::chrono::milliseconds kWriteTimeout{2000};
// A read takes what is there; the cap only stops a peer that never pauses from holding us.
constexpr std::size_t kReadCap = 1 << 20;
constexpr const char* kDefaultSettings = "9600,n,8,1";

speed_t speedFor(int baud)
{
    switch (baud) {
#define BRELVON_BAUD_CASE(rate)                                                                    \
    case rate: return B##rate;
        BRELVON_STANDARD_BAUDS(BRELVON_BAUD_CASE)
#undef BRELVON_BAUD_CASE
    }
    return B9600;  // not reached: LineSettings accepts only the listed rates
}

void applyLineSettings(termios& tio, const LineSettings& line)
{
    cfmakeraw(&tio);
    // No handshake, no modem control: the controller's cable carries data lines only.
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL);
    tio.c_cflag |= CLOCAL | CREAD;
    switch (line.dataBits) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    default: tio.c_cflag |= CS8; break;
    }
    switch (line.parity) {
    case LineSettings::Parity::None: break;
    case LineSettings::Parity::Even: tio.c_cflag |= PARENB; break;
    case LineSettings::Parity::Odd: tio.c_cflag |= PARENB | PARODD; break;
    case LineSettings::Parity::Mark: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case LineSettings::Parity::Space: tio.c_cflag |= PARENB | CMSPAR; break;
    }
    // At 5 data bits the UART's two-stop-bit mode sends 1.5.
    if (line.stopBits != LineSettings::StopBits::One) tio.c_cflag |= CSTOPB;
    // MIN 1, not 0: with MIN 0 and TIME 0 an empty tty reads 0 bytes even on a non-blocking
    // descriptor, and 0 must stay the sign of a hang-up. Non-blocking, MIN 1 reads what is there
    // or fails with EAGAIN.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = speedFor(line.baud);
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
}

// Whether the device took every setting but the character framing (size, parity, stop bits).
bool appliedApartFromFraming(const termios& wanted, const termios& applied)
{
    constexpr tcflag_t kFraming = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    return applied.c_iflag == wanted.c_iflag && applied.c_oflag == wanted.c_oflag &&
           applied.c_lflag == wanted.c_lflag &&
           (applied.c_cflag & ~kFraming) == (wanted.c_cflag & ~kFraming) &&
           applied.c_cc[VMIN] == wanted.c_cc[VMIN] && applied.c_cc[VTIME] == wanted.c_cc[VTIME] &&
           cfgetospeed(&applied) == cfgetospeed(&wanted);
}

void requireValidNumber(std::int16_t number)
{
    if (number <= 0) {
        throw SerialError(kInvalidPortNumber, "Invalid Port Number (COM" + std::to_string(number) +
                                                  "): port numbers start at 1");
    }
}

// "COM1 = /dev/ttyS0", for every message about a port.
std::string portAndDevice(std::int16_t number, const std::string& path)
{
    return "COM" + std::to_string(number) + " = " + path;
}

// Open failures name the mapping, since the device came from COM<n> or the ttyS default.
[[noreturn]] void openFailure(int number, const std::string& where, const std::string& detail,
                              int fd = -1)
{
    if (fd >= 0) ::close(fd);
    const char* what =
        number == kCommStateFailed ? "Could not set comm state" : "Device unavailable";
    throw SerialError(number, portMessage(what, where, detail));
}

}  // namespace

struct SerialPort::Impl {
    std::string settingsText = kDefaultSettings;
    LineSettings line = LineSettings::parse(kDefaultSettings);
    std::int16_t port = 1;
    int fd = -1;
    std::unique_ptr<NetworkPort> network;  // instead of fd when the mapping names a server
    std::string device;                    // the device (or server) the open port uses
    bool disconnected = false;
    SerialTrace trace;

    bool isOpen() const { return fd >= 0 || network != nullptr; }

    std::string where() const
    {
        if (isOpen()) return portAndDevice(port, device);
        // A bad port map is reported by open; here it must not replace the error at hand.
        try {
            return portAndDevice(port, devicePathFor(port));
        } catch (const SerialError&) {
            return "COM" + std::to_string(port);
        }
    }

    [[noreturn]] void fail(int number, const std::string& what, const std::string& detail = {})
    {
        const std::string text = portMessage(what, where(), detail);
        trace.note(text);
        throw SerialError(number, text);
    }

    void requireOpen()
    {
        if (!isOpen()) fail(kPortNotOpen, "Operation valid only when the port is open");
        if (disconnected) lost("hung up earlier");
    }

    // Once the device has gone, every later write, count and read fails the same way.
    [[noreturn]] void lost(const std::string& reason)
    {
        disconnected = true;
        fail(kDeviceDisconnected, "Device disconnected",
             reason + "; check the cable or adapter, then disconnect and connect again");
    }

    // A hang-up that neither a read nor FIONREAD reports: poll with no wait consumes nothing.
    bool hungUp() const
    {
        pollfd p{fd, POLLIN, 0};
        int r;
        do {
            r = ::poll(&p, 1, 0);
        } while (r < 0 && classifyErrno(errno) == ErrnoClass::kInterrupted);
        return r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }

    void closeDevice()
    {
        if (!isOpen()) return;
        network.reset();
        if (fd >= 0) {
            ::ioctl(fd, TIOCNXCL);
            ::close(fd);  // also releases the flock; the descriptor is gone whatever close says
        }
        fd = -1;
        disconnected = false;
        trace.note("closed " + device);
        trace.stop();
    }
};

SerialPort::SerialPort() : impl_(new Impl) {}

SerialPort::~SerialPort()
{
    impl_->closeDevice();
    delete impl_;
}

void SerialPort::setSettings(const std::string& text)
{
    impl_->line = LineSettings::parse(text);
    impl_->settingsText = text;
}

const std::string& SerialPort::settings() const { return impl_->settingsText; }

void SerialPort::setCommPort(std::int16_t number)
{
    requireValidNumber(number);
    // The open descriptor belongs to the old number; changing it now would misname the device.
    if (impl_->isOpen()) impl_->fail(kPortAlreadyOpen, "Port already open");
    impl_->port = number;
}

std::int16_t SerialPort::commPort() const { return impl_->port; }

std::string SerialPort::devicePathFor(std::int16_t number)
{
    requireValidNumber(number);
    return mapPort(number).target;
}

void SerialPort::open()
{
    Impl& p = *impl_;
    if (p.isOpen()) p.fail(kPortAlreadyOpen, "Port already open");

    const PortMapping mapping = mapPort(p.port);
    const std::string& path = mapping.target;
    // Messages and the trace say where the mapping came from: the environment, a map file's line
    // or the default.
    const std::string where = portAndDevice(p.port, path) + " " + mapping.source;
    if (NetworkPort::names(path)) {
        // Traced from the start: a connection has more steps to go wrong than an open.
        p.trace.start("connecting " + where + " " + p.settingsText);
        try {
            p.network = std::make_unique<NetworkPort>(path, p.line, where, p.trace);
        } catch (...) {
            p.trace.stop();
            throw;
        }
        p.device = path;
        p.disconnected = false;
        return;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && classifyErrno(errno) == ErrnoClass::kInterrupted);
    if (fd < 0) {
        const int error = errno;
        std::string detail = errnoText(error);
        switch (classifyErrno(error)) {
        case ErrnoClass::kNoDevice:
            detail += "; brelvon-ports lists the serial devices present; map COM" +
                      std::to_string(p.port) + " to the controller's one in " + userPortMapName() +
                      " or set COM" + std::to_string(p.port) + "=/dev/...";
            break;
        case ErrnoClass::kDenied:
            detail += "; brelvon-ports names the device's group and the command that gives access";
            break;
        case ErrnoClass::kBusy: detail = path + " is in use by another program"; break;
        default: break;
        }
        openFailure(kDeviceUnavailable, where, detail);
    }

    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        openFailure(kDeviceUnavailable, where, "not a serial device (" + errnoText(errno) + ")",
                    fd);
    }
    // The device is ours until close: flock holds against root too, TIOCEXCL against opens
    // that don't take the lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        openFailure(kDeviceUnavailable, where,
                    classifyErrno(error) == ErrnoClass::kWouldBlock
                        ? path + " is in use by another program or port"
                        : "can't lock " + path + " (" + errnoText(error) + ")",
                    fd);
    }
    ::ioctl(fd, TIOCEXCL);

    applyLineSettings(tio, p.line);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        // The C library reports EINVAL when the device kept its own parity or character size
        // although it took everything else, as a pseudo-terminal does. Such a device carries
        // the characters all the same, so only a refusal of anything else fails the open.
        const int error = errno;
        termios applied{};
        if (classifyErrno(error) != ErrnoClass::kInvalid || ::tcgetattr(fd, &applied) != 0 ||
            !appliedApartFromFraming(tio, applied)) {
            openFailure(kCommStateFailed, where, errnoText(error), fd);
        }
    }
    // Only the speed is checked back: a pseudo-terminal keeps neither parity nor data bits.
    termios back{};
    if (::tcgetattr(fd, &back) == 0 && cfgetospeed(&back) != cfgetospeed(&tio)) {
        openFailure(kCommStateFailed, where,
                    "the device refused " + std::to_string(p.line.baud) + " baud", fd);
    }
    // Whatever came in before the port was ours is stale; nothing is discarded after this.
    ::tcflush(fd, TCIFLUSH);

    p.fd = fd;
    p.device = path;
    p.disconnected = false;
    p.trace.start("opened " + where + " " + p.settingsText);
}

bool SerialPort::isOpen() const { return impl_->isOpen(); }

void SerialPort::close()
{
    if (!impl_->isOpen()) impl_->fail(kPortNotOpen, "Operation valid only when the port is open");
    impl_->closeDevice();
}

void SerialPort::write(std::string_view line)
{
    Impl& p = *impl_;
    p.requireOpen();
    if (p.network) return p.network->write(line);
    p.trace.sent(line);

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + kWriteTimeout;
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(p.fd, line.data() + done, line.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        const int error = n < 0 ? errno : EAGAIN;
        const ErrnoClass kind = classifyErrno(error);
        if (kind == ErrnoClass::kInterrupted) continue;
        if (kind == ErrnoClass::kNoDevice) p.lost(errnoText(error));
        if (kind != ErrnoClass::kWouldBlock) {
            p.fail(kWriteFailed, "Write failed", errnoText(error));
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            p.fail(kWriteFailed, "Write failed",
                   "timed out after " + std::to_string(kWriteTimeout.count()) + " ms with " +
                       std::to_string(done) + " of " + std::to_string(line.size()) +
                       " characters sent; is the device stopped by flow control?");
        }
        pollfd w{p.fd, POLLOUT, 0};
        const int r = ::poll(&w, 1, static_cast<int>(left.count()));
        if (r > 0 && (w.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) p.lost("hang-up");
    }
}

std::int16_t SerialPort::pendingCount()
{
    Impl& p = *impl_;
    p.requireOpen();
    if (p.network) return p.network->pendingCount();
    int count = 0;
    if (::ioctl(p.fd, FIONREAD, &count) != 0) p.lost(errnoText(errno));
    // What arrived before a hang-up stays readable; only an empty, dead line is reported.
    if (count <= 0 && p.hungUp()) p.lost("hang-up");
    return static_cast<std::int16_t>(std::clamp(count, 0, 32767));
}

std::string SerialPort::readAll()
{
    Impl& p = *impl_;
    p.requireOpen();
    if (p.network) return p.network->readAll();
    std::string text;
    char buffer[4096];
    while (text.size() < kReadCap) {
        const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
            if (static_cast<std::size_t>(n) < sizeof buffer) break;
            continue;
        }
        const int error = n < 0 ? errno : 0;
        const ErrnoClass kind = classifyErrno(error);
        if (kind == ErrnoClass::kInterrupted) continue;
        if (kind == ErrnoClass::kWouldBlock) break;
        // End of file or an error on a non-blocking tty: the device has gone. What was read
        // first is handed out; the next call reports the loss.
        if (text.empty()) p.lost(error == 0 ? "end of file (hang-up)" : errnoText(error));
        p.disconnected = true;
        break;
    }
    if (!text.empty()) p.trace.received(text);
    return text;
}

}  // namespace serial
