#include "dll/StageDispatch.h"

#include <array>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "dll/Apartment.h"
#include "platform/automation/AsciiCase.h"
#include "platform/automation/Client.h"
#include "platform/serial/SerialError.h"

namespace brelvon {

namespace {

constexpr const char* kExceptionSource = BRELVON_PROGID_STAGE;

std::atomic<std::uint32_t> gLiveObjects{0};

// ---- values ------------------------------------------------------------------------------

AutVariant makeVariant(AutKind kind)
{
    AutVariant v;
    aut_variant_init(&v);
    v.kind = static_cast<std::uint16_t>(kind);
    return v;
}

AutVariant boolValue(bool value)
{
    AutVariant v = makeVariant(AUT_KIND_BOOL);
    v.u.boolean = value ? AUT_TRUE : AUT_FALSE;
    return v;
}

AutVariant realValue(double value)
{
    AutVariant v = makeVariant(AUT_KIND_R8);
    v.u.r8 = value;
    return v;
}

AutVariant int16Value(std::int16_t value)
{
    AutVariant v = makeVariant(AUT_KIND_I2);
    v.u.i2 = value;
    return v;
}

AutVariant textValue(std::string_view utf8)
{
    AutVariant v = makeVariant(AUT_KIND_TEXT);
    v.u.text = aut_text_alloc_len(utf8.data(), utf8.size());
    if (v.u.text == nullptr) throw std::bad_alloc();
    return v;
}

AutVariant missingValue() { return makeVariant(AUT_KIND_MISSING); }

// Texts carry their length: a reply with a NUL in it stays whole.
std::string textOf(const AutVariant& v) { return std::string(automation::textView(v.u.text)); }

// Clears the variants it holds when the call is over.
class VariantList {
public:
    explicit VariantList(std::size_t size) : values_(size)
    {
        for (auto& v : values_) aut_variant_init(&v);
    }
    ~VariantList()
    {
        for (auto& v : values_) aut_variant_clear(&v);
    }
    VariantList(const VariantList&) = delete;
    VariantList& operator=(const VariantList&) = delete;
    AutVariant* data() { return values_.data(); }
    AutVariant& operator[](std::size_t i) { return values_[i]; }
    std::size_t size() const { return values_.size(); }

private:
    std::vector<AutVariant> values_;
};

// ---- the member table --------------------------------------------------------------------

constexpr ParameterInfo kConnectParameters[] = {
    {"CommPort", AUT_KIND_I2, false, AUT_FALSE, nullptr},
    {"ConnectionSettings", AUT_KIND_TEXT, true, AUT_FALSE, "9600,o,7,1"},
};
constexpr ParameterInfo kMoveParameters[] = {
    {"moveX", AUT_KIND_BOOL, true, AUT_TRUE, nullptr},
    {"moveY", AUT_KIND_BOOL, true, AUT_TRUE, nullptr},
    {"positiveX", AUT_KIND_BOOL, true, AUT_TRUE, nullptr},
    {"positiveY", AUT_KIND_BOOL, true, AUT_TRUE, nullptr},
};
constexpr ParameterInfo kSetCurPosAsParameters[] = {
    {"newXvalue", AUT_KIND_R8, false, AUT_FALSE, nullptr},
    {"newYvalue", AUT_KIND_R8, false, AUT_FALSE, nullptr},
};
constexpr ParameterInfo kMoveDistParameters[] = {
    {"Xdistance", AUT_KIND_R8, false, AUT_FALSE, nullptr},
    {"Ydistance", AUT_KIND_R8, false, AUT_FALSE, nullptr},
    {"WaitForMoveToBeFinished", AUT_KIND_BOOL, true, AUT_TRUE, nullptr},
};
constexpr ParameterInfo kMoveToPosParameters[] = {
    {"WaitForMoveToBeFinished", AUT_KIND_BOOL, true, AUT_TRUE, nullptr},
};

using Call = void (*)(Stage&, const AutVariant*, AutVariant&);
using Write = void (*)(Stage&, const AutVariant&);

MemberInfo property(const char* name, std::int32_t id, AutKind kind, Call read, Write write)
{
    return MemberInfo{name, id, MemberKind::Property, kind, {}, read, write};
}

MemberInfo method(const char* name, std::int32_t id, std::span<const ParameterInfo> parameters,
                  Call call)
{
    return MemberInfo{name, id, MemberKind::Method, AUT_KIND_BOOL, parameters, call, nullptr};
}

// Booleans from the caller keep their bits: the Stage tells "True exactly" from "non-zero".
const std::array<MemberInfo, 15> kMembers = {
    property("Xpos", BRELVON_DISPID_XPOS, AUT_KIND_R8,
             [](Stage& s, const AutVariant*, AutVariant& r) { r = realValue(s.Xpos); },
             [](Stage& s, const AutVariant& v) { s.Xpos = v.u.r8; }),
    property("Ypos", BRELVON_DISPID_YPOS, AUT_KIND_R8,
             [](Stage& s, const AutVariant*, AutVariant& r) { r = realValue(s.Ypos); },
             [](Stage& s, const AutVariant& v) { s.Ypos = v.u.r8; }),
    property("Xspeed", BRELVON_DISPID_XSPEED, AUT_KIND_I2,
             [](Stage& s, const AutVariant*, AutVariant& r) { r = int16Value(s.Xspeed); },
             [](Stage& s, const AutVariant& v) { s.Xspeed = v.u.i2; }),
    property("Yspeed", BRELVON_DISPID_YSPEED, AUT_KIND_I2,
             [](Stage& s, const AutVariant*, AutVariant& r) { r = int16Value(s.Yspeed); },
             [](Stage& s, const AutVariant& v) { s.Yspeed = v.u.i2; }),
    property("ErrorMsg", BRELVON_DISPID_ERRORMSG, AUT_KIND_TEXT,
             [](Stage& s, const AutVariant*, AutVariant& r) { r = textValue(s.ErrorMsg); },
             [](Stage& s, const AutVariant& v) { s.ErrorMsg = textOf(v); }),
    property("ReceivedStr", BRELVON_DISPID_RECEIVEDSTR, AUT_KIND_TEXT,
             [](Stage& s, const AutVariant*, AutVariant& r) { r = textValue(s.ReceivedStr); },
             [](Stage& s, const AutVariant& v) { s.ReceivedStr = textOf(v); }),
    method("Connect", BRELVON_DISPID_CONNECT, kConnectParameters,
           [](Stage& s, const AutVariant* a, AutVariant& r) {
               r = boolValue(s.Connect(a[0].u.i2, textOf(a[1])));
           }),
    method("Disconnect", BRELVON_DISPID_DISCONNECT, {},
           [](Stage& s, const AutVariant*, AutVariant& r) { r = boolValue(s.Disconnect()); }),
    method("RefreshPos", BRELVON_DISPID_REFRESHPOS, {},
           [](Stage& s, const AutVariant*, AutVariant& r) { r = boolValue(s.RefreshPos()); }),
    method("StopMove", BRELVON_DISPID_STOPMOVE, {},
           [](Stage& s, const AutVariant*, AutVariant& r) { r = boolValue(s.StopMove()); }),
    method("Move", BRELVON_DISPID_MOVE, kMoveParameters,
           [](Stage& s, const AutVariant* a, AutVariant& r) {
               r = boolValue(
                   s.Move(a[0].u.boolean, a[1].u.boolean, a[2].u.boolean, a[3].u.boolean));
           }),
    method("SetCurPosAs", BRELVON_DISPID_SETCURPOSAS, kSetCurPosAsParameters,
           [](Stage& s, const AutVariant* a, AutVariant& r) {
               r = boolValue(s.SetCurPosAs(a[0].u.r8, a[1].u.r8));
           }),
    method("MoveHome", BRELVON_DISPID_MOVEHOME, {},
           [](Stage& s, const AutVariant*, AutVariant& r) { r = boolValue(s.MoveHome()); }),
    method("MoveDist", BRELVON_DISPID_MOVEDIST, kMoveDistParameters,
           [](Stage& s, const AutVariant* a, AutVariant& r) {
               r = boolValue(s.MoveDist(a[0].u.r8, a[1].u.r8, a[2].u.boolean));
           }),
    method("MoveToPos", BRELVON_DISPID_MOVETOPOS, kMoveToPosParameters,
           [](Stage& s, const AutVariant* a, AutVariant& r) {
               r = boolValue(s.MoveToPos(a[0].u.boolean));
           }),
};

void fillException(AutExcepInfo* exception, const char* description, std::int32_t number)
{
    if (exception == nullptr) return;
    exception->number = number;
    exception->source = aut_text_alloc(kExceptionSource);
    exception->description = aut_text_alloc(description);
    exception->status = 0;
}

// Runs the member with converted arguments; a C++ exception becomes AUT_E_EXCEPTION here.
AutStatus runMember(Stage& stage, const MemberInfo& member, bool write, VariantList& args,
                    AutVariant& value, AutExcepInfo* exception)
{
    try {
        if (write) {
            member.write(stage, args[0]);
        } else {
            member.call(stage, args.data(), value);
        }
        return AUT_S_OK;
    } catch (const serial::SerialError& e) {
        fillException(exception, e.what(), e.number());
    } catch (const std::exception& e) {
        fillException(exception, e.what(), 0);
    } catch (...) {
        fillException(exception, "Unknown failure", 0);
    }
    return AUT_E_EXCEPTION;
}

// ---- the entries of _Stage ---------------------------------------------------------------

AutStatus queryInterface(_Stage* self, const AutGuid* iid, void** object)
{
    if (object == nullptr) return AUT_E_POINTER;
    *object = nullptr;
    if (self == nullptr || iid == nullptr) return AUT_E_POINTER;
    if (aut_guid_equal(iid, &AUT_IID_UNKNOWN) || aut_guid_equal(iid, &AUT_IID_DISPATCH) ||
        aut_guid_equal(iid, &kStageInterfaceId)) {
        StageObject::from(self)->addRef();
        *object = self;
        return AUT_S_OK;
    }
    return AUT_E_NOINTERFACE;
}

std::uint32_t addRef(_Stage* self)
{
    return self == nullptr ? 0 : StageObject::from(self)->addRef();
}

std::uint32_t release(_Stage* self)
{
    return self == nullptr ? 0 : StageObject::from(self)->release();
}

// The member table in the runtime's description form, made once from kMembers.
struct TypeDescription {
    std::vector<std::vector<AutParamDesc>> parameters;
    std::vector<AutMemberDesc> members;
};

const TypeDescription& typeDescription()
{
    static const TypeDescription description = [] {
        TypeDescription d;
        d.parameters.reserve(kMembers.size());  // members point into these vectors
        for (const MemberInfo& m : kMembers) {
            auto& params = d.parameters.emplace_back();
            for (const ParameterInfo& p : m.parameters) {
                const char* text = !p.optional             ? nullptr
                                   : p.kind == AUT_KIND_TEXT ? p.defaultText
                                   : p.defaultBool != 0      ? "True"
                                                             : "False";
                params.push_back(AutParamDesc{p.name, static_cast<std::uint16_t>(p.kind),
                                              p.optional ? std::uint16_t{AUT_PARAM_OPTIONAL}
                                                         : std::uint16_t{0},
                                              text});
            }
            const bool isProperty = m.kind == MemberKind::Property;
            d.members.push_back(AutMemberDesc{
                m.name, m.id,
                isProperty ? std::uint16_t{AUT_DISPATCH_PROPERTYGET | AUT_DISPATCH_PROPERTYPUT}
                           : std::uint16_t{AUT_DISPATCH_METHOD},
                static_cast<std::uint16_t>(m.valueKind), static_cast<std::uint32_t>(params.size()),
                params.data()});
        }
        return d;
    }();
    return description;
}

AutStatus getTypeInfoCount(_Stage*, std::uint32_t* count)
{
    if (count == nullptr) return AUT_E_POINTER;
    *count = 1;
    return AUT_S_OK;
}

AutStatus getTypeInfo(_Stage* self, std::uint32_t index, std::uint32_t, void** typeInfo)
{
    if (typeInfo == nullptr) return AUT_E_POINTER;
    *typeInfo = nullptr;
    if (self == nullptr) return AUT_E_POINTER;
    if (index != 0) return AUT_E_INVALIDARG;
    try {
        const TypeDescription& d = typeDescription();
        AutTypeInfo* info = nullptr;
        const AutStatus status =
            aut_typeinfo_create(d.members.data(), static_cast<std::uint32_t>(d.members.size()),
                                reinterpret_cast<AutUnknown*>(self), &info);
        *typeInfo = info;
        return status;
    } catch (const std::bad_alloc&) {
        return AUT_E_OUTOFMEMORY;
    }
}

AutStatus getIDsOfNames(_Stage*, const char* const* names, std::uint32_t count, std::int32_t* ids)
{
    if (count == 0) return AUT_S_OK;
    if (names == nullptr || ids == nullptr) return AUT_E_POINTER;
    try {
        AutStatus status = AUT_S_OK;
        const MemberInfo* member = names[0] == nullptr ? nullptr : findMember(names[0]);
        ids[0] = member == nullptr ? -1 : member->id;
        if (member == nullptr) status = AUT_E_UNKNOWNNAME;
        // Further names are parameter names of that member: their ids are their positions.
        for (std::uint32_t i = 1; i < count; ++i) {
            ids[i] = -1;
            if (member == nullptr || names[i] == nullptr) {
                status = AUT_E_UNKNOWNNAME;
                continue;
            }
            for (std::size_t p = 0; p < member->parameters.size(); ++p) {
                if (automation::equalsIgnoringCase(member->parameters[p].name, names[i])) {
                    ids[i] = static_cast<std::int32_t>(p);
                }
            }
            if (ids[i] < 0) status = AUT_E_UNKNOWNNAME;
        }
        return status;
    } catch (...) {
        return AUT_E_FAIL;
    }
}

AutStatus invoke(_Stage* self, std::int32_t id, std::uint16_t flags, AutDispParams* params,
                 AutVariant* result, AutExcepInfo* exception, std::uint32_t* argumentError)
{
    if (self == nullptr) return AUT_E_POINTER;
    const MemberInfo* member = findMember(id);
    if (member == nullptr) return AUT_E_MEMBERNOTFOUND;
    return StageObject::from(self)->invoke(*member, flags, params, result, exception,
                                           argumentError);
}

// The direct entries pass their typed values through the same invoke as a call by name.
AutStatus direct(_Stage* self, std::int32_t id, std::uint16_t flags,
                 std::initializer_list<AutVariant> arguments, AutVariant* result)
{
    std::vector<AutVariant> args(arguments);
    AutDispParams params{args.data(), static_cast<std::uint32_t>(args.size())};
    const AutStatus status = invoke(self, id, flags, &params, result, nullptr, nullptr);
    for (auto& v : args) aut_variant_clear(&v);
    return status;
}

AutStatus directRead(_Stage* self, std::int32_t id, AutVariant& value)
{
    return direct(self, id, AUT_DISPATCH_PROPERTYGET, {}, &value);
}

AutStatus readReal(_Stage* self, std::int32_t id, double* result)
{
    if (result == nullptr) return AUT_E_POINTER;
    AutVariant value;
    aut_variant_init(&value);
    AutStatus status = directRead(self, id, value);
    *result = AUT_SUCCEEDED(status) ? value.u.r8 : 0.0;
    return status;
}

AutStatus readInt16(_Stage* self, std::int32_t id, std::int16_t* result)
{
    if (result == nullptr) return AUT_E_POINTER;
    AutVariant value;
    aut_variant_init(&value);
    AutStatus status = directRead(self, id, value);
    *result = AUT_SUCCEEDED(status) ? value.u.i2 : std::int16_t{0};
    return status;
}

AutStatus readText(_Stage* self, std::int32_t id, char** result)
{
    if (result == nullptr) return AUT_E_POINTER;
    *result = nullptr;
    AutVariant value;
    aut_variant_init(&value);
    AutStatus status = directRead(self, id, value);
    if (AUT_SUCCEEDED(status)) {
        *result = value.u.text;  // handed over to the caller
    } else {
        aut_variant_clear(&value);
    }
    return status;
}

AutStatus write(_Stage* self, std::int32_t id, AutVariant value)
{
    return direct(self, id, AUT_DISPATCH_PROPERTYPUT, {value}, nullptr);
}

AutStatus writeText(_Stage* self, std::int32_t id, const char* value)
{
    try {
        return write(self, id, textValue(automation::textView(value)));
    } catch (...) {
        return AUT_E_OUTOFMEMORY;
    }
}

AutStatus callMethod(_Stage* self, std::int32_t id, std::initializer_list<AutVariant> arguments,
                     AutBool* result)
{
    if (result == nullptr) {
        for (auto v : arguments) aut_variant_clear(&v);
        return AUT_E_POINTER;
    }
    AutVariant value;
    aut_variant_init(&value);
    AutStatus status = direct(self, id, AUT_DISPATCH_METHOD, arguments, &value);
    *result = AUT_SUCCEEDED(status) ? value.u.boolean : AUT_FALSE;
    return status;
}

// A by-reference Boolean keeps its bits (MoveDist tells True exactly from other non-zero
// values); NULL stands for an omitted optional argument.
AutVariant byRefBool(const AutBool* value)
{
    if (value == nullptr) return missingValue();
    AutVariant v = makeVariant(AUT_KIND_BOOL);
    v.u.boolean = *value;
    return v;
}

AutStatus getXpos(_Stage* s, double* r) { return readReal(s, BRELVON_DISPID_XPOS, r); }
AutStatus putXpos(_Stage* s, double v) { return write(s, BRELVON_DISPID_XPOS, realValue(v)); }
AutStatus getYpos(_Stage* s, double* r) { return readReal(s, BRELVON_DISPID_YPOS, r); }
AutStatus putYpos(_Stage* s, double v) { return write(s, BRELVON_DISPID_YPOS, realValue(v)); }
AutStatus getXspeed(_Stage* s, std::int16_t* r) { return readInt16(s, BRELVON_DISPID_XSPEED, r); }
AutStatus putXspeed(_Stage* s, std::int16_t v)
{
    return write(s, BRELVON_DISPID_XSPEED, int16Value(v));
}
AutStatus getYspeed(_Stage* s, std::int16_t* r) { return readInt16(s, BRELVON_DISPID_YSPEED, r); }
AutStatus putYspeed(_Stage* s, std::int16_t v)
{
    return write(s, BRELVON_DISPID_YSPEED, int16Value(v));
}
AutStatus getErrorMsg(_Stage* s, char** r) { return readText(s, BRELVON_DISPID_ERRORMSG, r); }
AutStatus putErrorMsg(_Stage* s, const char* v)
{
    return writeText(s, BRELVON_DISPID_ERRORMSG, v);
}
AutStatus getReceivedStr(_Stage* s, char** r)
{
    return readText(s, BRELVON_DISPID_RECEIVEDSTR, r);
}
AutStatus putReceivedStr(_Stage* s, const char* v)
{
    return writeText(s, BRELVON_DISPID_RECEIVEDSTR, v);
}

AutStatus connect(_Stage* s, std::int16_t* commPort, char** connectionSettings, AutBool* r)
{
    if (commPort == nullptr) return AUT_E_POINTER;
    try {
        AutVariant settings = connectionSettings == nullptr ? missingValue()
                                                            : textValue(automation::textView(
                                                                  *connectionSettings));
        return callMethod(s, BRELVON_DISPID_CONNECT, {int16Value(*commPort), settings}, r);
    } catch (...) {
        return AUT_E_OUTOFMEMORY;
    }
}
AutStatus disconnect(_Stage* s, AutBool* r)
{
    return callMethod(s, BRELVON_DISPID_DISCONNECT, {}, r);
}
AutStatus refreshPos(_Stage* s, AutBool* r)
{
    return callMethod(s, BRELVON_DISPID_REFRESHPOS, {}, r);
}
AutStatus stopMove(_Stage* s, AutBool* r) { return callMethod(s, BRELVON_DISPID_STOPMOVE, {}, r); }
AutStatus move(_Stage* s, AutBool* moveX, AutBool* moveY, AutBool* positiveX, AutBool* positiveY,
               AutBool* r)
{
    return callMethod(s, BRELVON_DISPID_MOVE,
                      {byRefBool(moveX), byRefBool(moveY), byRefBool(positiveX),
                       byRefBool(positiveY)},
                      r);
}
AutStatus setCurPosAs(_Stage* s, double* newXvalue, double* newYvalue, AutBool* r)
{
    if (newXvalue == nullptr || newYvalue == nullptr) return AUT_E_POINTER;
    return callMethod(s, BRELVON_DISPID_SETCURPOSAS, {realValue(*newXvalue), realValue(*newYvalue)},
                      r);
}
AutStatus moveHome(_Stage* s, AutBool* r) { return callMethod(s, BRELVON_DISPID_MOVEHOME, {}, r); }
AutStatus moveDist(_Stage* s, double* xDistance, double* yDistance, AutBool* wait, AutBool* r)
{
    if (xDistance == nullptr || yDistance == nullptr) return AUT_E_POINTER;
    return callMethod(s, BRELVON_DISPID_MOVEDIST,
                      {realValue(*xDistance), realValue(*yDistance), byRefBool(wait)}, r);
}
AutStatus moveToPos(_Stage* s, AutBool* wait, AutBool* r)
{
    return callMethod(s, BRELVON_DISPID_MOVETOPOS, {byRefBool(wait)}, r);
}

const _StageVtbl kStageVtbl = {
    queryInterface, addRef,      release,     getTypeInfoCount, getTypeInfo, getIDsOfNames,
    invoke,         getXpos,     putXpos,     getYpos,          putYpos,     getXspeed,
    putXspeed,      getYspeed,   putYspeed,   getErrorMsg,      putErrorMsg, getReceivedStr,
    putReceivedStr, connect,     disconnect,  refreshPos,       stopMove,    move,
    setCurPosAs,    moveHome,    moveDist,    moveToPos,
};

}  // namespace

const MemberInfo* findMember(std::int32_t id)
{
    for (const auto& member : kMembers) {
        if (member.id == id) return &member;
    }
    return nullptr;
}

const MemberInfo* findMember(std::string_view name)
{
    for (const auto& member : kMembers) {
        if (automation::equalsIgnoringCase(member.name, name)) return &member;
    }
    return nullptr;
}

std::uint32_t liveStageObjects() { return gLiveObjects.load(); }

StageObject* StageObject::create() { return new StageObject(); }

StageObject::StageObject() : _Stage{&kStageVtbl}, apartment_(Apartment::current())
{
    gLiveObjects.fetch_add(1);
}

StageObject::~StageObject() { gLiveObjects.fetch_sub(1); }

std::uint32_t StageObject::addRef() { return references_.fetch_add(1) + 1; }

std::uint32_t StageObject::release()
{
    const std::uint32_t left = references_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
}

AutStatus StageObject::invoke(const MemberInfo& member, std::uint16_t flags,
                              const AutDispParams* params, AutVariant* result,
                              AutExcepInfo* exception, std::uint32_t* argumentError)
{
    if (result != nullptr) aut_variant_init(result);
    try {
        const std::uint32_t count = params == nullptr ? 0 : params->count;
        if (count > 0 && params->args == nullptr) return AUT_E_INVALIDARG;

        bool write = false;
        std::span<const ParameterInfo> declared = member.parameters;
        const ParameterInfo valueParameter{"value", member.valueKind, false, AUT_FALSE, nullptr};
        if (member.kind == MemberKind::Property) {
            if ((flags & AUT_DISPATCH_PROPERTYPUT) != 0) {
                write = true;
                declared = std::span<const ParameterInfo>(&valueParameter, 1);
            } else if ((flags & AUT_DISPATCH_PROPERTYGET) == 0) {
                return AUT_E_MEMBERNOTFOUND;
            }
        } else if ((flags & AUT_DISPATCH_METHOD) == 0) {
            return AUT_E_MEMBERNOTFOUND;
        }

        std::size_t required = 0;
        for (std::size_t i = 0; i < declared.size(); ++i) {
            if (!declared[i].optional) required = i + 1;
        }
        if (count > declared.size() || count < required) return AUT_E_BADPARAMCOUNT;

        VariantList args(declared.size());
        for (std::size_t i = 0; i < declared.size(); ++i) {
            const ParameterInfo& p = declared[i];
            const bool omitted = i >= count || params->args[i].kind == AUT_KIND_MISSING;
            if (omitted) {
                if (!p.optional) return AUT_E_PARAMNOTOPTIONAL;
                args[i] = p.kind == AUT_KIND_TEXT ? textValue(p.defaultText)
                                                  : boolValue(p.defaultBool != 0);
                continue;
            }
            const AutStatus converted = aut_variant_change_type(
                &args[i], &params->args[i], static_cast<std::uint16_t>(p.kind));
            if (AUT_FAILED(converted)) {
                if (argumentError != nullptr) *argumentError = static_cast<std::uint32_t>(i);
                return converted;
            }
        }

        // A call that releases the last outside reference from inside a wait must not pull
        // the object away under the running member.
        addRef();
        AutVariant value;
        aut_variant_init(&value);
        AutStatus status = AUT_S_OK;
        const bool ran = apartment_->run(
            [&] { status = runMember(stage_, member, write, args, value, exception); });
        release();
        if (!ran) return AUT_E_FAIL;  // the owner thread has ended

        if (result != nullptr) {
            *result = value;
        } else {
            aut_variant_clear(&value);
        }
        return status;
    } catch (const std::bad_alloc&) {
        return AUT_E_OUTOFMEMORY;
    } catch (...) {
        return AUT_E_FAIL;
    }
}

}  // namespace brelvon
