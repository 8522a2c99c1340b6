#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/automation/automation.h"

namespace automation::detail {

using RegistryFields = std::vector<std::pair<std::string, std::string>>;

// The per-user registry: one small text file of name=value lines per key
// (<root>/<section>/<name>). Every call resolves the root afresh from the environment.
// Failures return a status and fill message with which entry and why.
class Registry {
public:
    static constexpr std::size_t kMaxEntrySize = 64 * 1024;

    // AUT_E_CLASSNOTREG when absent; AUT_E_ACCESSDENIED when refused (others may write it, a
    // symbolic link, not a regular file); AUT_E_FAIL when malformed; AUT_E_INVALIDARG for a
    // bad key.
    static AutStatus read(std::string_view key, RegistryFields& fields, std::string& message);
    // One value of an entry: read's failures, or AUT_E_CLASSNOTREG when the entry lacks the
    // field.
    static AutStatus readField(std::string_view key, std::string_view field, std::string& value,
                               std::string& message);
    // Atomic replacement under the writers' lock; AUT_E_INVALIDARG for a bad key or field,
    // AUT_E_ACCESSDENIED for a refused folder, AUT_E_REGISTRY when the file can't be written.
    static AutStatus write(std::string_view key, const RegistryFields& fields,
                           std::string& message);
    // Removing an absent key succeeds.
    static AutStatus remove(std::string_view key, std::string& message);

    // The root folder, or empty text with message saying why there is none.
    static std::string root(std::string& message);
};

}  // namespace automation::detail
