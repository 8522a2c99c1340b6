// SPDX-License-Identifier: MIT
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/UniqueFd.h"

namespace automation::detail {

// Every check on a registry file or folder and on a server library, in one place: what the
// runtime reads or loads must belong to the current user (or root), be writable by nobody else,
// be of the expected type and never be reached through a symbolic link.
enum class Expected { Folder, File };
// Who may own it: the current user or root, or root alone (the machine-wide registry, which
// every user reads).
enum class Owner { UserOrRoot, Root };

// Why a file with this status can't be trusted, or empty text when it can.
std::string distrustReason(const struct stat& status, Expected expected,
                           Owner owner = Owner::UserOrRoot);

struct CheckedOpen {
    platform::UniqueFd fd;  // valid when opened and trusted
    bool absent = false;    // the name does not exist (no reason given)
    std::string reason;     // why it was refused or could not be opened
};

// Opens name inside the folder dirFd (AT_FDCWD for an absolute name) without following a
// symbolic link, and checks it. Folders open as O_DIRECTORY, files without blocking (a fifo
// opens and is then refused).
CheckedOpen openChecked(int dirFd, const std::string& name, Expected expected,
                        Owner owner = Owner::UserOrRoot);

}  // namespace automation::detail
