// SPDX-License-Identifier: MIT
// serial::SerialPort on the Win32 communications API: the same settings text, error numbers and
// messages as the termios port, with "COM<n>" as the device. A COM port is exclusive by nature.
#include "platform/serial/SerialPort.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/serial/LineSettings.h"
#include "platform/serial/SerialError.h"

namespace serial {

namespace {

// Impl starts with both this text and its parsed form, so a port opened without any call of
// setSettings has a complete framing.
constexpr const char* kDefaultSettings = "9600,n,8,1";
// In milliseconds. The driver's write limit and the text of the time-out message both use it, so
// the message states the limit in force.
constexpr DWORD kWriteTimeoutMs = 2000;

// The system's text of an error code, without its closing line break.
std::string systemText(DWORD error)
{
    // With ALLOCATE_BUFFER the system allocates the text and stores its address here, hence the
    // cast of &buffer; LocalFree must release it.
    char* buffer = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    // A code without a system text gives length 0 and falls back to, say, "error 12345". The text
    // is copied before the buffer is freed.
    std::string text = length > 0 && buffer != nullptr ? std::string(buffer, length)
                                                       : "error " + std::to_string(error);
    if (buffer != nullptr) LocalFree(buffer);
    // Callers put this text inside longer messages, where a closing line break would split the
    // line.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Rejects zero and negative numbers before they get into a device path: -3 is reported as COM-3.
void requireValidNumber(std::int16_t number)
{
    if (number <= 0) {
        throw SerialError(kInvalidPortNumber, "Invalid Port Number (COM" + std::to_string(number) +
                                                  "): port numbers start at 1");
    }
}

// A device that is gone: the adapter was pulled, the driver ended the handle, or the line hung
// up (Wine reports a hung-up pseudo-terminal as not ready).
bool meansGone(DWORD error)
{
    // Only write asks this. pendingCount and readAll treat a failed call as a loss whatever its
    // code.
    return error == ERROR_BAD_COMMAND || error == ERROR_DEVICE_NOT_CONNECTED ||
           error == ERROR_OPERATION_ABORTED || error == ERROR_INVALID_HANDLE ||
           error == ERROR_GEN_FAILURE || error == ERROR_ACCESS_DENIED || error == ERROR_NOT_READY ||
           error == ERROR_DEVICE_REMOVED;
}

// Sets only the fields named here; the others keep what the caller put in, so open fills dcb from
// GetCommState first.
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
    // fParity switches parity checking on, so it has to agree with the parity chosen above.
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
    // DTR and RTS are held raised while the port is open; neither takes part in a handshake.
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
}

}  // namespace

// The port is closed exactly when handle is INVALID_HANDLE_VALUE. A lost device still counts as
// open: its handle stays until closeDevice, so the caller has to close before opening again.
struct SerialPort::Impl {
    std::string settingsText = kDefaultSettings;
    LineSettings line = LineSettings::parse(kDefaultSettings);
    std::int16_t port = 1;
    HANDLE handle = INVALID_HANDLE_VALUE;
    // Set by lost and cleared by closeDevice; it has a meaning only while the handle is valid.
    bool disconnected = false;

    bool isOpen() const { return handle != INVALID_HANDLE_VALUE; }
    std::string where() const { return "COM" + std::to_string(port); }

    [[noreturn]] void fail(int number, const std::string& what, const std::string& detail = {})
    {
        throw SerialError(number, portMessage(what, where(), detail));
    }

    // The check for a closed port comes first. After a loss each call that passes here throws the
    // disconnect error again, without touching the handle, until the port is closed.
    void requireOpen()
    {
        if (!isOpen()) fail(kPortNotOpen, "Operation valid only when the port is open");
        if (disconnected) lost("hung up earlier");
    }

    // Sets the flag before throwing, so the loss outlasts the exception. It doesn't close the
    // handle.
    [[noreturn]] void lost(const std::string& reason)
    {
        disconnected = true;
        fail(kDeviceDisconnected, "Device disconnected",
             reason + "; check the cable or adapter, then disconnect and connect again");
    }

    // Does nothing on a closed port, so the destructor and a failed CreateFileA can both come
    // through here.
    void closeDevice()
    {
        if (!isOpen()) return;
        CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
        disconnected = false;
    }

