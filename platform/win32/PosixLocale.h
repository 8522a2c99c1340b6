// SPDX-License-Identifier: MIT
#pragma once
// The POSIX "C"-locale calls the number text reads with, on the Microsoft C runtime's
// equivalents. Force-included into that one file of the Windows build.
#include <locale.h>
#include <stdlib.h>

using locale_t = _locale_t;
#ifndef LC_ALL_MASK
#define LC_ALL_MASK LC_ALL
#endif
inline locale_t newlocale(int category, const char* name, locale_t)
{
    return _create_locale(category, name);
}
inline double strtod_l(const char* text, char** end, locale_t locale)
{
    return _strtod_l(text, end, locale);
}
