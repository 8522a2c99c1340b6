// SPDX-License-Identifier: MIT
// Creates a Stage the way the runtime does once it has loaded the library: through the library's
// own class factory, asking for the _Stage interface.
#pragma once

#include <gtest/gtest.h>

#include "dll/BRELVON.h"

namespace testsupport {

// The new object with one reference, or nullptr after a recorded test failure.
inline _Stage* createStageThroughFactory()
{
    AutClassFactory* factory = nullptr;
    EXPECT_EQ(DllGetClassObject(&brelvon::kStageClassId, &AUT_IID_CLASSFACTORY,
                                reinterpret_cast<void**>(&factory)),
              AUT_S_OK);
    if (factory == nullptr) return nullptr;
    _Stage* stage = nullptr;
    EXPECT_EQ(factory->vtbl->CreateInstance(factory, nullptr, &brelvon::kStageInterfaceId,
                                            reinterpret_cast<void**>(&stage)),
              AUT_S_OK);
    factory->vtbl->Release(factory);
    return stage;
}

}  // namespace testsupport
