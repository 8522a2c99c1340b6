// SPDX-License-Identifier: MIT
// Variants and the standard conversions between their kinds.
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/automation/AsciiCase.h"
#include "platform/automation/Client.h"
#include "platform/automation/NumberText.h"
#include "platform/automation/automation.h"

namespace {

using automation::equalsIgnoringCase;
using automation::formatDouble;
using automation::readStandardNumber;
using automation::regionalMarks;
using automation::StandardNumber;

std::string_view textOf(const AutVariant& v) { return automation::textView(v.u.text); }

AutStatus setText(AutVariant& to, std::string_view text)
{
    char* copy = aut_text_alloc_len(text.data(), text.size());
    if (copy == nullptr) return AUT_E_OUTOFMEMORY;
    to.kind = AUT_KIND_TEXT;
    to.u.text = copy;
    return AUT_S_OK;
}

// The value of a numeric kind (empty is 0). A Boolean counts as its stored 16 bits: True is
// -1, and a Boolean stored as 1 is 1.
double numberOf(const AutVariant& v)
{
    switch (v.kind) {
    case AUT_KIND_I2: return v.u.i2;
    case AUT_KIND_I4: return v.u.i4;
    case AUT_KIND_R8: return v.u.r8;
    case AUT_KIND_BOOL: return v.u.boolean;
    default: return 0.0;  // empty
    }
}

// Exact halves go to the even neighbour; done by hand so that a changed FPU rounding mode
// cannot alter the result.
double roundHalfEven(double x)
{
    const double lower = std::floor(x);
    const double fraction = x - lower;
    if (fraction > 0.5) return lower + 1;
    if (fraction < 0.5) return lower;
    return std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
}

// The integer nearest to x (halves to even); nullopt for NaN and outside Int's range.
template <typename Int>
std::optional<Int> roundedInteger(double x)
{
    if (std::isnan(x)) return std::nullopt;
    const double r = roundHalfEven(x);
    if (r < static_cast<double>(std::numeric_limits<Int>::min()) ||
        r > static_cast<double>(std::numeric_limits<Int>::max())) {
        return std::nullopt;
    }
    return static_cast<Int>(r);
}

// An &H/&O pattern at Int's width, taken as signed (&HFFFF in 16 bits is -1); nullopt when it
// has more bits than Int.
template <typename Int>
std::optional<Int> patternAtWidth(std::uint32_t pattern)
{
    using Unsigned = std::make_unsigned_t<Int>;
    if (pattern > std::numeric_limits<Unsigned>::max()) return std::nullopt;
    return static_cast<Int>(static_cast<Unsigned>(pattern));
}

AutStatus toI2(double x, AutVariant& to)
{
    const auto r = roundedInteger<int16_t>(x);
    if (!r) return AUT_E_OVERFLOW;
    to.kind = AUT_KIND_I2;
    to.u.i2 = *r;
    return AUT_S_OK;
}

AutStatus toI4(double x, AutVariant& to)
{
    const auto r = roundedInteger<int32_t>(x);
    if (!r) return AUT_E_OVERFLOW;
    to.kind = AUT_KIND_I4;
    to.u.i4 = *r;
    return AUT_S_OK;
}

AutStatus toR8(double x, AutVariant& to)
{
    to.kind = AUT_KIND_R8;
    to.u.r8 = x;
    return AUT_S_OK;
}

AutStatus toBool(double x, AutVariant& to)
{
    to.kind = AUT_KIND_BOOL;
    to.u.boolean = x != 0 ? AUT_TRUE : AUT_FALSE;
    return AUT_S_OK;
}

// ---- the rules of the table -----------------------------------------------------------------

AutStatus copyValue(const AutVariant& from, AutVariant& to)
{
    if (from.kind == AUT_KIND_TEXT) return setText(to, textOf(from));
    to = from;
    return AUT_S_OK;
}

AutStatus numberToI2(const AutVariant& from, AutVariant& to) { return toI2(numberOf(from), to); }
AutStatus numberToI4(const AutVariant& from, AutVariant& to) { return toI4(numberOf(from), to); }
AutStatus numberToR8(const AutVariant& from, AutVariant& to) { return toR8(numberOf(from), to); }
AutStatus numberToBool(const AutVariant& from, AutVariant& to)
{
    return toBool(numberOf(from), to);
}

AutStatus emptyToText(const AutVariant&, AutVariant& to) { return setText(to, ""); }

AutStatus integerToText(const AutVariant& from, AutVariant& to)
{
    return setText(to, std::to_string(from.kind == AUT_KIND_I2 ? from.u.i2 : from.u.i4));
}

AutStatus realToText(const AutVariant& from, AutVariant& to)
{
    return setText(to, formatDouble(from.u.r8, aut_decimal_separator()));
}

// The standard text of a Boolean is that of its stored value: "-1" for True, "0" for False.
AutStatus boolToText(const AutVariant& from, AutVariant& to)
{
    return setText(to, std::to_string(from.u.boolean));
}

// Asked for with AUT_VARIANT_ALPHABOOL: the words.
AutStatus boolToWords(const AutVariant& from, AutVariant& to)
{
    return setText(to, from.u.boolean != 0 ? "True" : "False");
}

AutStatus toEmpty(const AutVariant&, AutVariant&) { return AUT_S_OK; }

// Text read by the standard rules; into an integer type Int, an &H/&O pattern is taken at
// Int's own width.
template <AutStatus (*Convert)(double, AutVariant&), typename Int = void>
AutStatus textToNumber(const AutVariant& from, AutVariant& to)
{
    StandardNumber number;
    const AutStatus status = readStandardNumber(textOf(from), regionalMarks(), number);
    if (AUT_FAILED(status)) return status;
    if constexpr (!std::is_void_v<Int>) {
        if (number.pattern) {
            const auto value = patternAtWidth<Int>(*number.pattern);
            return value ? Convert(*value, to) : AUT_E_OVERFLOW;
        }
    }
    return Convert(number.value, to);
}

AutStatus textToBool(const AutVariant& from, AutVariant& to)
{
    // The words count only as they stand, without blanks around them.
    const std::string_view text = textOf(from);
    if (equalsIgnoringCase(text, "True") || equalsIgnoringCase(text, "#TRUE#"))
        return toBool(-1, to);
    if (equalsIgnoringCase(text, "False") || equalsIgnoringCase(text, "#FALSE#"))
        return toBool(0, to);
    return textToNumber<toBool>(from, to);
}

using Rule = AutStatus (*)(const AutVariant& from, AutVariant& to);

struct Conversion {
    uint16_t from;
    uint16_t to;
    Rule rule;
};

// Every conversion there is; a pair not listed is a type mismatch. Every kind converts to
// empty; missing and error values convert to nothing else but themselves.
constexpr Conversion kConversions[] = {
    {AUT_KIND_EMPTY, AUT_KIND_EMPTY, copyValue},
    {AUT_KIND_I2, AUT_KIND_EMPTY, toEmpty},
    {AUT_KIND_I4, AUT_KIND_EMPTY, toEmpty},
    {AUT_KIND_R8, AUT_KIND_EMPTY, toEmpty},
    {AUT_KIND_TEXT, AUT_KIND_EMPTY, toEmpty},
    {AUT_KIND_ERROR, AUT_KIND_EMPTY, toEmpty},
    {AUT_KIND_BOOL, AUT_KIND_EMPTY, toEmpty},
    {AUT_KIND_MISSING, AUT_KIND_EMPTY, toEmpty},

    {AUT_KIND_EMPTY, AUT_KIND_I2, numberToI2},
    {AUT_KIND_EMPTY, AUT_KIND_I4, numberToI4},
    {AUT_KIND_EMPTY, AUT_KIND_R8, numberToR8},
    {AUT_KIND_EMPTY, AUT_KIND_BOOL, numberToBool},
    {AUT_KIND_EMPTY, AUT_KIND_TEXT, emptyToText},

    {AUT_KIND_I2, AUT_KIND_I2, copyValue},
    {AUT_KIND_I2, AUT_KIND_I4, numberToI4},
    {AUT_KIND_I2, AUT_KIND_R8, numberToR8},
    {AUT_KIND_I2, AUT_KIND_BOOL, numberToBool},
    {AUT_KIND_I2, AUT_KIND_TEXT, integerToText},

    {AUT_KIND_I4, AUT_KIND_I4, copyValue},
    {AUT_KIND_I4, AUT_KIND_I2, numberToI2},
    {AUT_KIND_I4, AUT_KIND_R8, numberToR8},
    {AUT_KIND_I4, AUT_KIND_BOOL, numberToBool},
    {AUT_KIND_I4, AUT_KIND_TEXT, integerToText},

    {AUT_KIND_R8, AUT_KIND_R8, copyValue},
    {AUT_KIND_R8, AUT_KIND_I2, numberToI2},
    {AUT_KIND_R8, AUT_KIND_I4, numberToI4},
    {AUT_KIND_R8, AUT_KIND_BOOL, numberToBool},
    {AUT_KIND_R8, AUT_KIND_TEXT, realToText},

    {AUT_KIND_BOOL, AUT_KIND_BOOL, copyValue},
    {AUT_KIND_BOOL, AUT_KIND_I2, numberToI2},
    {AUT_KIND_BOOL, AUT_KIND_I4, numberToI4},
    {AUT_KIND_BOOL, AUT_KIND_R8, numberToR8},
    {AUT_KIND_BOOL, AUT_KIND_TEXT, boolToText},

    {AUT_KIND_TEXT, AUT_KIND_TEXT, copyValue},
    {AUT_KIND_TEXT, AUT_KIND_I2, textToNumber<toI2, int16_t>},
    {AUT_KIND_TEXT, AUT_KIND_I4, textToNumber<toI4, int32_t>},
    {AUT_KIND_TEXT, AUT_KIND_R8, textToNumber<toR8>},
    {AUT_KIND_TEXT, AUT_KIND_BOOL, textToBool},

    {AUT_KIND_ERROR, AUT_KIND_ERROR, copyValue},
    {AUT_KIND_MISSING, AUT_KIND_MISSING, copyValue},
};

Rule ruleFor(uint16_t from, uint16_t to, uint16_t flags)
{
    // The one flag there is chooses the words for a Boolean's text.
    if (from == AUT_KIND_BOOL && to == AUT_KIND_TEXT && (flags & AUT_VARIANT_ALPHABOOL) != 0)
        return boolToWords;
    for (const auto& c : kConversions) {
        if (c.from == from && c.to == to) return c.rule;
    }
    return nullptr;
}

// Replaces *destination by value (which it takes over); destination may hold owned text.
void assign(AutVariant* destination, const AutVariant& value)
{
    aut_variant_clear(destination);
    *destination = value;
}

}  // namespace

