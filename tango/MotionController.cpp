// SPDX-License-Identifier: MIT
#include "tango/MotionController.h"

#include <algorithm>
#include <deque>
#include <stdexcept>

#include "dll/ControllerProtocol.h"
#include "dll/MainForm.h"
#include "dll/Stage.h"
#include "dll/MoveTexts.h"
#include "tango/ServerMainForm.h"

namespace {

// Thrown out of the pump once the thread is told to end: the library's traps turn it into a
// failed operation at once, so no wait of the library outlasts a shutdown.
struct Quit : std::runtime_error {
    Quit() : std::runtime_error("the server is shutting down") {}
};

bool atRest(StageSnapshot::Condition condition)
{
    return condition == StageSnapshot::Condition::Ready ||
           condition == StageSnapshot::Condition::EndSwitch;
}

}  // namespace

struct MotionController::Request {
    enum class Kind { MoveTo, MoveAxisTo, MoveBy, Home, DefinePosition, Stop };
    Kind kind = Kind::Stop;
    Axis axis = Axis::X;
    double a = 0;
    double b = 0;
};

struct MotionController::Session {
    std::int16_t port = 1;
    std::string settings;

    std::mutex mutex;  // guards the members below
    std::condition_variable work;
    std::deque<Request> queue;
    bool quit = false;
    ServerMainForm* form = nullptr;  // while the thread runs
    bool ended = false;
    std::condition_variable endedSignal;

    bool retired = false;  // guarded by the controller's mutex_: a later session took over
};

// The motion thread's side: the Stage, the watch of a move, the stop inside its wait.
class MotionController::Worker {
public:
    Worker(MotionController& controller, std::shared_ptr<Session> session)
        : controller_(controller), session_(std::move(session))
    {
    }

    void run();

private:
    enum class Poll { Read, Failed, Lost };

    bool quitting();
    void connect();
    void serve(const Request& request);
    void startMove(const MoveTexts& texts, bool failedToStart);
    void watchMove(const MoveTexts& texts);
    void finishCommand(bool failed);
    void stopForShutdown();
    Poll poll(std::string& failure);
    void lose(const std::string& message);
    void readStatus(const std::string& reply);
    void onPump();
    void publish() { controller_.publish(*session_, state_); }

    MotionController& controller_;
    std::shared_ptr<Session> session_;
    Stage stage_;
    StageSnapshot state_;
    bool connected_ = false;
    bool watching_ = false;  // a stop may run inside the current wait
    bool polling_ = false;   // ... and that wait is the reply wait of a position query
    bool stopped_ = false;   // a stop ran inside the watch
    // Axes in motion at the last status that showed motion: the far switch code does not say
    // which axis ran into it.
    bool xWasMoving_ = false;
    bool yWasMoving_ = false;
};

bool MotionController::Worker::quitting()
{
    std::lock_guard lock(session_->mutex);
    return session_->quit;
}

void MotionController::Worker::run()
{
    auto owned = std::make_unique<ServerMainForm>();
    ServerMainForm* form = owned.get();
    form->setPumpHandler([this] { onPump(); });
    MainForm::install(std::move(owned));
    {
        std::lock_guard lock(session_->mutex);
        session_->form = form;
    }
    try {
        connect();
        for (;;) {
            Request request;
            {
                std::unique_lock lock(session_->mutex);
                session_->work.wait(lock,
                                    [&] { return session_->quit || !session_->queue.empty(); });
                if (session_->quit) break;
                request = session_->queue.front();
                session_->queue.pop_front();
            }
            serve(request);
        }
    } catch (...) {
        // Nothing may leave the thread; what failed has been published already.
    }
    {
        std::lock_guard lock(session_->mutex);
        session_->form = nullptr;
    }
    // Closes the port with the form.
    MainForm::install(nullptr);
    {
        std::lock_guard lock(session_->mutex);
        session_->ended = true;
    }
    session_->endedSignal.notify_all();
}

