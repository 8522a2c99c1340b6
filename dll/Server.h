#pragma once

#include <string>
#include <utility>
#include <vector>

#include "dll/BRELVON.h"

namespace brelvon {

// One registry key that DllRegisterServer writes and DllUnregisterServer removes.
struct RegistryEntry {
    std::string key;
    std::vector<std::pair<std::string, std::string>> fields;
};

// The keys of this server's registration, in the order they are written: the type library and
// the interface first, the creation identifier last, so that a creation never finds a half
// written registration. libraryPath is the canonical absolute path of this file.
std::vector<RegistryEntry> registrationEntries(const std::string& libraryPath);

// The canonical absolute path of the file this code was loaded from (dladdr); empty if unknown.
std::string ownLibraryPath();

}  // namespace brelvon