extern "C" {

AUT_API void aut_variant_init(AutVariant* v)
{
    if (v == nullptr) return;
    std::memset(v, 0, sizeof *v);
    v->kind = AUT_KIND_EMPTY;
}

AUT_API void aut_variant_clear(AutVariant* v)
{
    if (v == nullptr) return;
    if (v->kind == AUT_KIND_TEXT) aut_text_free(v->u.text);
    aut_variant_init(v);
}

AUT_API AutStatus aut_variant_copy(AutVariant* destination, const AutVariant* source)
{
    if (destination == nullptr || source == nullptr) return AUT_E_POINTER;
    if (destination == source) return AUT_S_OK;
    AutVariant copy;
    aut_variant_init(&copy);
    const AutStatus status = copyValue(*source, copy);
    if (AUT_FAILED(status)) return status;
    assign(destination, copy);
    return AUT_S_OK;
}

AUT_API AutStatus aut_variant_change_type(AutVariant* destination, const AutVariant* source,
                                          uint16_t kind)
{
    return aut_variant_change_type_flags(destination, source, 0, kind);
}

AUT_API AutStatus aut_variant_change_type_flags(AutVariant* destination, const AutVariant* source,
                                                uint16_t flags, uint16_t kind)
{
    if (destination == nullptr || source == nullptr) return AUT_E_POINTER;
    const Rule rule = ruleFor(source->kind, kind, flags);
    if (rule == nullptr) return AUT_E_TYPEMISMATCH;
    AutVariant converted;
    aut_variant_init(&converted);
    const AutStatus status = rule(*source, converted);
    if (AUT_FAILED(status)) return status;
    assign(destination, converted);  // also right when destination == source: source is done
    return AUT_S_OK;
}

AUT_API char aut_decimal_separator(void) { return automation::regionalDecimalSeparator(); }

}  // extern "C"
