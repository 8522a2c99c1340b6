// SPDX-License-Identifier: MIT
#pragma once

// The _Stage member table: the one description of the automation surface. Dispatch by name, the
// type information, the direct form (dll/BRELVON.h, checked against this table at compile time)
// and the registration are all served from it, and the Windows build describes its interface and
// type library from it too. It holds plain values only, no automation runtime types, so that each
// platform maps them to its own.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/automation/AsciiCase.h"

namespace brelvon {

// What a value holds; each platform maps it to its own variant kind.
enum class ValueType { Bool, Int16, Real, Text };

enum class MemberKind { Method, Property };

struct ParameterInfo {
    const char* name;
    ValueType type;
    bool optional = false;
    // An optional parameter's default as text ("True", "9600,o,7,1"), converted to type by the
    // platform's own rules; nullptr for a required parameter.
    const char* defaultValue = nullptr;
    // Method parameters travel by reference, marked in and out; no member writes to them.
    bool byReference = true;
};

// A property has a read entry and then a write entry that takes its value by value; a method has
// one entry whose result is its failure flag.
struct MemberInfo {
    const char* name;
    std::int32_t id;
    MemberKind kind;
    ValueType type;  // the property's type, or the method's result
    std::span<const ParameterInfo> parameters = {};
    // One line on what the member does, for the Python package's help; the type library has none.
    const char* summary = nullptr;
};

// The interface and class around the members, as registered and as the type library says.
struct InterfaceInfo {
    const char* name;
    const char* version;
    const char* attributes;  // the type library's interface flags, comma-separated
    const char* className;
    const char* classVersion;
    const char* threading;
};

inline constexpr InterfaceInfo kStageInterface{
    .name = "_Stage",
    .version = "1.0",
    .attributes = "hidden,nonextensible,oleautomation,dual",
    .className = "Stage",
    .classVersion = "1.0",
    .threading = "Apartment",
};

namespace members {

inline constexpr ParameterInfo kConnect[] = {
    {.name = "CommPort", .type = ValueType::Int16},
    {.name = "ConnectionSettings",
     .type = ValueType::Text,
     .optional = true,
     .defaultValue = "9600,o,7,1"},
};
inline constexpr ParameterInfo kMove[] = {
    {.name = "moveX", .type = ValueType::Bool, .optional = true, .defaultValue = "True"},
    {.name = "moveY", .type = ValueType::Bool, .optional = true, .defaultValue = "True"},
    {.name = "positiveX", .type = ValueType::Bool, .optional = true, .defaultValue = "True"},
    {.name = "positiveY", .type = ValueType::Bool, .optional = true, .defaultValue = "True"},
};
inline constexpr ParameterInfo kSetCurPosAs[] = {
    {.name = "newXvalue", .type = ValueType::Real},
    {.name = "newYvalue", .type = ValueType::Real},
};
inline constexpr ParameterInfo kMoveDist[] = {
    {.name = "Xdistance", .type = ValueType::Real},
    {.name = "Ydistance", .type = ValueType::Real},
    {.name = "WaitForMoveToBeFinished",
     .type = ValueType::Bool,
     .optional = true,
     .defaultValue = "True"},
};
inline constexpr ParameterInfo kMoveToPos[] = {
    {.name = "WaitForMoveToBeFinished",
     .type = ValueType::Bool,
     .optional = true,
     .defaultValue = "True"},
};

}  // namespace members

// In interface order: the direct form's entries follow it.
inline constexpr MemberInfo kStageMembers[] = {
    {.name = "Xpos",
     .id = 0x40030001,
     .kind = MemberKind::Property,
     .type = ValueType::Real,
     .summary = "X position in controller units, written by RefreshPos; the target of MoveToPos."},
    {.name = "Ypos",
     .id = 0x40030002,
     .kind = MemberKind::Property,
     .type = ValueType::Real,
     .summary = "Y position in controller units, written by RefreshPos; the target of MoveToPos."},
    {.name = "Xspeed",
     .id = 0x40030003,
     .kind = MemberKind::Property,
     .type = ValueType::Int16,
     .summary = "X speed in controller units for jogs and moves (5000 at creation)."},
    {.name = "Yspeed",
     .id = 0x40030004,
     .kind = MemberKind::Property,
     .type = ValueType::Int16,
     .summary = "Y speed in controller units for jogs and moves (5000 at creation)."},
    {.name = "ErrorMsg",
     .id = 0x40030005,
     .kind = MemberKind::Property,
     .type = ValueType::Text,
     .summary = "Why the last operation failed; emptied at the start of every operation."},
    {.name = "ReceivedStr",
     .id = 0x40030006,
     .kind = MemberKind::Property,
     .type = ValueType::Text,
     .summary = "The last text read from the controller."},
    {.name = "Connect",
     .id = 0x60030000,
     .kind = MemberKind::Method,
     .type = ValueType::Bool,
     .parameters = members::kConnect,
     .summary = "Opens COM<CommPort> with the settings text; True when it failed."},
    {.name = "Disconnect",
     .id = 0x60030001,
     .kind = MemberKind::Method,
     .type = ValueType::Bool,
     .summary = "Closes the serial port; True when it failed."},
    {.name = "RefreshPos",
     .id = 0x60030002,
     .kind = MemberKind::Method,
     .type = ValueType::Bool,
     .summary = "Reads the position from the controller into Xpos and Ypos; True when it failed."},
    {.name = "StopMove",
     .id = 0x60030003,
     .kind = MemberKind::Method,
     .type = ValueType::Bool,
     .summary = "Stops both axes and ends a running move; True when it failed."},
    {.name = "Move",
     .id = 0x60030004,
     .kind = MemberKind::Method,
     .type = ValueType::Bool,
     .parameters = members::kMove,
     .summary =
         "Jogs the chosen axes in the chosen directions at Xspeed and Yspeed until StopMove."},
    {.name = "SetCurPosAs",
     .id = 0x60030005,
     .kind = MemberKind::Method,
     .type = ValueType::Bool,
     .parameters = members::kSetCurPosAs,
     .summary =
         "Declares the current position to have the given coordinates; True when it failed."},
    {.name = "MoveHome",
     .id = 0x60030006,
     .kind = MemberKind::Method,
     .type = ValueType::Bool,
     .summary =
         "Drives to the home end switches and waits; they become 0, 0. True when it failed."},
    {.name = "MoveDist",
     .id = 0x60030007,
     .kind = MemberKind::Method,
     .type = ValueType::Bool,
     .parameters = members::kMoveDist,
     .summary =
         "Moves by the given distances, waiting for the end unless told not to; True on failure."},
    {.name = "MoveToPos",
     .id = 0x60030008,
     .kind = MemberKind::Method,
     .type = ValueType::Bool,
     .parameters = members::kMoveToPos,
     .summary =
         "Moves to Xpos, Ypos, waiting for the end unless told not to; True when it failed."},
};

// The position of the member called name in kStageMembers (exact spelling); a name that is not
// there does not compile where a constant is required.
consteval std::size_t memberIndex(std::string_view name)
{
    for (std::size_t i = 0; i < std::size(kStageMembers); ++i) {
        if (name == kStageMembers[i].name) return i;
    }
    throw "no such member of _Stage";
}

// The member with that id; nullptr when there is none.
constexpr const MemberInfo* findMember(std::int32_t id)
{
    for (const auto& member : kStageMembers) {
        if (member.id == id) return &member;
    }
    return nullptr;
}

// The member with that name, without regard to ASCII case; nullptr when there is none.
inline const MemberInfo* findMember(std::string_view name)
{
    for (const auto& member : kStageMembers) {
        if (automation::equalsIgnoringCase(member.name, name)) return &member;
    }
    return nullptr;
}

}  // namespace brelvon
