// SPDX-License-Identifier: MIT
// The port's states, its time limits and every message, over a platform's devices
// (SerialDevice.h).
#include "platform/serial/SerialPort.h"

#include "platform/serial/LineSettings.h"
#include "platform/serial/SerialDevice.h"
#include "platform/serial/SerialError.h"
#include "platform/serial/SerialTrace.h"

#include <algorithm>
#include <chrono>

namespace serial {
namespace {

constexpr std::chrono::milliseconds kWriteTimeout{2000};
// A read takes what is there; the cap only stops a peer that never pauses from holding us.
constexpr std::size_t kReadCap = 1 << 20;
constexpr const char* kDefaultSettings = "9600,n,8,1";

void requireValidNumber(std::int16_t number)
{
    if (number <= 0) {
        throw SerialError(kInvalidPortNumber, "Invalid Port Number (COM" + std::to_string(number) +
                                                  "): port numbers start at 1");
    }
}

// "COM1 = /dev/ttyS0" for every message about a port; "COM1" where the number is the name.
std::string portAndDevice(std::int16_t number, const PortMapping& mapping)
{
    const std::string port = "COM" + std::to_string(number);
    return mapping.source.empty() ? port : port + " = " + mapping.target;
}

}  // namespace

struct SerialPort::Impl {
    std::string settingsText = kDefaultSettings;
    LineSettings line = LineSettings::parse(kDefaultSettings);
    std::int16_t port = 1;
    std::unique_ptr<SerialDevice> device;
    PortMapping mapping;  // of the open device
    std::string hangUp;   // why the device went; empty while it stands
    SerialTrace trace;

    bool isOpen() const { return device != nullptr; }

    std::string where() const
    {
        if (isOpen()) {
            const bool source = device->namesMappingSource() && !mapping.source.empty();
            return portAndDevice(port, mapping) + (source ? " " + mapping.source : "");
        }
        // A bad port map is reported by open; here it must not replace the error at hand.
        try {
            return portAndDevice(port, mapDevice(port));
        } catch (const SerialError&) {
            return "COM" + std::to_string(port);
        }
    }

    [[noreturn]] void fail(int number, const std::string& what, const std::string& detail = {})
    {
        const std::string text = portMessage(what, where(), detail);
        trace.note(text);
        throw SerialError(number, text);
    }

    void requireOpen()
    {
        if (!isOpen()) fail(kPortNotOpen, "Operation valid only when the port is open");
        if (!hangUp.empty()) lost(hangUp);
    }

    // Once the device has gone, every later write, count and read fails the same way.
    [[noreturn]] void lost(const std::string& reason)
    {
        hangUp = reason;
        fail(kDeviceDisconnected, "Device disconnected",
             reason + "; " + device->hangUpAdvice() + ", then disconnect and connect again");
    }

    // A device operation, its faults turned into the port's errors.
    template <typename Operation>
    auto run(Operation operation)
    {
        try {
            return operation(*device);
        } catch (const DeviceFault& fault) {
            if (fault.kind == DeviceFault::Kind::kGone) lost(fault.detail);
            fail(kWriteFailed, "Write failed", fault.detail);
        }
    }

    void closeDevice()
    {
        if (!isOpen()) return;
        device.reset();
        hangUp.clear();
        trace.note("closed " + mapping.target);
        trace.stop();
    }
};

SerialPort::SerialPort() : impl_(std::make_unique<Impl>()) {}

SerialPort::~SerialPort() { impl_->closeDevice(); }

void SerialPort::setSettings(const std::string& text)
{
    impl_->line = LineSettings::parse(text);
    impl_->settingsText = text;
}

const std::string& SerialPort::settings() const { return impl_->settingsText; }

void SerialPort::setCommPort(std::int16_t number)
{
    requireValidNumber(number);
    // The open device belongs to the old number; changing it now would misname the device.
    if (impl_->isOpen()) impl_->fail(kPortAlreadyOpen, "Port already open");
    impl_->port = number;
}

std::int16_t SerialPort::commPort() const { return impl_->port; }

std::string SerialPort::devicePathFor(std::int16_t number)
{
    requireValidNumber(number);
    return mapDevice(number).target;
}

void SerialPort::open()
{
    Impl& p = *impl_;
    if (p.isOpen()) p.fail(kPortAlreadyOpen, "Port already open");

    const PortMapping mapping = mapDevice(p.port);
    // Messages and the trace say where the mapping came from: the environment, a map file's line
    // or the default.
    std::string where = portAndDevice(p.port, mapping);
    if (!mapping.source.empty()) where += " " + mapping.source;
    try {
        p.device = openDevice({mapping, p.port, p.line, where + " " + p.settingsText, p.trace});
    } catch (const DeviceFault& fault) {
        const bool settings = fault.kind == DeviceFault::Kind::kCommState;
        const std::string text = portMessage(
            settings ? "Could not set comm state" : "Device unavailable", where, fault.detail);
        p.trace.note(text);
        p.trace.stop();
        throw SerialError(settings ? kCommStateFailed : kDeviceUnavailable, text);
    }
    p.mapping = mapping;
    p.hangUp.clear();
}

bool SerialPort::isOpen() const { return impl_->isOpen(); }

void SerialPort::close()
{
    if (!impl_->isOpen()) impl_->fail(kPortNotOpen, "Operation valid only when the port is open");
    impl_->closeDevice();
}

void SerialPort::write(std::string_view line)
{
    Impl& p = *impl_;
    p.requireOpen();
    p.trace.sent(line);
    const std::size_t done =
        p.run([&](SerialDevice& device) { return device.write(line, kWriteTimeout); });
    if (done < line.size()) {
        p.fail(kWriteFailed, "Write failed",
               "timed out after " + std::to_string(kWriteTimeout.count()) + " ms with " +
                   std::to_string(done) + " of " + std::to_string(line.size()) +
                   " characters sent; is the device stopped by flow control?");
    }
}

std::int16_t SerialPort::pendingCount()
{
    Impl& p = *impl_;
    p.requireOpen();
    const std::size_t count = p.run([](SerialDevice& device) { return device.pending(); });
    return static_cast<std::int16_t>(std::min<std::size_t>(count, 32767));
}

std::string SerialPort::readAll()
{
    Impl& p = *impl_;
    p.requireOpen();
    Received received = p.run([](SerialDevice& device) { return device.read(kReadCap); });
    if (!received.data.empty()) p.trace.received(received.data);
    // The data came before the loss: it is handed out, the next call reports the loss.
    if (!received.hangUp.empty()) p.hangUp = received.hangUp;
    return std::move(received.data);
}

}  // namespace serial
