// SPDX-License-Identifier: MIT
// autocall's statement parser: a statement it accepts, written back in its plainest form, parses
// to the same statement, and its arguments become the automation values their kinds promise.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/fuzz/FuzzCheck.h"
#include "tools/autocall/Statement.h"

namespace {

using autocall::Argument;
using autocall::Statement;

// Spells one argument as source text, such that parsing it again should give the same kind and
// value. A Missing argument becomes nothing, so a call with Missing then 1 is written "f(, 1)".
std::string written(const Argument& a)
{
    switch (a.kind) {
    case Argument::Kind::Missing: return "";
    case Argument::Kind::Boolean: return a.boolean ? "True" : "False";
    case Argument::Kind::Integer: return std::to_string(a.integer);
    case Argument::Kind::Real: {
        // The exponent form keeps a whole value from reading as an integer; 17 digits are exact.
        char buffer[64];
        // The longest result, a sign, 18 digits, a point and an exponent like "e+308", is 25
        // characters, well inside the buffer.
        std::snprintf(buffer, sizeof buffer, "%.17e", a.real);
        std::string text = buffer;
        for (char& c : text) {
            if (c == ',') c = '.';  // whatever the locale
        }
        return text;
    }
    case Argument::Kind::Text: {
        std::string text = "\"";
        // A quote inside the text is doubled so that it doesn't end the literal: a"b is written
        // "a""b".
        for (const char c : a.text) text += c == '"' ? std::string("\"\"") : std::string(1, c);
        return text + "\"";
    }
    }
    return "";
}

// A Put needs its one argument, or at(0) throws; the fuzz target checks the count before calling
// this.
std::string written(const Statement& s)
{
    switch (s.form) {
    case Statement::Form::Get: return s.name;
    case Statement::Form::Put: return s.name + " = " + written(s.arguments.at(0));
    case Statement::Form::Call: break;
    }
    std::string text = s.name + "(";
    for (std::size_t i = 0; i < s.arguments.size(); ++i) {
        if (i > 0) text += ", ";
        text += written(s.arguments[i]);
    }
    return text + ")";
}

// Converts one argument and checks that both the kind tag and the value survive. Every case breaks
// out to the clear at the end, and a failed check aborts.
void checkValue(const Argument& a)
{
    AutVariant v = autocall::toVariant(a);
    switch (a.kind) {
    case Argument::Kind::Missing: FUZZ_CHECK(v.kind == AUT_KIND_MISSING); break;
    case Argument::Kind::Boolean:
        FUZZ_CHECK(v.kind == AUT_KIND_BOOL && v.u.boolean == (a.boolean ? AUT_TRUE : AUT_FALSE));
        break;
    case Argument::Kind::Integer: FUZZ_CHECK(v.kind == AUT_KIND_I4 && v.u.i4 == a.integer); break;
    case Argument::Kind::Real:
        // Equality alone would let an infinity through, since it equals itself.
        FUZZ_CHECK(v.kind == AUT_KIND_R8 && std::isfinite(v.u.r8) && v.u.r8 == a.real);
        break;
    case Argument::Kind::Text:
        FUZZ_CHECK(v.kind == AUT_KIND_TEXT && v.u.text != nullptr);
        // Up to a NUL, which the text type ends at.
        FUZZ_CHECK(std::strncmp(v.u.text, a.text.c_str(), a.text.size()) == 0);
        break;
    }
    aut_variant_clear(&v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view line = fuzzcheck::text(data, size);
    const autocall::ParseResult first = autocall::parseStatement(line);
    if (!first.ok) {
        FUZZ_CHECK(!first.error.empty());
        return 0;
    }
    const Statement& s = first.statement;
    FUZZ_CHECK(!s.name.empty());
    if (s.form == Statement::Form::Put) {
        FUZZ_CHECK(s.arguments.size() == 1);
        // A missing value would be written as "name = " with nothing after it.
        FUZZ_CHECK(s.arguments[0].kind != Argument::Kind::Missing);
    }
    if (s.form == Statement::Form::Get) FUZZ_CHECK(s.arguments.empty());
    for (const auto& a : s.arguments) checkValue(a);

    // The new text is not compared with the input, whose spelling may differ; the two parsed
    // statements are.
    const std::string again = written(s);
    const autocall::ParseResult second = autocall::parseStatement(again);
    // A failed check prints only its condition, so the rewritten text and the parser's reason are
    // printed first.
    if (!second.ok) std::fprintf(stderr, "%s: %s\n", again.c_str(), second.error.c_str());
    FUZZ_CHECK(second.ok);
    FUZZ_CHECK(second.statement.form == s.form && second.statement.name == s.name);
    FUZZ_CHECK(second.statement.arguments == s.arguments);
    return 0;
}
