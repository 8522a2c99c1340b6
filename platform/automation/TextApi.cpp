// SPDX-License-Identifier: MIT
// Text in the runtime's allocator, shared by every module of the process.
//
// One allocation holds a 32-bit byte count, the characters and a closing NUL; the text's pointer
// is the first character. The count, not the NUL, says where the text ends, so a text may hold
// NUL characters (a controller reply can) and still reach a C caller as a plain string.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/automation/automation.h"

namespace {

constexpr std::size_t kPrefix = sizeof(std::uint32_t);

}  // namespace

extern "C" {

AUT_API char* aut_text_alloc_len(const char* utf8, size_t length)
{
    if (utf8 == nullptr) length = 0;
    if (length > UINT32_MAX) return nullptr;
    auto* block = static_cast<char*>(std::malloc(kPrefix + length + 1));
    if (block == nullptr) return nullptr;
    const auto stored = static_cast<std::uint32_t>(length);
    std::memcpy(block, &stored, kPrefix);
    char* text = block + kPrefix;
    if (length > 0) std::memcpy(text, utf8, length);
    text[length] = '\0';
    return text;
}

AUT_API char* aut_text_alloc(const char* utf8)
{
    return aut_text_alloc_len(utf8, utf8 == nullptr ? 0 : std::strlen(utf8));
}

AUT_API size_t aut_text_length(const char* text)
{
    if (text == nullptr) return 0;
    std::uint32_t length = 0;
    std::memcpy(&length, text - kPrefix, kPrefix);
    return length;
}

AUT_API void aut_text_free(char* text)
{
    if (text != nullptr) std::free(text - kPrefix);
}

AUT_API void aut_excepinfo_clear(AutExcepInfo* info)
{
    if (info == nullptr) return;
    aut_text_free(info->source);
    aut_text_free(info->description);
    info->number = 0;
    info->source = nullptr;
    info->description = nullptr;
    info->status = AUT_S_OK;
}

}  // extern "C"