    // Leaves the port closed, so open can be tried again. Callers build detail from GetLastError
    // in the argument list, which runs before CloseHandle can change the error code.
    [[noreturn]] void openFailure(int number, const std::string& detail)
    {
        closeDevice();
        fail(number, number == kCommStateFailed ? "Could not set comm state" : "Device unavailable",
             detail);
    }
};

SerialPort::SerialPort() : impl_(new Impl) {}

// Uses closeDevice and not close(), which throws on a port that isn't open.
SerialPort::~SerialPort()
{
    impl_->closeDevice();
    delete impl_;
}

void SerialPort::setSettings(const std::string& text)
{
    // Parsing comes first: if it throws, the old text and framing both stay. On an open port the
    // new framing takes effect at the next open, as only open applies it.
    impl_->line = LineSettings::parse(text);
    impl_->settingsText = text;
}

const std::string& SerialPort::settings() const { return impl_->settingsText; }

void SerialPort::setCommPort(std::int16_t number)
{
    // The number is checked before the state, so a bad number is reported as such even while the
    // port is open.
    requireValidNumber(number);
    if (impl_->isOpen()) impl_->fail(kPortAlreadyOpen, "Port already open");
    impl_->port = number;
}

std::int16_t SerialPort::commPort() const { return impl_->port; }

std::string SerialPort::devicePathFor(std::int16_t number)
{
    requireValidNumber(number);
    return "\\\\.\\COM" + std::to_string(number);
}

void SerialPort::open()
{
    Impl& p = *impl_;
    if (p.isOpen()) p.fail(kPortAlreadyOpen, "Port already open");
    const std::string path = devicePathFor(p.port);
    // Share mode 0 refuses a second opener. Without FILE_FLAG_OVERLAPPED the calls are
    // synchronous, which the null OVERLAPPED pointers in write and readAll rely on.
    p.handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (p.handle == INVALID_HANDLE_VALUE)
        p.openFailure(kDeviceUnavailable, systemText(GetLastError()));

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // Also sorts out a path that opened but isn't a serial device. The state read here is the base
    // that applyFraming changes.
    if (!GetCommState(p.handle, &dcb))
        p.openFailure(kDeviceUnavailable,
                      "not a serial device (" + systemText(GetLastError()) + ")");
    applyFraming(dcb, p.line);
    if (!SetCommState(p.handle, &dcb)) p.openFailure(kCommStateFailed, systemText(GetLastError()));

    // Reads return at once with what is there; a write gives up after 2 s.
    COMMTIMEOUTS timeouts{};
    // MAXDWORD here, with both read totals left at zero, makes ReadFile return at once even when
    // nothing has arrived. The loop in readAll ends because of this.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.WriteTotalTimeoutConstant = kWriteTimeoutMs;
    if (!SetCommTimeouts(p.handle, &timeouts))
        p.openFailure(kCommStateFailed, systemText(GetLastError()));
    // Drops input that arrived before the port was set up, so the first read doesn't begin with
    // old bytes.
    PurgeComm(p.handle, PURGE_RXCLEAR | PURGE_RXABORT);
}

bool SerialPort::isOpen() const { return impl_->isOpen(); }

void SerialPort::close()
{
    // Closing a closed port is an error here, unlike in closeDevice. A disconnected port passes,
    // and closing it clears the loss.
    if (!impl_->isOpen()) impl_->fail(kPortNotOpen, "Operation valid only when the port is open");
    impl_->closeDevice();
}

void SerialPort::write(std::string_view line)
{
    Impl& p = *impl_;
    p.requireOpen();
    std::size_t done = 0;
    // WriteFile may take only part of the data, so the rest is offered again. The time limit holds
    // for each WriteFile call, not for the whole line.
    while (done < line.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(line.size() - done);
        if (!WriteFile(p.handle, line.data() + done, chunk, &written, nullptr)) {
            // Saved at once, because the code is needed twice and later system calls may overwrite
            // it.
            const DWORD error = GetLastError();
            if (meansGone(error)) p.lost(systemText(error));
            p.fail(kWriteFailed, "Write failed", systemText(error));
        }
        // A write time-out is no error to WriteFile: it succeeds with fewer bytes. If 40 of 100
        // characters go out and the next call sends none, the message says 40 of 100.
        if (written == 0) {
            p.fail(kWriteFailed, "Write failed",
                   "timed out after " + std::to_string(kWriteTimeoutMs) + " ms with " +
                       std::to_string(done) + " of " + std::to_string(line.size()) +
                       " characters sent; is the device stopped by flow control?");
        }
        done += written;
    }
}

std::int16_t SerialPort::pendingCount()
{
    Impl& p = *impl_;
    p.requireOpen();
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(p.handle, &errors, &status)) p.lost(systemText(GetLastError()));
    // Capped to fit the return type: 40000 waiting bytes are reported as 32767, while readAll
    // still returns them all.
    return static_cast<std::int16_t>(std::min<DWORD>(status.cbInQue, 32767));
}

std::string SerialPort::readAll()
{
    Impl& p = *impl_;
    p.requireOpen();
    std::string received;
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        // Bytes already collected are handed over before a failure is reported. The flag isn't set
        // in that case; the next call meets the failure itself.
        if (!ReadFile(p.handle, buffer, sizeof buffer, &got, nullptr)) {
            const DWORD error = GetLastError();
            if (!received.empty()) return received;  // the loss is reported by the next call
            p.lost(systemText(error));
        }
        // Zero bytes means the input queue is empty, so the result may be an empty string.
        if (got == 0) return received;
        received.append(buffer, got);
    }
}

}  // namespace serial
