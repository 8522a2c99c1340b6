// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QObject;

namespace brelvon {

// The thread an automation object belongs to. Calls made on that thread run directly; a call
// from any other thread is queued to the owner thread's event loop and the caller blocks until
// it has run there. The owner thread pumps its events during every wait of the library, so a
// call from a worker (a StopMove) reaches a running move.
class Apartment {
public:
    // The calling thread's apartment, created on first use and kept for the thread's life.
    // Needs a QCoreApplication (the class factory makes sure of one).
    static std::shared_ptr<Apartment> current();

    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;

    bool isCurrentThread() const { return std::this_thread::get_id() == owner_; }
    // Runs work on the owner thread (directly when called there) and returns once it has run.
    // False, with work not run, when the owner thread has ended. work must not throw.
    bool run(const std::function<void()>& work);

private:
    Apartment();
    void retire();
    friend struct ApartmentHolder;

    std::thread::id owner_;
    QObject* receiver_;  // lives on the owner thread; never deleted, like the thread's MainForm
    std::mutex mutex_;
    bool alive_ = true;
};

}  // namespace brelvon
