// SPDX-License-Identifier: MIT
#include "tango/XYDevice.h"

#include <chrono>

namespace {

// How long delete_device waits for the motion thread; a reply wait of the library is 3 s.
constexpr std::chrono::seconds kJoinLimit{5};

}  // namespace

// The base constructor has subscribed by now, but events stay off until init_device has started
// the controller.
XYDevice::XYDevice(Tango::DeviceClass* deviceClass, const std::string& name)
    : StageDevice(deviceClass, name)
{
    init_device();
}

XYDevice::~XYDevice()
{
    // Must come first: the event thread could otherwise still be in pushValues, writing pushed_,
    // while this object is taken apart.
    stopListening();
    delete_device();
}

void XYDevice::init_device()
{
    readProperties();
    // The flags say that the code pushes these events itself and that Tango applies no change
    // threshold, so even a small step in Position goes out.
    set_change_event("Position", true, false);
    set_change_event("State", true, false);
    controller().start(port_, settings_);
    setActive(true);
}

void XYDevice::delete_device()
{
    // Off before the shutdown, so a snapshot published while the motion thread ends pushes nothing
    // for this device.
    setActive(false);
    if (!controller().shutdown(kJoinLimit))
        std::cerr << get_name() << ": the motion thread did not end within " << kJoinLimit.count()
                  << " s; left to finish on its own" << std::endl;
}

void XYDevice::readPosition(Tango::Attribute& attribute)
{
    // One copy serves both values, so x and y belong to the same snapshot. Tango keeps the pointer
    // given to set_value, hence a member array.
    const StageSnapshot snapshot = controller().snapshot();
    position_[0] = snapshot.x;
    position_[1] = snapshot.y;
    attribute.set_value(position_, 2);
}

void XYDevice::pushValues(const StageSnapshot& snapshot)
{
    // Kept apart from position_, which client reads fill on other threads.
    pushed_[0] = snapshot.x;
    pushed_[1] = snapshot.y;
    push_change_event("Position", pushed_, 2);
}

std::pair<double, double> XYDevice::pairOf(const Tango::DevVarDoubleArray& values,
                                           const std::string& operation)
{
    if (values.length() != 2)
        refuse("BRELVON_BadArgument",
               operation + " needs two values, x and y; got " + std::to_string(values.length()),
               operation);
    // Braces evaluate left to right, so when both values are bad the refusal names x.
    return {finiteOrRefuse(values[0], "x", operation), finiteOrRefuse(values[1], "y", operation)};
}

void XYDevice::moveTo(const Tango::DevVarDoubleArray& target)
{
    const auto [x, y] = pairOf(target, "MoveTo");
    acceptedOrRefuse(controller().moveTo(x, y), "MoveTo");
}

void XYDevice::moveBy(const Tango::DevVarDoubleArray& distances)
{
    const auto [dx, dy] = pairOf(distances, "MoveBy");
    acceptedOrRefuse(controller().moveBy(dx, dy), "MoveBy");
}

void XYDevice::home() { acceptedOrRefuse(controller().home(), "Home"); }

// Has no answer to check: a stop is taken in any state.
void XYDevice::stop() { controller().stop(); }
