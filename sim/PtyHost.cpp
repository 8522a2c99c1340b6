// SPDX-License-Identifier: MIT
#include "sim/PtyHost.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace stagesim {

namespace {

constexpr std::size_t kMaxOutBuffer = 1 << 20;  // a client that never reads can't grow us forever
constexpr double kHangUpGraceMs = 2000;
constexpr double kHangUpCheckMs = 10;
constexpr double kHangUpSettleMs = 200;

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto ignored = write(signalPipe[1], &byte, 1);
    errno = saved;
}

void report(const std::string& what)
{
    std::fprintf(stderr, "stage-sim: %s: %s\n", what.c_str(), std::strerror(errno));
}

}  // namespace

PtyHost::PtyHost(SimOptions options) : options_(std::move(options)), model_(options_.model) {}

PtyHost::~PtyHost()
{
    removeLink();
    for (const int fd : {master_, slave_, inotify_}) {
        if (fd >= 0) close(fd);
    }
}

double PtyHost::nowMs() const
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
        .count();
}

void PtyHost::makeRaw(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0) return;
    cfmakeraw(&t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(fd, TCSANOW, &t);
}

bool PtyHost::setUp()
{
    start_ = std::chrono::steady_clock::now();
    if (!options_.tracePath.empty() && !trace_.open(options_.tracePath)) {
        report("can't write the trace " + options_.tracePath);
        return false;
    }
    // Lets a reader of the trace put its times on the shared monotonic clock.
    const double origin =
        std::chrono::duration<double, std::milli>(start_.time_since_epoch()).count();
    char note[64];
    std::snprintf(note, sizeof note, "start monotonic=%.3f", origin);
    trace_.write(0, '!', note);

    // Signals first: a stop request must never leave the link behind.
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        report("pipe");
        return false;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        report("can't create a pseudo-terminal");
        return false;
    }
    char name[PATH_MAX];
    if (ptsname_r(master_, name, sizeof name) != 0) {
        report("can't name the pseudo-terminal");
        return false;
    }
    devicePath_ = name;
    // The terminal settings belong to the slave side; set them through the master before anyone
    // opens it.
    makeRaw(master_);
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        report("can't open " + devicePath_);
        return false;
    }
    makeRaw(slave_);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

    // Our own slave descriptor keeps the terminal alive, so its last client closing is invisible
    // to the master: watch the device node for that instead.
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ >= 0 &&
        inotify_add_watch(inotify_, name, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        close(inotify_);
        inotify_ = -1;
    }

    if (!options_.linkPath.empty()) {
        struct stat st {};
        if (lstat(options_.linkPath.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
            errno = EEXIST;
            report("won't replace " + options_.linkPath + ", which is not a symbolic link");
            return false;
        }
        // Made beside and renamed into place, so the link never points nowhere.
        const std::string temp = options_.linkPath + ".stage-sim-" + std::to_string(getpid());
        unlink(temp.c_str());
        if (symlink(name, temp.c_str()) != 0 ||
            rename(temp.c_str(), options_.linkPath.c_str()) != 0) {
            report("can't make the link " + options_.linkPath);
            unlink(temp.c_str());
            return false;
        }
        linkTarget_ = name;
    }

    std::printf("%s\n", name);
    std::fflush(stdout);
    return true;
}

void PtyHost::removeLink()
{
    if (linkTarget_.empty()) return;
    // Only our own link: another simulator may have taken the name over since.
    char target[PATH_MAX];
    const ssize_t n = readlink(options_.linkPath.c_str(), target, sizeof target - 1);
    if (n >= 0 && std::string(target, static_cast<std::size_t>(n)) == linkTarget_)
        unlink(options_.linkPath.c_str());
    linkTarget_.clear();
}

int PtyHost::run()
{
    if (!setUp()) return 1;
    serve();
    removeLink();
    if (master_ >= 0) {
        close(master_);
        master_ = -1;
    }
    return 0;
}

void PtyHost::send(const std::vector<Output>& outputs)
{
    for (const auto& out : outputs) {
        trace_.write(nowMs(), '>', out.text);
        if (outBuffer_.size() + out.text.size() > kMaxOutBuffer) {
            trace_.write(nowMs(), '!', "output dropped: the client does not read");
            continue;
        }
        outBuffer_ += out.text;
    }
    flushOutput();
}

