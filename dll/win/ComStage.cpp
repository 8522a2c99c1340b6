// SPDX-License-Identifier: MIT
#include "dll/win/ComStage.h"

#include <oleauto.h>

#include <cstddef>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dll/DirectForm.h"
#include "dll/Identifiers.h"
#include "dll/MemberCall.h"
#include "dll/StageBindings.h"
#include "dll/win/Module.h"
#include "platform/automation/AsciiCase.h"

namespace brelvon {

namespace {

// Counts constructed ComStage objects that are not yet destroyed. DllCanUnloadNow reads it through
// liveObjects(). It is atomic because objects of different apartments can come and go on different
// threads.
std::atomic<long> gLiveObjects{0};

constexpr const wchar_t* kExceptionSource = BRELVON_WIDE(BRELVON_PROGID_STAGE);

// ---- values ------------------------------------------------------------------------------

VARTYPE varType(ValueType type)
{
    // The tag chosen here is the conversion target Invoke gives to VariantChangeType, and plainOf
    // then reads the matching union field without looking at the tag. The cases here and in
    // plainOf must therefore agree.
    switch (type) {
    case ValueType::Bool: return VT_BOOL;
    case ValueType::Int16: return VT_I2;
    case ValueType::Real: return VT_R8;
    case ValueType::Text: return VT_BSTR;
    }
    return VT_EMPTY;
}

// Two passes: the first call only measures, the second writes into a string of exactly that size.
// The length is passed explicitly, so no terminator is counted or written and embedded NULs
// survive.
std::string utf8(const wchar_t* text, std::size_t length)
{
    // WideCharToMultiByte treats a source length of zero as an error, so the empty text never
    // reaches it.
    if (length == 0) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr,
                        nullptr);
    return out;
}

// A BSTR carries its length: a text with a NUL in it stays whole. NULL is the empty text.
std::string utf8(BSTR text)
{
    return text == nullptr ? std::string() : utf8(text, SysStringLen(text));
}

// The reverse of utf8, with the same measure-then-write scheme. SysAllocStringLen reserves and
// sets the terminator itself, so n counts characters only. An empty text gives an allocated BSTR
// of length 0, not NULL. The caller owns the result.
BSTR bstr(const std::string& text)
{
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(n));
    // Thrown, not returned as NULL, because a NULL BSTR reads as a valid empty text and would hide
    // the failure. Invoke turns the exception into E_OUTOFMEMORY.
    if (out == nullptr) throw std::bad_alloc();
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out, n);
    return out;
}

// A variant already of the declared type, as a plain value (Booleans keep their bits).
MemberValue plainOf(const VARIANT& v, ValueType type)
{
    MemberValue plain;
    switch (type) {
    // Copied as 16 bits without normalising: VARIANT_TRUE arrives as -1, not 1.
    case ValueType::Bool: plain.i2 = V_BOOL(&v); break;
    case ValueType::Int16: plain.i2 = V_I2(&v); break;
    case ValueType::Real: plain.r8 = V_R8(&v); break;
    // The text is copied, so the caller can clear the variant straight afterwards.
    case ValueType::Text: plain.text = utf8(V_BSTR(&v)); break;
    }
    return plain;
}

// Overwrites v without freeing what it held, so v must not own anything on entry. Afterwards the
// owner of v has to clear it, since a Text value brings a new BSTR.
void setVariant(VARIANT& v, const MemberValue& value, ValueType type)
{
    VariantInit(&v);
    switch (type) {
    case ValueType::Bool:
        V_VT(&v) = VT_BOOL;
        V_BOOL(&v) = value.i2;
        break;
    case ValueType::Int16:
        V_VT(&v) = VT_I2;
        V_I2(&v) = value.i2;
        break;
    case ValueType::Real:
        V_VT(&v) = VT_R8;
        V_R8(&v) = value.r8;
        break;
    case ValueType::Text:
        // The string is made before the type tag is set: if bstr throws, v is still VT_EMPTY and
        // whoever clears it does not free a bad pointer.
        V_BSTR(&v) = bstr(value.text);
        V_VT(&v) = VT_BSTR;
        break;
    }
}

