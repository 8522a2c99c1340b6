// SPDX-License-Identifier: MIT
#include "tests/support/TestMainForm.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

#include "platform/serial/SerialError.h"

namespace {

[[noreturn]] void hang(const std::string& what)
{
    std::cerr << "TestMainForm: " << what << '\n';
    throw TestMainForm::TestHang{what};
}

// What the model sends at t is read 1 ms later: between a real port and its controller there is
// always a device and a process, so a reply is never readable in the instant its query is written.
constexpr std::int64_t kModelLatencyMs = 1;

std::int64_t arrivalOf(const stagesim::Output& out)
{
    return static_cast<std::int64_t>(std::ceil(out.atMs)) + kModelLatencyMs;
}

std::string withoutCarriageReturn(std::string line)
{
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

TestMainForm& TestMainForm::installNew()
{
    auto form = std::make_unique<TestMainForm>();
    TestMainForm& ref = *form;
    MainForm::install(std::move(form));
    return ref;
}

void TestMainForm::useModel(const stagesim::ModelOptions& options)
{
    model_ = std::make_unique<stagesim::ControllerModel>(options);
    hungUp_ = false;
}

void TestMainForm::always(const std::string& prefix, Reply reply) { rules_[prefix] = reply; }

void TestMainForm::queue(const std::string& prefix, std::vector<std::optional<Reply>> replies)
{
    auto& q = queues_[prefix];
    q.insert(q.end(), replies.begin(), replies.end());
}

void TestMainForm::inject(std::int64_t time, const std::string& text)
{
    arrivals_.push_back({time, text});
}

std::vector<std::string> TestMainForm::lines(std::size_t from) const
{
    std::vector<std::string> result;
    for (std::size_t i = from; i < written_.size(); ++i) {
        result.push_back(withoutCarriageReturn(written_[i].line));
    }
    return result;
}

std::string TestMainForm::pending()
{
    deliverArrivals();
    return buffer_;
}

void TestMainForm::failOpen(int number, const std::string& description)
{
    openFailure_ = Failure{number, description};
}

void TestMainForm::failClose(int number, const std::string& description)
{
    closeFailure_ = Failure{number, description};
}

void TestMainForm::failWrites(int number, const std::string& description)
{
    writeFailure_ = Failure{number, description};
}

void TestMainForm::at(std::int64_t time, std::function<void()> call)
{
    hostCalls_.push_back({time, std::move(call)});
}

void TestMainForm::setPortSettings(const std::string& settings) { settings_ = settings; }

void TestMainForm::setCommPort(std::int16_t port)
{
    if (port <= 0) throw serial::SerialError(serial::kInvalidPortNumber, "Invalid port number");
    commPort_ = port;
}

void TestMainForm::openPort()
{
    if (open_) throw serial::SerialError(serial::kPortAlreadyOpen, "Port already open");
    if (openFailure_) throw serial::SerialError(openFailure_->number, openFailure_->description);
    open_ = true;
}

bool TestMainForm::portIsOpen()
{
    ++openChecks_;
    return open_ && !neverReadsOpen_;
}

void TestMainForm::closePort()
{
    if (closeFailure_) throw serial::SerialError(closeFailure_->number, closeFailure_->description);
    requireOpen();
    open_ = false;
    // A closed port forgets what it had received, and what was on its way.
    buffer_.clear();
    arrivals_.clear();
    if (model_) model_->advance(static_cast<double>(now_));
    hungUp_ = false;
}

void TestMainForm::requireOpen() const
{
    if (!open_) {
        throw serial::SerialError(serial::kPortNotOpen,
                                  "Operation valid only when the port is open");
    }
}

// A port whose controller hung up fails every later use, as the real port reports a device that
// went away; what arrived before the hang-up is still read first.
void TestMainForm::requireConnected()
{
    requireOpen();
    deliverArrivals();
    if (hungUp_ && buffer_.empty())
        throw serial::SerialError(serial::kDeviceDisconnected,
                                  "Device disconnected (test port): the controller hung up");
}

void TestMainForm::output(const std::string& line)
{
    requireConnected();
    if (writeFailure_) throw serial::SerialError(writeFailure_->number, writeFailure_->description);
    written_.push_back({now_, line});

    const std::string bare = withoutCarriageReturn(line);
    // The longest matching prefix decides, queue before rule.
    std::deque<std::optional<Reply>>* queue = nullptr;
    std::size_t best = 0;
    for (auto& [prefix, q] : queues_) {
        const bool longer = queue == nullptr || prefix.size() > best;
        if (!q.empty() && bare.rfind(prefix, 0) == 0 && longer) {
            queue = &q;
            best = prefix.size();
        }
    }
    std::optional<Reply> reply;
    if (queue != nullptr) {
        reply = queue->front();
        queue->pop_front();
    } else {
        for (const auto& [prefix, r] : rules_) {
            if (bare.rfind(prefix, 0) == 0 && (!reply || prefix.size() > best)) {
                reply = r;
                best = prefix.size();
            }
        }
    }
    if (reply) {
        arrivals_.push_back({now_ + reply->delayMs, reply->text});
    } else if (queue == nullptr && model_) {
        for (const auto& out : model_->receive(line, static_cast<double>(now_)).due)
            arrivals_.push_back({arrivalOf(out), out.text});
    }
}

void TestMainForm::deliverArrivals()
{
    if (model_) {
        for (const auto& out : model_->advance(static_cast<double>(now_)))
            arrivals_.push_back({arrivalOf(out), out.text});
        // The hang-up reaches the port as late as the replies before it.
        if (model_->hangUpDue(static_cast<double>(now_ - kModelLatencyMs))) hungUp_ = true;
    }
    // Stable in time order, so that two replies due at once arrive in the order they were made.
    std::stable_sort(arrivals_.begin(), arrivals_.end(),
                     [](const Arrival& a, const Arrival& b) { return a.time < b.time; });
    auto it = arrivals_.begin();
    for (; it != arrivals_.end() && it->time <= now_; ++it) {
        if (open_) buffer_ += it->text;
    }
    arrivals_.erase(arrivals_.begin(), it);
}

std::int16_t TestMainForm::inBufferCount()
{
    requireConnected();
    return static_cast<std::int16_t>(
        std::min<std::size_t>(buffer_.size(), std::numeric_limits<std::int16_t>::max()));
}

std::string TestMainForm::input()
{
    requireConnected();
    std::string text;
    text.swap(buffer_);
    return text;
}

void TestMainForm::armTimer()
{
    timerDeadline_ = now_ + timerInterval_;
    timerArmed_.push_back({now_, timerInterval_});
}

void TestMainForm::setTimerWaitInterval(int milliseconds)
{
    timerInterval_ = milliseconds;
    if (timerEnabled_) armTimer();  // a new interval restarts a running timer
}

void TestMainForm::setTimerWaitEnabled(bool enabled)
{
    timerEnabled_ = enabled;
    if (enabled) armTimer();
}

void TestMainForm::runDue()
{
    deliverArrivals();
    if (timerEnabled_ && timerDeadline_ <= now_) timerEnabled_ = false;  // the tick
    // Host calls run one at a time and may nest further waits; each is taken off the list first.
    for (;;) {
        auto due = std::find_if(hostCalls_.begin(), hostCalls_.end(),
                                [&](const HostCall& c) { return c.time <= now_; });
        if (due == hostCalls_.end()) break;
        auto call = std::move(due->call);
        hostCalls_.erase(due);
        call();
    }
}

void TestMainForm::doEvents() { runDue(); }

void TestMainForm::waitForEvents()
{
    std::optional<std::int64_t> next;
    auto consider = [&](std::int64_t t) { next = next ? std::min(*next, t) : t; };
    if (timerEnabled_) consider(timerDeadline_);
    for (const auto& a : arrivals_) consider(a.time);
    for (const auto& c : hostCalls_) consider(c.time);
    if (model_) {
        // What is due by now (a hang-up stays "due") was handed out by the last delivery.
        if (const auto due = model_->nextDueMs()) {
            const auto ms = arrivalOf({*due, {}});
            if (ms > now_) consider(ms);
        }
    }
    if (!next) hang("waitForEvents with nothing due: the wait would block for ever");
    now_ = std::max(now_, *next);
    if (now_ > timeLimit_) hang("virtual time ran past the limit of the test");
    runDue();
}

std::int16_t TestMainForm::escapeKeyState()
{
    const int query = escapeQueries_++;
    const auto it = escapeByQuery_.find(query);
    return it == escapeByQuery_.end() ? 0 : it->second;
}

MainForm::Answer TestMainForm::ask(const std::string& text, const std::string& title)
{
    questions_.push_back({now_, text, title});
    if (answers_.empty()) hang("a question was asked that the test gave no answer for");
    const Answer answer = answers_.front();
    answers_.pop_front();
    return answer;
}