void PtyHost::flushOutput()
{
    while (!outBuffer_.empty()) {
        const ssize_t n = write(master_, outBuffer_.data(), outBuffer_.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // full: poll says when it takes more
        outBuffer_.erase(0, static_cast<std::size_t>(n));
        lastWriteMs_ = nowMs();
    }
}

void PtyHost::clientEvents()
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = read(inotify_, buffer, sizeof buffer);
        if (n <= 0) return;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_OPEN) {
                ++clients_;
                trace_.write(nowMs(), '!', "client opened the device");
            }
            if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
                clients_ = clients_ > 0 ? clients_ - 1 : 0;
                trace_.write(nowMs(), '!', "client closed the device");
                if (clients_ == 0) {
                    // Like a real port after its last close: no exclusive lock, no stale input,
                    // raw settings for whoever opens it next.
                    ioctl(slave_, TIOCNXCL);
                    tcflush(slave_, TCIFLUSH);
                    makeRaw(slave_);
                }
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void PtyHost::serve()
{
    bool stdinOpen = !options_.ignoreStdin;
    std::optional<double> hangUpSinceMs;
    for (;;) {
        const double now = nowMs();
        send(model_.advance(now));
        std::optional<double> wakeMs = model_.nextDueMs();
        if (model_.hangUpDue(now)) {
            // Closing the master discards what the client has not read yet: let it read the
            // last replies first, but don't wait for a client that never reads. The count of
            // unread bytes lags behind our writes (the kernel moves them on asynchronously),
            // hence the settling time before it is trusted.
            if (!hangUpSinceMs) hangUpSinceMs = now;
            int unread = 0;
            ioctl(slave_, FIONREAD, &unread);
            const bool settled = now - lastWriteMs_ >= kHangUpSettleMs;
            if ((settled && outBuffer_.empty() && unread == 0) ||
                now - *hangUpSinceMs >= kHangUpGraceMs) {
                trace_.write(nowMs(), '!', "hang-up");
                return;
            }
            wakeMs = now + kHangUpCheckMs;
        }

        pollfd fds[4];
        nfds_t count = 0;
        const short masterEvents = static_cast<short>(POLLIN | (outBuffer_.empty() ? 0 : POLLOUT));
        fds[count++] = {master_, masterEvents, 0};
        fds[count++] = {signalPipe[0], POLLIN, 0};
        const nfds_t stdinAt = stdinOpen ? count++ : 0;
        if (stdinOpen) fds[stdinAt] = {STDIN_FILENO, POLLIN, 0};
        const nfds_t inotifyAt = inotify_ >= 0 ? count++ : 0;
        if (inotify_ >= 0) fds[inotifyAt] = {inotify_, POLLIN, 0};

        timespec timeout{};
        timespec* timeoutPtr = nullptr;
        if (wakeMs) {
            const double waitMs = std::max(0.0, *wakeMs - nowMs());
            timeout.tv_sec = static_cast<time_t>(waitMs / 1000);
            timeout.tv_nsec = static_cast<long>(std::fmod(waitMs, 1000.0) * 1e6);
            timeoutPtr = &timeout;
        }
        const int ready = ppoll(fds, count, timeoutPtr, nullptr);
        if (ready < 0 && errno != EINTR) {
            report("poll");
            return;
        }
        if (ready <= 0) continue;

        if (fds[1].revents != 0) {
            trace_.write(nowMs(), '!', "signal");
            return;
        }
        if (stdinOpen && fds[stdinAt].revents != 0) {
            char buffer[256];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                trace_.write(nowMs(), '!', "standard input closed");
                return;
            }
        }
        if (inotify_ >= 0 && fds[inotifyAt].revents != 0) clientEvents();
        if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) && !(fds[0].revents & POLLIN)) {
            // Can't happen while we hold the slave open; leave rather than spin.
            trace_.write(nowMs(), '!', "terminal failed");
            return;
        }
        if (fds[0].revents & POLLOUT) flushOutput();
        if (fds[0].revents & POLLIN) {
            char buffer[4096];
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n > 0) {
                const double at = nowMs();
                const std::string_view bytes(buffer, static_cast<std::size_t>(n));
                auto result = model_.receive(bytes, at);
                for (const auto& line : result.lines) trace_.write(at, '<', line);
                send(result.due);
            }
        }
    }
}

}  // namespace stagesim
