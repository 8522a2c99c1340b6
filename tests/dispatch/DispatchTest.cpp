// SPDX-License-Identifier: MIT
// The Stage automation surface on the virtual-clock form: names and ids, argument conversion and
// defaults, the errors raised before a member runs, results, the direct-form table and the
// server's factory and unload rules.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "dll/BRELVON.h"
#include "dll/MemberCall.h"
#include "dll/StageDispatch.h"
#include "platform/automation/Client.h"
#include "platform/serial/SerialError.h"
#include "tests/support/StageFactory.h"
#include "tests/support/TestMainForm.h"

namespace {

using Lines = std::vector<std::string>;

// ---- values ------------------------------------------------------------------------------

AutVariant ofKind(AutKind kind)
{
    AutVariant v;
    aut_variant_init(&v);
    // Only the kind is set; the caller fills the union member that belongs to it. For kinds
    // without a value, such as a missing argument, nothing more is needed.
    v.kind = static_cast<std::uint16_t>(kind);
    return v;
}

AutVariant i4(std::int32_t value)
{
    AutVariant v = ofKind(AUT_KIND_I4);
    v.u.i4 = value;
    return v;
}

AutVariant r8(double value)
{
    AutVariant v = ofKind(AUT_KIND_R8);
    v.u.r8 = value;
    return v;
}

AutVariant boolean(bool value)
{
    // Automation Booleans are not C++ ones: True converts to the number -1, as the SetCurPosAs
    // case with boolean(true) shows.
    AutVariant v = ofKind(AUT_KIND_BOOL);
    v.u.boolean = value ? AUT_TRUE : AUT_FALSE;
    return v;
}

AutVariant text(const char* value)
{
    AutVariant v = ofKind(AUT_KIND_TEXT);
    // The variant owns this allocation until aut_variant_clear. Passing it to invoke() hands over
    // that duty, so a test does not free it.
    v.u.text = aut_text_alloc(value);
    return v;
}

AutVariant missing() { return ofKind(AUT_KIND_MISSING); }

// The outcome of one call by name.
struct Outcome {
    AutStatus status = AUT_S_OK;
    std::uint16_t kind = AUT_KIND_EMPTY;
    // A bitwise copy of what the fixture keeps in values_. A text in it stays readable until the
    // fixture is destroyed and must not be cleared through this copy.
    AutVariant value{};
    // Preset to a value that is no argument position, so a test can tell that Invoke left it
    // alone.
    std::uint32_t argumentError = 0xFFFFFFFFu;
    std::int32_t exceptionNumber = 0;
    std::string exceptionDescription;
    std::string exceptionSource;
};

// Each test gets a fresh form with standing replies and a Stage made through the class factory.
// Calls by name go through invoke(), which clears the arguments and collects the results; the
// destructor frees those results after TearDown has released the Stage.
class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        form_ = &TestMainForm::installNew();
        stage_ = testsupport::createStageThroughFactory();
        // A fatal failure here skips the test body but not TearDown, which is why TearDown checks
        // the pointer.
        ASSERT_NE(stage_, nullptr);
        // Standing replies, chosen by the start of the written line. With them a move is reported
        // finished at its first status query, and a position query yields 100 and 200; a test
        // overrides a reply by calling always() again with the same start.
        form().always("6,0,", {"OK\r"});
        form().always("6,2,", {":100P,200S000\r"});
        form().always("6,3,", {"OK\r"});
        form().always("6,4,", {"OK\r"});
        form().always("6,1,", {"S000\r", 5});
    }
    void TearDown() override
    {
        // The Stage goes before the form it works on. A test that has given up the reference
        // itself sets stage_ to null, so that it is not released twice.
        if (stage_ != nullptr) stage_->vtbl->Release(stage_);
        MainForm::install(nullptr);
    }

    TestMainForm& form() { return *form_; }
    AutDispatch* dispatch() { return reinterpret_cast<AutDispatch*>(stage_); }

    std::int32_t idOf(const char* name)
    {
        std::int32_t id = 0;
        EXPECT_EQ(stage_->vtbl->GetIDsOfNames(stage_, &name, 1, &id), AUT_S_OK) << name;
        return id;
    }

    // Calls by name; the arguments are cleared afterwards.
    Outcome invoke(const char* name, std::uint16_t flags, std::vector<AutVariant> args = {})
    {
        Outcome out;
        std::int32_t id = -1;
        // An unknown name still goes on to Invoke, with an id no member has, so the test sees a
        // status instead of a call to some other member.
        if (stage_->vtbl->GetIDsOfNames(stage_, &name, 1, &id) != AUT_S_OK) id = 0x7FFF;
        // Arguments stand in declared order, the first at index 0, unlike the reversed array of
        // COM's IDispatch. Argument errors count the same way.
        AutDispParams params{args.data(), static_cast<std::uint32_t>(args.size())};
        AutExcepInfo exception{};
        // Initialised as empty, so that a call which fails without a result reads as
        // AUT_KIND_EMPTY.
        aut_variant_init(&out.value);
        out.status = stage_->vtbl->Invoke(stage_, id, flags, &params, &out.value, &exception,
                                          &out.argumentError);
        out.kind = out.value.kind;
        out.exceptionNumber = exception.number;
        // The texts are copied before aut_excepinfo_clear releases them.
        if (exception.description != nullptr) out.exceptionDescription = exception.description;
        if (exception.source != nullptr) out.exceptionSource = exception.source;
        aut_excepinfo_clear(&exception);
        // Invoke does not take over the arguments, so they are released here, after failed calls
        // too.
        for (auto& v : args) aut_variant_clear(&v);
        // Kept for the destructor, because the caller still reads texts through the returned
        // Outcome.
        values_.push_back(out.value);
        return out;
    }
    Outcome call(const char* name, std::vector<AutVariant> args = {})
    {
        return invoke(name, AUT_DISPATCH_METHOD, std::move(args));
    }
    Outcome get(const char* name) { return invoke(name, AUT_DISPATCH_PROPERTYGET); }
    Outcome put(const char* name, AutVariant value)
    {
        return invoke(name, AUT_DISPATCH_PROPERTYPUT, {value});
    }
    std::string getText(const char* name)
    {
        Outcome out = get(name);
        EXPECT_EQ(out.kind, AUT_KIND_TEXT) << name;
        // Copied through textView rather than as a C string, so that a text with NULs inside
        // arrives whole.
        return std::string(automation::textView(out.value.u.text));
    }

    void connect()
    {
        // Passing the port alone leaves the settings to their default. The result is a failure
        // flag, so False means connected.
        Outcome out = call("Connect", {i4(1)});
        ASSERT_EQ(out.status, AUT_S_OK);
        ASSERT_EQ(out.value.u.boolean, AUT_FALSE);
    }

    ~DispatchTest() override
    {
        // The results own their texts independently of the Stage, which is already released by
        // now.
        for (auto& v : values_) aut_variant_clear(&v);
    }

    TestMainForm* form_ = nullptr;
    _Stage* stage_ = nullptr;
    std::vector<AutVariant> values_;
};

