// SPDX-License-Identifier: MIT
// Who may unregister BRELVON.dll when a window closes. Every running Test_BRELVON of the session
// joins one share (a named mapping under a named mutex): the first to join notes whether the
// class was registered before any of them started; the last to leave unregisters, and only when
// it was not. A registration the installer or anyone else made stays, and so does one another
// running instance still relies on.
#pragma once

#include <windows.h>

namespace app::win {

class RegistrationShare {
public:
    // Joins the share; `registeredBefore` is asked only when this is the first instance.
    template <typename Probe>
    explicit RegistrationShare(Probe&& registeredBefore)
    {
        open();
        lock();
        if (state_ != nullptr && state_->instances++ == 0) state_->ours = !registeredBefore();
        unlock();
    }
    ~RegistrationShare();
    RegistrationShare(const RegistrationShare&) = delete;
    RegistrationShare& operator=(const RegistrationShare&) = delete;

    // Leaves the share; calls `unregister` (under the share's lock, so that an instance starting
    // meanwhile registers after it) when this was the last instance and the registration ours.
    template <typename Unregister>
    void leave(Unregister&& unregister)
    {
        if (left_) return;
        left_ = true;
        lock();
        if (state_ != nullptr && --state_->instances == 0 && state_->ours) unregister();
        unlock();
    }

private:
    struct State {
        long instances;
        bool ours;
    };
    void open();
    void lock();
    void unlock();

    HANDLE mutex_ = nullptr;
    HANDLE mapping_ = nullptr;
    State* state_ = nullptr;
    bool left_ = false;
};

}  // namespace app::win