// Automation marks an omitted optional argument with a VT_ERROR variant holding
// DISP_E_PARAMNOTFOUND. Some callers wrap it in a reference to a variant, so one level of
// VT_VARIANT | VT_BYREF is followed first.
bool isMissing(const VARIANT& v)
{
    const VARIANT* value = &v;
    if (V_VT(value) == (VT_VARIANT | VT_BYREF) && V_VARIANTREF(value) != nullptr)
        value = V_VARIANTREF(value);
    return V_VT(value) == VT_ERROR && V_ERROR(value) == DISP_E_PARAMNOTFOUND;
}

// Overwrites the whole record, so earlier strings in it are not freed here. The two new BSTRs
// belong to the owner of the record: the caller of Invoke, or runDirect for its local one.
// Example: number 8018 is 0x1F52, which gives scode 0x800A1F52; number 0 gives plain E_FAIL.
void fillException(EXCEPINFO* exception, const std::string& description, int number)
{
    // A caller of Invoke may pass no record; the description is then dropped.
    if (exception == nullptr) return;
    *exception = EXCEPINFO{};
    exception->bstrSource = SysAllocString(kExceptionSource);
    exception->bstrDescription = bstr(description);
    // The control facility: script hosts show the number itself (8018, ...).
    exception->scode =
        number != 0 ? MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, number) : E_FAIL;
}

// A direct-form failure tells its description through the thread's error information.
void setErrorInfo(const EXCEPINFO& exception)
{
    ICreateErrorInfo* create = nullptr;
    // Losing the description is tolerated: the function returns nothing, and runDirect still hands
    // back the failure code.
    if (FAILED(CreateErrorInfo(&create))) return;
    create->SetGUID(IID__Stage);
    create->SetSource(exception.bstrSource);
    create->SetDescription(exception.bstrDescription);
    IErrorInfo* info = nullptr;
    // The setter interface and the one a thread stores are different interfaces of the same
    // object, hence the query. SetErrorInfo takes its own reference, so both references held here
    // are released.
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
        SetErrorInfo(0, info);
        info->Release();
    }
    create->Release();
}

// The platform's status for what the shared call step came to.
HRESULT statusOf(const CallOutcome& outcome, EXCEPINFO* exception)
{
    // The codes are positional, so their order has to match the parameters of OutcomeCodes. The
    // lambda captures the exception pointer, which may be null; fillException checks for that.
    constexpr OutcomeCodes<HRESULT> codes{S_OK, DISP_E_BADPARAMCOUNT, DISP_E_PARAMNOTOPTIONAL,
                                          DISP_E_EXCEPTION, E_OUTOFMEMORY};
    return codes.of(outcome, [&](std::int32_t number, const std::string& description) {
        fillException(exception, description, number);
    });
}

// ---- the direct form ---------------------------------------------------------------------

template <ValueType T>
struct Native;
// Maps each declared ValueType to the C type used in the direct entries' signatures. The key is
// the ValueType and not the C type because VARIANT_BOOL is itself a short: Bool and Int16 could
// not be told apart by their native types.
template <>
struct Native<ValueType::Bool> {
    using type = VARIANT_BOOL;
};
template <>
struct Native<ValueType::Int16> {
    using type = short;
};
template <>
struct Native<ValueType::Real> {
    using type = double;
};
template <>
struct Native<ValueType::Text> {
    using type = BSTR;
};
// A template alias, so that the whole mapping can be handed to DirectSurface as one template
// argument.
template <ValueType T>
using NativeOf = typename Native<T>::type;

// What every entry that runs a member does around it, Invoke and the direct ones alike: it holds
// a reference of its own, so that a caller releasing its last one from inside a wait does not
// pull the object away under the running member, and it starts with no error information, so
// that a failure without a description does not hand out an earlier one.
class HeldCall {
public:
    explicit HeldCall(IUnknown& object) : object_(object)
    {
        object_.AddRef();
        SetErrorInfo(0, nullptr);
    }
    // This may drop the last reference and delete the object, so nothing may use the object after
    // a HeldCall has gone out of scope.
    ~HeldCall() { object_.Release(); }
    // A copy would release a reference it never took.
    HeldCall(const HeldCall&) = delete;
    HeldCall& operator=(const HeldCall&) = delete;

private:
    // Held as IUnknown, which is all that the reference counting needs; the guard does not depend
    // on the class it protects.
    IUnknown& object_;
};

