// SPDX-License-Identifier: MIT
#pragma once

#include <tango.h>

// The Tango class BrelvonXY: its attributes, commands and, without a database, its one device
// brelvon/<instance>/xy.
class XYDeviceClass : public Tango::DeviceClass {
public:
    static XYDeviceClass* init(const char* name);

    void attribute_factory(std::vector<Tango::Attr*>& attributes) override;
    void command_factory() override;
    void device_factory(const Tango::DevVarStringArray* names) override;
    void device_name_factory(std::vector<std::string>& names) override;

private:
    explicit XYDeviceClass(std::string& name) : Tango::DeviceClass(name) {}
};
