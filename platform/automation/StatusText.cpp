// SPDX-License-Identifier: MIT
// Fixed descriptions of the runtime's status codes.
#include "platform/automation/automation.h"

namespace {

// Finds the text for a status by a linear search of a constant table, with a generic text for
// codes that have no row. The results point to string literals, so callers must not free or change
// them.
struct StatusText {
    AutStatus status;
    const char* text;
};

constexpr StatusText kStatusTexts[] = {
    {AUT_S_OK, "Success"},
    {AUT_S_FALSE, "Success (false)"},
    {AUT_E_NOTIMPL, "Not implemented"},
    {AUT_E_NOINTERFACE, "No such interface supported"},
    {AUT_E_POINTER, "Invalid pointer"},
    {AUT_E_FAIL, "Unspecified error"},
    {AUT_E_ACCESSDENIED, "Access denied"},
    {AUT_E_OUTOFMEMORY, "Out of memory"},
    {AUT_E_INVALIDARG, "Invalid argument"},
    {AUT_E_NOAGGREGATION, "Class does not support aggregation"},
    {AUT_E_CLASSNOTAVAILABLE, "Class not available"},
    {AUT_E_CLASSNOTREG, "Class not registered"},
    {AUT_E_MEMBERNOTFOUND, "Member not found"},
    {AUT_E_PARAMNOTFOUND, "Parameter not found"},
    {AUT_E_TYPEMISMATCH, "Type mismatch"},
    {AUT_E_UNKNOWNNAME, "Unknown name"},
    {AUT_E_EXCEPTION, "Exception occurred"},
    {AUT_E_OVERFLOW, "Overflow"},
    {AUT_E_BADPARAMCOUNT, "Invalid number of parameters"},
    {AUT_E_PARAMNOTOPTIONAL, "Parameter not optional"},
    {AUT_E_CANTLOADLIBRARY, "Error loading library"},
    {AUT_E_REGISTRY, "Error accessing the registry"},
};

}  // namespace

extern "C" AUT_API const char* aut_status_text(AutStatus status)
{
    // The first match wins, so a second row for the same code would never be reached.
    for (const auto& entry : kStatusTexts) {
        if (entry.status == status) return entry.text;
    }
    // An unlisted code still tells success from failure. The result is never null, so it can be
    // used directly as a C string, as Variant.cpp does when it throws.
    return AUT_SUCCEEDED(status) ? "Success" : "Unknown error";
}
