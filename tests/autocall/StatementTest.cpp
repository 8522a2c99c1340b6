// SPDX-License-Identifier: MIT
// autocall's statement syntax.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/autocall/Statement.h"

namespace {

using autocall::Argument;
using autocall::Statement;
using Kind = Argument::Kind;
using Form = Statement::Form;

// An argument left out between commas, as a default Argument.
Argument missing() { return {}; }
// This helper and the three below set the kind and the one field that belongs to it; the other
// fields keep their defaults.
Argument boolean(bool value)
{
    Argument a;
    a.kind = Kind::Boolean;
    a.boolean = value;
    return a;
}
Argument integer(std::int32_t value)
{
    Argument a;
    a.kind = Kind::Integer;
    a.integer = value;
    return a;
}
Argument real(double value)
{
    Argument a;
    a.kind = Kind::Real;
    a.real = value;
    return a;
}
Argument text(const std::string& value)
{
    Argument a;
    a.kind = Kind::Text;
    a.text = value;
    return a;
}

// Get is a bare name, Call has parentheses, and Put has "=" with its right side as the one
// argument.
TEST(AutocallStatement, ParsesTheThreeFormsAndEveryArgumentKind)
{
    struct Case {
        const char* line;
        Form form;
        const char* name;
        std::vector<Argument> arguments;
    };
    // "StopMove()" has no arguments, but "Move(true,)" has two, the second missing. 2147483647 is
    // the largest 32-bit integer and stays Integer; -2147483649 is one below the smallest and
    // becomes Real. "1e3" is Real although its value is whole. Inside quotes, commas and
    // parentheses do not separate, and a doubled quote stands for one.
    const Case cases[] = {
        {"RefreshPos", Form::Get, "RefreshPos", {}},
        {"  Xpos  ", Form::Get, "Xpos", {}},
        {"StopMove()", Form::Call, "StopMove", {}},
        {"Connect( 3 )", Form::Call, "Connect", {integer(3)}},
        {"Connect(1, \"9600,n,8,1\")", Form::Call, "Connect", {integer(1), text("9600,n,8,1")}},
        {"Move(, , False)", Form::Call, "Move", {missing(), missing(), boolean(false)}},
        {"Move(true,)", Form::Call, "Move", {boolean(true), missing()}},
        {"MoveDist(100, -50.25)", Form::Call, "MoveDist", {integer(100), real(-50.25)}},
        {"SetCurPosAs(1e3, .5)", Form::Call, "SetCurPosAs", {real(1000), real(0.5)}},
        {"SetCurPosAs(2147483647, -2147483649)",
         Form::Call,
         "SetCurPosAs",
         {integer(2147483647), real(-2147483649.0)}},
        {"SetCurPosAs(\"12.5\", \"a, \"\"b\"\" (c)\")",
         Form::Call,
         "SetCurPosAs",
         {text("12.5"), text("a, \"b\" (c)")}},
        {"Xspeed = 40000", Form::Put, "Xspeed", {integer(40000)}},
        {"ErrorMsg=\"\"", Form::Put, "ErrorMsg", {text("")}},
        {"Xpos = -0.125", Form::Put, "Xpos", {real(-0.125)}},
    };
    for (const auto& c : cases) {
        const auto parsed = autocall::parseStatement(c.line);
        ASSERT_TRUE(parsed.ok) << c.line << ": " << parsed.error;
        EXPECT_EQ(parsed.statement.form, c.form) << c.line;
        EXPECT_EQ(parsed.statement.name, c.name) << c.line;
        EXPECT_EQ(parsed.statement.arguments, c.arguments) << c.line;
    }
}

// Among these are a name that starts with a digit, unclosed parentheses or quotes, and text after
// a complete statement. "Xpos = " fails for want of a value, whereas an explicit empty text is
// accepted above. Each refusal must also give a reason.
TEST(AutocallStatement, RefusesWhatIsNoStatement)
{
    for (const char* line :
         {"3Xpos", "Move(True", "Move True", "Xpos =", "Xpos = ", "Connect(\"open)",
          "Connect(\"a\" \"b\")", "Connect(1,2))x", "SetCurPosAs(12,5mm)", "SetCurPosAs(1,2",
          "Xpos = \"a\" b", "Connect(a\"b)", "= 3"}) {
        const auto parsed = autocall::parseStatement(line);
        EXPECT_FALSE(parsed.ok) << line;
        EXPECT_FALSE(parsed.error.empty()) << line;
    }
}

TEST(AutocallStatement, BlankAndCommentLinesAreIgnored)
{
    for (const char* line : {"", "   ", "\t", "# Connect(1)", "   # note"}) {
        EXPECT_TRUE(autocall::isIgnorable(line)) << '"' << line << '"';
    }
    // A # begins a comment only as the first character after any blanks; further on, the line is
    // not ignored.
    EXPECT_FALSE(autocall::isIgnorable("Xpos # not a comment here"));
}

// The mark is a "!" that comes first apart from blanks. "  ! StopMove \r" gives "StopMove", so the
// blanks around the mark and the carriage return at the end go too. A "!" later in the line is no
// mark, and a lone "!" leaves an empty statement.
TEST(AutocallStatement, AMarkBeforeTheStatementIsFoundAndTakenOff)
{
    const struct {
        const char* line;
        bool marked;
        const char* statement;
    } cases[] = {
        {"!StopMove", true, "StopMove"},
        {"  ! StopMove \r", true, "StopMove"},
        {"StopMove", false, "StopMove"},
        {"Xspeed = 1 # !", false, "Xspeed = 1 # !"},
        {"ErrorMsg = \"!\"", false, "ErrorMsg = \"!\""},
        {"!", true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(autocall::isMarked(c.line), c.marked) << c.line;
        EXPECT_EQ(autocall::withoutMark(c.line), c.statement) << c.line;
    }
}

}  // namespace
