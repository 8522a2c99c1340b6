// SPDX-License-Identifier: MIT
// Identifiers and their braced text form.
#include <cstdio>
#include <cstring>

#include "platform/automation/automation.h"

extern "C" {

// Defines the well-known interface identifiers and converts identifiers to and from their braced
// hexadecimal text. Writing goes through one snprintf format; reading checks length and
// punctuation first and then picks the digits from fixed positions with readHex. The two
// directions agree on the layout, so written text reads back as the same identifier.
const AutGuid AUT_IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const AutGuid AUT_IID_UNKNOWN = {0x00000000,
                                 0x0000,
                                 0x0000,
                                 {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const AutGuid AUT_IID_DISPATCH = {0x00020400,
                                  0x0000,
                                  0x0000,
                                  {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const AutGuid AUT_IID_CLASSFACTORY = {0x00000001,
                                      0x0000,
                                      0x0000,
                                      {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

AUT_API int aut_guid_equal(const AutGuid* a, const AutGuid* b)
{
    // Two null pointers count as equal, a null and an identifier do not.
    if (a == nullptr || b == nullptr) return a == b;
    return a->data1 == b->data1 && a->data2 == b->data2 && a->data3 == b->data3 &&
           std::memcmp(a->data4, b->data4, sizeof a->data4) == 0;
}

// The buffer must hold AUT_GUID_TEXT_SIZE bytes, the closing NUL included. A null guid is written
// as the all-zero identifier.
AUT_API void aut_guid_to_text(const AutGuid* guid, char* buffer)
{
    if (buffer == nullptr) return;
    const AutGuid& g = guid != nullptr ? *guid : AUT_IID_NULL;
    std::snprintf(buffer, AUT_GUID_TEXT_SIZE, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.data1), g.data2, g.data3, g.data4[0], g.data4[1],
                  g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
}

}  // extern "C"

namespace {

// Returns 0 to 15, or -1 for a character that is no hex digit.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads `digits` hex digits at text[position]; false on anything else.
bool readHex(const char* text, std::size_t position, int digits, unsigned long long& out)
{
    out = 0;
    for (int i = 0; i < digits; ++i) {
        const int v = hexValue(text[position + static_cast<std::size_t>(i)]);
        if (v < 0) return false;
        // Each digit shifts the value by four bits: "1F" gives 1, then 1 * 16 + 15 = 31.
        out = out * 16 + static_cast<unsigned>(v);
    }
    return true;
}

}  // namespace

extern "C" AUT_API int aut_guid_from_text(const char* text, AutGuid* guid)
{
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: 38 characters exactly.
    if (text == nullptr || guid == nullptr || std::strlen(text) != AUT_GUID_TEXT_SIZE - 1)
        return -1;
    // The length is already known to be 38, so index 37 and the digit positions below stay inside
    // the text.
    if (text[0] != '{' || text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-' ||
        text[37] != '}')
        return -1;
    // Filled aside and copied at the end, so a failure leaves the caller's guid untouched.
    AutGuid parsed{};
    unsigned long long v = 0;
    if (!readHex(text, 1, 8, v)) return -1;
    parsed.data1 = static_cast<uint32_t>(v);
    if (!readHex(text, 10, 4, v)) return -1;
    parsed.data2 = static_cast<uint16_t>(v);
    if (!readHex(text, 15, 4, v)) return -1;
    parsed.data3 = static_cast<uint16_t>(v);
    // Where the byte pairs start: two before the dash at 24, six after it.
    const std::size_t bytePositions[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!readHex(text, bytePositions[i], 2, v)) return -1;
        parsed.data4[i] = static_cast<uint8_t>(v);
    }
    *guid = parsed;
    return 0;
}