// ---- names -------------------------------------------------------------------------------

TEST_F(DispatchTest, EveryNameResolvesToItsIdWithoutRegardToCase)
{
    struct Case {
        const char* name;
        std::int32_t id;
    };
    // Property ids count up from 0x40030001 and method ids from 0x60030000. The last three rows
    // repeat members in another letter case and must give the same ids.
    const Case cases[] = {
        {"Xpos", 0x40030001},     {"Ypos", 0x40030002},       {"Xspeed", 0x40030003},
        {"Yspeed", 0x40030004},   {"ErrorMsg", 0x40030005},   {"ReceivedStr", 0x40030006},
        {"Connect", 0x60030000},  {"Disconnect", 0x60030001}, {"RefreshPos", 0x60030002},
        {"StopMove", 0x60030003}, {"Move", 0x60030004},       {"SetCurPosAs", 0x60030005},
        {"MoveHome", 0x60030006}, {"MoveDist", 0x60030007},   {"MoveToPos", 0x60030008},
        {"xpos", 0x40030001},     {"MOVEDIST", 0x60030007},   {"errormsg", 0x40030005},
    };
    for (const auto& c : cases) EXPECT_EQ(idOf(c.name), c.id) << c.name;
}

TEST_F(DispatchTest, UnknownNamesAndIdsAreRefused)
{
    const char* names[] = {"Jump"};
    std::int32_t id = 0;
    EXPECT_EQ(stage_->vtbl->GetIDsOfNames(stage_, names, 1, &id), AUT_E_UNKNOWNNAME);
    // A name that is not found sets its id to -1, replacing the 0 stored before.
    EXPECT_EQ(id, -1);

    // The first name is the member, the others are its parameters, whose ids are their positions:
    // Ydistance, the second parameter, gets 1. One unknown name fails the whole call, yet the
    // names that were found keep their ids.
    const char* withParameters[] = {"MoveDist", "Ydistance", "Speed"};
    std::int32_t ids[3] = {};
    EXPECT_EQ(stage_->vtbl->GetIDsOfNames(stage_, withParameters, 3, ids), AUT_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 0x60030007);
    EXPECT_EQ(ids[1], 1);
    EXPECT_EQ(ids[2], -1);

    AutDispParams none{nullptr, 0};
    AutVariant result;
    // The id just after MoveToPos, the last method. The null pointers show that the caller may
    // leave out the exception and argument-error outputs.
    EXPECT_EQ(stage_->vtbl->Invoke(stage_, 0x60030009, AUT_DISPATCH_METHOD, &none, &result, nullptr,
                                   nullptr),
              AUT_E_MEMBERNOTFOUND);
}

// ---- arguments: defaults and conversions ---------------------------------------------------

TEST_F(DispatchTest, OmittedOptionalArgumentsTakeTheirDefaults)
{
    connect();
    EXPECT_EQ(form().settings(), "9600,o,7,1");
    EXPECT_EQ(form().commPort(), 1);

    struct Case {
        const char* member;
        // A function rather than a stored vector: invoke() clears what it is given, so each call
        // needs newly made variants.
        std::vector<AutVariant> (*args)();
        const char* firstLine;
    };
    const Case cases[] = {
        {"Move", [] { return std::vector<AutVariant>{}; }, "6,4,5000,5000,."},
        {"Move",
         [] {
             // Explicitly missing arguments count as omitted: X and Y take the default True, and
             // the False in third place turns the X speed from 5000 to -5000.
             return std::vector<AutVariant>{missing(), missing(), boolean(false)};
         },
         "6,4,-5000,5000,."},
        {"Move",
         [] {
             // Arguments left off at the end take their defaults too. False for the second axis
             // makes its speed 0.
             return std::vector<AutVariant>{boolean(true), boolean(false)};
         },
         "6,4,5000,0,."},
        {"MoveToPos", [] { return std::vector<AutVariant>{missing()}; }, "6,6,0,0,5000,5000,."},
    };
    for (const auto& c : cases) {
        // Marks how much has been written so far, so that lines(before) holds only what this call
        // sent.
        const std::size_t before = form().written().size();
        Outcome out = call(c.member, c.args());
        EXPECT_EQ(out.status, AUT_S_OK) << c.member;
        // Must be a fatal check, since the next line reads element 0.
        ASSERT_GT(form().lines(before).size(), 0u) << c.member;
        EXPECT_EQ(form().lines(before)[0], c.firstLine) << c.member;
    }
}

