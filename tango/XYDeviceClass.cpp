// SPDX-License-Identifier: MIT
#include "tango/XYDeviceClass.h"

#include "tango/AttrOf.h"
#include "tango/CommandOf.h"
#include "tango/XYDevice.h"

// Describes the xy device to Tango: one instance of the class, its Position attribute, its four
// commands and the devices themselves. Tango calls the factories during server start. Home and the
// two moves are registered with mayMoveNow as their check, which reads the controller's snapshot.
XYDeviceClass* XYDeviceClass::init(const char* name)
{
    static XYDeviceClass* instance = nullptr;  // Tango deletes its classes itself
    if (instance == nullptr) {
        // A named copy, because the constructor takes a non-const reference. Later calls ignore
        // `name` and return the first instance.
        std::string className(name);
        instance = new XYDeviceClass(className);
    }
    return instance;
}

void XYDeviceClass::attribute_factory(std::vector<Tango::Attr*>& attributes)
{
    // The closing 2 is the spectrum's greatest length and must match the two values readPosition
    // sets.
    auto* position = new AttrOf<XYDevice, Tango::SpectrumAttr>(
        &XYDevice::readPosition, nullptr, nullptr, "Position", Tango::DEV_DOUBLE, Tango::READ, 2);
    Tango::UserDefaultAttrProp properties;
    properties.set_description("x and y, in the controller's units");
    properties.set_format("%.3f");
    position->set_default_properties(properties);
    attributes.push_back(position);
}

void XYDeviceClass::command_factory()
{
    using Pair = CommandOf<XYDevice, Tango::DevVarDoubleArray>;
    using Plain = CommandOf<XYDevice>;
    command_list.push_back(
        new Pair("MoveTo", "x and y to move to", &XYDevice::moveTo, &XYDevice::mayMoveNow));
    command_list.push_back(new Pair("MoveBy", "the distances along x and y", &XYDevice::moveBy,
                                    &XYDevice::mayMoveNow));
    command_list.push_back(new Plain("Home", "", &XYDevice::home, &XYDevice::mayMoveNow));
    // No check here, since Stop has to work while the stage is moving, when mayMoveNow answers
    // false.
    command_list.push_back(new Plain("Stop", "", &XYDevice::stop, nullptr));
}

void XYDeviceClass::device_factory(const Tango::DevVarStringArray* names)
{
    for (CORBA::ULong i = 0; i < names->length(); ++i) {
        // Constructing the device already connects: a second name in the list would end the first
        // one's motion thread and start another.
        auto* device = new XYDevice(this, std::string((*names)[i].in()));
        device_list.push_back(device);
        // Without a database server, the device is exported under its own name, by which clients
        // then address it directly.
        if (Tango::Util::_UseDb && !Tango::Util::_FileDb)
            export_device(device);
        else
            export_device(device, device->get_name().c_str());
    }
}

void XYDeviceClass::device_name_factory(std::vector<std::string>& names)
{
    names.push_back("brelvon/" + Tango::Util::instance()->get_ds_inst_name() + "/xy");
}
