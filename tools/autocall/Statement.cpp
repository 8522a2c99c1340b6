// SPDX-License-Identifier: MIT
#include "tools/autocall/Statement.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "platform/Blank.h"
#include "platform/automation/AsciiCase.h"
#include "platform/automation/NumberText.h"

namespace autocall {

namespace {

using automation::equalsIgnoringCase;

using platform::isBlank;
using platform::trimmed;

// Plain ASCII ranges, so the locale has no say and bytes above 127 never belong to a name.
bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

// Takes an optional sign and then at least one digit; "+" alone is refused. The range is left to
// the caller.
bool isInteger(std::string_view text)
{
    std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (i == text.size()) return false;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

// An unquoted argument: True, False or a number. Empty means an omitted argument.
bool parseWord(std::string_view word, Argument& out, std::string& error)
{
    word = trimmed(word);
    out = Argument{};
    if (word.empty()) return true;
    if (equalsIgnoringCase(word, "True") || equalsIgnoringCase(word, "False")) {
        out.kind = Argument::Kind::Boolean;
        out.boolean = equalsIgnoringCase(word, "True");
        return true;
    }
    if (isInteger(word)) {
        // strtoll needs a terminated string, which a string_view doesn't promise.
        const std::string digits(word);
        errno = 0;
        const long long value = std::strtoll(digits.c_str(), nullptr, 10);
        // Digits beyond 32 bits are not an error here: 3000000000 fails this test and goes on to
        // parseDouble below.
        if (errno == 0 && value >= std::numeric_limits<std::int32_t>::min() &&
            value <= std::numeric_limits<std::int32_t>::max()) {
            out.kind = Argument::Kind::Integer;
            out.integer = static_cast<std::int32_t>(value);
            return true;
        }
    }
    if (auto value = automation::parseDouble(word, '.')) {
        out.kind = Argument::Kind::Real;
        out.real = *value;
        return true;
    }
    error = "not a value: " + std::string(word);
    return false;
}

// Reads one argument from text[pos], up to (not including) one of the stop characters or the
// end. Quoted text may hold anything, "" standing for one quote.
bool parseArgument(std::string_view text, std::size_t& pos, std::string_view stops, Argument& out,
                   std::string& error)
{
    std::size_t start = pos;
    while (pos < text.size() && isBlank(text[pos])) ++pos;
    // Quotes decide the kind: "12" in quotes is Text while a bare 12 is an Integer, and an empty
    // pair of quotes is an empty Text, not a Missing argument.
    if (pos < text.size() && text[pos] == '"') {
        std::string value;
        ++pos;
        for (;;) {
            if (pos >= text.size()) {
                error = "text not closed by a quote";
                return false;
            }
            if (text[pos] == '"') {
                // The pair has to be looked for before the quote is taken as the closing one:
                // "a""b" yields a"b.
                if (pos + 1 < text.size() && text[pos + 1] == '"') {
                    value += '"';
                    pos += 2;
                    continue;
                }
                ++pos;
                break;
            }
            value += text[pos++];
        }
        while (pos < text.size() && isBlank(text[pos])) ++pos;
        // With no stop characters find never matches, so after a Put's quoted value only blanks
        // may follow.
        if (pos < text.size() && stops.find(text[pos]) == std::string_view::npos) {
            error = "unexpected text after a quoted text";
            return false;
        }
        out = Argument{};
        out.kind = Argument::Kind::Text;
        out.text = std::move(value);
        return true;
    }
    // Not quoted, so the scan starts again at the first character; parseWord trims the blanks. On
    // success pos rests on the stop character or at the end, which the argument loop in
    // parseStatement relies on.
    pos = start;
    while (pos < text.size() && stops.find(text[pos]) == std::string_view::npos) {
        if (text[pos] == '"') {
            error = "a quote inside a value";
            return false;
        }
        ++pos;
    }
    return parseWord(text.substr(start, pos - start), out, error);
}

}  // namespace

bool isIgnorable(std::string_view line)
{
    line = trimmed(line);
    // Only a '#' that comes first makes a comment; one after a statement is parsed as part of it.
    return line.empty() || line.front() == '#';
}

bool isMarked(std::string_view line)
{
    line = trimmed(line);
    return !line.empty() && line.front() == '!';
}

std::string_view withoutMark(std::string_view line)
{
    line = trimmed(line);
    // One mark is taken off, with the blanks after it: "! Stop" becomes "Stop", but "!!Stop"
    // becomes "!Stop", which parseStatement refuses because '!' can't start a name.
    if (isMarked(line)) line = trimmed(line.substr(1));
    return line;
}

ParseResult parseStatement(std::string_view line)
{
    ParseResult result;
    std::string_view text = trimmed(line);
    std::size_t pos = 0;
    if (pos >= text.size() || !isNameStart(text[pos])) {
        result.error = "a statement starts with a member name";
        return result;
    }
    while (pos < text.size() && isNameChar(text[pos])) ++pos;
    result.statement.name = std::string(text.substr(0, pos));
    while (pos < text.size() && isBlank(text[pos])) ++pos;

    if (pos == text.size()) {
        result.statement.form = Statement::Form::Get;
        result.ok = true;
        return result;
    }
    if (text[pos] == '=') {
        result.statement.form = Statement::Form::Put;
        ++pos;
        Argument value;
        // No stop characters: the value runs to the end of the line, so in Name = 1,5 the comma
        // belongs to the value and does not separate two.
        if (!parseArgument(text, pos, "", value, result.error)) return result;
        if (value.kind == Argument::Kind::Missing) {
            result.error = "a value is needed after '='";
            return result;
        }
        result.statement.arguments.push_back(std::move(value));
        result.ok = true;
        return result;
    }
    if (text[pos] != '(') {
        result.error = "expected '(', '=' or the end of the statement after the name";
        return result;
    }
    result.statement.form = Statement::Form::Call;
    ++pos;
    // The text is trimmed, so its last character must be the closing parenthesis. For "Name(" that
    // character is the '(' itself, and returning here keeps the length computed below from
    // wrapping around.
    if (text.back() != ')') {
        result.error = "missing ')' at the end";
        return result;
    }
    // Only the last ')' is cut off; one inside quotes, as in Name("a)"), stays in the argument.
    const std::string_view inside = text.substr(pos, text.size() - 1 - pos);
    // Without this case the loop below would turn Name() into a call with one Missing argument.
    if (trimmed(inside).empty()) {
        result.ok = true;  // Name(): no arguments
        return result;
    }
    std::size_t at = 0;
    for (;;) {
        Argument argument;
        if (!parseArgument(inside, at, ",", argument, result.error)) return result;
        result.statement.arguments.push_back(std::move(argument));
        // The end is tested before the comma is skipped, so a comma always has an argument after
        // it: "1,,2" gives 1, Missing, 2, and "1," gives 1, Missing.
        if (at >= inside.size()) break;
        ++at;  // the comma
    }
    result.ok = true;
    return result;
}

AutVariant toVariant(const Argument& argument)
{
    AutVariant v;
    // Initialised before the switch because Missing sets nothing but the kind.
    aut_variant_init(&v);
    switch (argument.kind) {
    case Argument::Kind::Missing: v.kind = AUT_KIND_MISSING; break;
    case Argument::Kind::Boolean:
        v.kind = AUT_KIND_BOOL;
        v.u.boolean = argument.boolean ? AUT_TRUE : AUT_FALSE;
        break;
    case Argument::Kind::Integer:
        v.kind = AUT_KIND_I4;
        v.u.i4 = argument.integer;
        break;
    case Argument::Kind::Real:
        v.kind = AUT_KIND_R8;
        v.u.r8 = argument.real;
        break;
    case Argument::Kind::Text:
        v.kind = AUT_KIND_TEXT;
        v.u.text = aut_text_alloc(argument.text.c_str());
        break;
    }
    return v;
}

}  // namespace autocall
