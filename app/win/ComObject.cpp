// SPDX-License-Identifier: MIT
// automation::Object on Windows: the system's own COM. The object is a real IDispatch held in
// the opaque pointer; calls go by member name through GetIDsOfNames and Invoke, with the same
// error texts as the runtime on Linux, so that WindowLogic and its messages stay as they are.
#include <windows.h>

#include <oleauto.h>

#include <string>
#include <utility>

#include "platform/win32/Wide.h"
#include "platform/automation/Client.h"

namespace automation {

namespace {

// Implements Object over IDispatch. create turns a ProgID into an in-process instance; call, get
// and put differ only in the flags they hand to invoke, which looks up the member, converts the
// arguments with toCom and brings the result back with fromCom. An Object owns one COM reference:
// copying adds one, moving hands it over, destruction releases it. A failed call leaves as an
// Error, with the object's own description when it supplied one, otherwise with the member name
// and status text.
IDispatch* com(AutDispatch* dispatch) { return reinterpret_cast<IDispatch*>(dispatch); }

[[noreturn]] void throwFailure(std::string_view member, AutStatus status)
{
    throw Error(status, std::string(member) + ": " + aut_status_text(status));
}

// The argument as COM's variant; a text is a new BSTR, freed by VariantClear.
VARIANT toCom(const AutVariant& from)
{
    VARIANT to;
    VariantInit(&to);
    switch (from.kind) {
    case AUT_KIND_I2:
        to.vt = VT_I2;
        to.iVal = from.u.i2;
        break;
    case AUT_KIND_I4:
        to.vt = VT_I4;
        to.lVal = from.u.i4;
        break;
    case AUT_KIND_R8:
        to.vt = VT_R8;
        to.dblVal = from.u.r8;
        break;
    case AUT_KIND_BOOL:
        to.vt = VT_BOOL;
        // VARIANT_TRUE is -1, not 1, so the flag is mapped rather than copied.
        to.boolVal = from.u.boolean ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    case AUT_KIND_ERROR:
        to.vt = VT_ERROR;
        to.scode = from.u.error;
        break;
    case AUT_KIND_MISSING:
        to.vt = VT_ERROR;
        // COM's convention for an omitted optional argument: an error variant with this code, so
        // the position stays filled.
        to.scode = DISP_E_PARAMNOTFOUND;
        break;
    case AUT_KIND_TEXT: {
        const std::wstring text = win32::wide(std::string(textView(from.u.text)));
        to.vt = VT_BSTR;
        to.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        break;
    }
    // Other kinds go out as VT_EMPTY, the state VariantInit left.
    default: break;
    }
    return to;
}

// Clears the target first, so an empty or null result leaves it cleared. The source stays the
// caller's to free, which is why texts are copied out of it.
void fromCom(VARIANT& from, AutVariant& to)
{
    aut_variant_clear(&to);
    switch (from.vt) {
    case VT_I2:
        to.kind = AUT_KIND_I2;
        to.u.i2 = from.iVal;
        return;
    case VT_I4:
        to.kind = AUT_KIND_I4;
        to.u.i4 = from.lVal;
        return;
    case VT_R8:
        to.kind = AUT_KIND_R8;
        to.u.r8 = from.dblVal;
        return;
    case VT_BOOL:
        to.kind = AUT_KIND_BOOL;
        to.u.boolean = from.boolVal ? AUT_TRUE : AUT_FALSE;
        return;
    case VT_ERROR:
        to.kind = AUT_KIND_ERROR;
        to.u.error = from.scode;
        return;
    case VT_BSTR: {
        const std::string text =
            win32::utf8(from.bstrVal, static_cast<int>(SysStringLen(from.bstrVal)));
        to.u.text = aut_text_alloc_len(text.data(), text.size());
        to.kind = AUT_KIND_TEXT;
        return;
    }
    case VT_EMPTY:
    case VT_NULL: return;
    default: {
        // Anything else as a double, else as its text.
        VARIANT changed;
        VariantInit(&changed);
        // Success leaves a VT_R8 or a VT_BSTR, both handled above, so the recursion is one level
        // deep. A byte 7 arrives as 7.0; a value that converts to neither leaves the target
        // cleared.
        if (SUCCEEDED(VariantChangeType(&changed, &from, 0, VT_R8)) ||
            SUCCEEDED(VariantChangeType(&changed, &from, 0, VT_BSTR)))
            fromCom(changed, to);
        VariantClear(&changed);
        return;
    }
    }
}

// Takes over the string: copies it as UTF-8, frees it and nulls the caller's pointer so that it
// cannot be freed twice. A null BSTR gives an empty string.
std::string takeBstr(BSTR& text)
{
    std::string copy =
        text == nullptr ? std::string() : win32::utf8(text, static_cast<int>(SysStringLen(text)));
    SysFreeString(text);
    text = nullptr;
    return copy;
}

}  // namespace

// Adopts the caller's reference without AddRef; the destructor gives it back.
Object::Object(AutDispatch* adopted) : dispatch_(adopted) {}

Object::~Object()
{
    if (dispatch_ != nullptr) com(dispatch_)->Release();
}

Object::Object(const Object& other) : dispatch_(other.dispatch_)
{
    if (dispatch_ != nullptr) com(dispatch_)->AddRef();
}

Object::Object(Object&& other) noexcept : dispatch_(std::exchange(other.dispatch_, nullptr)) {}

Object& Object::operator=(const Object& other)
{
    if (this != &other) {
        // The copy takes its reference before the old one is released, which happens when the
        // temporary, holding the old pointer after the swap, goes out of scope.
        Object copy(other);
        std::swap(dispatch_, copy.dispatch_);
    }
    return *this;
}

Object& Object::operator=(Object&& other) noexcept
{
    if (this != &other) {
        // Emptying the source into a temporary leaves it null, and the swap lets that temporary
        // release the object held before.
        Object taken(std::move(other));
        std::swap(dispatch_, taken.dispatch_);
    }
    return *this;
}

Object Object::create(std::string_view progid)
{
    const std::string id(progid);
    CLSID clsid;
    HRESULT status = CLSIDFromProgID(win32::wide(id).c_str(), &clsid);
    // An unknown name is a class that is not registered, as the runtime on Linux says.
    if (FAILED(status)) status = REGDB_E_CLASSNOTREG;
    void* object = nullptr;
    if (SUCCEEDED(status))
        status = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, &object);
    if (FAILED(status) || object == nullptr) {
        // A success status with no object still counts as a failure here, reported as a null
        // pointer.
        const AutStatus failure = FAILED(status) ? status : AUT_E_POINTER;
        throw Error(failure, id + ": " + aut_status_text(failure), 0, id);
    }
    // CoCreateInstance has already counted this reference, so it is adopted as it is.
    return Object(static_cast<AutDispatch*>(object));
}

