// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

#include "dll/Stage.h"
#include "dll/StageMembers.h"

namespace brelvon {

// A member's argument, written value or result in plain form, free of any platform's variant:
// the member table's type says which field holds it (Bool and Int16 in i2, Real in r8, Text in
// text). Booleans keep their bits: the Stage tells "True exactly" from "non-zero".
struct MemberValue {
    std::int16_t i2 = 0;
    double r8 = 0;
    std::string text;
};

// What a member of kStageMembers runs. Methods get their arguments converted to the declared
// types (defaults in place of omitted optional ones) and set result to the failure flag;
// properties read through call (no arguments) and write through write. A std::exception thrown
// by the Stage (RefreshPos's port failure) passes through.
struct Binding {
    const char* name;
    void (*call)(Stage& stage, const MemberValue* arguments, MemberValue& result);
    void (*write)(Stage& stage, const MemberValue& value) = nullptr;
};

// The binding of a member of kStageMembers.
const Binding& bindingOf(const MemberInfo& member);

}  // namespace brelvon