// A failure raised by the member comes back as its own code (the control facility code of its
// number, as script hosts show it), with its description in the error information.
HRESULT runDirect(Stage& stage, const MemberInfo& member, bool write,
                  std::span<const std::optional<MemberValue>> args, MemberValue& result)
{
    CallOutcome outcome = callMember(stage, member, write, args);
    // Without an exception there is nothing to describe, so no record is passed. The result is
    // moved out before the status is worked out.
    if (outcome.kind != CallOutcome::Kind::Exception) {
        result = std::move(outcome.result);
        return statusOf(outcome, nullptr);
    }
    EXCEPINFO exception{};
    // Called only to fill the record; its return value is dropped because the direct form answers
    // with the scode, whereas Invoke answers with the general exception status.
    statusOf(outcome, &exception);
    setErrorInfo(exception);
    // The record is local, so its strings are freed here once setErrorInfo has used them.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    return exception.scode;
}

}  // namespace

// The COM server's side of the direct form's entries (DirectForm.h).
struct ComSurface : DirectSurface<ComSurface, HRESULT, S_OK, E_POINTER, E_OUTOFMEMORY, NativeOf> {
    using Object = ComStage&;
    template <ValueType T>
    using Written = NativeOf<T>;

    // Goes through ComStage::self(), which is private and open to ComSurface as a friend. The base
    // class then takes the reference and clears the thread's error information.
    struct Guard : HeldCall {
        explicit Guard(ComStage& object) : HeldCall(object.self()) {}
    };

    static std::string plainText(BSTR text) { return utf8(text); }
    static BSTR nativeText(const std::string& text) { return bstr(text); }

    // The point where the direct form reaches the object's private Stage. Invoke reaches the same
    // callMember with the same stage_, so both routes act on one state.
    static HRESULT run(ComStage& object, const MemberInfo& member, bool write,
                       std::span<const std::optional<MemberValue>> arguments, MemberValue& result)
    {
        return runDirect(object.stage_, member, write, arguments, result);
    }
};

// ---- the object --------------------------------------------------------------------------

ComStage::ComStage() { ++gLiveObjects; }
ComStage::~ComStage() { --gLiveObjects; }

long ComStage::liveObjects() { return gLiveObjects.load(); }

// A new object starts with one reference, held by this function. On success QueryInterface makes
// it 2 and the Release leaves 1 for the caller; on failure the Release takes it from 1 to 0 and
// deletes the object.
HRESULT ComStage::create(REFIID iid, void** object)
{
    auto* stage = new (std::nothrow) ComStage();
    if (stage == nullptr) return E_OUTOFMEMORY;
    const HRESULT status = stage->QueryInterface(iid, object);
    stage->Release();
    return status;
}

HRESULT STDMETHODCALLTYPE ComStage::QueryInterface(REFIID iid, void** object)
{
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // ComStage has two bases that each contain an IUnknown. Answering IUnknown with the _Stage
    // pointer every time keeps the object's COM identity: clients compare that pointer to tell
    // whether two interfaces belong to one object.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
        IsEqualIID(iid, IID__Stage)) {
        AddRef();
        *object = static_cast<_Stage*>(this);
        return S_OK;
    }
    // This cast yields a different address from the one above, since the second base has its own
    // vtable.
    if (IsEqualIID(iid, IID_ISupportErrorInfo)) {
        AddRef();
        *object = static_cast<ISupportErrorInfo*>(this);
        return S_OK;
    }
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE ComStage::InterfaceSupportsErrorInfo(REFIID iid)
{
    return IsEqualIID(iid, IID__Stage) ? S_OK : S_FALSE;
}

ULONG STDMETHODCALLTYPE ComStage::AddRef() { return ++references_; }

ULONG STDMETHODCALLTYPE ComStage::Release()
{
    // The new count is kept in a local because references_ is gone after the delete.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

HRESULT STDMETHODCALLTYPE ComStage::GetTypeInfoCount(UINT* count)
{
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
}

// Only index 0 exists, matching the count of 1 above. The locale is ignored.
HRESULT STDMETHODCALLTYPE ComStage::GetTypeInfo(UINT index, LCID, ITypeInfo** info)
{
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    // The type library embedded in this file.
    const std::wstring path = thisModulePath();
    if (path.empty()) return E_FAIL;
    ITypeLib* library = nullptr;
    // REGKIND_NONE loads the library without writing to the registry, so this works for a file
    // that was never registered.
    HRESULT status = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library);
    if (FAILED(status)) return status;
    status = library->GetTypeInfoOfGuid(IID__Stage, info);
    // The type information keeps its containing library alive by itself, so the local reference
    // can go whether or not the lookup succeeded.
    library->Release();
    return status;
}