std::int32_t Object::idOf(std::string_view member)
{
    // An empty Object fails here with an Error before anything is dereferenced.
    if (dispatch_ == nullptr) throwFailure(member, AUT_E_POINTER);
    // GetIDsOfNames takes non-const strings, hence a writable local copy of the name.
    std::wstring name = win32::wide(std::string(member));
    LPOLESTR names[] = {name.data()};
    DISPID id = DISPID_UNKNOWN;
    const HRESULT status =
        com(dispatch_)->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(status)) throwFailure(member, status);
    return id;
}

Variant Object::invoke(std::string_view member, std::uint16_t flags, std::vector<Variant>& args)
{
    const std::int32_t id = idOf(member);

    // COM takes the arguments last first.
    std::vector<VARIANT> raw;
    raw.reserve(args.size());
    // For arguments (x, y) raw becomes {y, x}. The converted texts are owned by raw until the
    // VariantClear loop after the call.
    for (auto it = args.rbegin(); it != args.rend(); ++it) raw.push_back(toCom(it->raw()));
    DISPPARAMS params{raw.empty() ? nullptr : raw.data(), nullptr, static_cast<UINT>(raw.size()),
                      0};
    DISPID putId = DISPID_PROPERTYPUT;
    if (flags & AUT_DISPATCH_PROPERTYPUT) {
        // A property put must name its new value with DISPID_PROPERTYPUT. put passes exactly one
        // argument, so one named argument covers it.
        params.rgdispidNamedArgs = &putId;
        params.cNamedArgs = 1;
    }
    WORD comFlags = 0;
    if (flags & AUT_DISPATCH_METHOD) comFlags |= DISPATCH_METHOD;
    if (flags & AUT_DISPATCH_PROPERTYGET) comFlags |= DISPATCH_PROPERTYGET;
    if (flags & AUT_DISPATCH_PROPERTYPUT) comFlags |= DISPATCH_PROPERTYPUT;

    VARIANT result;
    VariantInit(&result);
    EXCEPINFO exception{};
    UINT argumentError = 0;
    const HRESULT status = com(dispatch_)->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, comFlags,
                                                  &params, &result, &exception, &argumentError);
    // Done before the status is looked at, so the argument texts are freed on the failure paths
    // too.
    for (VARIANT& v : raw) VariantClear(&v);
    if (status == DISP_E_EXCEPTION) {
        // A server may postpone filling in the texts; they must be completed before they are read
        // below.
        if (exception.pfnDeferredFillIn != nullptr) exception.pfnDeferredFillIn(&exception);
        std::string description = takeBstr(exception.bstrDescription);
        std::string source = takeBstr(exception.bstrSource);
        // A nonzero wCode wins. Otherwise an scode such as 0x800A1F52 has the control facility
        // (10) and gives its low word, 0x1F52 = 8018; other facilities give 0.
        SysFreeString(exception.bstrHelpFile);
        // The member's error number travels in the control facility's code (8018, ...).
        const std::int32_t number = exception.wCode != 0 ? exception.wCode
                                    : HRESULT_FACILITY(exception.scode) == FACILITY_CONTROL
                                        ? HRESULT_CODE(exception.scode)
                                        : 0;
        if (description.empty()) description = std::string(member) + ": " + aut_status_text(status);
        VariantClear(&result);
        throw Error(status, description, number, std::move(source));
    }
    if (FAILED(status)) {
        VariantClear(&result);
        throwFailure(member, status);
    }
    Variant out;
    fromCom(result, out.raw());
    // fromCom has copied any text, so the COM result can be freed before returning.
    VariantClear(&result);
    return out;
}

Variant Object::call(std::string_view member, std::vector<Variant> args)
{
    // Both flags together let the name be either a method or a readable property.
    return invoke(member, AUT_DISPATCH_METHOD | AUT_DISPATCH_PROPERTYGET, args);
}

Variant Object::get(std::string_view property)
{
    std::vector<Variant> none;
    return invoke(property, AUT_DISPATCH_PROPERTYGET, none);
}

void Object::put(std::string_view property, Variant value)
{
    std::vector<Variant> args;
    args.push_back(std::move(value));
    invoke(property, AUT_DISPATCH_PROPERTYPUT, args);
}

}  // namespace automation