void MotionController::Worker::connect()
{
    state_.condition = StageSnapshot::Condition::Disconnected;
    if (stage_.Connect(session_->port, session_->settings)) {
        state_.message = stage_.ErrorMsg;
        publish();
        return;
    }
    connected_ = true;
    std::string failure;
    switch (poll(failure)) {
    case Poll::Read:
        state_.condition = StageSnapshot::Condition::Ready;
        state_.message.clear();
        publish();
        break;
    case Poll::Failed:  // a controller that does not answer cannot be served
    case Poll::Lost: lose(failure); break;
    }
}

MotionController::Worker::Poll MotionController::Worker::poll(std::string& failure)
{
    try {
        if (stage_.RefreshPos()) {
            failure = stage_.ErrorMsg;
            return Poll::Failed;
        }
    } catch (const std::exception& error) {
        failure = error.what();
        return Poll::Lost;
    }
    state_.x = stage_.Xpos;
    state_.y = stage_.Ypos;
    ++state_.polls;
    readStatus(stage_.ReceivedStr);
    return Poll::Read;
}

void MotionController::Worker::readStatus(const std::string& reply)
{
    // "S1xy" while moving: x and y tell which axis still runs.
    const auto moving = reply.find_first_of("Ss");
    if (moving != std::string::npos && reply.size() >= moving + 4 && reply[moving + 1] == '1') {
        xWasMoving_ = reply[moving + 2] == '1';
        yWasMoving_ = reply[moving + 3] == '1';
        return;
    }
    if (!protocol::hasMarker(reply, "S0")) return;
    const bool xHome = protocol::hasMarker(reply, "S01") || protocol::hasMarker(reply, "S03");
    const bool yHome = protocol::hasMarker(reply, "S02") || protocol::hasMarker(reply, "S03");
    const bool far = protocol::hasMarker(reply, "S05");
    state_.xSwitches = {xHome, far && xWasMoving_, xHome};
    state_.ySwitches = {yHome, far && yWasMoving_, yHome};
}

void MotionController::Worker::lose(const std::string& message)
{
    state_.condition = StageSnapshot::Condition::Disconnected;
    state_.message = message;
    if (connected_) stage_.Disconnect();
    connected_ = false;
    publish();
}

void MotionController::Worker::onPump()
{
    {
        std::lock_guard lock(session_->mutex);
        if (session_->quit) throw Quit();
        if (!watching_ || session_->queue.empty() ||
            session_->queue.front().kind != Request::Kind::Stop)
            return;
        session_->queue.pop_front();
    }
    // Inside the move's wait, as a host's handler would run it: the library's stop writes the
    // stop lines now and clears the flag its supervised moves watch.
    stopped_ = true;
    stage_.StopMove();
    // The stop's reply wait took the reply of the position query it interrupted; ask again, so
    // that query gets its answer instead of waiting out its time-out.
    if (polling_) MainForm::current().output(protocol::positionQueryCommand());
}

void MotionController::Worker::serve(const Request& request)
{
    const StageSnapshot wanted = controller_.snapshot();
    stage_.Xspeed = wanted.xSpeed;
    stage_.Yspeed = wanted.ySpeed;
    state_.xSpeed = wanted.xSpeed;
    state_.ySpeed = wanted.ySpeed;
    switch (request.kind) {
    case Request::Kind::MoveTo:
    case Request::Kind::MoveAxisTo: {
        double x = request.a;
        double y = request.b;
        if (request.kind == Request::Kind::MoveAxisTo) {
            // The other axis is told to stay where it was last read.
            x = request.axis == Axis::X ? request.a : state_.x;
            y = request.axis == Axis::Y ? request.a : state_.y;
        }
        stage_.Xpos = x;
        stage_.Ypos = y;
        startMove(kMoveToPosTexts, stage_.MoveToPos(kFalse));
        break;
    }
    case Request::Kind::MoveBy:
        startMove(kMoveDistTexts, stage_.MoveDist(request.a, request.b, kFalse));
        break;
    case Request::Kind::Home: {
        state_.condition = StageSnapshot::Condition::Moving;
        state_.message.clear();
        publish();
        // The library's own supervised homing: its status polls end it, a stop nests in its
        // waits, and it declares the home point (0, 0).
        watching_ = true;
        const bool failed = stage_.MoveHome();
        watching_ = false;
        stopped_ = false;
        if (quitting()) {
            stopForShutdown();
            return;
        }
        finishCommand(failed);
        break;
    }
    case Request::Kind::DefinePosition: {
        const double x = request.axis == Axis::X ? request.a : state_.x;
        const double y = request.axis == Axis::Y ? request.a : state_.y;
        finishCommand(stage_.SetCurPosAs(x, y));
        break;
    }
    case Request::Kind::Stop: finishCommand(stage_.StopMove()); break;
    }
}

