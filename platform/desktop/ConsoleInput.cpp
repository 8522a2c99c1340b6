// SPDX-License-Identifier: MIT
#include "platform/desktop/ConsoleInput.h"

#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <deque>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/desktop/EventPump.h"
#include "platform/desktop/KeyState.h"

namespace desktop {

// Queued lines are only ever taken by the caller of nextLine, so a line never runs inside
// another one's wait unless it is immediate. Immediate lines are handed out one per pass of the
// event loop, each from its own queued call: a handler that waits in a pumped loop then still
// receives the immediate lines behind its own.
struct ConsoleInput::Impl {
    std::function<bool(const std::string&)> isImmediate;
    std::function<void(const std::string&)> immediateHandler;
    QObject* context = nullptr;           // queued deliveries and the readers live on it
    QSocketNotifier* notifier = nullptr;  // pipes, terminals, sockets
    QTimer* fileReader = nullptr;         // regular files and /dev/null: always "readable"
    std::string partial;                  // text after the last line end
    std::deque<std::string> lines;        // queued lines, oldest first
    std::deque<std::string> immediate;    // immediate lines not handed out yet
    bool started = false;
    bool inputEnded = false;  // end of input (or a read error) was seen
    bool deliveryQueued = false;
    // The innermost takeArrivingLine waiting for a line; nullptr when none waits.
    struct Taker {
        std::string line;
        bool done = false;
    };
    Taker* taker = nullptr;

    bool takerWaits() const { return taker != nullptr && !taker->done; }
    void readSome();
    void splitLines(const char* data, std::size_t size);
    void addLine(std::string line);
    void finishInput();
    void updateReading();
    void queueDelivery();
    void deliverOne();
};

void ConsoleInput::Impl::addLine(std::string line)
{
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (takerWaits()) {
        taker->line = std::move(line);
        taker->done = true;
    } else if (isImmediate && isImmediate(line)) {
        immediate.push_back(std::move(line));
        queueDelivery();
    } else {
        lines.push_back(std::move(line));
    }
}

void ConsoleInput::Impl::splitLines(const char* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == 27) {
            KeyState::noteEscapePressed();
        } else if (c == '\n') {
            addLine(std::move(partial));
            partial.clear();
        } else {
            partial.push_back(c);
        }
    }
}

void ConsoleInput::Impl::readSome()
{
    char buffer[4096];
    // One read per readiness report: it can't block, and stdin keeps its blocking mode for the
    // shell that shares it.
    ssize_t n;
    do {
        n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
        finishInput();
    } else {
        splitLines(buffer, static_cast<std::size_t>(n));
        updateReading();
    }
}

void ConsoleInput::Impl::finishInput()
{
    // A last line without its line end still counts.
    if (!partial.empty()) addLine(std::move(partial));
    partial.clear();
    inputEnded = true;
    updateReading();
}

// Reads while the queue has room; a question waiting for its answer reads in any case.
void ConsoleInput::Impl::updateReading()
{
    const bool read = !inputEnded && (lines.size() + immediate.size() < kReadAhead || takerWaits());
    if (notifier != nullptr) notifier->setEnabled(read);
    if (fileReader != nullptr) {
        if (!read) {
            fileReader->stop();
        } else if (!fileReader->isActive()) {
            fileReader->start();
        }
    }
}

void ConsoleInput::Impl::queueDelivery()
{
    if (deliveryQueued || immediate.empty()) return;
    deliveryQueued = true;
    QMetaObject::invokeMethod(
        context, [this] { deliverOne(); }, Qt::QueuedConnection);
}

void ConsoleInput::Impl::deliverOne()
{
    deliveryQueued = false;
    if (immediate.empty()) return;
    std::string line = std::move(immediate.front());
    immediate.pop_front();
    updateReading();
    queueDelivery();  // the next one may run inside this one's wait
    if (immediateHandler) immediateHandler(line);
}

ConsoleInput::ConsoleInput() : impl_(new Impl) {}

ConsoleInput& ConsoleInput::instance()
{
    static ConsoleInput* console = new ConsoleInput;  // one per process, never torn down
    return *console;
}

void ConsoleInput::setImmediateLines(std::function<bool(const std::string&)> test,
                                     std::function<void(const std::string&)> handler)
{
    impl_->isImmediate = std::move(test);
    impl_->immediateHandler = std::move(handler);
}

void ConsoleInput::start()
{
    Impl& d = *impl_;
    if (d.started) return;
    d.started = true;
    EventPump::ensureApplication();
    d.context = new QObject;

    struct stat info {};
    if (::fstat(STDIN_FILENO, &info) != 0) {
        d.finishInput();  // no standard input at all
        return;
    }
    struct stat null {};
    const bool isNull =
        S_ISCHR(info.st_mode) && ::stat("/dev/null", &null) == 0 && null.st_rdev == info.st_rdev;
    if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode) || isNull) {
        // Always readable to poll(): a notifier would fire without end. Read a piece per pass of
        // the event loop instead, until the end.
        d.fileReader = new QTimer(d.context);
        d.fileReader->setInterval(0);
        QObject::connect(d.fileReader, &QTimer::timeout, d.context, [&d] { d.readSome(); });
        d.fileReader->start();
    } else {
        d.notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, d.context);
        QObject::connect(d.notifier, &QSocketNotifier::activated, d.context, [&d] {
            pollfd ready{STDIN_FILENO, POLLIN, 0};
            if (::poll(&ready, 1, 0) > 0) d.readSome();
        });
    }
}

bool ConsoleInput::nextLine(std::string& line)
{
    Impl& d = *impl_;
    start();
    for (;;) {
        // A delivery still queued hands out an immediate line read before the queued ones.
        if (d.deliveryQueued) {
            EventPump::waitForMore();
            continue;
        }
        if (!d.lines.empty()) {
            line = std::move(d.lines.front());
            d.lines.pop_front();
            d.updateReading();
            return true;
        }
        if (d.inputEnded) return false;
        EventPump::waitForMore();
    }
}

bool ConsoleInput::takeArrivingLine(std::string& line)
{
    Impl& d = *impl_;
    start();
    Impl::Taker taker;
    Impl::Taker* outer = d.taker;
    d.taker = &taker;
    d.updateReading();
    while (!taker.done && !d.inputEnded) EventPump::waitForMore();
    d.taker = outer;
    d.updateReading();
    if (!taker.done) return false;
    line = std::move(taker.line);
    return true;
}

}  // namespace desktop
