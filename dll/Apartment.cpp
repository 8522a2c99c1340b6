// SPDX-License-Identifier: MIT
#include "dll/Apartment.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <future>

#include "platform/desktop/EventPump.h"

namespace brelvon {

// Keeps the thread's apartment and retires it when the thread ends.
struct ApartmentHolder {
    std::shared_ptr<Apartment> apartment;
    ~ApartmentHolder()
    {
        if (apartment) apartment->retire();
    }
};

namespace {

thread_local ApartmentHolder tApartment;

// Fulfils the caller's wait when the queued call is dropped without running (its thread ended),
// so that no caller is left blocked.
class Completion {
public:
    explicit Completion(std::promise<bool> promise) : promise_(std::move(promise)) {}
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;
    ~Completion()
    {
        if (!done_) promise_.set_value(false);
    }
    void finish()
    {
        done_ = true;
        promise_.set_value(true);
    }

private:
    std::promise<bool> promise_;
    bool done_ = false;
};

}  // namespace

std::shared_ptr<Apartment> Apartment::current()
{
    if (!tApartment.apartment) tApartment.apartment.reset(new Apartment());
    return tApartment.apartment;
}

Apartment::Apartment() : owner_(std::this_thread::get_id()), receiver_(new QObject())
{
    // Calls queued to this thread are delivered by its pump, which a thread that Qt did not
    // start gets only here.
    desktop::EventPump::ensureApplication();
}

void Apartment::retire()
{
    {
        std::lock_guard lock(mutex_);
        alive_ = false;
    }
    // Drops calls still queued here; their Completion releases the waiting callers.
    QCoreApplication::removePostedEvents(receiver_);
}

bool Apartment::run(const std::function<void()>& work)
{
    if (isCurrentThread()) {
        work();
        return true;
    }
    std::promise<bool> promise;
    std::future<bool> ran = promise.get_future();
    {
        std::lock_guard lock(mutex_);
        if (!alive_) return false;
        // Queued rather than blocking-queued: the wait below is released also when the owner
        // thread ends before it runs the call.
        auto call = [&work, completion = std::make_shared<Completion>(std::move(promise))]() {
            work();
            completion->finish();
        };
        QMetaObject::invokeMethod(receiver_, std::move(call), Qt::QueuedConnection);
    }
    return ran.get();
}

}  // namespace brelvon