void MotionController::Worker::stopForShutdown()
{
    // A stage left moving by a server that went away would run on unwatched: the stop lines go
    // out before anything else; the reply wait after them ends at once.
    stage_.StopMove();
}

void MotionController::Worker::finishCommand(bool failed)
{
    if (quitting()) return;
    // A blank is what a successful supervised move leaves: nothing to report.
    const std::string message = failed ? stage_.ErrorMsg : std::string();
    std::string failure;
    switch (poll(failure)) {
    case Poll::Lost: lose(message.empty() ? failure : message); return;
    case Poll::Failed: state_.message = message.empty() ? failure : message; break;
    case Poll::Read: state_.message = message; break;
    }
    state_.condition = StageSnapshot::Condition::Ready;
    publish();
}

void MotionController::Worker::startMove(const MoveTexts& texts, bool failedToStart)
{
    // A move line that could not be written means the port failed: the link is gone.
    if (failedToStart) {
        lose(stage_.ErrorMsg);
        return;
    }
    watchMove(texts);
}

void MotionController::Worker::watchMove(const MoveTexts& texts)
{
    state_.condition = StageSnapshot::Condition::Moving;
    state_.message.clear();
    state_.xSwitches = {};
    state_.ySwitches = {};
    xWasMoving_ = yWasMoving_ = true;
    stopped_ = false;
    publish();
    // Each position query's reply wait paces the watch at the library's 100 ms; the reply ends
    // in the controller's status, which tells whether the move has ended.
    for (;;) {
        std::string failure;
        watching_ = polling_ = true;
        const Poll result = poll(failure);
        watching_ = polling_ = false;
        if (quitting()) {
            stopForShutdown();
            return;
        }
        if (result == Poll::Lost) {
            lose(std::string(texts.name) + " - " + failure);
            return;
        }
        if (result == Poll::Failed) {
            // No answer this time (the reply wait's own text); the watch goes on, as the
            // library's does, until the controller reports rest or the link fails.
            state_.message = failure;
            publish();
            continue;
        }
        if (!protocol::hasMarker(stage_.ReceivedStr, "S0")) {
            publish();
            continue;
        }
        // The closing texts of the library's watch: the stop's, then a blank and the last
        // query's (empty here), unless an end switch replaces them.
        state_.message = stopped_ ? std::string(texts.stopped) + " " : std::string();
        state_.condition = StageSnapshot::Condition::Ready;
        if (protocol::endSwitchHit(stage_.ReceivedStr)) {
            state_.condition = StageSnapshot::Condition::EndSwitch;
            state_.message = texts.endSwitch;
        }
        stopped_ = false;
        publish();
        return;
    }
}

MotionController& MotionController::instance()
{
    static MotionController* controller = new MotionController;  // never destroyed
    return *controller;
}

MotionController::MotionController()
{
    relay_ = std::thread([this] { relayEvents(); });
    relay_.detach();
}

void MotionController::start(std::int16_t port, const std::string& settings)
{
    shutdown(std::chrono::seconds(5));
    auto session = std::make_shared<Session>();
    session->port = port;
    session->settings = settings;
    {
        std::lock_guard lock(mutex_);
        StageSnapshot fresh;
        fresh.xSpeed = snapshot_.xSpeed;
        fresh.ySpeed = snapshot_.ySpeed;
        snapshot_ = fresh;
        ++version_;
        session_ = session;
    }
    changed_.notify_all();
    thread_ = std::thread([this, session] { Worker(*this, session).run(); });
}

