// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

// The library's one name for the automation Boolean: True is -1 (all bits set), False 0; any
// non-zero value counts as True except where an operation asks for True exactly. The same 16
// bits as the runtime's AutBool and the platform's VARIANT_BOOL, without either's header.
using VariantBool = std::int16_t;
inline constexpr VariantBool kTrue = -1;
inline constexpr VariantBool kFalse = 0;