TEST_F(DispatchTest, MoveDistWithTwoArgumentsWaitsForTheMove)
{
    connect();
    // The omitted third argument defaults to True, so the call sends the move, asks for the status
    // and reads the position before it returns.
    Outcome waited = call("MoveDist", {i4(100), r8(-50.25)});
    ASSERT_EQ(waited.status, AUT_S_OK);
    EXPECT_EQ(waited.kind, AUT_KIND_BOOL);
    EXPECT_EQ(waited.value.u.boolean, AUT_FALSE);
    const Lines lines = form().lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "6,5,100,-50.25,5000,5000,.");
    EXPECT_EQ(lines[1], "6,1,.");
    EXPECT_EQ(lines.back(), "6,2,.");
    // After a successful move the message is a single blank, not an empty text.
    EXPECT_EQ(getText("ErrorMsg"), " ");

    const std::size_t before = form().written().size();
    // With False in third place the call returns right after the move line: no status query and no
    // position query.
    call("MoveDist", {i4(1), i4(2), boolean(false)});
    EXPECT_EQ(form().lines(before), (Lines{"6,5,1,2,5000,5000,."}));
}

TEST_F(DispatchTest, ArgumentsAreConvertedToTheDeclaredTypes)
{
    connect();
    struct Case {
        const char* member;
        std::vector<AutVariant> (*args)();
        const char* line;
    };
    const Case cases[] = {
        {"SetCurPosAs",
         [] {
             // Number text and integers both become reals, and a whole real is written without a
             // decimal point: -3, not -3.0.
             return std::vector<AutVariant>{text("12.5"), i4(-3)};
         },
         "6,3,12.5,-3,."},
        {"SetCurPosAs",
         [] {
             // Blanks around the number are ignored and the exponent is read, giving 1000; True
             // becomes -1.
             return std::vector<AutVariant>{text(" 1e3 "), boolean(true)};
         },
         "6,3,1000,-1,."},
        // The standard forms of number text: &H, thousands, parentheses, a trailing sign.
        {"SetCurPosAs",
         [] {
             // "&H10" is hexadecimal 16. The parentheses mean a negative number and the comma
             // separates thousands, so the second text reads as -1000.5.
             return std::vector<AutVariant>{text("&H10"), text("(1,000.5)")};
         },
         "6,3,16,-1000.5,."},
        {"Move",
         [] {
             // "#TRUE#" reads as True. "0-" is a zero with a trailing sign, hence False, which
             // makes the Y speed 0.
             return std::vector<AutVariant>{text("#TRUE#"), text("0-")};
         },
         "6,4,5000,0,."},
        // Booleans from numbers: non-zero is True.
        {"Move",
         [] {
             // First flag 0: X does not move, so its direction flag leaves no trace. Second flag
             // 7: Y moves, and the fourth flag 0 reverses it to -5000.
             return std::vector<AutVariant>{i4(0), i4(7), i4(0), i4(0)};
         },
         "6,4,0,-5000,."},
        {"Move",
         [] {
             return std::vector<AutVariant>{text("True"), text("False")};
         },
         "6,4,5000,0,."},
    };
    for (const auto& c : cases) {
        const std::size_t before = form().written().size();
        Outcome out = call(c.member, c.args());
        EXPECT_EQ(out.status, AUT_S_OK) << c.line;
        ASSERT_GT(form().lines(before).size(), 0u) << c.line;
        EXPECT_EQ(form().lines(before)[0], c.line);
    }
}