// Every name is tried even after one has failed, so the caller sees DISPID_UNKNOWN exactly at the
// names that were not found. For example, "Move" with "positiveX" gives the id of Move and then 2,
// the position of that parameter.
HRESULT STDMETHODCALLTYPE ComStage::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                                  DISPID* ids)
{
    if (count == 0) return S_OK;
    if (names == nullptr || ids == nullptr) return E_POINTER;
    auto nameOf = [](const wchar_t* name) {
        return name == nullptr ? std::string() : utf8(name, wcslen(name));
    };
    const MemberInfo* member = names[0] == nullptr ? nullptr : findMember(nameOf(names[0]));
    HRESULT status = S_OK;
    ids[0] = member == nullptr ? DISPID_UNKNOWN : member->id;
    if (member == nullptr) status = DISP_E_UNKNOWNNAME;
    // Further names are parameter names of that member: their ids are their positions.
    for (UINT i = 1; i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
        const std::string name = nameOf(names[i]);
        // With an unknown member the loop does not run, and all further names stay unknown as
        // well.
        for (std::size_t p = 0; member != nullptr && p < member->parameters.size(); ++p) {
            if (names[i] != nullptr &&
                automation::equalsIgnoringCase(member->parameters[p].name, name))
                ids[i] = static_cast<DISPID>(p);
        }
        if (ids[i] == DISPID_UNKNOWN) status = DISP_E_UNKNOWNNAME;
    }
    return status;
}

