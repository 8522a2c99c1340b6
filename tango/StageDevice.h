// SPDX-License-Identifier: MIT
#pragma once

#include <tango.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "tango/MotionController.h"

// What the stage's devices share: State and Status from the controller's snapshot, the device
// properties naming the port, the events, and the refusals of bad arguments.
class StageDevice : public TANGO_BASE_CLASS, public SnapshotListener {
public:
    StageDevice(Tango::DeviceClass* deviceClass, const std::string& name);
    ~StageDevice() override;

    Tango::DevState dev_state() override;
    Tango::ConstDevString dev_status() override;
    void read_attr_hardware(std::vector<long>&) override {}

    // On the controller's event thread: pushes this device's events while it is initialised.
    void snapshotChanged(const StageSnapshot& snapshot) override;

protected:
    // The device's state in a snapshot: FAULT without a link, MOVING while busy, ALARM at an
    // end switch, else ON.
    virtual Tango::DevState stateOf(const StageSnapshot& snapshot) const;
    // Pushes the change events of the device's own attributes (State is pushed here).
    virtual void pushValues(const StageSnapshot& snapshot) = 0;

    // Reads the device properties Port (default 1) and Settings (default "9600,o,7,1"); without
    // a database, the defaults.
    void readProperties();
    // Events flow from the end of init_device to the start of delete_device.
    void setActive(bool active) { active_ = active; }
    // Stops listening before the derived part goes: call first in the derived destructor.
    void stopListening();

    // A move may start: connected and at rest (ON or ALARM).
    bool mayMove();
    // Throws Tango's DevFailed with this description, naming the device's command in origin.
    [[noreturn]] void refuse(const std::string& reason, const std::string& description,
                             const std::string& operation);
    // The value, or a refusal when it is not a finite number.
    double finiteOrRefuse(double value, const std::string& what, const std::string& operation);
    // A queued request's answer: a refusal when the controller was no longer at rest.
    void acceptedOrRefuse(bool accepted, const std::string& operation);

    static MotionController& controller() { return MotionController::instance(); }

    std::int16_t port_ = 1;
    std::string settings_ = "9600,o,7,1";

private:
    std::atomic<bool> active_{false};
    bool listening_ = false;
    std::string status_;
    Tango::DevState pushedState_ = Tango::UNKNOWN;
};
