// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace serial {

// What an error number of a system call means to a port, so that the device and the network
// port decide the same way on EINTR, EAGAIN and a device that went away.
enum class ErrnoClass {
    kInterrupted,  // EINTR: repeat the call
    kWouldBlock,   // EAGAIN, EWOULDBLOCK: nothing to do now (or the lock is held)
    kInProgress,   // EINPROGRESS: a non-blocking connect goes on
    kNoDevice,     // ENOENT, ENXIO, ENODEV, EIO: the device is missing or has gone
    kDenied,       // EACCES, EPERM
    kBusy,         // EBUSY
    kInvalid,      // EINVAL
    kReset,        // ECONNRESET: the peer reset the connection
    kPeerClosed,   // EPIPE: the peer closed the connection
    kTimedOut,     // ETIMEDOUT
    kRefused,      // ECONNREFUSED
    kUnreachable,  // ENETUNREACH, EHOSTUNREACH
    kOther,
};

ErrnoClass classifyErrno(int error) noexcept;

// The system's description of an error number.
std::string errnoText(int error);

}  // namespace serial
