// SPDX-License-Identifier: MIT
#pragma once

#include <tango.h>

#include <functional>

// A Tango attribute whose read, write and permission are members of the device class Device,
// so that each device keeps its attributes beside its commands instead of in a class apiece.
template <typename Device, typename Base = Tango::Attr>
class AttrOf : public Base {
public:
    using Read = void (Device::*)(Tango::Attribute&);
    using Write = void (Device::*)(Tango::WAttribute&);
    using Allowed = bool (Device::*)(Tango::AttReqType);

    // Base's own arguments follow the three members; write and allowed may be null.
    template <typename... BaseArgs>
    AttrOf(Read read, Write write, Allowed allowed, BaseArgs&&... args)
        : Base(std::forward<BaseArgs>(args)...), read_(read), write_(write), allowed_(allowed)
    {
    }

    void read(Tango::DeviceImpl* device, Tango::Attribute& attribute) override
    {
        (static_cast<Device*>(device)->*read_)(attribute);
    }
    void write(Tango::DeviceImpl* device, Tango::WAttribute& attribute) override
    {
        if (write_ != nullptr) (static_cast<Device*>(device)->*write_)(attribute);
    }
    bool is_allowed(Tango::DeviceImpl* device, Tango::AttReqType type) override
    {
        return allowed_ == nullptr || (static_cast<Device*>(device)->*allowed_)(type);
    }

private:
    Read read_;
    Write write_;
    Allowed allowed_;
};
