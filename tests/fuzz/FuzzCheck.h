// SPDX-License-Identifier: MIT
// Shared by the fuzz targets: a property that fails aborts like a crash, so that libFuzzer keeps
// the input that broke it (and the seed replay fails with the same message).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) fuzzcheck::fail(#condition, __FILE__, __LINE__);                         \
    } while (false)

namespace fuzzcheck {

[[noreturn]] inline void fail(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, condition);
    std::abort();
}

// The input as text.
inline std::string_view text(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

// Whether the default text form of value (15 significant digits) can read back to a double that
// writes the same: not below the normal range, where a double holds fewer digits, and not within
// half a unit of the 15th digit of the largest double, which rounds up beyond it to a text the
// standard conversion refuses as an overflow ("1.79769313486232E+308").
inline bool comesBackIn15Digits(double value)
{
    return std::isfinite(value) && std::fpclassify(value) != FP_SUBNORMAL &&
           std::fabs(value) <= 1.79769313486231e308;
}

}  // namespace fuzzcheck
