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

// Lines are read as they arrive but handed out one per pass of the event loop, each from its
// own queued call: a handler that waits in a pumped loop then still receives the lines behind
// its own (a StopMove after a MoveDist that came in the same read).
struct ConsoleInput::Impl {
    std::function<void(const std::string&)> lineHandler;
    std::function<void()> endHandler;
    QObject* context = nullptr;             // queued deliveries and the readers live on it
    QSocketNotifier* notifier = nullptr;    // pipes, terminals, sockets
    QTimer* fileReader = nullptr;           // regular files and /dev/null: always "readable"
    std::string partial;                    // text after the last line end
    std::deque<std::string> lines;          // complete lines not handed out yet
    bool started = false;
    bool inputEnded = false;                // end of input (or a read error) was seen
    bool endReported = false;
    bool deliveryQueued = false;
    int handlersRunning = 0;                // line handlers on the stack (nested ones included)
    // The innermost takeNextLine waiting for a line; nullptr when none waits.
    struct Taker {
        std::string line;
        bool done = false;
    };
    Taker* taker = nullptr;

    void readSome();
    void splitLines(const char* data, std::size_t size);
    void finishInput();
    void queueDelivery();
    void deliverOne();
    void stopReading();
};

void ConsoleInput::Impl::splitLines(const char* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == 27) {
            KeyState::noteEscapePressed();
        } else if (c == '\n') {
            if (!partial.empty() && partial.back() == '\r') partial.pop_back();
            lines.push_back(std::move(partial));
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
    }
    queueDelivery();
}

void ConsoleInput::Impl::finishInput()
{
    if (!partial.empty()) {
        // A last line without its line end still counts.
        if (partial.back() == '\r') partial.pop_back();
        lines.push_back(std::move(partial));
        partial.clear();
    }
    inputEnded = true;
    stopReading();
}

void ConsoleInput::Impl::stopReading()
{
    if (notifier != nullptr) notifier->setEnabled(false);
    if (fileReader != nullptr) fileReader->stop();
}

void ConsoleInput::Impl::queueDelivery()
{
    if (deliveryQueued) return;
    if (lines.empty() && !(inputEnded && !endReported)) return;
    deliveryQueued = true;
    QMetaObject::invokeMethod(context, [this] { deliverOne(); }, Qt::QueuedConnection);
}

void ConsoleInput::Impl::deliverOne()
{
    deliveryQueued = false;
    // A taker that already has its line returns first; what follows waits until then.
    if (taker != nullptr && taker->done) return;
    if (!lines.empty()) {
        std::string line = std::move(lines.front());
        lines.pop_front();
        if (taker != nullptr) {
            taker->line = std::move(line);
            taker->done = true;
            return;
        }
        queueDelivery();  // the next line may run nested inside this one's wait
        ++handlersRunning;
        if (lineHandler) lineHandler(line);
        --handlersRunning;
        if (handlersRunning == 0) queueDelivery();  // perhaps the end, now that all returned
        return;
    }
    if (inputEnded && !endReported) {
        // The taker sees the end itself; the end handler runs once no line is still running.
        if (taker != nullptr || handlersRunning > 0) return;
        endReported = true;
        if (endHandler) endHandler();
    }
}

ConsoleInput::ConsoleInput() : impl_(new Impl) {}

ConsoleInput& ConsoleInput::instance()
{
    static ConsoleInput* console = new ConsoleInput;  // one per process, never torn down
    return *console;
}

void ConsoleInput::setLineHandler(std::function<void(const std::string&)> handler)
{
    impl_->lineHandler = std::move(handler);
}

void ConsoleInput::setEndHandler(std::function<void()> handler)
{
    impl_->endHandler = std::move(handler);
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
        d.queueDelivery();
        return;
    }
    struct stat null {};
    const bool isNull = S_ISCHR(info.st_mode) && ::stat("/dev/null", &null) == 0 &&
                        null.st_rdev == info.st_rdev;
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

bool ConsoleInput::atEnd() const
{
    return impl_->inputEnded && impl_->lines.empty();
}

bool ConsoleInput::takeNextLine(std::string& line)
{
    Impl& d = *impl_;
    start();
    Impl::Taker taker;
    Impl::Taker* outer = d.taker;
    d.taker = &taker;
    if (!d.lines.empty()) {
        taker.line = std::move(d.lines.front());
        d.lines.pop_front();
        taker.done = true;
    }
    while (!taker.done && !(d.inputEnded && d.lines.empty())) EventPump::waitForMore();
    d.taker = outer;
    d.queueDelivery();  // what arrived meanwhile goes on to the handler (or the outer taker)
    if (!taker.done) return false;
    line = std::move(taker.line);
    return true;
}

}  // namespace desktop