HRESULT STDMETHODCALLTYPE ComStage::Invoke(DISPID id, REFIID iid, LCID, WORD flags,
                                           DISPPARAMS* params, VARIANT* result,
                                           EXCEPINFO* exception, UINT* argumentError)
{
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    const MemberInfo* member = findMember(static_cast<std::int32_t>(id));
    if (member == nullptr) return DISP_E_MEMBERNOTFOUND;
    // An absent parameter block is treated as a call with no arguments, so the code below need not
    // test for it.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    if (params == nullptr) params = &none;
    if (params->cArgs > 0 && params->rgvarg == nullptr) return E_INVALIDARG;
    // Initialised, not cleared: the caller's variant is taken as raw storage. It stays VT_EMPTY on
    // each later path that yields no value.
    if (result != nullptr) VariantInit(result);

    try {
        // Which argument of rgvarg fills each declared parameter: positional ones come last to
        // first, named ones by their parameter position.
        bool write = false;
        std::vector<int> source;
        // A put flag decides for writing even if a get flag is set too. The new value must be the
        // single argument and carry the reserved name DISPID_PROPERTYPUT.
        if (member->kind == MemberKind::Property &&
            (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0) {
            if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
            if (params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
                return DISP_E_PARAMNOTFOUND;
            write = true;
            source = {0};
        } else {
            const WORD wanted =
                member->kind == MemberKind::Property ? DISPATCH_PROPERTYGET : DISPATCH_METHOD;
            // Tests one bit and does not compare the whole word, because script hosts may set the
            // method and get flags together when they cannot tell which is meant.
            if ((flags & wanted) == 0) return DISP_E_MEMBERNOTFOUND;
            if (params->cArgs > member->parameters.size()) return DISP_E_BADPARAMCOUNT;
            // Without named arguments, only the given ones; with them, every declared one.
            source.assign(params->cNamedArgs == 0 ? params->cArgs : member->parameters.size(), -1);
            // Automation stores arguments in reverse, with the named ones at the front of rgvarg.
            // Example: MoveDist with two positional arguments and its third one named has cArgs 3
            // and cNamedArgs 1, so source[0] = 2 and source[1] = 1, and the named argument at
            // index 0 gives source[2] = 0.
            const UINT positional = params->cArgs - params->cNamedArgs;
            for (UINT i = 0; i < positional; ++i)
                source[i] = static_cast<int>(params->cArgs - 1 - i);
            for (UINT j = 0; j < params->cNamedArgs; ++j) {
                const DISPID position = params->rgdispidNamedArgs[j];
                // Refuses a position outside the declared parameters, and one already filled by a
                // positional or an earlier named argument. Index j is also the argument's place in
                // rgvarg, which is what argumentError reports.
                if (position < 0 || static_cast<std::size_t>(position) >= source.size() ||
                    source[static_cast<std::size_t>(position)] >= 0) {
                    if (argumentError != nullptr) *argumentError = j;
                    return DISP_E_PARAMNOTFOUND;
                }
                source[static_cast<std::size_t>(position)] = static_cast<int>(j);
            }
        }
        const std::span<const ParameterInfo> declared = declaredParameters(*member, write);
        // With named arguments source has a slot for each declared parameter, so its size says
        // nothing about what was given; gaps stay at -1 and reach callMember as absent values. A
        // property write has had its count checked above.
        if (params->cNamedArgs == 0 && !argumentCountFits(declared, source.size()))
            return DISP_E_BADPARAMCOUNT;

        // The platform's own conversion; a by-reference argument is read through, an omitted
        // one stays absent.
        std::vector<std::optional<MemberValue>> args(source.size());
        for (std::size_t i = 0; i < source.size(); ++i) {
            const VARIANT* given = source[i] < 0 ? nullptr : &params->rgvarg[source[i]];
            if (given == nullptr || isMissing(*given)) continue;
            // Converting into a separate variant leaves the caller's argument untouched.
            VARIANT converted;
            VariantInit(&converted);
            const HRESULT status = VariantChangeType(&converted, const_cast<VARIANT*>(given), 0,
                                                     varType(declared[i].type));
            if (FAILED(status)) {
                // Reports the index in rgvarg, not the parameter's position: for two positional
                // arguments, a bad first one is reported as 1.
                if (argumentError != nullptr) *argumentError = static_cast<UINT>(source[i]);
                return status;
            }
            args[i] = plainOf(converted, declared[i].type);
            VariantClear(&converted);
        }

        // Taken only after all arguments have been converted, just before the member runs. It is
        // declared before outcome and so destroyed after it; the return value is computed while
        // the object is still held.
        const HeldCall hold(self());
        const CallOutcome outcome = callMember(stage_, *member, write, args);
        // A caller that ignores the return value passes a null result, and a property write has
        // none to give.
        if (outcome.kind == CallOutcome::Kind::Done && !write && result != nullptr)
            setVariant(*result, outcome.result, member->type);
        return statusOf(outcome, exception);
    } catch (const std::bad_alloc&) {
        // C++ exceptions must not cross a COM boundary, so everything thrown by the conversions or
        // the call ends here as a status code.
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

// Each entry names its member; memberIndex fails the build for a name the table lacks, and the
// override checks the entry's types against the interface widl made from the table.
#define BRELVON_MEMBER(name) memberIndex(#name)

// The direct entries from here on skip name lookup and variant conversion: the caller's compiler
// has already fixed the member and the types. What they share is ComSurface, whose run leads to
// the same callMember as Invoke.
HRESULT STDMETHODCALLTYPE ComStage::get_Xpos(double* r)
{
    return DirectProperty<ComSurface, BRELVON_MEMBER(Xpos)>::get(*this, r);
}
HRESULT STDMETHODCALLTYPE ComStage::put_Xpos(double v)
{
    return DirectProperty<ComSurface, BRELVON_MEMBER(Xpos)>::put(*this, v);
}
HRESULT STDMETHODCALLTYPE ComStage::get_Ypos(double* r)
{
    return DirectProperty<ComSurface, BRELVON_MEMBER(Ypos)>::get(*this, r);
}
HRESULT STDMETHODCALLTYPE ComStage::put_Ypos(double v)
{
    return DirectProperty<ComSurface, BRELVON_MEMBER(Ypos)>::put(*this, v);
}
HRESULT STDMETHODCALLTYPE ComStage::get_Xspeed(short* r)
{
    return DirectProperty<ComSurface, BRELVON_MEMBER(Xspeed)>::get(*this, r);
}
// The speeds are 16-bit, -32768 to 32767. A direct caller has to fit its value into a short
// beforehand; through Invoke, VariantChangeType refuses one such as 40000.
HRESULT STDMETHODCALLTYPE ComStage::put_Xspeed(short v)
{
    return DirectProperty<ComSurface, BRELVON_MEMBER(Xspeed)>::put(*this, v);
}
HRESULT STDMETHODCALLTYPE ComStage::get_Yspeed(short* r)
{
    return DirectProperty<ComSurface, BRELVON_MEMBER(Yspeed)>::get(*this, r);
}
HRESULT STDMETHODCALLTYPE ComStage::put_Yspeed(short v)
{
    return DirectProperty<ComSurface, BRELVON_MEMBER(Yspeed)>::put(*this, v);
}
// By COM's rule for returned strings, the caller owns the BSTR it receives and frees it.
HRESULT STDMETHODCALLTYPE ComStage::get_ErrorMsg(BSTR* r)
{
    return DirectProperty<ComSurface, BRELVON_MEMBER(ErrorMsg)>::get(*this, r);
}
// The incoming BSTR stays the caller's.
HRESULT STDMETHODCALLTYPE ComStage::put_ErrorMsg(BSTR v)
{
    return DirectProperty<ComSurface, BRELVON_MEMBER(ErrorMsg)>::put(*this, v);
}
HRESULT STDMETHODCALLTYPE ComStage::get_ReceivedStr(BSTR* r)
{
    return DirectProperty<ComSurface, BRELVON_MEMBER(ReceivedStr)>::get(*this, r);
}
HRESULT STDMETHODCALLTYPE ComStage::put_ReceivedStr(BSTR v)
{
    return DirectProperty<ComSurface, BRELVON_MEMBER(ReceivedStr)>::put(*this, v);
}
// The arguments are pointers because the interface declares them by reference; the last pointer
// receives the return value.
HRESULT STDMETHODCALLTYPE ComStage::Connect(short* port, BSTR* settings, VARIANT_BOOL* r)
{
    return DirectMethod<ComSurface, BRELVON_MEMBER(Connect)>::call(*this, port, settings, r);
}
HRESULT STDMETHODCALLTYPE ComStage::Disconnect(VARIANT_BOOL* r)
{
    return DirectMethod<ComSurface, BRELVON_MEMBER(Disconnect)>::call(*this, r);
}
HRESULT STDMETHODCALLTYPE ComStage::RefreshPos(VARIANT_BOOL* r)
{
    return DirectMethod<ComSurface, BRELVON_MEMBER(RefreshPos)>::call(*this, r);
}
HRESULT STDMETHODCALLTYPE ComStage::StopMove(VARIANT_BOOL* r)
{
    return DirectMethod<ComSurface, BRELVON_MEMBER(StopMove)>::call(*this, r);
}
// The four flags share one type, so the compiler cannot notice a swap: they must stay in the
// interface's order, moveX, moveY, positiveX, positiveY.
HRESULT STDMETHODCALLTYPE ComStage::Move(VARIANT_BOOL* mx, VARIANT_BOOL* my, VARIANT_BOOL* px,
                                         VARIANT_BOOL* py, VARIANT_BOOL* r)
{
    return DirectMethod<ComSurface, BRELVON_MEMBER(Move)>::call(*this, mx, my, px, py, r);
}
HRESULT STDMETHODCALLTYPE ComStage::SetCurPosAs(double* x, double* y, VARIANT_BOOL* r)
{
    return DirectMethod<ComSurface, BRELVON_MEMBER(SetCurPosAs)>::call(*this, x, y, r);
}
HRESULT STDMETHODCALLTYPE ComStage::MoveHome(VARIANT_BOOL* r)
{
    return DirectMethod<ComSurface, BRELVON_MEMBER(MoveHome)>::call(*this, r);
}
// Here, too, the order alone tells the X distance from the Y distance.
HRESULT STDMETHODCALLTYPE ComStage::MoveDist(double* dx, double* dy, VARIANT_BOOL* wait,
                                             VARIANT_BOOL* r)
{
    return DirectMethod<ComSurface, BRELVON_MEMBER(MoveDist)>::call(*this, dx, dy, wait, r);
}
HRESULT STDMETHODCALLTYPE ComStage::MoveToPos(VARIANT_BOOL* wait, VARIANT_BOOL* r)
{
    return DirectMethod<ComSurface, BRELVON_MEMBER(MoveToPos)>::call(*this, wait, r);
}

#undef BRELVON_MEMBER

}  // namespace brelvon
