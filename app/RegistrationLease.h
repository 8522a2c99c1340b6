// SPDX-License-Identifier: MIT
// One class registration shared by every running instance of the program.
#pragma once

#include <functional>
#include <string>

#include "platform/UniqueFd.h"

namespace app {

// Every instance registers its library on start and unregisters it on close. Left to itself,
// that would take away a registration the user or the machine made, and one instance's close
// would unregister the class under another instance that is running or starting. The lease
// settles both: every running instance holds a shared lock for its life, joining and leaving
// are serialised by a second lock, and the last one to leave unregisters only when no
// registration existed when the first one joined.
class RegistrationLease {
public:
    // Joins at once. folder holds the lease's two files (made if need be); registered says
    // whether the class is registered where this program's registration goes. When the lease
    // can't be kept (the folder can't be made, a file can't be opened or locked), the instance
    // counts as the only one.
    RegistrationLease(std::string folder, std::string name, std::function<bool()> registered);
    // The lease of the class with creation identifier progid, kept in the registry that the
    // registration tool writes by default (the user's, or the machine's when run as root).
    static RegistrationLease forClass(const std::string& progid);
    ~RegistrationLease() = default;  // a lease never left ends with the process's locks
    RegistrationLease(RegistrationLease&&) = default;
    RegistrationLease& operator=(RegistrationLease&&) = default;

    // Leaves once. Runs unregister, which must have ended when it returns, only when this is
    // the last instance and the registration is the instances' own.
    void leave(const std::function<void()>& unregister);

    // Whether the lease is kept (false: this instance judges alone).
    bool held() const { return gate_.valid() && alive_.valid(); }

private:
    void join();
    std::string folder_;
    std::string name_;
    std::function<bool()> registered_;
    platform::UniqueFd gate_;   // exclusive while joining or leaving; holds "owned" or nothing
    platform::UniqueFd alive_;  // shared while this instance runs
    bool ownedAlone_ = false;   // without a lease: nothing was registered before the start
    bool left_ = false;
};

}  // namespace app
