// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tango/StageSnapshot.h"

// Told of every new snapshot, on the controller's event thread, with no lock of the controller
// held: a listener may take its own device's monitor to push events.
class SnapshotListener {
public:
    virtual ~SnapshotListener() = default;
    virtual void snapshotChanged(const StageSnapshot& snapshot) = 0;
};

// The one controller of this process. A motion thread owns its Stage (and so the thread's
// MainForm and port) and alone talks to the controller; the calls below only queue work for it
// and return at once. Stop goes to the front of the queue and reaches a running move inside its
// wait, as a StopMove from a window host's handler does.
class MotionController {
public:
    enum class Axis { X, Y };

    // The process's controller, never destroyed (devices and threads may outlive static
    // destruction).
    static MotionController& instance();

    // Connects anew on COM<port> with these line settings: ends the running motion thread first
    // (as shutdown), then starts one that connects and reads the position.
    void start(std::int16_t port, const std::string& settings);
    // Ends the motion thread: wakes it out of any wait and joins it within `limit`. False when
    // it did not end in time; it is then left to finish on its own, touching nothing shared.
    bool shutdown(std::chrono::milliseconds limit);

    // True from start to shutdown.
    bool started() const;
    StageSnapshot snapshot() const;

    // Queue a move; false when refused because the stage is not at rest and connected (the
    // caller says so). Positions in the controller's units.
    bool moveTo(double x, double y);
    bool moveAxisTo(Axis axis, double position);
    bool moveBy(double dx, double dy);
    bool home();
    bool definePosition(Axis axis, double position);
    // Stops whatever runs and drops queued work; reaches the wire at once, also mid-move.
    void stop();
    // The speed of the next moves of this axis (no wire traffic).
    void setSpeed(Axis axis, std::int16_t speed);

    void subscribe(SnapshotListener* listener);
    // Returns once the listener is not being called and will not be called again.
    void unsubscribe(SnapshotListener* listener);

private:
    struct Request;
    struct Session;
    class Worker;

    MotionController();
    bool submit(const Request& request);
    // Called by a session's worker: stores the snapshot (only while that session is current)
    // and lets the event thread tell the listeners.
    void publish(const Session& session, const StageSnapshot& snapshot);
    void relayEvents();

    mutable std::mutex mutex_;  // guards everything below but the listeners
    std::condition_variable changed_;
    StageSnapshot snapshot_;
    std::uint64_t version_ = 0;
    std::shared_ptr<Session> session_;
    std::thread thread_;

    std::mutex listenersMutex_;  // held while the listeners are told
    std::vector<SnapshotListener*> listeners_;
    std::thread relay_;
};