TEST_F(DispatchTest, BadArgumentsFailBeforeTheMemberRuns)
{
    connect();
    struct Case {
        const char* label;
        const char* member;
        std::uint16_t flags;
        std::vector<AutVariant> (*args)();
        AutStatus status;
        std::uint32_t argumentError;  // 0xFFFFFFFF: not set
    };
    constexpr std::uint32_t kUnset = 0xFFFFFFFFu;
    // The rows cover the refusals: a value that does not convert (with the position of the
    // argument), a wrong count, a missing required argument, and a kind of call the member does
    // not offer. The 16-bit numbers are signed, so 40000 is out of range as well as 70000.
    const Case cases[] = {
        {"text that is no number", "SetCurPosAs", AUT_DISPATCH_METHOD,
         [] {
             return std::vector<AutVariant>{text("abc"), i4(1)};
         },
         AUT_E_TYPEMISMATCH, 0},
        {"second argument no number", "SetCurPosAs", AUT_DISPATCH_METHOD,
         [] {
             return std::vector<AutVariant>{i4(1), text("12 mm")};
         },
         AUT_E_TYPEMISMATCH, 1},
        {"port number out of 16 bits", "Connect", AUT_DISPATCH_METHOD,
         [] { return std::vector<AutVariant>{i4(70000)}; }, AUT_E_OVERFLOW, 0},
        {"speed out of 16 bits", "Xspeed", AUT_DISPATCH_PROPERTYPUT,
         [] { return std::vector<AutVariant>{i4(40000)}; }, AUT_E_OVERFLOW, 0},
        {"flag that is no Boolean", "MoveDist", AUT_DISPATCH_METHOD,
         [] {
             return std::vector<AutVariant>{i4(1), i4(1), text("maybe")};
         },
         AUT_E_TYPEMISMATCH, 2},
        {"too few", "SetCurPosAs", AUT_DISPATCH_METHOD,
         [] { return std::vector<AutVariant>{r8(1)}; }, AUT_E_BADPARAMCOUNT, kUnset},
        {"none where one is needed", "Connect", AUT_DISPATCH_METHOD,
         [] { return std::vector<AutVariant>{}; }, AUT_E_BADPARAMCOUNT, kUnset},
        {"too many", "Move", AUT_DISPATCH_METHOD,
         [] {
             // Move has four parameters, so a fifth argument is refused even though each single
             // value would convert.
             return std::vector<AutVariant>{boolean(true), boolean(true), boolean(true),
                                            boolean(true), boolean(true)};
         },
         AUT_E_BADPARAMCOUNT, kUnset},
        {"arguments to a property read", "Xpos", AUT_DISPATCH_PROPERTYGET,
         [] { return std::vector<AutVariant>{i4(1)}; }, AUT_E_BADPARAMCOUNT, kUnset},
        {"required argument missing", "SetCurPosAs", AUT_DISPATCH_METHOD,
         [] {
             // The count is right here, so the refusal has a status of its own instead of
             // AUT_E_BADPARAMCOUNT.
             return std::vector<AutVariant>{missing(), r8(1)};
         },
         AUT_E_PARAMNOTOPTIONAL, kUnset},
        {"property write of a method", "StopMove", AUT_DISPATCH_PROPERTYPUT,
         [] { return std::vector<AutVariant>{i4(1)}; }, AUT_E_MEMBERNOTFOUND, kUnset},
        {"property called as a method only", "Xpos", AUT_DISPATCH_METHOD,
         [] { return std::vector<AutVariant>{}; }, AUT_E_MEMBERNOTFOUND, kUnset},
    };
    for (const auto& c : cases) {
        // A marker: members that run replace the message, so finding it unchanged afterwards shows
        // that the call was refused before the member started.
        put("ErrorMsg", text("untouched"));
        const std::size_t before = form().written().size();
        Outcome out = invoke(c.member, c.flags, c.args());
        EXPECT_EQ(out.status, c.status) << c.label;
        EXPECT_EQ(out.argumentError, c.argumentError) << c.label;
        EXPECT_EQ(out.kind, AUT_KIND_EMPTY) << c.label;
        EXPECT_TRUE(form().lines(before).empty()) << c.label;  // the member did not run
        EXPECT_EQ(getText("ErrorMsg"), "untouched") << c.label;
    }
    // The refused write of 40000 left the speed at its initial value, neither wrapped nor clipped.
    EXPECT_EQ(get("Xspeed").value.u.i2, 5000);
}

// ---- results -----------------------------------------------------------------------------

TEST_F(DispatchTest, PropertiesRoundTripInTheirDeclaredKinds)
{
    EXPECT_EQ(get("Xspeed").kind, AUT_KIND_I2);
    EXPECT_EQ(get("Xspeed").value.u.i2, 5000);

    // Writing converts to the kind of the property, not the other way round: the text "12.5" is
    // read back below as a real, and the real 1.5 written to ErrorMsg as a text.
    ASSERT_EQ(put("Xpos", text("12.5")).status, AUT_S_OK);
    ASSERT_EQ(put("Ypos", i4(-3)).status, AUT_S_OK);
    ASSERT_EQ(put("Yspeed", r8(2500.5)).status, AUT_S_OK);  // half to even
    ASSERT_EQ(put("ReceivedStr", text("S000")).status, AUT_S_OK);
    ASSERT_EQ(put("ErrorMsg", r8(1.5)).status, AUT_S_OK);

    Outcome x = get("Xpos");
    EXPECT_EQ(x.kind, AUT_KIND_R8);
    EXPECT_EQ(x.value.u.r8, 12.5);
    EXPECT_EQ(get("Ypos").value.u.r8, -3.0);
    EXPECT_EQ(get("Yspeed").value.u.i2, 2500);
    EXPECT_EQ(getText("ReceivedStr"), "S000");
    EXPECT_EQ(getText("ErrorMsg"), "1.5");

    // A method's result is a Boolean: True when the operation failed.
    Outcome failed = call("Disconnect");
    // The call itself succeeds although the operation failed. The failure is reported by the
    // result True and by ErrorMsg, which puts the member's name before the text of the port's
    // error.
    EXPECT_EQ(failed.status, AUT_S_OK);
    EXPECT_EQ(failed.kind, AUT_KIND_BOOL);
    EXPECT_EQ(failed.value.u.boolean, AUT_TRUE);
    EXPECT_EQ(getText("ErrorMsg"), "Disconnect - Operation valid only when the port is open");
}

TEST_F(DispatchTest, RefreshPosOnAClosedPortIsAnExceptionWithThePortsError)
{
    // An old message that RefreshPos has to clear. ErrorMsg is empty afterwards, because this
    // error leaves through the exception information and not through the property.
    put("ErrorMsg", text("old"));
    Outcome out = call("RefreshPos");
    EXPECT_EQ(out.status, AUT_E_EXCEPTION);
    EXPECT_EQ(out.kind, AUT_KIND_EMPTY);
    EXPECT_EQ(out.exceptionDescription, "Operation valid only when the port is open");
    EXPECT_EQ(out.exceptionNumber, serial::kPortNotOpen);
    EXPECT_EQ(out.exceptionSource, "BRELVON.Stage");
    EXPECT_EQ(getText("ErrorMsg"), "");

    // The trapped members report the same failure as their result.
    Outcome trapped = call("StopMove");
    // Same closed port, other route: StopMove catches the error, so the status is good and the
    // result is True.
    EXPECT_EQ(trapped.status, AUT_S_OK);
    EXPECT_EQ(trapped.value.u.boolean, AUT_TRUE);
    EXPECT_EQ(getText("ErrorMsg"), "StopMove - Operation valid only when the port is open");
}

