// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/automation/automation.h"

namespace autocall {

// One argument as written: True/False, an integer (32-bit), any other number (double), quoted
// text, or nothing (an omitted optional argument).
struct Argument {
    enum class Kind { Missing, Boolean, Integer, Real, Text };
    Kind kind = Kind::Missing;
    bool boolean = false;
    std::int32_t integer = 0;
    double real = 0;
    std::string text;

    bool operator==(const Argument&) const = default;
};

// `Name`, `Name(arg, ...)` or `Name = value`.
struct Statement {
    enum class Form { Get, Call, Put };
    Form form = Form::Get;
    std::string name;
    std::vector<Argument> arguments;  // Put: exactly one
};

struct ParseResult {
    bool ok = false;
    Statement statement;
    std::string error;  // when not ok: what is wrong, in a few words
};

// True for blank lines and lines starting with '#' (after blanks): nothing to run.
bool isIgnorable(std::string_view line);

// A marked line ('!' before the statement, after blanks) runs as soon as it is read, also inside
// a call that waits; elsewhere the mark changes nothing.
bool isMarked(std::string_view line);
// The line without blanks at either end and without its mark.
std::string_view withoutMark(std::string_view line);

// Parses one statement. Numbers are written with '.', whatever the regional settings.
ParseResult parseStatement(std::string_view line);

// The argument as an automation value (runtime-owned text for Text).
AutVariant toVariant(const Argument& argument);

}  // namespace autocall
