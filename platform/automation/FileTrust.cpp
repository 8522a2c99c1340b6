// SPDX-License-Identifier: MIT
#include "platform/automation/FileTrust.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace automation::detail {

// Opens registry folders, registry files and library files, and decides whether what was opened
// may be used. openChecked opens the name first and passes the fstat result of that descriptor to
// distrustReason, so the verdict concerns the object that will be read even if the name is
// replaced meanwhile. The caller gets either a descriptor or a reason.
std::string distrustReason(const struct stat& status, Expected expected, Owner owner)
{
    if (S_ISLNK(status.st_mode)) return "it is a symbolic link";
    if (expected == Expected::Folder && !S_ISDIR(status.st_mode)) return "it is not a folder";
    if (expected == Expected::File && !S_ISREG(status.st_mode)) {
        return S_ISDIR(status.st_mode) ? "it is a folder, not a regular file"
                                       : "it is not a regular file";
    }
    if (owner == Owner::Root && status.st_uid != 0)
        return "it is not owned by root (uid " + std::to_string(status.st_uid) + ")";
    if (status.st_uid != ::geteuid() && status.st_uid != 0) {
        return "it belongs to another user (uid " + std::to_string(status.st_uid) + ")";
    }
    // One write bit for group or others is enough: 0664 is refused, 0644 passes.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[16];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        return std::string("others may write it (mode ") + mode + ")";
    }
    return {};
}

CheckedOpen openChecked(int dirFd, const std::string& name, Expected expected, Owner owner)
{
    CheckedOpen result;
    int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
    flags |= expected == Expected::Folder ? O_DIRECTORY : O_NONBLOCK;
    const int fd = ::openat(dirFd, name.c_str(), flags);
    if (fd < 0) {
        const int error = errno;
        struct stat link {};
        if (error == ENOENT) {
            result.absent = true;
            result.reason = "it does not exist";
        } else if ((error == ELOOP || error == ENOTDIR) &&
                   ::fstatat(dirFd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0) {
            // The errno text alone would blame a loop or a missing directory; a look at the name
            // itself gives the plainer reason. strerror remains for a name that changed in between
            // and now passes.
            result.reason = distrustReason(link, expected, owner);
            if (result.reason.empty()) result.reason = std::strerror(error);
        } else {
            result.reason = std::strerror(error);
        }
        return result;
    }
    platform::UniqueFd owned(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        result.reason = std::strerror(errno);
        return result;
    }
    result.reason = distrustReason(status, expected, owner);
    // On a refusal owned closes the descriptor on return, so a valid fd implies an empty reason.
    if (result.reason.empty()) result.fd = std::move(owned);
    return result;
}

}  // namespace automation::detail