// Running out of memory inside a member is the runtime's out-of-memory status on both
// automation surfaces (the COM server maps the same outcome to E_OUTOFMEMORY), not an exception
// whose text is the allocator's.
TEST_F(DispatchTest, OutOfMemoryInsideAMemberIsOutOfMemory)
{
    // RefreshPos's write is outside every trap of the Stage.
    struct OutOfMemoryForm : TestMainForm {
        // Fails at the first written line, so the allocation error starts inside the running
        // member.
        void output(const std::string&) override { throw std::bad_alloc(); }
    };
    // Replaces the form after the Stage was created; the call below still reaches this one, so the
    // Stage is not tied to the form it started with.
    MainForm::install(std::make_unique<OutOfMemoryForm>());
    // The fixture's pointer no longer belongs to the installed form. form() must not be used in
    // the rest of this test.
    form_ = nullptr;
    Outcome out = call("RefreshPos");
    EXPECT_EQ(out.status, AUT_E_OUTOFMEMORY);
    EXPECT_EQ(out.kind, AUT_KIND_EMPTY);
    EXPECT_EQ(out.exceptionDescription, "");
}

// Defaults are read by the shared call step with one rule on both surfaces (the COM server once
// used the C library's locale-dependent number reading): the classic number form only.
TEST(MemberCall, DefaultsAreReadInTheClassicFormWhateverTheSurface)
{
    using brelvon::ParameterInfo;
    using brelvon::ValueType;
    struct Case {
        ValueType type;
        const char* text;
        bool valid;
        double number;  // Int16, Real and Bool (-1/0)
    };
    // The rows set the limits: Boolean words are case-sensitive, an integer must fit 16 signed
    // bits and is not rounded from "1.5", a decimal comma is refused, and an empty text is no
    // number.
    const Case cases[] = {
        {ValueType::Bool, "True", true, -1},   {ValueType::Bool, "False", true, 0},
        {ValueType::Bool, "true", false, 0},   {ValueType::Int16, "-3", true, -3},
        {ValueType::Int16, "40000", false, 0}, {ValueType::Int16, "1.5", false, 0},
        {ValueType::Real, "1.5", true, 1.5},   {ValueType::Real, "1,5", false, 0},
        {ValueType::Real, "", false, 0},
    };
    for (const Case& c : cases) {
        const ParameterInfo p{
            .name = "p", .type = c.type, .optional = true, .defaultValue = c.text};
        if (!c.valid) {
            // A default that does not read is a mistake in the member table rather than in a
            // caller's argument, hence logic_error and not a conversion status.
            EXPECT_THROW(brelvon::defaultValue(p), std::logic_error) << c.text;
            continue;
        }
        const brelvon::MemberValue v = brelvon::defaultValue(p);
        // Booleans share the 16-bit field with the integers, as -1 or 0. The conditional widens it
        // to double, which is exact for that range.
        EXPECT_EQ(c.type == ValueType::Real ? v.r8 : v.i2, c.number) << c.text;
    }
    // Every default of the table reads.
    for (const auto& member : brelvon::kStageMembers) {
        for (const auto& p : member.parameters) {
            // Required parameters have no default to read.
            if (!p.optional) continue;
            EXPECT_NO_THROW(brelvon::defaultValue(p)) << member.name << " " << p.name;
        }
    }
    ParameterInfo settings = brelvon::kStageMembers[brelvon::memberIndex("Connect")].parameters[1];
    EXPECT_EQ(brelvon::defaultValue(settings).text, "9600,o,7,1");
}

// ---- the direct form ---------------------------------------------------------------------

// Entries are reached by their position in the table, as a client of the binary layout does.
template <typename Fn>
Fn entry(_Stage* stage, std::size_t index)
{
    // Entries 0 to 6 are those of IUnknown and IDispatch. Then each property has a read and a
    // write entry from 7 on, and the methods follow from 19 in the order of their ids: Xspeed, the
    // third property, has 11 and 12, and MoveDist, id 0x60030007, has 19 + 7 = 26.
    void* const* table = reinterpret_cast<void* const*>(stage->vtbl);
    Fn fn;
    // Copies the bytes of the entry, since a cast from an object pointer to a function pointer is
    // only conditionally supported. Nothing checks Fn against the real signature, so the caller
    // has to name the right one.
    std::memcpy(&fn, &table[index], sizeof fn);
    return fn;
}

