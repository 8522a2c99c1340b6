// SPDX-License-Identifier: MIT
#pragma once

#include "tango/StageDevice.h"

// brelvon/<instance>/x and .../y: one axis as a Sardana-style motor. Writing Position starts a
// move of this axis (the other is told to stay where it was last read); Velocity is the axis
// speed; Limit_switches are home, upper and lower; DefinePosition declares the axis's current
// coordinate. The axis comes from the property Axis ("x" or "y"), else from the device name's
// last member. Its Init reconnects the controller.
class AxisDevice : public StageDevice {
public:
    AxisDevice(Tango::DeviceClass* deviceClass, const std::string& name);
    ~AxisDevice() override;

    void init_device() override;
    void delete_device() override;

    void readPosition(Tango::Attribute& attribute);
    void writePosition(Tango::WAttribute& attribute);
    void readVelocity(Tango::Attribute& attribute);
    void writeVelocity(Tango::WAttribute& attribute);
    void readLimitSwitches(Tango::Attribute& attribute);
    bool mayAccess(Tango::AttReqType type);

    void stop();
    void abort();
    void definePosition(const Tango::DevDouble& position);
    bool mayMoveNow() { return mayMove(); }

protected:
    Tango::DevState stateOf(const StageSnapshot& snapshot) const override;
    void pushValues(const StageSnapshot& snapshot) override;

private:
    double positionOf(const StageSnapshot& snapshot) const;
    const StageSnapshot::Switches& switchesOf(const StageSnapshot& snapshot) const;

    MotionController::Axis axis_ = MotionController::Axis::X;
    bool initialised_ = false;
    Tango::DevDouble position_ = 0;
    Tango::DevDouble velocity_ = 0;
    Tango::DevBoolean switches_[3] = {false, false, false};
    Tango::DevDouble pushed_ = 0;
};
