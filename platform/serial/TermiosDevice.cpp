// SPDX-License-Identifier: MIT
#include "platform/serial/TermiosDevice.h"

#include "platform/serial/ErrnoClass.h"
#include "platform/serial/PortMap.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace serial {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = DeviceFault::Kind;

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

[[noreturn]] void openFailure(Kind kind, const std::string& detail, int fd = -1)
{
    if (fd >= 0) ::close(fd);
    throw DeviceFault{kind, detail};
}

}  // namespace

std::unique_ptr<TermiosDevice> TermiosDevice::open(const std::string& path, int number,
                                                   const LineSettings& line)
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && classifyErrno(errno) == ErrnoClass::kInterrupted);
    if (fd < 0) {
        const int error = errno;
        std::string detail = errnoText(error);
        const std::string port = "COM" + std::to_string(number);
        switch (classifyErrno(error)) {
        case ErrnoClass::kNoDevice:
            detail += "; brelvon-ports lists the serial devices present; map " + port +
                      " to the controller's one in " + userPortMapName() + " or set " + port +
                      "=/dev/...";
            break;
        case ErrnoClass::kDenied:
            detail += "; brelvon-ports names the device's group and the command that gives access";
            break;
        case ErrnoClass::kBusy: detail = path + " is in use by another program"; break;
        default: break;
        }
        openFailure(Kind::kUnavailable, detail);
    }

    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        openFailure(Kind::kUnavailable, "not a serial device (" + errnoText(errno) + ")", fd);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        openFailure(Kind::kUnavailable,
                    classifyErrno(error) == ErrnoClass::kWouldBlock
                        ? path + " is in use by another program or port"
                        : "can't lock " + path + " (" + errnoText(error) + ")",
                    fd);
    }
    ::ioctl(fd, TIOCEXCL);

    applyLineSettings(tio, line);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        // The C library reports EINVAL when the device kept its own parity or character size
        // although it took everything else, as a pseudo-terminal does.
        const int error = errno;
        termios applied{};
        if (classifyErrno(error) != ErrnoClass::kInvalid || ::tcgetattr(fd, &applied) != 0 ||
            !appliedApartFromFraming(tio, applied)) {
            openFailure(Kind::kCommState, errnoText(error), fd);
        }
    }
    // Only the speed is checked back: a pseudo-terminal keeps neither parity nor data bits.
    termios back{};
    if (::tcgetattr(fd, &back) == 0 && cfgetospeed(&back) != cfgetospeed(&tio)) {
        openFailure(Kind::kCommState, "the device refused " + std::to_string(line.baud) + " baud",
                    fd);
    }
    // Whatever came in before the port was ours is stale; nothing is discarded after this.
    ::tcflush(fd, TCIFLUSH);
    return std::unique_ptr<TermiosDevice>(new TermiosDevice(fd));
}

TermiosDevice::~TermiosDevice()
{
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);  // also releases the flock; the descriptor is gone whatever close says
}

// A hang-up that neither a read nor FIONREAD reports: poll with no wait consumes nothing.
bool TermiosDevice::hungUp() const
{
    pollfd p{fd_, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, 0);
    } while (r < 0 && classifyErrno(errno) == ErrnoClass::kInterrupted);
    return r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

std::size_t TermiosDevice::write(std::string_view data, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        const int error = n < 0 ? errno : EAGAIN;
        const ErrnoClass kind = classifyErrno(error);
        if (kind == ErrnoClass::kInterrupted) continue;
        if (kind == ErrnoClass::kNoDevice) throw DeviceFault{Kind::kGone, errnoText(error)};
        if (kind != ErrnoClass::kWouldBlock) throw DeviceFault{Kind::kFailed, errnoText(error)};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd w{fd_, POLLOUT, 0};
        const int r = ::poll(&w, 1, static_cast<int>(left.count()));
        if (r > 0 && (w.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            throw DeviceFault{Kind::kGone, "hang-up"};
    }
    return done;
}

std::size_t TermiosDevice::pending()
{
    int count = 0;
    if (::ioctl(fd_, FIONREAD, &count) != 0) throw DeviceFault{Kind::kGone, errnoText(errno)};
    // What arrived before a hang-up stays readable; only an empty, dead line is reported.
    if (count <= 0 && hungUp()) throw DeviceFault{Kind::kGone, "hang-up"};
    return count > 0 ? static_cast<std::size_t>(count) : 0;
}

Received TermiosDevice::read(std::size_t cap)
{
    Received received;
    std::string& text = received.data;
    char buffer[4096];
    while (text.size() < cap) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
            if (static_cast<std::size_t>(n) < sizeof buffer) break;
            continue;
        }
        const int error = n < 0 ? errno : 0;
        const ErrnoClass kind = classifyErrno(error);
        if (kind == ErrnoClass::kInterrupted) continue;
        if (kind == ErrnoClass::kWouldBlock) break;
        // End of file or an error on a non-blocking tty: the device has gone.
        const std::string reason = error == 0 ? "end of file (hang-up)" : errnoText(error);
        if (text.empty()) throw DeviceFault{Kind::kGone, reason};
        received.hangUp = reason;
        break;
    }
    return received;
}

}  // namespace serial
