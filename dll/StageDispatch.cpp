// SPDX-License-Identifier: MIT
#include "dll/StageDispatch.h"

#include <array>
#include <cstddef>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "dll/Apartment.h"
#include "dll/DirectForm.h"
#include "dll/MemberCall.h"
#include "dll/StageBindings.h"
#include "platform/automation/AsciiCase.h"
#include "platform/automation/Client.h"
#include "platform/serial/SerialError.h"

namespace brelvon {

namespace {

constexpr const char* kExceptionSource = BRELVON_PROGID_STAGE;

// Raised in the constructor and lowered in the destructor of StageObject; atomic because objects
// may be created and destroyed on different threads.
std::atomic<std::uint32_t> gLiveObjects{0};

// ---- values ------------------------------------------------------------------------------

AutVariant makeVariant(AutKind kind)
{
    // Initialised before the kind is set, so no field is left indeterminate. The caller fills the
    // union field that matches kind.
    AutVariant v;
    aut_variant_init(&v);
    v.kind = static_cast<std::uint16_t>(kind);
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
    // A null text is treated as a failed allocation; the throw becomes AUT_E_OUTOFMEMORY in
    // StageObject::invoke.
    if (v.u.text == nullptr) throw std::bad_alloc();
    return v;
}

// Texts carry their length: a reply with a NUL in it stays whole.
std::string textOf(const AutVariant& v) { return std::string(automation::textView(v.u.text)); }

// Clears the variants it holds when the call is over.
class VariantList {
public:
    // Every element is initialised here because the destructor clears them all, including those a
    // failed conversion never filled.
    explicit VariantList(std::size_t size) : values_(size)
    {
        for (auto& v : values_) aut_variant_init(&v);
    }
    ~VariantList()
    {
        for (auto& v : values_) aut_variant_clear(&v);
    }
    // A copy would hold the same text pointers, and both destructors would then clear them.
    VariantList(const VariantList&) = delete;
    VariantList& operator=(const VariantList&) = delete;
    AutVariant* data() { return values_.data(); }
    AutVariant& operator[](std::size_t i) { return values_[i]; }
    std::size_t size() const { return values_.size(); }

private:
    std::vector<AutVariant> values_;
};

// The plain value of a converted argument, and the variant of a result, by the table's type.
MemberValue plainOf(const AutVariant& v, ValueType type)
{
    // Only the field for type is filled. Text is copied into the string, so the variant can be
    // cleared straight afterwards.
    MemberValue plain;
    switch (type) {
    case ValueType::Bool: plain.i2 = v.u.boolean; break;
    case ValueType::Int16: plain.i2 = v.u.i2; break;
    case ValueType::Real: plain.r8 = v.u.r8; break;
    case ValueType::Text: plain.text = textOf(v); break;
    }
    return plain;
}

// The reverse of plainOf. A Boolean's 16 bits pass through unchanged, so a flag of -1 arrives as
// -1; a text gets its own runtime allocation, which belongs to the returned variant.
AutVariant variantOf(const MemberValue& value, ValueType type)
{
    switch (type) {
    case ValueType::Bool: {
        AutVariant v = makeVariant(AUT_KIND_BOOL);
        v.u.boolean = value.i2;
        return v;
    }
    case ValueType::Int16: return int16Value(value.i2);
    case ValueType::Real: return realValue(value.r8);
    case ValueType::Text: return textValue(value.text);
    }
    return makeVariant(AUT_KIND_EMPTY);
}

constexpr std::size_t kMemberCount = std::size(kStageMembers);

void fillException(AutExcepInfo* exception, const std::string& description, std::int32_t number)
{
    // A caller may decline the details; the returned status still reports the failure. The direct
    // form does this on every call.
    if (exception == nullptr) return;
    exception->number = number;
    exception->source = aut_text_alloc(kExceptionSource);
    exception->description = aut_text_alloc(description.c_str());
    exception->status = 0;
}

// The runtime's status for what the shared call step came to.
AutStatus statusOf(const CallOutcome& outcome, AutExcepInfo* exception)
{
    // The lambda carries a raised failure's number and description into the caller's exception
    // record while the outcome is reduced to one status code.
    constexpr OutcomeCodes<AutStatus> codes{AUT_S_OK, AUT_E_BADPARAMCOUNT, AUT_E_PARAMNOTOPTIONAL,
                                            AUT_E_EXCEPTION, AUT_E_OUTOFMEMORY};
    return codes.of(outcome, [&](std::int32_t number, const std::string& description) {
        fillException(exception, description, number);
    });
}

// ---- the entries of _Stage ---------------------------------------------------------------

AutStatus queryInterface(_Stage* self, const AutGuid* iid, void** object)
{
    // The out pointer is checked and nulled before anything else, so every later failure leaves
    // the caller with NULL and not a stale pointer.
    if (object == nullptr) return AUT_E_POINTER;
    *object = nullptr;
    if (self == nullptr || iid == nullptr) return AUT_E_POINTER;
    // One pointer serves all three interfaces because the function table starts with the base
    // object entries, followed by the dispatch entries. The reference is added before the pointer
    // is handed out, and the caller must release it.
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
    // A NULL object reports a count of 0 and touches nothing.
    return self == nullptr ? 0 : StageObject::from(self)->addRef();
}

std::uint32_t release(_Stage* self)
{
    return self == nullptr ? 0 : StageObject::from(self)->release();
}

// The member table in the runtime's description form, made once from kStageMembers.
struct TypeDescription {
    // Owns the parameter arrays that the entries of members point to by raw pointer, so both must
    // live and die together.
    std::vector<std::vector<AutParamDesc>> parameters;
    std::vector<AutMemberDesc> members;
};

const TypeDescription& typeDescription()
{
    // Built on the first call; the language makes this initialisation thread-safe. If an
    // allocation throws, the static stays uninitialised and the next call tries again.
    static const TypeDescription description = [] {
        TypeDescription d;
        d.parameters.reserve(kMemberCount);  // members point into these vectors
        for (const MemberInfo& m : kStageMembers) {
            auto& params = d.parameters.emplace_back();
            for (const ParameterInfo& p : m.parameters) {
                params.push_back(
                    AutParamDesc{p.name, static_cast<std::uint16_t>(autKind(p.type)),
                                 p.optional ? std::uint16_t{AUT_PARAM_OPTIONAL} : std::uint16_t{0},
                                 p.defaultValue});
            }
            // A property gets one description with the read and write bits combined, although the
            // direct form has two entries for it.
            const bool isProperty = m.kind == MemberKind::Property;
            // Made only after the parameter loop: params.data() is final once the inner vector has
            // stopped growing.
            d.members.push_back(AutMemberDesc{
                m.name, m.id,
                isProperty ? std::uint16_t{AUT_DISPATCH_PROPERTYGET | AUT_DISPATCH_PROPERTYPUT}
                           : std::uint16_t{AUT_DISPATCH_METHOD},
                static_cast<std::uint16_t>(autKind(m.type)),
                static_cast<std::uint32_t>(params.size()), params.data()});
        }
        // Whether d is moved or built in place, the inner vectors keep their heap buffers, so the
        // pointers stored in members stay valid.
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
    // getTypeInfoCount reports a single description, so 0 is the only valid index.
    if (index != 0) return AUT_E_INVALIDARG;
    try {
        // The description is static, so the arrays passed on remain valid after this call. info
        // starts as nullptr, so the caller gets NULL if the creation fails without setting it.
        const TypeDescription& d = typeDescription();
        AutTypeInfo* info = nullptr;
        const AutStatus status =
            aut_typeinfo_create(d.members.data(), static_cast<std::uint32_t>(d.members.size()),
                                reinterpret_cast<AutUnknown*>(self), &info);
        *typeInfo = info;
        return status;
    } catch (const std::bad_alloc&) {
        // Building the description may allocate; no exception may leave through a C function
        // table.
        return AUT_E_OUTOFMEMORY;
    }
}

AutStatus getIDsOfNames(_Stage*, const char* const* names, std::uint32_t count, std::int32_t* ids)
{
    // Tested before the pointers, so a request for no names succeeds even with NULL arrays.
    if (count == 0) return AUT_S_OK;
    if (names == nullptr || ids == nullptr) return AUT_E_POINTER;
    try {
        AutStatus status = AUT_S_OK;
        const MemberInfo* member = names[0] == nullptr ? nullptr : findMember(names[0]);
        // An unknown name gets -1 and the loop still runs, so every element of ids is written even
        // when the call fails.
        ids[0] = member == nullptr ? -1 : member->id;
        if (member == nullptr) status = AUT_E_UNKNOWNNAME;
        // Further names are parameter names of that member: their ids are their positions.
        for (std::uint32_t i = 1; i < count; ++i) {
            // For "MoveDist", "ydistance" the ids become 0x60030007 and 1. For "Connect", "Foo",
            // "CommPort" they become 0x60030000, -1 and 0, and the status is AUT_E_UNKNOWNNAME:
            // one bad name fails the call without hiding the ids of the others.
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
    // The returned pointer refers into kStageMembers, which bindingOf needs to find the member's
    // position.
    const MemberInfo* member = findMember(id);
    if (member == nullptr) return AUT_E_MEMBERNOTFOUND;
    return StageObject::from(self)->invoke(*member, flags, params, result, exception,
                                           argumentError);
}

// ---- the direct form ---------------------------------------------------------------------
// Its entries are made from the table: a value type gives the C type of each parameter, and
// every entry passes its typed values through the same invoke as a call by name.

template <ValueType T>
struct Native;
// The primary template is only declared, so a value type without a specialisation here does not
// compile.
template <>
struct Native<ValueType::Bool> {
    using type = AutBool;
};
template <>
struct Native<ValueType::Int16> {
    using type = std::int16_t;
};
template <>
struct Native<ValueType::Real> {
    using type = double;
};
template <>
struct Native<ValueType::Text> {
    using type = char*;  // a runtime text
};
template <ValueType T>
using NativeOf = typename Native<T>::type;

// A property write's value: by value, text read to its stored length (NULL is the empty text).
template <ValueType T>
using WrittenOf = std::conditional_t<T == ValueType::Text, const char*, NativeOf<T>>;

// The runtime's side of the direct form's entries (DirectForm.h): the same call step as a call
// by name, on plain values without a detour through variants.
struct RuntimeSurface : DirectSurface<RuntimeSurface, AutStatus, AUT_S_OK, AUT_E_POINTER,
                                      AUT_E_OUTOFMEMORY, NativeOf> {
    using Object = _Stage*;
    template <ValueType T>
    using Written = WrittenOf<T>;

    struct Guard {
        explicit Guard(_Stage*) {}  // StageObject::call holds the object
    };

    static std::string plainText(const char* text)
    {
        return std::string(automation::textView(text));
    }
    // A text result is handed over to the caller.
    static char* nativeText(const std::string& text)
    {
        // Copied by length, so a NUL inside the text survives. Throwing on failure keeps a lack of
        // memory apart from an empty text.
        char* copy = aut_text_alloc_len(text.data(), text.size());
        if (copy == nullptr) throw std::bad_alloc();
        return copy;
    }

    static AutStatus run(_Stage* self, const MemberInfo& member, bool write,
                         std::span<const std::optional<MemberValue>> arguments, MemberValue& result)
    {
        // Checked before from(), whose result is dereferenced at once. The nullptr at the end
        // means that a direct call learns of a raised failure by status alone.
        if (self == nullptr) return AUT_E_POINTER;
        return StageObject::from(self)->call(member, write, arguments, result, nullptr);
    }
};

// The slot of the member's (first) entry in the direct form: the three base object entries and
// the four dispatch entries, then two entries per property and one per method, in table order.
consteval std::size_t entrySlot(std::size_t index)
{
    // Slots 0 to 6 are the fixed entries. Xpos (index 0) therefore sits at 7, Connect (index 6) at
    // 7 + 6 * 2 = 19 and MoveToPos (index 14) at 19 + 8 = 27.
    std::size_t slot = 7;
    for (std::size_t i = 0; i < index; ++i) {
        slot += kStageMembers[i].kind == MemberKind::Property ? 2 : 1;
    }
    return slot;
}

// The table position of the member whose entry sits at offset in _StageVtbl; an entry of
// BRELVON.h out of table order does not compile.
consteval std::size_t checkedIndex(std::size_t offset, std::string_view name)
{
    const std::size_t index = memberIndex(name);
    // The offset is in bytes, the slot in entries: with 8-byte pointers Xspeed (index 2) has slot
    // 11 and must sit at offset 88.
    if (offset != entrySlot(index) * sizeof(void (*)())) throw "entry out of table order";
    return index;
}

// Called with the member count, entrySlot gives the slot after the last entry: 7 + 6 * 2 + 9 = 28.
// The table must be exactly that many pointers long.
static_assert(sizeof(_StageVtbl) == entrySlot(kMemberCount) * sizeof(void (*)()),
              "the direct form has an entry for every member and no other");

// The name is used both as a field and, through #name, as the text looked up in kStageMembers, so
// it must be spelled exactly as in both.
#define BRELVON_DIRECT_PROPERTY(name)                                                              \
    .get_##name = &DirectProperty<RuntimeSurface,                                                  \
                                  checkedIndex(offsetof(_StageVtbl, get_##name), #name)>::get,     \
    .put_##name = &DirectProperty<RuntimeSurface, memberIndex(#name)>::put
#define BRELVON_DIRECT_METHOD(name)                                                                \
    .name = &DirectMethod<RuntimeSurface, checkedIndex(offsetof(_StageVtbl, name), #name)>::call

// One constant table shared by every StageObject. Designated initialisers must follow the
// declaration order of _StageVtbl, so a new member has to be added in the same place there, in
// kStageMembers and here.
const _StageVtbl kStageVtbl = {
    .QueryInterface = queryInterface,
    .AddRef = addRef,
    .Release = release,
    .GetTypeInfoCount = getTypeInfoCount,
    .GetTypeInfo = getTypeInfo,
    .GetIDsOfNames = getIDsOfNames,
    .Invoke = invoke,
    BRELVON_DIRECT_PROPERTY(Xpos),
    BRELVON_DIRECT_PROPERTY(Ypos),
    BRELVON_DIRECT_PROPERTY(Xspeed),
    BRELVON_DIRECT_PROPERTY(Yspeed),
    BRELVON_DIRECT_PROPERTY(ErrorMsg),
    BRELVON_DIRECT_PROPERTY(ReceivedStr),
    BRELVON_DIRECT_METHOD(Connect),
    BRELVON_DIRECT_METHOD(Disconnect),
    BRELVON_DIRECT_METHOD(RefreshPos),
    BRELVON_DIRECT_METHOD(StopMove),
    BRELVON_DIRECT_METHOD(Move),
    BRELVON_DIRECT_METHOD(SetCurPosAs),
    BRELVON_DIRECT_METHOD(MoveHome),
    BRELVON_DIRECT_METHOD(MoveDist),
    BRELVON_DIRECT_METHOD(MoveToPos),
};

#undef BRELVON_DIRECT_PROPERTY
#undef BRELVON_DIRECT_METHOD

}  // namespace

std::uint32_t liveStageObjects() { return gLiveObjects.load(); }

// The count starts at 1, so the caller owns a reference and must release it. The destructor is
// private: an object ends through release, not through delete from outside.
StageObject* StageObject::create() { return new StageObject(); }

// Takes the current thread's apartment, which makes the creating thread the one that call() runs
// members on.
StageObject::StageObject() : _Stage{&kStageVtbl}, apartment_(Apartment::current())
{
    // Counted only once all members are built: if one of them throws, no destructor runs to take
    // the count back.
    gLiveObjects.fetch_add(1);
}

StageObject::~StageObject() { gLiveObjects.fetch_sub(1); }

std::uint32_t StageObject::addRef() { return references_.fetch_add(1) + 1; }

std::uint32_t StageObject::release()
{
    // fetch_sub returns the old value, so exactly one caller sees 0 left. The result is kept in a
    // local because the object's own counter is gone after the delete.
    const std::uint32_t left = references_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
}

AutStatus StageObject::invoke(const MemberInfo& member, std::uint16_t flags,
                              const AutDispParams* params, AutVariant* result,
                              AutExcepInfo* exception, std::uint32_t* argumentError)
{
    // Initialised rather than cleared: whatever the caller's variant held is taken as raw storage.
    // Each failure below then leaves an empty result.
    if (result != nullptr) aut_variant_init(result);
    try {
        // NULL params count as a call without arguments.
        const std::uint32_t count = params == nullptr ? 0 : params->count;
        if (count > 0 && params->args == nullptr) return AUT_E_INVALIDARG;

        bool write = false;
        if (member.kind == MemberKind::Property) {
            // The write bit is tested first, so flags with both bits set mean a write. A property
            // called with only the method bit is reported as not found, as is a method called
            // without it.
            if ((flags & AUT_DISPATCH_PROPERTYPUT) != 0) {
                write = true;
            } else if ((flags & AUT_DISPATCH_PROPERTYGET) == 0) {
                return AUT_E_MEMBERNOTFOUND;
            }
        } else if ((flags & AUT_DISPATCH_METHOD) == 0) {
            return AUT_E_MEMBERNOTFOUND;
        }
        const std::span<const ParameterInfo> declared = declaredParameters(member, write);
        // Must come before the loop, which indexes declared with every position up to count.
        if (!argumentCountFits(declared, count)) return AUT_E_BADPARAMCOUNT;

        // The runtime's conversion, in the given (declared) order; a missing one stays absent.
        std::vector<std::optional<MemberValue>> args(count);
        for (std::size_t i = 0; i < count; ++i) {
            // The empty optional tells the call step that the argument was left out: MoveDist with
            // 10, 5 and a missing third arrives as two values and one empty entry.
            if (params->args[i].kind == AUT_KIND_MISSING) continue;
            // A fresh list for each argument, so a converted text is cleared at the end of the
            // pass, and also on the early return or a throw. plainOf has copied it by then.
            VariantList converted(1);
            const AutStatus status =
                aut_variant_change_type(&converted[0], &params->args[i],
                                        static_cast<std::uint16_t>(autKind(declared[i].type)));
            if (AUT_FAILED(status)) {
                // The position is zero-based in the order given, so a bad second argument reports
                // 1.
                if (argumentError != nullptr) *argumentError = static_cast<std::uint32_t>(i);
                return status;
            }
            args[i] = plainOf(converted[0], declared[i].type);
        }

        MemberValue value;
        const AutStatus status = call(member, write, args, value, exception);
        // Only a successful read or method call yields a value. If the result's text cannot be
        // allocated, the member has already run, yet the caller sees AUT_E_OUTOFMEMORY.
        if (status == AUT_S_OK && !write && result != nullptr)
            *result = variantOf(value, member.type);
        return status;
    } catch (const std::bad_alloc&) {
        // Caught ahead of the general handler to give lack of memory its own status; the handler
        // after it keeps every other exception from reaching the runtime.
        return AUT_E_OUTOFMEMORY;
    } catch (...) {
        return AUT_E_FAIL;
    }
}

AutStatus StageObject::call(const MemberInfo& member, bool write,
                            std::span<const std::optional<MemberValue>> arguments,
                            MemberValue& result, AutExcepInfo* exception)
{
    // A call that releases the last outside reference from inside a wait must not pull the
    // object away under the running member.
    addRef();
    CallOutcome outcome;
    // The lambda refers to outcome, member and arguments in this frame, so run must not return
    // while it can still execute.
    const bool ran =
        apartment_->run([&] { outcome = callMember(stage_, member, write, arguments); });
    // This may drop the last reference and delete the object. From here on only locals and
    // parameters may be used, not stage_, apartment_ or any other member.
    release();
    if (!ran) return AUT_E_FAIL;  // the owner thread has ended
    // Moved out whatever the outcome was, so a caller must check the status before using result,
    // as invoke does.
    result = std::move(outcome.result);
    return statusOf(outcome, exception);
}

}  // namespace brelvon
