// Text in the runtime's allocator, shared by every module of the process.
#include <cstdlib>
#include <cstring>

#include "platform/automation/automation.h"

extern "C" {

AUT_API char* aut_text_alloc_len(const char* utf8, size_t length)
{
    if (utf8 == nullptr) length = 0;
    auto* text = static_cast<char*>(std::malloc(length + 1));
    if (text == nullptr) return nullptr;
    if (length > 0) std::memcpy(text, utf8, length);
    text[length] = '\0';
    return text;
}

AUT_API char* aut_text_alloc(const char* utf8)
{
    return aut_text_alloc_len(utf8, utf8 == nullptr ? 0 : std::strlen(utf8));
}

AUT_API void aut_text_free(char* text) { std::free(text); }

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
