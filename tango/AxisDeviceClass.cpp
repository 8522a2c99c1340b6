// SPDX-License-Identifier: MIT
#include "tango/AxisDeviceClass.h"

#include "tango/AttrOf.h"
#include "tango/AxisDevice.h"
#include "tango/CommandOf.h"

namespace {

// Describes the axis devices to Tango: one shared class object whose factories Tango calls to fill
// its lists. Attributes and commands are bound to AxisDevice members through AttrOf and CommandOf,
// so a request ends in a member of the addressed device. Devices are created from the names Tango
// passes in, and default names are built from the server's instance name.
template <typename Attribute>
Attribute* described(Attribute* attribute, const char* description, const char* unit)
{
    Tango::UserDefaultAttrProp properties;
    properties.set_description(description);
    // An empty unit is left unset, so Tango's own default stands.
    if (*unit != '\0') properties.set_unit(unit);
    attribute->set_default_properties(properties);
    return attribute;
}

}  // namespace

AxisDeviceClass* AxisDeviceClass::init(const char* name)
{
    static AxisDeviceClass* instance = nullptr;  // Tango deletes its classes itself
    if (instance == nullptr) {
        // The constructor takes a non-const reference, so it needs a named string.
        std::string className(name);
        instance = new AxisDeviceClass(className);
    }
    return instance;
}

void AxisDeviceClass::attribute_factory(std::vector<Tango::Attr*>& attributes)
{
    using Scalar = AttrOf<AxisDevice>;
    using Spectrum = AttrOf<AxisDevice, Tango::SpectrumAttr>;
    attributes.push_back(described(
        new Scalar(&AxisDevice::readPosition, &AxisDevice::writePosition, &AxisDevice::mayAccess,
                   "Position", Tango::DEV_DOUBLE, Tango::READ_WRITE),
        "the axis position in the controller's units; writing it starts a move", ""));
    // No permission member: the speed can be written during a move, and the worker picks it up
    // with its next request.
    attributes.push_back(
        described(new Scalar(&AxisDevice::readVelocity, &AxisDevice::writeVelocity, nullptr,
                             "Velocity", Tango::DEV_DOUBLE, Tango::READ_WRITE),
                  "the axis speed of the next moves, 1 to 32767 units a second", ""));
    // The 3 must match the length of switches_ that readLimitSwitches hands over.
    attributes.push_back(
        described(new Spectrum(&AxisDevice::readLimitSwitches, nullptr, nullptr, "Limit_switches",
                               Tango::DEV_BOOLEAN, Tango::READ, 3),
                  "home, upper and lower switch as the last move ended", ""));
}

void AxisDeviceClass::command_factory()
{
    using Plain = CommandOf<AxisDevice>;
    // Stop and Abort have no permission member, so a running move can't block them.
    command_list.push_back(new Plain("Stop", "", &AxisDevice::stop, nullptr));
    command_list.push_back(new Plain("Abort", "", &AxisDevice::abort, nullptr));
    command_list.push_back(new CommandOf<AxisDevice, Tango::DevDouble>(
        "DefinePosition", "the coordinate the axis is to have where it stands",
        &AxisDevice::definePosition, &AxisDevice::mayMoveNow));
}

void AxisDeviceClass::device_factory(const Tango::DevVarStringArray* names)
{
    for (CORBA::ULong i = 0; i < names->length(); ++i) {
        auto* device = new AxisDevice(this, std::string((*names)[i].in()));
        device_list.push_back(device);
        // Without a database server the device is exported under its own name, by which clients
        // then reach it.
        if (Tango::Util::_UseDb && !Tango::Util::_FileDb)
            export_device(device);
        else
            export_device(device, device->get_name().c_str());
    }
}

void AxisDeviceClass::device_name_factory(std::vector<std::string>& names)
{
    const std::string instance = Tango::Util::instance()->get_ds_inst_name();
    // The last member matters: AxisDevice takes its axis from it when no Axis property is set.
    names.push_back("brelvon/" + instance + "/x");
    names.push_back("brelvon/" + instance + "/y");
}
