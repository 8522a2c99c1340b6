// SPDX-License-Identifier: MIT
// The runtime's variant conversions: any value of any kind to any kind, under a '.' and a ','
// regional setting. Checks the result's kind, that a failure leaves the destination alone, that
// converting in place agrees with converting into another variant, the rounding into 16 and 32
// bits, and that numbers and Booleans come back from their text.
#include <algorithm>
#include <cfenv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/Blank.h"
#include "platform/automation/automation.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

constexpr std::uint16_t kKinds[] = {AUT_KIND_EMPTY, AUT_KIND_I2,     AUT_KIND_I4,
                                    AUT_KIND_R8,    AUT_KIND_TEXT,   AUT_KIND_ERROR,
                                    AUT_KIND_BOOL,  AUT_KIND_MISSING};
constexpr std::size_t kKindCount = sizeof kKinds / sizeof kKinds[0];

bool hasDeLocale = false;

// Owns an AutVariant for the length of one check.
struct Value {
    AutVariant v;
    Value() { aut_variant_init(&v); }
    ~Value() { aut_variant_clear(&v); }
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
};

AutVariant make(std::uint16_t kind, const std::uint8_t* data, std::size_t size)
{
    AutVariant v;
    aut_variant_init(&v);
    v.kind = kind;
    switch (kind) {
    case AUT_KIND_TEXT:
        v.u.text = aut_text_alloc_len(reinterpret_cast<const char*>(data), size);
        break;
    case AUT_KIND_BOOL: v.u.boolean = size > 0 && data[0] != 0 ? AUT_TRUE : AUT_FALSE; break;
    default:
        std::memcpy(&v.u, data, std::min(size, sizeof v.u));
        if (kind == AUT_KIND_I2) v.u.i4 = v.u.i2;  // only the used bytes count
        break;
    }
    return v;
}

bool sameValue(const AutVariant& a, const AutVariant& b)
{
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case AUT_KIND_I2: return a.u.i2 == b.u.i2;
    case AUT_KIND_I4: return a.u.i4 == b.u.i4;
    case AUT_KIND_R8: return std::memcmp(&a.u.r8, &b.u.r8, sizeof(double)) == 0;
    case AUT_KIND_TEXT: return std::strcmp(a.u.text, b.u.text) == 0;
    case AUT_KIND_BOOL: return a.u.boolean == b.u.boolean;
    case AUT_KIND_ERROR: return a.u.error == b.u.error;
    default: return true;
    }
}

// The number a numeric value stands for, as the conversion rules define it.
bool numberOf(const AutVariant& v, double& out)
{
    switch (v.kind) {
    case AUT_KIND_EMPTY: out = 0; return true;
    case AUT_KIND_I2: out = v.u.i2; return true;
    case AUT_KIND_I4: out = v.u.i4; return true;
    case AUT_KIND_R8: out = v.u.r8; return true;
    case AUT_KIND_BOOL: out = v.u.boolean != 0 ? -1 : 0; return true;
    default: return false;
    }
}

// &H and &O texts are bit patterns, taken as signed at the target's width (&HFFFF is -1 in 16
// bits), not numbers range-checked by their value. Blanks before the '&' are the runtime's own
// (a carriage return among them).
bool isBitPattern(const AutVariant& v)
{
    if (v.kind != AUT_KIND_TEXT) return false;
    return platform::trimmed(v.u.text).starts_with('&');
}

// The oracle for rounding into an integer kind: the FPU's own half-to-even rounding.
void checkInteger(double number, AutStatus status, const AutVariant& to, double low, double high)
{
    std::fesetround(FE_TONEAREST);
    const double nearest = std::nearbyint(number);
    if (std::isnan(number) || nearest < low || nearest > high) {
        FUZZ_CHECK(status == AUT_E_OVERFLOW);
        return;
    }
    FUZZ_CHECK(status == AUT_S_OK);
    FUZZ_CHECK((to.kind == AUT_KIND_I2 ? to.u.i2 : to.u.i4) == nearest);
}

