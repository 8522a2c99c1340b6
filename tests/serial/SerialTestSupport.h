// SPDX-License-Identifier: MIT
// Helpers shared by the serial port's tests.
#pragma once

#include "platform/serial/SerialError.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>

namespace serial {

// The bytes with these values, for byte sequences that are no text.
inline std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (const int v : values) out += static_cast<char>(v);
    return out;
}

// Expects `action` to throw SerialError with `number`, the description (one line) containing
// `part`.
inline void expectError(const std::function<void()>& action, int number, const std::string& part)
{
    try {
        action();
        ADD_FAILURE() << "no error, expected " << number;
    } catch (const SerialError& e) {
        EXPECT_EQ(e.number(), number) << e.what();
        EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
    }
}

}  // namespace serial
