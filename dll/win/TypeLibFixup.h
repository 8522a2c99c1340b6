// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "dll/StageMembers.h"

namespace brelvon {

// Whether the interface description for widl's type library passes p by value: widl refuses a
// text default on a reference and warns of any other, so an optional parameter passed by
// reference goes to widl by value with its default.
bool passedByValueToWidl(const ParameterInfo& p);

// Turns every such parameter of the type library at path back into a reference, in and out, as
// the member table declares it. Returns how many records it changed; throws std::runtime_error
// when the file is not the type library it expects.
int fixTypeLibrary(const std::string& path);

}  // namespace brelvon