TEST_F(DispatchTest, DirectPropertyEntriesFollowTheMemberOrder)
{
    using GetR8 = AutStatus (*)(_Stage*, double*);
    using PutR8 = AutStatus (*)(_Stage*, double);
    using GetI2 = AutStatus (*)(_Stage*, std::int16_t*);
    using PutI2 = AutStatus (*)(_Stage*, std::int16_t);
    using GetText = AutStatus (*)(_Stage*, char**);
    using PutText = AutStatus (*)(_Stage*, const char*);

    // Written through the table and read back by name below, so a pair of entries in the wrong
    // place shows up as a wrong property.
    ASSERT_EQ(entry<PutR8>(stage_, 8)(stage_, 1.25), AUT_S_OK);
    ASSERT_EQ(entry<PutR8>(stage_, 10)(stage_, -2.5), AUT_S_OK);
    ASSERT_EQ(entry<PutI2>(stage_, 12)(stage_, 111), AUT_S_OK);
    ASSERT_EQ(entry<PutI2>(stage_, 14)(stage_, -222), AUT_S_OK);
    char* errorText = aut_text_alloc("error text");
    ASSERT_EQ(entry<PutText>(stage_, 16)(stage_, errorText), AUT_S_OK);
    // Freed before the property is read back, which shows that the Stage keeps a copy of its own.
    aut_text_free(errorText);
    // A null text is accepted and stored as an empty one.
    ASSERT_EQ(entry<PutText>(stage_, 18)(stage_, nullptr), AUT_S_OK);

    EXPECT_EQ(get("Xpos").value.u.r8, 1.25);
    EXPECT_EQ(get("Ypos").value.u.r8, -2.5);
    EXPECT_EQ(get("Xspeed").value.u.i2, 111);
    EXPECT_EQ(get("Yspeed").value.u.i2, -222);
    EXPECT_EQ(getText("ErrorMsg"), "error text");
    EXPECT_EQ(getText("ReceivedStr"), "");

    double real = 0;
    std::int16_t speed = 0;
    char* value = nullptr;
    EXPECT_EQ(entry<GetR8>(stage_, 7)(stage_, &real), AUT_S_OK);
    EXPECT_EQ(real, 1.25);
    EXPECT_EQ(entry<GetR8>(stage_, 9)(stage_, &real), AUT_S_OK);
    EXPECT_EQ(real, -2.5);
    EXPECT_EQ(entry<GetI2>(stage_, 11)(stage_, &speed), AUT_S_OK);
    EXPECT_EQ(speed, 111);
    EXPECT_EQ(entry<GetI2>(stage_, 13)(stage_, &speed), AUT_S_OK);
    EXPECT_EQ(speed, -222);
    EXPECT_EQ(entry<GetText>(stage_, 15)(stage_, &value), AUT_S_OK);
    EXPECT_STREQ(value, "error text");
    // A read entry hands out a new text that belongs to the caller.
    aut_text_free(value);
    EXPECT_EQ(entry<GetText>(stage_, 17)(stage_, &value), AUT_S_OK);
    EXPECT_STREQ(value, "");
    aut_text_free(value);
    // A null place for the result is refused with a status instead of being written to.
    EXPECT_EQ(entry<GetR8>(stage_, 7)(stage_, nullptr), AUT_E_POINTER);
}

TEST_F(DispatchTest, DirectMethodEntriesFollowTheMemberOrder)
{
    using NoArgs = AutStatus (*)(_Stage*, AutBool*);
    // Starts as True, so that a False afterwards must have been written by the entry.
    AutBool result = AUT_TRUE;

    std::int16_t port = 2;  // settings NULL: the default
    ASSERT_EQ(entry<AutStatus (*)(_Stage*, std::int16_t*, char**, AutBool*)>(stage_, 19)(
                  stage_, &port, nullptr, &result),
              AUT_S_OK);
    EXPECT_EQ(result, AUT_FALSE);
    EXPECT_EQ(form().commPort(), 2);
    EXPECT_EQ(form().settings(), "9600,o,7,1");
    EXPECT_EQ(port, 2);  // by reference, never written

    struct Case {
        std::size_t index;
        std::function<AutStatus(AutBool*)> call;
        const char* firstLine;
    };
    double x = 12.5, y = -3, dx = 10, dy = 20;
    AutBool flag = AUT_FALSE;
    // The order matters: RefreshPos comes first because MoveToPos later sends the position 100,
    // 200, and Disconnect comes last because the other entries need the open port.
    const Case cases[] = {
        {21, [&](AutBool* r) { return entry<NoArgs>(stage_, 21)(stage_, r); }, "6,2,."},
        {22, [&](AutBool* r) { return entry<NoArgs>(stage_, 22)(stage_, r); }, "6,0,."},
        {23,
         [&](AutBool* r) {
             using Fn = AutStatus (*)(_Stage*, AutBool*, AutBool*, AutBool*, AutBool*, AutBool*);
             // Null pointers are omitted arguments and take the default True; the False in third
             // place reverses X, as in the call by name.
             return entry<Fn>(stage_, 23)(stage_, nullptr, nullptr, &flag, nullptr, r);
         },
         "6,4,-5000,5000,."},
        {24,
         [&](AutBool* r) {
             using Fn = AutStatus (*)(_Stage*, double*, double*, AutBool*);
             return entry<Fn>(stage_, 24)(stage_, &x, &y, r);
         },
         "6,3,12.5,-3,."},
        {26,
         [&](AutBool* r) {
             using Fn = AutStatus (*)(_Stage*, double*, double*, AutBool*, AutBool*);
             // The flag is False here, so the move is not waited for.
             return entry<Fn>(stage_, 26)(stage_, &dx, &dy, &flag, r);
         },
         "6,5,10,20,5000,5000,."},
        {27,
         [&](AutBool* r) {
             using Fn = AutStatus (*)(_Stage*, AutBool*, AutBool*);
             return entry<Fn>(stage_, 27)(stage_, &flag, r);
         },
         "6,6,100,200,5000,5000,."},  // the position RefreshPos read
        {20, [&](AutBool* r) { return entry<NoArgs>(stage_, 20)(stage_, r); }, nullptr},
    };
    for (const auto& c : cases) {
        const std::size_t before = form().written().size();
        result = AUT_TRUE;
        EXPECT_EQ(c.call(&result), AUT_S_OK) << c.index;
        EXPECT_EQ(result, AUT_FALSE) << c.index << ' ' << getText("ErrorMsg");
        // Disconnect has no line to compare; its effect is checked after the loop.
        if (c.firstLine != nullptr) {
            ASSERT_FALSE(form().lines(before).empty()) << c.index;
            EXPECT_EQ(form().lines(before)[0], c.firstLine) << c.index;
        }
    }
    EXPECT_FALSE(form().isOpen());  // entry 20 was Disconnect
    // By reference, in and out, but never written.
    EXPECT_EQ(flag, AUT_FALSE);
    EXPECT_EQ(x, 12.5);
    EXPECT_EQ(y, -3);
    EXPECT_EQ(dx, 10);
    EXPECT_EQ(dy, 20);

    // MoveHome, entry 25: a homing jog first.
    connect();
    // Replaces the standing status reply before the call, because the one from SetUp does not suit
    // a homing run.
    form().always("6,1,", {"S03\r", 5});
    const std::size_t before = form().written().size();
    EXPECT_EQ(entry<NoArgs>(stage_, 25)(stage_, &result), AUT_S_OK);
    EXPECT_EQ(result, AUT_FALSE);
    // Both speeds are negative: the jog runs both axes in the negative direction at the default
    // speed.
    EXPECT_EQ(form().lines(before)[0], "6,4,-5000,-5000,.");

    // The direct form's RefreshPos on a closed port: the exception status, result cleared.
    call("Disconnect");
    // Set to True again to show that a call ending in an exception still clears the result.
    result = AUT_TRUE;
    EXPECT_EQ(entry<NoArgs>(stage_, 21)(stage_, &result), AUT_E_EXCEPTION);
    EXPECT_EQ(result, AUT_FALSE);
}

