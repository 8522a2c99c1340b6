// SPDX-License-Identifier: MIT
// The devices of Windows: port number n is the COM port "COM<n>" itself, opened through the
// communications API. A COM port is exclusive by nature; reads return at once with what is
// there; a hang-up shows as an error that means the device is gone.
#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/serial/SerialDevice.h"
#include "platform/serial/SerialTrace.h"

namespace serial {
namespace {

using Kind = DeviceFault::Kind;

// The system's text of an error code, without its closing line break.
std::string systemText(DWORD error)
{
    char* buffer = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string text = length > 0 && buffer != nullptr ? std::string(buffer, length)
                                                       : "error " + std::to_string(error);
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// A device that is gone: the adapter was pulled, the driver ended the handle, or the line hung
// up (Wine reports a hung-up pseudo-terminal as not ready).
bool meansGone(DWORD error)
{
    return error == ERROR_BAD_COMMAND || error == ERROR_DEVICE_NOT_CONNECTED ||
           error == ERROR_OPERATION_ABORTED || error == ERROR_INVALID_HANDLE ||
           error == ERROR_GEN_FAILURE || error == ERROR_ACCESS_DENIED || error == ERROR_NOT_READY ||
           error == ERROR_DEVICE_REMOVED;
}

void applyFraming(DCB& dcb, const LineSettings& line)
{
    dcb.BaudRate = static_cast<DWORD>(line.baud);
    dcb.ByteSize = static_cast<BYTE>(line.dataBits);
    switch (line.parity) {
    case LineSettings::Parity::None: dcb.Parity = NOPARITY; break;
    case LineSettings::Parity::Odd: dcb.Parity = ODDPARITY; break;
    case LineSettings::Parity::Even: dcb.Parity = EVENPARITY; break;
    case LineSettings::Parity::Mark: dcb.Parity = MARKPARITY; break;
    case LineSettings::Parity::Space: dcb.Parity = SPACEPARITY; break;
    }
    dcb.fParity = line.parity == LineSettings::Parity::None ? FALSE : TRUE;
    switch (line.stopBits) {
    case LineSettings::StopBits::One: dcb.StopBits = ONESTOPBIT; break;
    case LineSettings::StopBits::OneAndHalf: dcb.StopBits = ONE5STOPBITS; break;
    case LineSettings::StopBits::Two: dcb.StopBits = TWOSTOPBITS; break;
    }
    // Raw: no flow control, no character replacement, no abort on error.
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
}

class CommDevice : public SerialDevice {
public:
    explicit CommDevice(HANDLE handle) : handle_(handle) {}
    ~CommDevice() override { CloseHandle(handle_); }
    CommDevice(const CommDevice&) = delete;
    CommDevice& operator=(const CommDevice&) = delete;

    // Reads return at once with what is there; a write gives up after `writeLimit` (0: never).
    bool setTimeouts(std::chrono::milliseconds writeLimit)
    {
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(writeLimit.count());
        if (!SetCommTimeouts(handle_, &timeouts)) return false;
        writeLimit_ = writeLimit;
        return true;
    }

    // The time limit is the port's total write time-out, set when it changes.
    std::size_t write(std::string_view data, std::chrono::milliseconds limit) override
    {
        if (limit != writeLimit_ && !setTimeouts(limit)) fault(GetLastError());
        std::size_t done = 0;
        while (done < data.size()) {
            DWORD written = 0;
            const auto chunk = static_cast<DWORD>(data.size() - done);
            if (!WriteFile(handle_, data.data() + done, chunk, &written, nullptr))
                fault(GetLastError());
            if (written == 0) break;  // the time-out
            done += written;
        }
        return done;
    }

    std::size_t pending() override
    {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(handle_, &errors, &status))
            throw DeviceFault{Kind::kGone, systemText(GetLastError())};
        return status.cbInQue;
    }

    Received read(std::size_t cap) override
    {
        Received received;
        char buffer[4096];
        while (received.data.size() < cap) {
            DWORD got = 0;
            if (!ReadFile(handle_, buffer, sizeof buffer, &got, nullptr)) {
                const std::string reason = systemText(GetLastError());
                if (received.data.empty()) throw DeviceFault{Kind::kGone, reason};
                received.hangUp = reason;
                break;
            }
            if (got == 0) break;
            received.data.append(buffer, got);
        }
        return received;
    }

    std::string hangUpAdvice() const override { return "check the cable or adapter"; }

private:
    [[noreturn]] static void fault(DWORD error)
    {
        throw DeviceFault{meansGone(error) ? Kind::kGone : Kind::kFailed, systemText(error)};
    }

    HANDLE handle_;
    std::chrono::milliseconds writeLimit_{0};
};

}  // namespace

// The number is the name: no mapping to show.
PortMapping mapDevice(std::int16_t number) { return {"\\\\.\\COM" + std::to_string(number), ""}; }

std::unique_ptr<SerialDevice> openDevice(const OpenRequest& request)
{
    const HANDLE handle = CreateFileA(request.mapping.target.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw DeviceFault{Kind::kUnavailable, systemText(GetLastError())};
    auto device = std::make_unique<CommDevice>(handle);  // closes the handle on a failure below

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb)) {
        throw DeviceFault{Kind::kUnavailable,
                          "not a serial device (" + systemText(GetLastError()) + ")"};
    }
    applyFraming(dcb, request.line);
    if (!SetCommState(handle, &dcb))
        throw DeviceFault{Kind::kCommState, systemText(GetLastError())};
    // The write sets its own limit.
    if (!device->setTimeouts(std::chrono::milliseconds{0}))
        throw DeviceFault{Kind::kCommState, systemText(GetLastError())};
    PurgeComm(handle, PURGE_RXCLEAR | PURGE_RXABORT);
    request.trace.start("opened " + request.where);
    return device;
}

}  // namespace serial