void checkConversion(const AutVariant& source, std::uint16_t kind)
{
    Value to;
    to.v.kind = AUT_KIND_I4;  // a sentinel a failure must leave in place
    to.v.u.i4 = 0x5a5a5a5a;
    const AutStatus status = aut_variant_change_type(&to.v, &source, kind);
    FUZZ_CHECK(status == AUT_S_OK || status == AUT_E_TYPEMISMATCH || status == AUT_E_OVERFLOW);
    if (status != AUT_S_OK) {
        FUZZ_CHECK(to.v.kind == AUT_KIND_I4 && to.v.u.i4 == 0x5a5a5a5a);
    } else {
        FUZZ_CHECK(to.v.kind == kind);
    }

    // In place: the same status and the same value.
    Value inPlace;
    FUZZ_CHECK(aut_variant_copy(&inPlace.v, &source) == AUT_S_OK);
    FUZZ_CHECK(sameValue(inPlace.v, source));
    FUZZ_CHECK(aut_variant_change_type(&inPlace.v, &inPlace.v, kind) == status);
    if (status == AUT_S_OK) FUZZ_CHECK(sameValue(inPlace.v, to.v));

    // A text that reads as a number reads the same into every numeric kind.
    double number = 0;
    bool numeric = numberOf(source, number);
    if (source.kind == AUT_KIND_TEXT) {
        Value real;
        const AutStatus asReal = aut_variant_change_type(&real.v, &source, AUT_KIND_R8);
        numeric = asReal == AUT_S_OK;
        number = real.v.u.r8;
        // No number fails the same way into every numeric kind: a mismatch, or an overflow for
        // a valid number beyond every range ("1e400", 33 bits of "&H").
        const bool numericKind = kind == AUT_KIND_I2 || kind == AUT_KIND_I4 || kind == AUT_KIND_R8;
        if (!numeric && numericKind) FUZZ_CHECK(status == asReal);
    }
    if (numeric && !isBitPattern(source)) {
        if (kind == AUT_KIND_I2) checkInteger(number, status, to.v, -32768, 32767);
        if (kind == AUT_KIND_I4) checkInteger(number, status, to.v, -2147483648.0, 2147483647.0);
        if (kind == AUT_KIND_BOOL && source.kind != AUT_KIND_TEXT)
            FUZZ_CHECK(status == AUT_S_OK &&
                       to.v.u.boolean == (number != 0 ? AUT_TRUE : AUT_FALSE));
    }

    // Numbers and Booleans written as text come back.
    if (status == AUT_S_OK && kind == AUT_KIND_TEXT && source.kind != AUT_KIND_TEXT &&
        source.kind != AUT_KIND_EMPTY) {
        Value back;
        const AutStatus again = aut_variant_change_type(&back.v, &to.v, source.kind);
        if (source.kind == AUT_KIND_R8 && !fuzzcheck::comesBackIn15Digits(source.u.r8))
            return;  // "NaN", "Infinity" and the ends of the range don't read back
        FUZZ_CHECK(again == AUT_S_OK);
        if (source.kind == AUT_KIND_R8) {
            FUZZ_CHECK(std::fabs(back.v.u.r8 - source.u.r8) <= 6e-15 * std::fabs(source.u.r8));
        } else {
            FUZZ_CHECK(sameValue(back.v, source));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    hasDeLocale = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    const std::uint16_t from = kKinds[data[0] % kKindCount];
    const std::uint16_t to = kKinds[data[1] % kKindCount];
    if (hasDeLocale) std::setlocale(LC_NUMERIC, (data[0] & 0x80) != 0 ? "de_DE.UTF-8" : "C");
    Value source;
    source.v = make(from, data + 2, size - 2);
    checkConversion(source.v, to);
    return 0;
}