TEST_F(DispatchTest, TextsWithNulsPassWhole)
{
    connect();
    // The length is given because a C string would end at the NUL: 13 characters, the NUL, 13 more
    // and the carriage return make 28.
    const std::string reply(":100P,200S000\0after the NUL\r", 28);
    form().always("6,2,", {reply});
    Outcome refreshed = call("RefreshPos");
    ASSERT_EQ(refreshed.status, AUT_S_OK);
    // The position is still parsed from the part before the NUL, while ReceivedStr keeps the whole
    // reply.
    EXPECT_EQ(refreshed.value.u.boolean, AUT_FALSE) << getText("ErrorMsg");
    EXPECT_EQ(getText("ReceivedStr"), reply);

    using GetText = AutStatus (*)(_Stage*, char**);
    using PutText = AutStatus (*)(_Stage*, const char*);
    char* direct = nullptr;
    ASSERT_EQ(entry<GetText>(stage_, 17)(stage_, &direct), AUT_S_OK);
    // textView finds the full length although the pointer is a plain char*, which strlen would cut
    // at the first NUL.
    EXPECT_EQ(automation::textView(direct), reply);
    aut_text_free(direct);

    // Written texts keep their NULs too, by name and in the direct form.
    const std::string message("one\0two", 7);
    AutVariant value = ofKind(AUT_KIND_TEXT);
    // Allocated by length, 3 + 1 + 3 = 7 bytes. put() releases this one, whereas the text passed
    // to the direct entry below is freed by the test.
    value.u.text = aut_text_alloc_len(message.data(), message.size());
    ASSERT_EQ(put("ErrorMsg", value).status, AUT_S_OK);
    EXPECT_EQ(getText("ErrorMsg"), message);
    char* written = aut_text_alloc_len(message.data(), message.size());
    ASSERT_EQ(entry<PutText>(stage_, 18)(stage_, written), AUT_S_OK);
    aut_text_free(written);
    EXPECT_EQ(getText("ReceivedStr"), message);
}

// ---- lifetime ----------------------------------------------------------------------------

TEST_F(DispatchTest, ReleasingTheLastReferenceInsideAWaitLetsTheCallFinish)
{
    connect();
    // This status keeps the move unfinished, so the call is still waiting when the steps planned
    // below run.
    form().always("6,1,", {"S100\r", 5});
    // Runs on the virtual clock while MoveDist waits and gives up the only reference the test
    // holds.
    form().at(300, [this] {
        stage_->vtbl->Release(stage_);
        // Tells TearDown that there is nothing left to release.
        stage_ = nullptr;
    });
    // The host's reference is gone; the move ends by its status.
    form().at(650, [this] { form().always("6,1,", {"S000\r", 5}); });
    AutBool result = AUT_TRUE;
    double dx = 1, dy = 1;
    AutBool wait = AUT_TRUE;
    _Stage* stage = stage_;
    using Fn = AutStatus (*)(_Stage*, double*, double*, AutBool*, AutBool*);
    // The call has to keep the object alive until it returns; otherwise it would go on at 300 in
    // an object already destroyed, well before the status at 650 ends the move.
    EXPECT_EQ(entry<Fn>(stage, 26)(stage, &dx, &dy, &wait, &result), AUT_S_OK);
    EXPECT_EQ(result, AUT_FALSE);
    EXPECT_EQ(stage_, nullptr);
    // Once the call has returned, the object is gone as well and nothing keeps the library loaded.
    EXPECT_EQ(DllCanUnloadNow(), AUT_S_OK);
}

