// SPDX-License-Identifier: MIT
#pragma once

#include <tango.h>

#include <type_traits>

// A Tango command run by a member of the device class Device, with no argument (Arg void), a
// double, or an array of doubles; allowed when the permission member (may be null) says so.
// Tango's own extraction refuses an argument of another type before the member runs.
template <typename Device, typename Arg>
struct CommandMember {
    using Type = void (Device::*)(const Arg&);
};
template <typename Device>
struct CommandMember<Device, void> {
    using Type = void (Device::*)();
};

template <typename Device, typename Arg = void>
class CommandOf : public Tango::Command {
public:
    using Execute = typename CommandMember<Device, Arg>::Type;
    using Allowed = bool (Device::*)();

    CommandOf(const char* name, const char* inDescription, Execute execute, Allowed allowed)
        : Tango::Command(name, argType(), Tango::DEV_VOID, inDescription, "", Tango::OPERATOR),
          execute_(execute), allowed_(allowed)
    {
    }

    CORBA::Any* execute(Tango::DeviceImpl* device, const CORBA::Any& in) override
    {
        auto* self = static_cast<Device*>(device);
        if constexpr (std::is_void_v<Arg>) {
            (self->*execute_)();
        } else if constexpr (std::is_same_v<Arg, Tango::DevVarDoubleArray>) {
            const Tango::DevVarDoubleArray* values = nullptr;
            extract(in, values);
            (self->*execute_)(*values);
        } else {
            Arg value{};
            extract(in, value);
            (self->*execute_)(value);
        }
        return insert();
    }
    bool is_allowed(Tango::DeviceImpl* device, const CORBA::Any&) override
    {
        return allowed_ == nullptr || (static_cast<Device*>(device)->*allowed_)();
    }

private:
    static constexpr Tango::CmdArgType argType()
    {
        if constexpr (std::is_void_v<Arg>)
            return Tango::DEV_VOID;
        else if constexpr (std::is_same_v<Arg, Tango::DevVarDoubleArray>)
            return Tango::DEVVAR_DOUBLEARRAY;
        else
            return Tango::DEV_DOUBLE;
    }

    Execute execute_;
    Allowed allowed_;
};
