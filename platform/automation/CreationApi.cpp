// SPDX-License-Identifier: MIT
// Creation by identifier: creation identifier -> class identifier -> registered library ->
// class factory -> object.
#include <mutex>
#include <string>

#include "platform/automation/LibraryCache.h"
#include "platform/automation/Registry.h"
#include "platform/automation/automation.h"

using automation::detail::LibraryCache;
using automation::detail::Registry;

namespace {

// Hands the status back unchanged so that a caller can set the text and return in one statement.
// The text comes from aut_text_alloc and passes to the caller; a null description means that no
// text is wanted.
AutStatus fail(AutStatus status, const std::string& text, char** description)
{
    if (description != nullptr) *description = aut_text_alloc(text.c_str());
    return status;
}

// Used for registry keys as well as for messages, so both show a class in the same form.
std::string guidText(const AutGuid& guid)
{
    char buffer[AUT_GUID_TEXT_SIZE];
    aut_guid_to_text(&guid, buffer);
    return buffer;
}

std::string notRegistered(const std::string& identifier, const std::string& why)
{
    return "Class not registered: " + identifier + " (" + why + ")";
}

// The registered library of the class. Whatever keeps the entry from being read, the class is
// not registered.
AutStatus serverOf(const AutGuid& clsid, const std::string& identifier, std::string& server,
                   char** description)
{
    std::string why;
    if (AUT_FAILED(Registry::readField("clsid/" + guidText(clsid), "server", server, why)))
        return fail(AUT_E_CLASSNOTREG, notRegistered(identifier, why), description);
    return AUT_S_OK;
}

// Obtains the class factory from the library at server and has it make the object. Callers have
// already checked iid and object and set *object to null; identifier serves only the messages.
AutStatus create(const AutGuid& clsid, const std::string& identifier, const std::string& server,
                 const AutGuid* iid, void** object, char** description)
{
    const std::string key = "clsid/" + guidText(clsid);
    std::string why;
    LibraryCache& cache = LibraryCache::instance();
    // Held until the return, not just for the lookup: the factory call, CreateInstance and Release
    // all run under it, so creations exclude one another.
    std::lock_guard lock(cache.mutex());
    AutDllGetClassObjectFn getClassObject = nullptr;
    AutStatus status = cache.classObjectEntry(server, getClassObject, why);
    // Only this status names the registry entry in its text; other failures of the cache give just
    // the identifier and the reason.
    if (status == AUT_E_CLASSNOTREG)
        return fail(status, notRegistered(identifier, "registry entry " + key + ": " + why),
                    description);
    if (AUT_FAILED(status)) return fail(status, identifier + ": " + why, description);

    void* factoryObject = nullptr;
    status = getClassObject(&clsid, &AUT_IID_CLASSFACTORY, &factoryObject);
    // A success that delivers no factory becomes a failure here, before the pointer is used.
    if (AUT_FAILED(status) || factoryObject == nullptr) {
        if (AUT_SUCCEEDED(status)) status = AUT_E_CLASSNOTAVAILABLE;
        return fail(status, identifier + ": " + aut_status_text(status), description);
    }
    auto* factory = static_cast<AutClassFactory*>(factoryObject);
    status = factory->vtbl->CreateInstance(factory, nullptr, iid, object);
    // Released whether or not CreateInstance succeeded; the factory is needed for this one object
    // only.
    factory->vtbl->Release(factory);
    // A success without an object is turned into a failure, so a caller that sees success can rely
    // on a non-null *object.
    if (AUT_SUCCEEDED(status) && *object == nullptr) status = AUT_E_POINTER;
    // A failed CreateInstance may have left something in *object; it is cleared so that no caller
    // uses it.
    if (AUT_FAILED(status)) {
        *object = nullptr;
        return fail(status, identifier + ": " + aut_status_text(status), description);
    }
    return AUT_S_OK;
}

}  // namespace

extern "C" {

// Resolves in two steps: "progid/BRELVON.Stage" gives the class identifier, whose "clsid/" entry
// gives the library.
AUT_API AutStatus aut_create_instance_by_progid(const char* progid, const AutGuid* iid,
                                                void** object, char** description)
{
    if (description != nullptr) *description = nullptr;
    // Comes before *object is cleared, since object itself may be null; after this failure *object
    // is untouched.
    if (object == nullptr || iid == nullptr || progid == nullptr)
        return fail(AUT_E_POINTER, "creation without an identifier, interface or result",
                    description);
    *object = nullptr;
    const std::string key = std::string("progid/") + progid;
    AutGuid clsid{};
    std::string server;
    {
        // Both entries from one state of the registry: never half a registration.
        Registry::Lock lock;
        std::string clsidText;
        std::string why;
        // The read happens only once the shared lock is held; failing to get the lock is also
        // reported as not registered, with its reason.
        if (AUT_FAILED(lock.shared(why)) ||
            AUT_FAILED(Registry::readField(key, "clsid", clsidText, why)))
            return fail(AUT_E_CLASSNOTREG, notRegistered(progid, why), description);
        // Zero means success here, so the AUT_FAILED test does not apply.
        if (aut_guid_from_text(clsidText.c_str(), &clsid) != 0)
            return fail(AUT_E_CLASSNOTREG,
                        notRegistered(progid, "registry entry " + key + ": '" + clsidText +
                                                  "' is not a class identifier"),
                        description);
        const AutStatus status = serverOf(clsid, progid, server, description);
        if (AUT_FAILED(status)) return status;
    }
    // The registry lock ended with the block above, so the library's code runs without it, working
    // from the copied clsid and server.
    return create(clsid, progid, server, iid, object, description);
}

// Reads a single registry field, so it takes no lock around the read, unlike creation by progid,
// which must match two entries.
AUT_API AutStatus aut_create_instance(const AutGuid* clsid, const AutGuid* iid, void** object,
                                      char** description)
{
    if (description != nullptr) *description = nullptr;
    if (object == nullptr || iid == nullptr || clsid == nullptr)
        return fail(AUT_E_POINTER, "creation without a class, interface or result", description);
    *object = nullptr;
    // With no progid given, the class identifier's text names the class in error messages.
    const std::string identifier = guidText(*clsid);
    std::string server;
    const AutStatus status = serverOf(*clsid, identifier, server, description);
    if (AUT_FAILED(status)) return status;
    return create(*clsid, identifier, server, iid, object, description);
}

AUT_API AutStatus aut_library_check(const char* path, char** reason)
{
    if (reason != nullptr) *reason = nullptr;
    if (path == nullptr) return fail(AUT_E_POINTER, "library check without a path", reason);
    LibraryCache::Checked checked;
    std::string why;
    const AutStatus status = LibraryCache::check(path, checked, why);
    // A success status is passed on as check gave it, and reason then stays null; what check found
    // out about the library is dropped.
    return AUT_FAILED(status) ? fail(status, why, reason) : status;
}

AUT_API void aut_free_unused_libraries(void) { LibraryCache::instance().freeUnused(); }

}  // extern "C"