TEST(DispatchServer, UnloadIsAllowedOnlyWithoutObjectsFactoriesAndLocks)
{
    TestMainForm::installNew();
    EXPECT_EQ(DllCanUnloadNow(), AUT_S_OK);

    AutClassFactory* factory = nullptr;
    // An interface id used as a class id, so it names no class of this server.
    const AutGuid other = AUT_IID_DISPATCH;
    EXPECT_EQ(DllGetClassObject(&other, &AUT_IID_CLASSFACTORY, reinterpret_cast<void**>(&factory)),
              AUT_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(factory, nullptr);

    ASSERT_EQ(DllGetClassObject(&brelvon::kStageClassId, &AUT_IID_CLASSFACTORY,
                                reinterpret_cast<void**>(&factory)),
              AUT_S_OK);
    // The factory alone is enough to keep the library loaded.
    EXPECT_EQ(DllCanUnloadNow(), AUT_S_FALSE);

    // Any non-null outer object asks for aggregation, so the factory itself can play the part.
    AutUnknown* outer = reinterpret_cast<AutUnknown*>(factory);
    AutDispatch* object = nullptr;
    EXPECT_EQ(factory->vtbl->CreateInstance(factory, outer, &AUT_IID_DISPATCH,
                                            reinterpret_cast<void**>(&object)),
              AUT_E_NOAGGREGATION);
    // A valid identifier that names no interface of the object.
    const AutGuid unknownInterface = brelvon::kLibraryId;
    EXPECT_EQ(factory->vtbl->CreateInstance(factory, nullptr, &unknownInterface,
                                            reinterpret_cast<void**>(&object)),
              AUT_E_NOINTERFACE);
    // Neither refusal left a pointer behind that a caller might take for an object.
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(factory->vtbl->CreateInstance(factory, nullptr, &AUT_IID_DISPATCH,
                                            reinterpret_cast<void**>(&object)),
              AUT_S_OK);
    EXPECT_EQ(factory->vtbl->LockServer(factory, 1), AUT_S_OK);
    factory->vtbl->Release(factory);

    EXPECT_EQ(DllCanUnloadNow(), AUT_S_FALSE);  // object and lock
    EXPECT_EQ(factory->vtbl->LockServer(factory, 0), AUT_S_OK);
    EXPECT_EQ(DllCanUnloadNow(), AUT_S_FALSE);  // the object

    AutUnknown* unknown = nullptr;
    ASSERT_EQ(
        object->vtbl->QueryInterface(object, &AUT_IID_UNKNOWN, reinterpret_cast<void**>(&unknown)),
        AUT_S_OK);
    // COM's identity rule: asking for the unknown interface yields the same pointer, with one more
    // reference. The two releases below therefore return 1 and then 0.
    EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(object));
    EXPECT_EQ(unknown->vtbl->Release(unknown), 1u);
    EXPECT_EQ(object->vtbl->Release(object), 0u);
    EXPECT_EQ(DllCanUnloadNow(), AUT_S_OK);
    MainForm::install(nullptr);
}

}  // namespace

TEST(DispatchServer, TypeInformationDescribesTheMemberTableAndHoldsTheObject)
{
    TestMainForm::installNew();
    _Stage* stage = testsupport::createStageThroughFactory();
    ASSERT_NE(stage, nullptr);
    std::uint32_t count = 0;
    EXPECT_EQ(stage->vtbl->GetTypeInfoCount(stage, &count), AUT_S_OK);
    EXPECT_EQ(count, 1u);
    void* raw = nullptr;
    // There is a single type description, so index 1 is already out of range.
    EXPECT_EQ(stage->vtbl->GetTypeInfo(stage, 1, 0, &raw), AUT_E_INVALIDARG);
    ASSERT_EQ(stage->vtbl->GetTypeInfo(stage, 0, 0, &raw), AUT_S_OK);
    auto* info = static_cast<AutTypeInfo*>(raw);
    // Taken before the release: an equal count after it proves that the object lives on through
    // the reference held by the type information.
    const std::uint32_t live = brelvon::liveStageObjects();
    stage->vtbl->Release(stage);  // the type information still holds the object
    EXPECT_EQ(brelvon::liveStageObjects(), live);

    ASSERT_EQ(info->vtbl->GetMemberCount(info, &count), AUT_S_OK);
    const AutMemberDesc* desc = nullptr;
    // Indexes run from 0 to count - 1, so count itself is refused.
    EXPECT_EQ(info->vtbl->GetMember(info, count, &desc), AUT_E_INVALIDARG);
    std::map<std::string, const AutMemberDesc*> described;
    for (std::uint32_t i = 0; i < count; ++i) {
        ASSERT_EQ(info->vtbl->GetMember(info, i, &desc), AUT_S_OK);
        // Looked up by name, so each description is compared with its own table entry whatever the
        // order of the descriptions.
        const brelvon::MemberInfo* member = brelvon::findMember(desc->name);
        ASSERT_NE(member, nullptr) << desc->name;
        EXPECT_EQ(desc->id, member->id);
        EXPECT_EQ(desc->kind, brelvon::autKind(member->type));
        EXPECT_EQ(desc->flags, member->kind == brelvon::MemberKind::Property
                                   ? AUT_DISPATCH_PROPERTYGET | AUT_DISPATCH_PROPERTYPUT
                                   : AUT_DISPATCH_METHOD);
        ASSERT_EQ(desc->paramCount, member->parameters.size());
        // The descriptions are not copied; the pointers are used below while the type information
        // is still held.
        described[desc->name] = desc;
    }
    // Six properties and nine methods. A repeated name would fall together in the map and make the
    // size smaller.
    EXPECT_EQ(described.size(), 15u);

    const AutParamDesc* connect = described.at("Connect")->params;
    EXPECT_STREQ(connect[0].name, "CommPort");
    EXPECT_EQ(connect[0].flags, 0);
    // A null default text marks a parameter without a default, as opposed to an empty one.
    EXPECT_EQ(connect[0].defaultText, nullptr);
    EXPECT_EQ(connect[1].flags, AUT_PARAM_OPTIONAL);
    EXPECT_STREQ(connect[1].defaultText, "9600,o,7,1");
    // Index 2 is the third parameter, the flag that makes MoveDist wait when it is left out.
    const AutParamDesc& wait = described.at("MoveDist")->params[2];
    EXPECT_STREQ(wait.name, "WaitForMoveToBeFinished");
    EXPECT_EQ(wait.kind, AUT_KIND_BOOL);
    EXPECT_STREQ(wait.defaultText, "True");

    // The last reference to the type information, and with it the last hold on the Stage, so the
    // count of live objects drops by one.
    EXPECT_EQ(info->vtbl->Release(info), 0u);
    EXPECT_EQ(brelvon::liveStageObjects(), live - 1);
}
