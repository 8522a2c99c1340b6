// SPDX-License-Identifier: MIT
#include "app/RegistrationLease.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/automation/automation.h"

namespace app {

namespace {

// The gate file's content: the class is registered and the instances registered it.
constexpr char kOwned = '1';

bool lock(int fd, int operation)
{
    while (::flock(fd, operation) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

bool makeFolders(const std::string& path, mode_t mode)
{
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '/') continue;
        if (::mkdir(path.substr(0, i).c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    return true;
}

platform::UniqueFd openFile(const std::string& path)
{
    return platform::UniqueFd(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
}

bool owned(int gate)
{
    char c = 0;
    return ::pread(gate, &c, 1, 0) == 1 && c == kOwned;
}

void setOwned(int gate, bool value)
{
    if (::ftruncate(gate, 0) != 0) return;
    if (value) (void)!::pwrite(gate, &kOwned, 1, 0);
}

}  // namespace

RegistrationLease::RegistrationLease(std::string folder, std::string name,
                                     std::function<bool()> registered)
    : folder_(std::move(folder)), name_(std::move(name)), registered_(std::move(registered))
{
    join();
}

RegistrationLease RegistrationLease::forClass(const std::string& progid)
{
    const AutRegistryScope scope = aut_registry_default_scope();
    char* path = nullptr;
    std::string folder;
    if (AUT_SUCCEEDED(aut_registry_folder(scope, &path, nullptr))) folder = path;
    aut_text_free(path);
    const auto registered = [scope, key = "progid/" + progid] {
        char* value = nullptr;
        const bool found =
            AUT_SUCCEEDED(aut_registry_read_field_in(scope, key.c_str(), "clsid", &value, nullptr));
        aut_text_free(value);
        return found;
    };
    return RegistrationLease(folder, progid, registered);
}

void RegistrationLease::join()
{
    const bool machine = aut_registry_default_scope() == AUT_REGISTRY_MACHINE;
    const std::string base = folder_ + "/.lease-" + name_;
    if (!folder_.empty() && makeFolders(folder_, machine ? 0755 : 0700)) {
        gate_ = openFile(base);
        alive_ = openFile(base + ".alive");
    }
    if (!held() || !lock(gate_.get(), LOCK_EX)) {
        gate_.reset();
        alive_.reset();
        ownedAlone_ = !registered_();
        return;
    }
    // No other instance runs: this one decides whose the registration is. One left over by
    // an instance that died is still the instances' own.
    if (::flock(alive_.get(), LOCK_EX | LOCK_NB) == 0)
        setOwned(gate_.get(), owned(gate_.get()) || !registered_());
    lock(alive_.get(), LOCK_SH);
    ::flock(gate_.get(), LOCK_UN);
}

void RegistrationLease::leave(const std::function<void()>& unregister)
{
    if (std::exchange(left_, true)) return;
    if (!held()) {
        if (ownedAlone_) unregister();
        return;
    }
    lock(gate_.get(), LOCK_EX);
    // Another instance holds it shared: it runs, or has joined and is starting.
    const bool last = ::flock(alive_.get(), LOCK_EX | LOCK_NB) == 0;
    if (last && owned(gate_.get())) {
        // Under the gate, so that an instance starting now registers after this has ended.
        unregister();
        setOwned(gate_.get(), false);
    }
    alive_.reset();
    gate_.reset();
}

}  // namespace app
