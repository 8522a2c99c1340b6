// SPDX-License-Identifier: MIT
#include "platform/serial/ErrnoClass.h"

#include <cerrno>
#include <cstring>

namespace serial {

// Sorts errno values into the few cases a port acts on, by a switch that keeps no state.
ErrnoClass classifyErrno(int error) noexcept
{
    switch (error) {
    case EINTR: return ErrnoClass::kInterrupted;
    case EAGAIN: return ErrnoClass::kWouldBlock;
#if EWOULDBLOCK != EAGAIN
    // Where both names share one value, as on Linux, a second case label for it would not compile.
    case EWOULDBLOCK: return ErrnoClass::kWouldBlock;
#endif
    case EINPROGRESS: return ErrnoClass::kInProgress;
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case EIO: return ErrnoClass::kNoDevice;
    case EACCES:
    case EPERM: return ErrnoClass::kDenied;
    case EBUSY: return ErrnoClass::kBusy;
    case EINVAL: return ErrnoClass::kInvalid;
    case ECONNRESET: return ErrnoClass::kReset;
    case EPIPE: return ErrnoClass::kPeerClosed;
    case ETIMEDOUT: return ErrnoClass::kTimedOut;
    case ECONNREFUSED: return ErrnoClass::kRefused;
    case ENETUNREACH:
    case EHOSTUNREACH: return ErrnoClass::kUnreachable;
    // Zero and any number not listed above end here, so kOther alone does not prove that a call
    // failed.
    default: return ErrnoClass::kOther;
    }
}

std::string errnoText(int error) { return std::strerror(error); }

}  // namespace serial
