// SPDX-License-Identifier: MIT
#pragma once
// Calls by name through IDispatch, for the Windows test client and bench: what a late-bound lab
// program does.
#include <windows.h>

#include <oleauto.h>

#include <string>
#include <vector>

namespace dispatchcall {

// Builds VARIANT arguments and passes them to an IDispatch member looked up by name. The builders
// return a VARIANT by value, and the one made from text owns a newly allocated BSTR. These go in a
// vector to call, which resolves the name, invokes it and hands back status, value and exception
// text in a Result. Once Invoke has returned, the arguments are cleared and must not be used
// again, while the returned value is left for the caller to clear.
inline VARIANT v(double value)
{
    VARIANT x;
    VariantInit(&x);
    V_VT(&x) = VT_R8;
    V_R8(&x) = value;
    return x;
}

inline VARIANT v(const wchar_t* text)
{
    VARIANT x;
    VariantInit(&x);
    V_VT(&x) = VT_BSTR;
    V_BSTR(&x) = SysAllocString(text);
    return x;
}

inline VARIANT vb(bool value)
{
    VARIANT x;
    VariantInit(&x);
    V_VT(&x) = VT_BOOL;
    // VARIANT_TRUE is -1, all bits set, not 1.
    V_BOOL(&x) = value ? VARIANT_TRUE : VARIANT_FALSE;
    return x;
}

inline VARIANT vi(short value)
{
    VARIANT x;
    VariantInit(&x);
    V_VT(&x) = VT_I2;
    V_I2(&x) = value;
    return x;
}

// An omitted optional argument, as late-bound callers pass it.
inline VARIANT missing()
{
    VARIANT x;
    VariantInit(&x);
    V_VT(&x) = VT_ERROR;
    V_ERROR(&x) = DISP_E_PARAMNOTFOUND;
    return x;
}

struct Result {
    HRESULT status = S_OK;
    VARIANT value{};
    std::wstring description;
};

// Calls a member by name with positional arguments (given first to last).
inline Result call(IDispatch* object, const wchar_t* name, WORD flags, std::vector<VARIANT> args)
{
    Result r;
    VariantInit(&r.value);
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    r.status = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(r.status)) return r;
    // Invoke takes arguments last to first: (100, -50) is passed as {-50, 100}. The copies are
    // shallow, so both vectors share each BSTR and only one may be cleared.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    // A property put must pass its new value as the named argument DISPID_PROPERTYPUT.
    if (flags & DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &put;
        params.cNamedArgs = 1;
    }
    EXCEPINFO exception{};
    UINT argumentError = 0;
    r.status = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                              (flags & DISPATCH_PROPERTYPUT) ? nullptr : &r.value, &exception,
                              &argumentError);
    if (exception.bstrDescription != nullptr) r.description = exception.bstrDescription;
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    for (auto& a : args) VariantClear(&a);
    return r;
}

}  // namespace dispatchcall
