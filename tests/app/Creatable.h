// SPDX-License-Identifier: MIT
// Whether BRELVON.Stage can be created through this test's registry: registered, and its library
// loads.
#pragma once

#include "platform/automation/Client.h"

namespace apptest {

inline bool creatable()
{
    try {
        automation::Object::create("BRELVON.Stage");
        return true;
    } catch (const automation::Error&) {
        return false;
    }
}

}  // namespace apptest
