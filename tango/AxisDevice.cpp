// SPDX-License-Identifier: MIT
#include "tango/AxisDevice.h"

#include <cmath>

AxisDevice::AxisDevice(Tango::DeviceClass* deviceClass, const std::string& name)
    : StageDevice(deviceClass, name)
{
    init_device();
}

AxisDevice::~AxisDevice()
{
    stopListening();
    delete_device();
}

void AxisDevice::init_device()
{
    readProperties();
    std::string axis = get_name().substr(get_name().rfind('/') + 1);
    if (Tango::Util::_UseDb) {
        Tango::DbData data{Tango::DbDatum("Axis")};
        get_db_device()->get_property(data);
        if (!data[0].is_empty()) data[0] >> axis;
    }
    axis_ = (axis == "y" || axis == "Y") ? MotionController::Axis::Y : MotionController::Axis::X;
    set_change_event("Position", true, false);
    set_change_event("State", true, false);
    // At start-up the xy device of this server has connected already; a server of axes alone
    // connects here. A later Init is a reconnect.
    if (initialised_ || !controller().started()) controller().start(port_, settings_);
    initialised_ = true;
    setActive(true);
}

void AxisDevice::delete_device() { setActive(false); }

double AxisDevice::positionOf(const StageSnapshot& snapshot) const
{
    return axis_ == MotionController::Axis::X ? snapshot.x : snapshot.y;
}

const StageSnapshot::Switches& AxisDevice::switchesOf(const StageSnapshot& snapshot) const
{
    return axis_ == MotionController::Axis::X ? snapshot.xSwitches : snapshot.ySwitches;
}

Tango::DevState AxisDevice::stateOf(const StageSnapshot& snapshot) const
{
    const Tango::DevState state = StageDevice::stateOf(snapshot);
    if (state != Tango::ALARM) return state;
    // An end switch of the other axis leaves this one ON; Status still says what happened.
    const auto& switches = switchesOf(snapshot);
    return switches.upper || switches.lower ? Tango::ALARM : Tango::ON;
}

void AxisDevice::readPosition(Tango::Attribute& attribute)
{
    position_ = positionOf(controller().snapshot());
    attribute.set_value(&position_);
}

void AxisDevice::writePosition(Tango::WAttribute& attribute)
{
    Tango::DevDouble target = 0;
    attribute.get_write_value(target);
    finiteOrRefuse(target, "Position", "write_Position");
    acceptedOrRefuse(controller().moveAxisTo(axis_, target), "write_Position");
}

void AxisDevice::readVelocity(Tango::Attribute& attribute)
{
    const StageSnapshot snapshot = controller().snapshot();
    velocity_ = axis_ == MotionController::Axis::X ? snapshot.xSpeed : snapshot.ySpeed;
    attribute.set_value(&velocity_);
}

void AxisDevice::writeVelocity(Tango::WAttribute& attribute)
{
    Tango::DevDouble speed = 0;
    attribute.get_write_value(speed);
    // The controller takes whole speeds up to 32767 units a second; 0 would never arrive.
    if (!std::isfinite(speed) || std::round(speed) < 1 || std::round(speed) > 32767)
        refuse("BRELVON_BadArgument",
               "Velocity must be a number from 1 to 32767 (the controller's units a second)",
               "write_Velocity");
    controller().setSpeed(axis_, static_cast<std::int16_t>(std::lround(speed)));
}

void AxisDevice::readLimitSwitches(Tango::Attribute& attribute)
{
    const auto& switches = switchesOf(controller().snapshot());
    switches_[0] = switches.home;
    switches_[1] = switches.upper;
    switches_[2] = switches.lower;
    attribute.set_value(switches_, 3);
}

bool AxisDevice::mayAccess(Tango::AttReqType type) { return type == Tango::READ_REQ || mayMove(); }

void AxisDevice::pushValues(const StageSnapshot& snapshot)
{
    pushed_ = positionOf(snapshot);
    push_change_event("Position", &pushed_);
}

void AxisDevice::stop() { controller().stop(); }

// The controller has one stop command: Abort is Stop, as for a Sardana motor without a
// separate emergency stop.
void AxisDevice::abort() { stop(); }

void AxisDevice::definePosition(const Tango::DevDouble& position)
{
    finiteOrRefuse(position, "The position", "DefinePosition");
    acceptedOrRefuse(controller().definePosition(axis_, position), "DefinePosition");
}
