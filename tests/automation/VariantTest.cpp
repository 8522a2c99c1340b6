// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/automation/Client.h"
#include "platform/automation/automation.h"

using automation::Variant;

namespace {

// Checks variant conversion, text, status, GUID and exception-record functions against expected
// results. Conversion rules are written as tables of Case rows, which runCases converts twice,
// once into a separate destination and once in place, comparing the outcomes with sameValue. The
// other tests call the C functions or the client's Variant directly. The conversion tests share a
// fixture because the numeric locale is process-wide state that decides how separators are read
// and written.
struct Case {
    const char* name;
    Variant source;
    AutKind target;
    AutStatus status;
    Variant expected;  // only when status is AUT_S_OK
};

Variant empty() { return Variant(); }
// Kind and payload are set together through raw(), since the kind decides which union member is
// read later.
Variant error(AutStatus status)
{
    Variant v;
    v.raw().kind = AUT_KIND_ERROR;
    v.raw().u.error = status;
    return v;
}
Variant text(const char* t) { return Variant::text(t); }
Variant i2(int16_t v) { return Variant::int16(v); }
Variant i4(int32_t v) { return Variant::int32(v); }
Variant r8(double v) { return Variant::real(v); }
Variant boolean(bool v) { return Variant::boolean(v); }
// Stores the 16-bit value as given, so a row can hold a true Boolean of 1, where boolean(true)
// holds -1.
Variant rawBool(int16_t stored)
{
    Variant v;
    v.raw().kind = AUT_KIND_BOOL;
    v.raw().u.boolean = stored;
    return v;
}

::testing::AssertionResult sameValue(const AutVariant& actual, const AutVariant& expected)
{
    // The kinds must agree before any payload is read, because the payloads share a union.
    if (actual.kind != expected.kind)
        return ::testing::AssertionFailure() << "kind " << actual.kind << " != " << expected.kind;
    // Kinds without a case below, such as empty and missing, carry nothing to compare, so an equal
    // kind is enough for them.
    bool same = true;
    switch (actual.kind) {
    case AUT_KIND_I2: same = actual.u.i2 == expected.u.i2; break;
    case AUT_KIND_I4: same = actual.u.i4 == expected.u.i4; break;
    case AUT_KIND_R8:
        // Compared exactly, with no tolerance. NaN is unequal to itself, so two NaNs need their
        // own test to count as the same.
        same =
            actual.u.r8 == expected.u.r8 || (std::isnan(actual.u.r8) && std::isnan(expected.u.r8));
        break;
    // Compares the stored numbers, not their truth, so 1 and -1 differ although both mean True.
    case AUT_KIND_BOOL: same = actual.u.boolean == expected.u.boolean; break;
    case AUT_KIND_ERROR: same = actual.u.error == expected.u.error; break;
    case AUT_KIND_TEXT:
        // The views span the whole stored length, so characters after a NUL are compared as well.
        same = automation::textView(actual.u.text) == automation::textView(expected.u.text);
        break;
    default: break;
    }
    if (same) return ::testing::AssertionSuccess();
    // The raw values are copied into Variants because toText, used for the message, is a member of
    // the wrapper.
    Variant a;
    aut_variant_copy(&a.raw(), &actual);
    Variant e;
    aut_variant_copy(&e.raw(), &expected);
    return ::testing::AssertionFailure()
           << "value '" << a.toText() << "' != '" << e.toText() << "'";
}

// Runs each case through aut_variant_change_type, or with flags through its flagged form.
void runCases(const std::vector<Case>& cases, std::uint16_t flags = 0)
{
    // With flags of 0 the plain function is called, so both entry points are exercised by the same
    // tables.
    const auto change = [flags](AutVariant* to, const AutVariant* from, std::uint16_t kind) {
        return flags == 0 ? aut_variant_change_type(to, from, kind)
                          : aut_variant_change_type_flags(to, from, flags, kind);
    };
    for (const auto& c : cases) {
        // Adds the row's name to any failure reported below, since all rows share the same
        // assertion lines.
        SCOPED_TRACE(c.name);
        // The destination starts out holding a text. A success must therefore replace an existing
        // value, and a failure can be seen to have left it alone.
        Variant destination = text("untouched");
        const AutStatus status = change(&destination.raw(), &c.source.raw(), c.target);
        EXPECT_EQ(status, c.status) << aut_status_text(status);
        if (c.status == AUT_S_OK) {
            EXPECT_TRUE(sameValue(destination.raw(), c.expected.raw()));
        } else {
            EXPECT_TRUE(sameValue(destination.raw(), text("untouched").raw()))
                << "a failed conversion must leave the destination alone";
        }
        // In place: the same outcome, and the source survives a failure.
        Variant inPlace = c.source;
        // Source and destination are the same variant here, so a conversion that wrote its target
        // before it had finished reading would show. For 32767.5 to I2 the status is an overflow
        // and the variant must still hold 32767.5.
        EXPECT_EQ(change(&inPlace.raw(), &inPlace.raw(), c.target), c.status);
        EXPECT_TRUE(
            sameValue(inPlace.raw(), c.status == AUT_S_OK ? c.expected.raw() : c.source.raw()));
    }
}

// Short names that keep each table row on one line.
constexpr AutStatus kOk = AUT_S_OK;
constexpr AutStatus kMismatch = AUT_E_TYPEMISMATCH;
constexpr AutStatus kOverflow = AUT_E_OVERFLOW;

// The locale is set before each test and put back after it, also when a test fails or skips, so a
// test that switches to another locale does not affect the next.
class VariantConversion : public ::testing::Test {
protected:
    void SetUp() override { std::setlocale(LC_NUMERIC, "C"); }
    void TearDown() override { std::setlocale(LC_NUMERIC, "C"); }
};

TEST_F(VariantConversion, StandardRules)
{
    // Rows that expect a failure leave the last field as {}, because runCases reads the expected
    // value only on success.
    runCases({
        // to 16-bit integer: half to even, overflow after rounding
        {"2.5 -> 2", r8(2.5), AUT_KIND_I2, kOk, i2(2)},
        {"3.5 -> 4", r8(3.5), AUT_KIND_I2, kOk, i2(4)},
        {"-2.5 -> -2", r8(-2.5), AUT_KIND_I2, kOk, i2(-2)},
        {"-3.5 -> -4", r8(-3.5), AUT_KIND_I2, kOk, i2(-4)},
        {"2.6 -> 3", r8(2.6), AUT_KIND_I2, kOk, i2(3)},
        {"-2.4 -> -2", r8(-2.4), AUT_KIND_I2, kOk, i2(-2)},
        {"32767.4 fits", r8(32767.4), AUT_KIND_I2, kOk, i2(32767)},
        {"32767.5 overflows", r8(32767.5), AUT_KIND_I2, kOverflow, {}},
        {"-32768.5 -> -32768", r8(-32768.5), AUT_KIND_I2, kOk, i2(-32768)},
        {"-32768.6 overflows", r8(-32768.6), AUT_KIND_I2, kOverflow, {}},
        {"40000 overflows", r8(40000), AUT_KIND_I2, kOverflow, {}},
        {"NaN overflows", r8(std::nan("")), AUT_KIND_I2, kOverflow, {}},
        {"I4 40000 overflows", i4(40000), AUT_KIND_I2, kOverflow, {}},
        {"I4 -32769 overflows", i4(-32769), AUT_KIND_I2, kOverflow, {}},
        {"I4 -32768 fits", i4(-32768), AUT_KIND_I2, kOk, i2(-32768)},
        {"R8 to I4 half even", r8(4.5), AUT_KIND_I4, kOk, i4(4)},
        {"R8 3e9 to I4 overflows", r8(3e9), AUT_KIND_I4, kOverflow, {}},
        // text to numbers
        {"' 5 ' -> 5", text(" 5 "), AUT_KIND_I2, kOk, i2(5)},
        {"'1e3' -> 1000", text("1e3"), AUT_KIND_I2, kOk, i2(1000)},
        {"'2.5' -> 2", text("2.5"), AUT_KIND_I2, kOk, i2(2)},
        {"'-32769' overflows", text("-32769"), AUT_KIND_I2, kOverflow, {}},
        {"'40000' overflows", text("40000"), AUT_KIND_I2, kOverflow, {}},
        {"'12.5' -> 12.5", text("12.5"), AUT_KIND_R8, kOk, r8(12.5)},
        {"'-0.25' -> -0.25", text("-0.25"), AUT_KIND_R8, kOk, r8(-0.25)},
        {"'' is no number", text(""), AUT_KIND_R8, kMismatch, {}},
        {"'' is no I2", text(""), AUT_KIND_I2, kMismatch, {}},
        {"'abc'", text("abc"), AUT_KIND_R8, kMismatch, {}},
        {"'-'", text("-"), AUT_KIND_R8, kMismatch, {}},
        {"'12 mm'", text("12 mm"), AUT_KIND_I2, kMismatch, {}},
        {"'12,5': ',' groups thousands under '.'", text("12,5"), AUT_KIND_R8, kOk, r8(125)},
        // Booleans
        {"True -> -1", boolean(true), AUT_KIND_I2, kOk, i2(-1)},
        {"False -> 0", boolean(false), AUT_KIND_R8, kOk, r8(0)},
        {"stored 1 -> 1, its raw value", rawBool(1), AUT_KIND_I4, kOk, i4(1)},
        {"7 -> True", i2(7), AUT_KIND_BOOL, kOk, boolean(true)},
        {"-0.5 -> True", r8(-0.5), AUT_KIND_BOOL, kOk, boolean(true)},
        {"0 -> False", i4(0), AUT_KIND_BOOL, kOk, boolean(false)},
        {"'True'", text("True"), AUT_KIND_BOOL, kOk, boolean(true)},
        {"'fALSE'", text("fALSE"), AUT_KIND_BOOL, kOk, boolean(false)},
        {"'tru' is no Boolean", text("tru"), AUT_KIND_BOOL, kMismatch, {}},
        {"'2' -> True", text("2"), AUT_KIND_BOOL, kOk, boolean(true)},
        {"'0' -> False", text(" 0 "), AUT_KIND_BOOL, kOk, boolean(false)},
        {"'True' is no number", text("True"), AUT_KIND_I2, kMismatch, {}},
        {"True -> '-1'", boolean(true), AUT_KIND_TEXT, kOk, text("-1")},
        {"False -> '0'", boolean(false), AUT_KIND_TEXT, kOk, text("0")},
        // numbers to text
        {"I2 -> text", i2(-5000), AUT_KIND_TEXT, kOk, text("-5000")},
        {"I4 -> text", i4(123456), AUT_KIND_TEXT, kOk, text("123456")},
        {"R8 -> text", r8(12.5), AUT_KIND_TEXT, kOk, text("12.5")},
        {"R8 whole -> text", r8(-3), AUT_KIND_TEXT, kOk, text("-3")},
        {"R8 15 digits", r8(0.1 + 0.2), AUT_KIND_TEXT, kOk, text("0.3")},
        // empty
        {"empty -> 0", empty(), AUT_KIND_I2, kOk, i2(0)},
        {"empty -> 0.0", empty(), AUT_KIND_R8, kOk, r8(0)},
        {"empty -> ''", empty(), AUT_KIND_TEXT, kOk, text("")},
        {"empty -> False", empty(), AUT_KIND_BOOL, kOk, boolean(false)},
        // missing and error values convert only to themselves (and to empty)
        {"missing -> missing", Variant::missing(), AUT_KIND_MISSING, kOk, Variant::missing()},
        {"missing -> I2", Variant::missing(), AUT_KIND_I2, kMismatch, {}},
        {"missing -> text", Variant::missing(), AUT_KIND_TEXT, kMismatch, {}},
        {"missing -> Boolean", Variant::missing(), AUT_KIND_BOOL, kMismatch, {}},
        {"error -> error", error(AUT_E_FAIL), AUT_KIND_ERROR, kOk, error(AUT_E_FAIL)},
        {"error -> R8", error(AUT_E_FAIL), AUT_KIND_R8, kMismatch, {}},
        {"I2 -> error", i2(1), AUT_KIND_ERROR, kMismatch, {}},
        {"text -> missing", text("x"), AUT_KIND_MISSING, kMismatch, {}},
        {"unknown target kind", i2(1), static_cast<AutKind>(99), kMismatch, {}},
    });
}

// A prefixed number is a bit pattern, so the target's width decides its sign: &HFFFF fills 16 bits
// and is -1 as I2, but 65535 as I4. &H10000 needs a 17th bit and overflows I2. &H100000000 needs a
// 33rd bit and overflows even R8, which could hold the value.
TEST_F(VariantConversion, TextToNumberReadsTheStandardForms)
{
    // Form is judged before size: "1e400" is well formed and overflows, while "1e400x" is a type
    // mismatch. Only one sign is accepted, and parentheses count as one, so "(12)" is -12 but
    // "(-12)" is refused.
    runCases({
        // &H and &O: an unsigned pattern of at most 32 bits, taken at the target's width
        {"'&H10' -> 16", text("&H10"), AUT_KIND_I2, kOk, i2(16)},
        {"'&h1f' -> 31", text("&h1f"), AUT_KIND_I4, kOk, i4(31)},
        {"'&HFFFF' -> I2 -1", text("&HFFFF"), AUT_KIND_I2, kOk, i2(-1)},
        {"'&H8000' -> I2 -32768", text("&H8000"), AUT_KIND_I2, kOk, i2(-32768)},
        {"'&HFFFF' -> I4 65535", text("&HFFFF"), AUT_KIND_I4, kOk, i4(65535)},
        {"'&H10000' overflows I2", text("&H10000"), AUT_KIND_I2, kOverflow, {}},
        {"'&HFFFFFFFF' -> I4 -1", text("&HFFFFFFFF"), AUT_KIND_I4, kOk, i4(-1)},
        {"'&HFFFFFFFF' -> R8", text("&HFFFFFFFF"), AUT_KIND_R8, kOk, r8(4294967295.0)},
        {"'&H100000000' overflows", text("&H100000000"), AUT_KIND_R8, kOverflow, {}},
        {"'&O17' -> 15", text("&O17"), AUT_KIND_I2, kOk, i2(15)},
        {"'&o777' -> 511", text("&o777"), AUT_KIND_R8, kOk, r8(511)},
        {"'&O37777777777' -> I4 -1", text("&O37777777777"), AUT_KIND_I4, kOk, i4(-1)},
        {"' &H10 ' -> 16", text(" &H10 "), AUT_KIND_I2, kOk, i2(16)},
        {"'&H10' -> True", text("&H10"), AUT_KIND_BOOL, kOk, boolean(true)},
        {"'&H0' -> False", text("&H0"), AUT_KIND_BOOL, kOk, boolean(false)},
        {"'&H' without digits", text("&H"), AUT_KIND_I2, kMismatch, {}},
        {"'&O8' is no octal digit", text("&O8"), AUT_KIND_I2, kMismatch, {}},
        {"'&HG'", text("&HG"), AUT_KIND_I2, kMismatch, {}},
        {"'&10' names no base", text("&10"), AUT_KIND_I2, kMismatch, {}},
        {"'-&H10' takes no sign", text("-&H10"), AUT_KIND_I2, kMismatch, {}},
        {"'&H1.5'", text("&H1.5"), AUT_KIND_R8, kMismatch, {}},
        // thousands separators of the regional setting, their positions unchecked
        {"'1,000' -> 1000", text("1,000"), AUT_KIND_I2, kOk, i2(1000)},
        {"'1,000,000.25'", text("1,000,000.25"), AUT_KIND_R8, kOk, r8(1000000.25)},
        {"'1,0,0' -> 100", text("1,0,0"), AUT_KIND_R8, kOk, r8(100)},
        {"'-1,000e1' -> -10000", text("-1,000e1"), AUT_KIND_R8, kOk, r8(-10000)},
        {"',100' starts with no digit", text(",100"), AUT_KIND_R8, kMismatch, {}},
        {"'1.5,0' groups after the separator", text("1.5,0"), AUT_KIND_R8, kMismatch, {}},
        // parentheses and a trailing sign; the currency sign before or after
        {"'(12)' -> -12", text("(12)"), AUT_KIND_I2, kOk, i2(-12)},
        {"'12-' -> -12", text("12-"), AUT_KIND_R8, kOk, r8(-12)},
        {"'12+' -> 12", text("12+"), AUT_KIND_R8, kOk, r8(12)},
        {"'$12' -> 12", text("$12"), AUT_KIND_I2, kOk, i2(12)},
        {"'12$' -> 12", text("12$"), AUT_KIND_I2, kOk, i2(12)},
        {"'-$12.5'", text("-$12.5"), AUT_KIND_R8, kOk, r8(-12.5)},
        {"'$-12.5'", text("$-12.5"), AUT_KIND_R8, kOk, r8(-12.5)},
        {"' ($1,234.5) '", text(" ($1,234.5) "), AUT_KIND_R8, kOk, r8(-1234.5)},
        {"'(12' is not closed", text("(12"), AUT_KIND_I2, kMismatch, {}},
        {"'12)' was not opened", text("12)"), AUT_KIND_I2, kMismatch, {}},
        {"'(-12)' signs twice", text("(-12)"), AUT_KIND_I2, kMismatch, {}},
        {"'-12-' signs twice", text("-12-"), AUT_KIND_I2, kMismatch, {}},
        {"'$$12'", text("$$12"), AUT_KIND_I2, kMismatch, {}},
        {"'()'", text("()"), AUT_KIND_I2, kMismatch, {}},
        // a valid number too large for its target is an overflow, a tiny one is 0
        {"'1e400' -> R8 overflows", text("1e400"), AUT_KIND_R8, kOverflow, {}},
        {"'-1e400' -> R8 overflows", text("-1e400"), AUT_KIND_R8, kOverflow, {}},
        {"'1e400' -> I2 overflows", text("1e400"), AUT_KIND_I2, kOverflow, {}},
        {"'1e400' -> Boolean overflows", text("1e400"), AUT_KIND_BOOL, kOverflow, {}},
        {"'1e-400' -> 0", text("1e-400"), AUT_KIND_R8, kOk, r8(0)},
        {"'1e400x' is no number", text("1e400x"), AUT_KIND_R8, kMismatch, {}},
    });
}

// Blanks are allowed around a number but not around a word: " -1 " reads as True, while " True" is
// refused. The '#' marks must stand at both ends.
TEST_F(VariantConversion, BooleansFollowTheStandardRules)
{
    // Without flags a Boolean keeps its stored number in each target, so 1 stays 1 and becomes the
    // text "1". With AUT_VARIANT_ALPHABOOL, in the second table, any nonzero value gives "True".
    runCases({
        // text to Boolean: the words without blanks, or marked with '#', or a number
        {"'TRUE'", text("TRUE"), AUT_KIND_BOOL, kOk, boolean(true)},
        {"'#TRUE#'", text("#TRUE#"), AUT_KIND_BOOL, kOk, boolean(true)},
        {"'#false#'", text("#false#"), AUT_KIND_BOOL, kOk, boolean(false)},
        {"' True' refused", text(" True"), AUT_KIND_BOOL, kMismatch, {}},
        {"'False ' refused", text("False "), AUT_KIND_BOOL, kMismatch, {}},
        {"'#TRUE' half marked", text("#TRUE"), AUT_KIND_BOOL, kMismatch, {}},
        {"' -1 ' -> True", text(" -1 "), AUT_KIND_BOOL, kOk, boolean(true)},
        {"'(0)' -> False", text("(0)"), AUT_KIND_BOOL, kOk, boolean(false)},
        // a Boolean converts as its raw 16-bit value
        {"stored 1 -> I2 1", rawBool(1), AUT_KIND_I2, kOk, i2(1)},
        {"stored 1 -> R8 1", rawBool(1), AUT_KIND_R8, kOk, r8(1)},
        {"stored 1 stays 1", rawBool(1), AUT_KIND_BOOL, kOk, rawBool(1)},
        {"stored 1 -> '1'", rawBool(1), AUT_KIND_TEXT, kOk, text("1")},
        {"True -> I4 -1", boolean(true), AUT_KIND_I4, kOk, i4(-1)},
    });
    // Asked for words, a Boolean's text is "True" or "False"; other kinds are unaffected.
    runCases(
        {
            {"True -> 'True'", boolean(true), AUT_KIND_TEXT, kOk, text("True")},
            {"False -> 'False'", boolean(false), AUT_KIND_TEXT, kOk, text("False")},
            {"stored 1 -> 'True'", rawBool(1), AUT_KIND_TEXT, kOk, text("True")},
            {"I2 stays a number", i2(-1), AUT_KIND_TEXT, kOk, text("-1")},
            {"'True' still reads", text("True"), AUT_KIND_BOOL, kOk, boolean(true)},
        },
        AUT_VARIANT_ALPHABOOL);
}

TEST_F(VariantConversion, EveryKindConvertsToEmpty)
{
    std::vector<Case> cases;
    // One value of each kind used in these tables, with empty itself among them. Converting to
    // empty succeeds even for the error and missing values, which refuse the number and text
    // targets.
    for (Variant source : {empty(), i2(7), i4(-7), r8(2.5), text("x"), boolean(true),
                           error(AUT_E_FAIL), Variant::missing()}) {
        cases.push_back({"to empty", source, AUT_KIND_EMPTY, kOk, empty()});
    }
    // The in-place pass also turns a variant that holds text into an empty one.
    runCases(cases);
}

TEST_F(VariantConversion, RegionalDecimalSeparator)
{
    // setlocale returns null and changes nothing when the locale is not installed. The test is
    // then skipped, since its expectations hold only under a comma separator.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE locale";
    EXPECT_EQ(aut_decimal_separator(), ',');
    // Comma and point swap roles: "12,5" is now 12.5, and "12.5" is 125 because the point only
    // groups digits. "1,000.5" fails because a group mark comes after the decimal separator.
    // Output follows the locale too, so 12.5 is written as "12,5".
    runCases({
        {"'12,5' -> 12.5", text("12,5"), AUT_KIND_R8, kOk, r8(12.5)},
        {"'12.5': '.' groups thousands", text("12.5"), AUT_KIND_R8, kOk, r8(125)},
        {"'1.000,5' -> 1000.5", text("1.000,5"), AUT_KIND_R8, kOk, r8(1000.5)},
        {"'1,000.5' is no number", text("1,000.5"), AUT_KIND_R8, kMismatch, {}},
        {"' -1,5e1 ' -> -15", text(" -1,5e1 "), AUT_KIND_R8, kOk, r8(-15)},
        {"'2,5' -> 2", text("2,5"), AUT_KIND_I2, kOk, i2(2)},
        {"12.5 -> '12,5'", r8(12.5), AUT_KIND_TEXT, kOk, text("12,5")},
        {"I2 stays plain", i2(-12), AUT_KIND_TEXT, kOk, text("-12")},
        {"'0,0' -> False", text("0,0"), AUT_KIND_BOOL, kOk, boolean(false)},
    });
}

// Uses bare AutVariants, which have no destructor to release their text, so each is initialised
// and cleared by hand.
TEST(VariantValue, CopyOwnsItsTextAndClearEmpties)
{
    AutVariant source;
    aut_variant_init(&source);
    source.kind = AUT_KIND_TEXT;
    source.u.text = aut_text_alloc("Stage");
    AutVariant copy;
    aut_variant_init(&copy);
    ASSERT_EQ(aut_variant_copy(&copy, &source), AUT_S_OK);
    // Must stop the test on failure: with a shared pointer, clearing the source below would free
    // the text that the copy still reads.
    ASSERT_NE(copy.u.text, source.u.text);
    aut_variant_clear(&source);
    EXPECT_EQ(source.kind, AUT_KIND_EMPTY);
    EXPECT_STREQ(copy.u.text, "Stage");
    aut_variant_clear(&copy);
    // The copy is already empty at this point, and the null destination alone is what gives
    // AUT_E_POINTER.
    EXPECT_EQ(aut_variant_change_type(nullptr, &copy, AUT_KIND_I2), AUT_E_POINTER);
}

TEST(Text, CarriesItsLengthInAPrefixAndKeepsNuls)
{
    // The explicit length of 8 is needed because the literal contains a NUL. Without it the string
    // would end after "S0".
    const std::string withNul("S0\0\x01tail", 8);
    char* t = aut_text_alloc_len(withNul.data(), withNul.size());
    ASSERT_NE(t, nullptr);
    // The length counts the embedded NUL but not the terminator that follows the text.
    EXPECT_EQ(aut_text_length(t), withNul.size());
    EXPECT_EQ(std::string(t, aut_text_length(t)), withNul);
    EXPECT_EQ(t[withNul.size()], '\0');  // still a C string for a C caller
    std::uint32_t prefix = 0;            // the layout other languages' clients read
    // The prefix is the four bytes directly before the first character. They are copied out as
    // bytes rather than read through a cast pointer.
    std::memcpy(&prefix, t - sizeof prefix, sizeof prefix);
    EXPECT_EQ(prefix, withNul.size());

    // Copies and conversions to text keep every character.
    AutVariant v;
    aut_variant_init(&v);
    v.kind = AUT_KIND_TEXT;
    // The variant takes over the text, so t is not freed on its own. Clearing v at the end of this
    // block releases it.
    v.u.text = t;
    AutVariant copy;
    aut_variant_init(&copy);
    ASSERT_EQ(aut_variant_copy(&copy, &v), AUT_S_OK);
    EXPECT_EQ(automation::textView(copy.u.text), withNul);
    // Empties the variant so that the next check starts fresh and cannot pass on the text left by
    // the copy.
    aut_variant_clear(&copy);
    // Converting text to text must give the same full content as a copy, although no number is
    // parsed on the way.
    ASSERT_EQ(aut_variant_change_type(&copy, &v, AUT_KIND_TEXT), AUT_S_OK);
    EXPECT_EQ(automation::textView(copy.u.text), withNul);
    aut_variant_clear(&copy);
    aut_variant_clear(&v);
    EXPECT_EQ(Variant::text(withNul).toText(), withNul);
    // The client's error type takes its description with a length as well, so the NUL survives
    // there too.
    const automation::Error error(AUT_E_EXCEPTION, withNul);
    EXPECT_EQ(error.description(), withNul);

    // Nothing after a NUL is ignored: such a text is no number and no Boolean.
    EXPECT_THROW(Variant::text(std::string("12\0"
                                           "3",
                                           4))
                     .toDouble(),
                 automation::Error);
    // The five characters are "True" and a NUL. Reading them as a C string would wrongly give a
    // valid Boolean.
    EXPECT_THROW(Variant::text(std::string("True\0", 5)).toBool(), automation::Error);

    // NULL in is the empty text; NULL has length 0 and frees as nothing.
    for (char* empty : {aut_text_alloc(nullptr), aut_text_alloc_len(nullptr, 5)}) {
        EXPECT_STREQ(empty, "");
        EXPECT_EQ(aut_text_length(empty), 0u);
        aut_text_free(empty);
    }
    EXPECT_EQ(aut_text_length(nullptr), 0u);
    EXPECT_EQ(automation::textView(nullptr), "");
    // There is no result to check; the call only has to return normally.
    aut_text_free(nullptr);
}

// The client wrapper turns a failed status into an automation::Error, so these checks look at
// returned values and at exceptions instead of status codes.
TEST(VariantValue, ClientConversionsThrowTheStatus)
{
    EXPECT_EQ(Variant::text(" 7 ").toInt16(), 7);
    EXPECT_EQ(Variant::real(-1.25).toText(), "-1.25");
    EXPECT_EQ(Variant::boolean(true).toText(), "True");  // the client's text asks for words
    EXPECT_EQ(Variant::boolean(false).toText(), "False");
    EXPECT_TRUE(Variant::text("true").toBool());
    // A try block is used in place of EXPECT_THROW because the status and the message of the
    // exception are both examined. FAIL is reached only if the conversion returns, which it must
    // not, as 40000 exceeds the I2 limit of 32767.
    try {
        Variant::real(40000).toInt16();
        FAIL() << "no overflow";
    } catch (const automation::Error& e) {
        EXPECT_EQ(e.status(), AUT_E_OVERFLOW);
        EXPECT_STREQ(e.what(), "Overflow");
    }
    // A missing value has no number to give, just as the table above refuses it for I2.
    EXPECT_THROW(Variant::missing().toDouble(), automation::Error);
}

// The first list fixes exact wording. The second only requires that a code has some text of its
// own, so its wording can change without breaking this test.
TEST(StatusText, EveryCodeHasItsText)
{
    const struct {
        AutStatus status;
        const char* text;
    } cases[] = {
        {AUT_E_TYPEMISMATCH, "Type mismatch"},
        {AUT_E_OVERFLOW, "Overflow"},
        {AUT_E_UNKNOWNNAME, "Unknown name"},
        {AUT_E_MEMBERNOTFOUND, "Member not found"},
        {AUT_E_BADPARAMCOUNT, "Invalid number of parameters"},
        {AUT_E_PARAMNOTOPTIONAL, "Parameter not optional"},
        {AUT_E_CLASSNOTREG, "Class not registered"},
        {AUT_E_CLASSNOTAVAILABLE, "Class not available"},
        {AUT_E_NOINTERFACE, "No such interface supported"},
        {AUT_E_EXCEPTION, "Exception occurred"},
    };
    for (const auto& c : cases) EXPECT_STREQ(aut_status_text(c.status), c.text);
    const AutStatus all[] = {AUT_S_OK,
                             AUT_S_FALSE,
                             AUT_E_NOTIMPL,
                             AUT_E_POINTER,
                             AUT_E_FAIL,
                             AUT_E_ACCESSDENIED,
                             AUT_E_OUTOFMEMORY,
                             AUT_E_INVALIDARG,
                             AUT_E_NOAGGREGATION,
                             AUT_E_PARAMNOTFOUND,
                             AUT_E_CANTLOADLIBRARY,
                             AUT_E_REGISTRY};
    // The fallback text is what marks a code without an entry. The failing code is printed in
    // hexadecimal, the usual way to write these values.
    for (AutStatus s : all) EXPECT_STRNE(aut_status_text(s), "Unknown error") << std::hex << s;
    // A code without an entry must still give a usable string, not a null pointer.
    EXPECT_STREQ(aut_status_text(static_cast<AutStatus>(0x80001234)), "Unknown error");
}

TEST(Guid, TextRoundTripAndMalformedForms)
{
    // Every byte is different, so a swapped field or byte order would change the text.
    const AutGuid guid = {
        0x0A1B2C3D, 0x4E5F, 0x6071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
    // The buffer has to hold 32 digits, 4 hyphens, 2 braces and the terminator, 39 characters in
    // all.
    char text[AUT_GUID_TEXT_SIZE];
    aut_guid_to_text(&guid, text);
    // The first three fields are written as numbers with leading zeros. The eight bytes follow in
    // order, the first two in a group of their own, giving 8293 and then A4B5C6D7E8F9.
    EXPECT_STREQ(text, "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
    AutGuid back{};
    // Reading accepts lower-case digits although writing gives upper case. Success is 0 and
    // malformed text gives -1.
    ASSERT_EQ(aut_guid_from_text("{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}", &back), 0);
    EXPECT_TRUE(aut_guid_equal(&guid, &back));
    EXPECT_FALSE(aut_guid_equal(&guid, &AUT_IID_DISPATCH));
    // Each text breaks one rule: it is empty, lacks the braces, is one digit short, has a
    // character after the closing brace, has '+' in place of a hyphen, or has a G among the
    // digits.
    for (const char* bad :
         {"", "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F}",
          "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}x", "{0A1B2C3D+4E5F-6071-8293-A4B5C6D7E8F9}",
          "{0A1B2C3G-4E5F-6071-8293-A4B5C6D7E8F9}"}) {
        AutGuid untouched = guid;
        EXPECT_EQ(aut_guid_from_text(bad, &untouched), -1) << bad;
        EXPECT_TRUE(aut_guid_equal(&untouched, &guid));
    }
}

TEST(ExcepInfo, ClearFreesAndZeroes)
{
    // Both texts are allocated because the record owns them and the clear frees them. A string
    // literal here would be handed to the allocator's free function.
    AutExcepInfo info{8018, aut_text_alloc("BRELVON.Stage"), aut_text_alloc("Port is not open"),
                      AUT_E_FAIL};
    aut_excepinfo_clear(&info);
    // With the pointers null and the numbers 0, the record refers to no freed text and can be
    // filled again.
    EXPECT_EQ(info.number, 0);
    EXPECT_EQ(info.source, nullptr);
    EXPECT_EQ(info.description, nullptr);
    EXPECT_EQ(info.status, 0);
}

}  // namespace
