// SPDX-License-Identifier: MIT
#pragma once

#include <tango.h>

// The Tango class BrelvonAxis: its attributes, commands and, without a database, its devices
// brelvon/<instance>/x and brelvon/<instance>/y.
class AxisDeviceClass : public Tango::DeviceClass {
public:
    static AxisDeviceClass* init(const char* name);

    void attribute_factory(std::vector<Tango::Attr*>& attributes) override;
    void command_factory() override;
    void device_factory(const Tango::DevVarStringArray* names) override;
    void device_name_factory(std::vector<std::string>& names) override;

private:
    explicit AxisDeviceClass(std::string& name) : Tango::DeviceClass(name) {}
};
