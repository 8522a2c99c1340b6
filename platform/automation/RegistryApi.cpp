// The registry's C entry points: argument checks and hand-over of the message text.
#include "platform/automation/Registry.h"
#include "platform/automation/automation.h"

using automation::detail::Registry;
using automation::detail::RegistryFields;

namespace {

AutStatus report(AutStatus status, const std::string& message, char** error)
{
    if (error != nullptr) *error = AUT_FAILED(status) ? aut_text_alloc(message.c_str()) : nullptr;
    return status;
}

}  // namespace

extern "C" {

AUT_API AutStatus aut_registry_write(const char* key, const AutRegistryField* fields,
                                     size_t count, char** error)
{
    if (error != nullptr) *error = nullptr;
    if (key == nullptr || (fields == nullptr && count > 0))
        return report(AUT_E_POINTER, "registry write without a key or fields", error);
    RegistryFields list;
    for (size_t i = 0; i < count; ++i) {
        if (fields[i].name == nullptr || fields[i].value == nullptr)
            return report(AUT_E_POINTER, std::string("registry entry ") + key +
                                             " can't be written: a field without name or value",
                          error);
        list.emplace_back(fields[i].name, fields[i].value);
    }
    std::string message;
    const AutStatus status = Registry::write(key, list, message);
    return report(status, message, error);
}

AUT_API AutStatus aut_registry_remove(const char* key, char** error)
{
    if (error != nullptr) *error = nullptr;
    if (key == nullptr) return report(AUT_E_POINTER, "registry remove without a key", error);
    std::string message;
    const AutStatus status = Registry::remove(key, message);
    return report(status, message, error);
}

AUT_API AutStatus aut_registry_read_field(const char* key, const char* field, char** value,
                                          char** error)
{
    if (error != nullptr) *error = nullptr;
    if (value != nullptr) *value = nullptr;
    if (key == nullptr || field == nullptr || value == nullptr)
        return report(AUT_E_POINTER, "registry read without a key, field or result", error);
    std::string text;
    std::string message;
    const AutStatus status = Registry::readField(key, field, text, message);
    if (AUT_FAILED(status)) return report(status, message, error);
    *value = aut_text_alloc(text.c_str());
    return *value != nullptr ? AUT_S_OK : AUT_E_OUTOFMEMORY;
}

}  // extern "C"
