// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dll/MainForm.h"
#include "sim/ControllerModel.h"

// A MainForm on a virtual clock with a scripted controller, for exact and fast tests.
//
// Time passes only through the pump: waitForEvents jumps the clock to the next due thing (the
// TimerWait deadline, a reply's arrival, a scheduled host call) and runs it; doEvents runs what
// is due now without advancing. Received characters become pending once their arrival time is
// reached (the port does not need the pump for that, as a real driver buffer does not).
//
// The controller is either the simulator's model (useModel), which answers on the virtual clock
// as stage-sim does on a real one, or scripted replies (always, queue, inject) for malformed and
// adversarial answers; a scripted rule that matches a line answers it instead of the model.
//
// Nothing due at all, or virtual time running past the limit, throws TestHang: it is not a
// std::exception, so no Stage trap swallows it and the test fails loudly instead of hanging.
class TestMainForm : public MainForm {
public:
    struct TestHang {
        std::string what;
    };
    struct Reply {
        std::string text;
        int delayMs = 20;
    };
    struct Written {
        std::int64_t time;
        std::string line;  // as written, carriage return included
    };
    struct Question {
        std::int64_t time;
        std::string text;
        std::string title;
    };

    // Creates a form, installs it for the calling thread and returns it.
    static TestMainForm& installNew();

    // --- clock ---
    std::int64_t now() const { return now_; }
    void setTimeLimit(std::int64_t ms) { timeLimit_ = ms; }

    // --- the simulator's controller model ---
    // From now on every written line that no scripted rule answers goes to a model with these
    // options; its replies arrive on the virtual clock, and its hang-up makes the port fail as a
    // device that went away does (data that arrived before it is still read first).
    void useModel(const stagesim::ModelOptions& options);
    const stagesim::ControllerModel* model() const { return model_.get(); }

    // --- scripted controller; prefixes are matched against the line without its CR ---
    // Every line starting with prefix is answered by reply (the latest rule for a prefix wins).
    void always(const std::string& prefix, Reply reply);
    // Lines starting with prefix take these answers one by one (nullopt: no answer); once used
    // up, the always() rules apply.
    void queue(const std::string& prefix, std::vector<std::optional<Reply>> replies);
    // Raw characters arriving at the given time.
    void inject(std::int64_t time, const std::string& text);
    // Every written line, in order.
    const std::vector<Written>& written() const { return written_; }
    // The written lines without their CR, from index `from` on.
    std::vector<std::string> lines(std::size_t from = 0) const;
    // Characters received and not yet read (arrived by now).
    std::string pending();

    // --- port behaviour ---
    void failOpen(int number, const std::string& description);
    void failClose(int number, const std::string& description);
    void failWrites(int number, const std::string& description);
    void neverReadsOpen() { neverReadsOpen_ = true; }
    bool isOpen() const { return open_; }
    const std::string& settings() const { return settings_; }
    std::int16_t commPort() const { return commPort_; }
    int openChecks() const { return openChecks_; }

    // --- timer record: every arming of TimerWait (time, interval) ---
    const std::vector<std::pair<std::int64_t, int>>& timerArmed() const { return timerArmed_; }

    // --- user ---
    // Escape key states returned by the n-th query (0-based); other queries return 0.
    void escapeAtQuery(int query, std::int16_t state) { escapeByQuery_[query] = state; }
    int escapeQueries() const { return escapeQueries_; }
    void answers(std::deque<Answer> answers) { answers_ = std::move(answers); }
    const std::vector<Question>& questions() const { return questions_; }

    // --- host calls: run inside a pumped wait once the clock reaches time ---
    void at(std::int64_t time, std::function<void()> call);

    // MainForm
    void setPortSettings(const std::string& settings) override;
    void setCommPort(std::int16_t port) override;
    void openPort() override;
    bool portIsOpen() override;
    void closePort() override;
    void output(const std::string& line) override;
    std::int16_t inBufferCount() override;
    std::string input() override;
    void setTimerWaitInterval(int milliseconds) override;
    void setTimerWaitEnabled(bool enabled) override;
    bool timerWaitEnabled() override { return timerEnabled_; }
    void doEvents() override;
    void waitForEvents() override;
    std::int16_t escapeKeyState() override;
    Answer ask(const std::string& text, const std::string& title) override;

private:
    struct Arrival {
        std::int64_t time;
        std::string text;
    };
    struct HostCall {
        std::int64_t time;
        std::function<void()> call;
    };
    struct Failure {
        int number;
        std::string description;
    };

    void requireOpen() const;
    void requireConnected();
    void deliverArrivals();
    void runDue();
    void armTimer();

    std::int64_t now_ = 0;
    std::int64_t timeLimit_ = 600'000;

    std::map<std::string, Reply> rules_;
    std::map<std::string, std::deque<std::optional<Reply>>> queues_;
    std::vector<Arrival> arrivals_;  // not yet arrived, in no particular order
    std::string buffer_;
    std::vector<Written> written_;

    bool open_ = false;
    bool neverReadsOpen_ = false;
    std::string settings_;
    std::int16_t commPort_ = 0;
    int openChecks_ = 0;
    std::optional<Failure> openFailure_;
    std::optional<Failure> closeFailure_;
    std::optional<Failure> writeFailure_;

    int timerInterval_ = 100;
    bool timerEnabled_ = false;
    std::int64_t timerDeadline_ = 0;
    std::vector<std::pair<std::int64_t, int>> timerArmed_;

    std::map<int, std::int16_t> escapeByQuery_;
    int escapeQueries_ = 0;
    std::deque<Answer> answers_;
    std::vector<Question> questions_;

    std::vector<HostCall> hostCalls_;

    std::unique_ptr<stagesim::ControllerModel> model_;
    bool hungUp_ = false;
};