bool MotionController::shutdown(std::chrono::milliseconds limit)
{
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        session = session_;
        if (session) session->retired = true;
        session_.reset();
        snapshot_.condition = StageSnapshot::Condition::Disconnected;
        ++version_;
    }
    changed_.notify_all();
    if (!session) return true;
    bool ended = false;
    {
        std::unique_lock lock(session->mutex);
        session->quit = true;
        if (session->form != nullptr) session->form->wake();
        session->work.notify_all();
        ended = session->endedSignal.wait_for(lock, limit, [&] { return session->ended; });
    }
    if (ended)
        thread_.join();
    else
        thread_.detach();  // it holds its session; the retired flag keeps it from publishing
    return ended;
}

bool MotionController::started() const
{
    std::lock_guard lock(mutex_);
    return session_ != nullptr;
}

StageSnapshot MotionController::snapshot() const
{
    std::lock_guard lock(mutex_);
    return snapshot_;
}

bool MotionController::submit(const Request& request)
{
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        if (!session_ || !atRest(snapshot_.condition)) return false;
        // Busy from now: State reads MOVING before the thread has even taken the work.
        snapshot_.condition = StageSnapshot::Condition::Moving;
        snapshot_.message.clear();
        ++version_;
        session = session_;
    }
    changed_.notify_all();
    {
        std::lock_guard lock(session->mutex);
        session->queue.push_back(request);
    }
    session->work.notify_all();
    return true;
}

bool MotionController::moveTo(double x, double y)
{
    return submit({Request::Kind::MoveTo, Axis::X, x, y});
}

bool MotionController::moveAxisTo(Axis axis, double position)
{
    return submit({Request::Kind::MoveAxisTo, axis, position, 0});
}

bool MotionController::moveBy(double dx, double dy)
{
    return submit({Request::Kind::MoveBy, Axis::X, dx, dy});
}

bool MotionController::home() { return submit({Request::Kind::Home, Axis::X, 0, 0}); }

bool MotionController::definePosition(Axis axis, double position)
{
    return submit({Request::Kind::DefinePosition, axis, position, 0});
}

void MotionController::stop()
{
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        if (snapshot_.condition == StageSnapshot::Condition::Disconnected) return;
        session = session_;
    }
    if (!session) return;
    std::lock_guard lock(session->mutex);
    // Work not yet begun is dropped: a stop means nothing more moves.
    std::erase_if(session->queue,
                  [](const Request& request) { return request.kind != Request::Kind::Stop; });
    if (session->queue.empty()) session->queue.push_front({Request::Kind::Stop});
    if (session->form != nullptr) session->form->wake();
    session->work.notify_all();
}

void MotionController::setSpeed(Axis axis, std::int16_t speed)
{
    {
        std::lock_guard lock(mutex_);
        (axis == Axis::X ? snapshot_.xSpeed : snapshot_.ySpeed) = speed;
        ++version_;
    }
    changed_.notify_all();
}

void MotionController::publish(const Session& session, const StageSnapshot& snapshot)
{
    {
        std::lock_guard lock(mutex_);
        if (session.retired) return;
        const std::int16_t xSpeed = snapshot_.xSpeed;
        const std::int16_t ySpeed = snapshot_.ySpeed;
        snapshot_ = snapshot;
        snapshot_.xSpeed = xSpeed;
        snapshot_.ySpeed = ySpeed;
        ++version_;
    }
    changed_.notify_all();
}

void MotionController::subscribe(SnapshotListener* listener)
{
    std::lock_guard lock(listenersMutex_);
    listeners_.push_back(listener);
}

void MotionController::unsubscribe(SnapshotListener* listener)
{
    std::lock_guard lock(listenersMutex_);
    std::erase(listeners_, listener);
}

void MotionController::relayEvents()
{
    std::uint64_t seen = 0;
    for (;;) {
        StageSnapshot copy;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return version_ != seen; });
            seen = version_;
            copy = snapshot_;
        }
        // Outside the controller's lock: a listener waits for its device's monitor to push,
        // and a client holding that monitor may be reading the snapshot.
        std::lock_guard lock(listenersMutex_);
        for (SnapshotListener* listener : listeners_) listener->snapshotChanged(copy);
    }
}
