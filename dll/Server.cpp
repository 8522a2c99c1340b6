// SPDX-License-Identifier: MIT
// The server entry points of BRELVON.dll: the class factory, the unload rule and the
// registration.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "dll/BRELVON.h"

#include "dll/StageDispatch.h"
#include "dll/StageMembers.h"
#include "platform/desktop/EventPump.h"

namespace brelvon {

// Calls hand the runtime's Booleans to Stage and back unchanged: the two names are one type.
static_assert(std::is_same_v<VariantBool, AutBool>);

namespace {

std::atomic<std::int32_t> gLocks{0};
std::atomic<std::uint32_t> gFactoryReferences{0};

// ---- the class factory: one static object; its references keep the library loaded ----

// One down, never below zero, whatever an unbalanced client does; returns the new count.
template <typename Count>
Count countDown(std::atomic<Count>& counter)
{
    Count count = counter.load();
    while (count > 0 && !counter.compare_exchange_weak(count, count - 1)) {
    }
    return count == 0 ? 0 : count - 1;
}

AutStatus factoryQueryInterface(AutClassFactory* self, const AutGuid* iid, void** object);
std::uint32_t factoryAddRef(AutClassFactory*) { return gFactoryReferences.fetch_add(1) + 1; }
std::uint32_t factoryRelease(AutClassFactory*) { return countDown(gFactoryReferences); }

AutStatus factoryCreateInstance(AutClassFactory*, AutUnknown* outer, const AutGuid* iid,
                                void** object)
{
    if (object == nullptr) return AUT_E_POINTER;
    *object = nullptr;
    if (iid == nullptr) return AUT_E_POINTER;
    if (outer != nullptr) return AUT_E_NOAGGREGATION;
    try {
        // The object belongs to this thread; its waits and calls queued from other threads
        // run on this thread's event loop.
        desktop::EventPump::ensureApplication();
        StageObject* stage = StageObject::create();
        const AutStatus status = stage->vtbl->QueryInterface(stage, iid, object);
        stage->release();
        return status;
    } catch (const std::bad_alloc&) {
        return AUT_E_OUTOFMEMORY;
    } catch (...) {
        return AUT_E_FAIL;
    }
}

AutStatus factoryLockServer(AutClassFactory*, std::int32_t lock)
{
    if (lock != 0) {
        gLocks.fetch_add(1);
    } else {
        countDown(gLocks);
    }
    return AUT_S_OK;
}

const AutClassFactoryVtbl kFactoryVtbl = {factoryQueryInterface, factoryAddRef, factoryRelease,
                                          factoryCreateInstance, factoryLockServer};
AutClassFactory gFactory = {&kFactoryVtbl};

AutStatus factoryQueryInterface(AutClassFactory* self, const AutGuid* iid, void** object)
{
    if (object == nullptr) return AUT_E_POINTER;
    *object = nullptr;
    if (iid == nullptr) return AUT_E_POINTER;
    if (aut_guid_equal(iid, &AUT_IID_UNKNOWN) || aut_guid_equal(iid, &AUT_IID_CLASSFACTORY)) {
        factoryAddRef(self);
        *object = self;
        return AUT_S_OK;
    }
    return AUT_E_NOINTERFACE;
}

std::string guidText(const AutGuid& guid)
{
    char buffer[AUT_GUID_TEXT_SIZE];
    aut_guid_to_text(&guid, buffer);
    return buffer;
}

// A registry transaction that is rolled back unless committed.
class Transaction {
public:
    Transaction() { aut_registry_transaction_begin(&transaction_, nullptr); }
    ~Transaction() { aut_registry_transaction_rollback(transaction_); }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    AutRegistryTransaction* get() const { return transaction_; }
    // Ends the transaction, applied or (on failure) without a change.
    AutStatus commit()
    {
        return aut_registry_transaction_commit(std::exchange(transaction_, nullptr), nullptr);
    }

private:
    AutRegistryTransaction* transaction_ = nullptr;
};

// One registry key that DllRegisterServer writes and DllUnregisterServer removes.
struct RegistryEntry {
    std::string key;
    std::vector<std::pair<std::string, std::string>> fields;
};

// The keys of this server's registration, all written (or removed) in one registry transaction,
// so that no reader ever finds half of them. libraryPath is the canonical absolute path of this
// file.
std::vector<RegistryEntry> registrationEntries(const std::string& libraryPath)
{
    const std::string libid = guidText(kLibraryId);
    const std::string clsid = guidText(kStageClassId);
    const std::string iid = guidText(kStageInterfaceId);
    return {
        {"typelib/" + libid,
         {{"name", BRELVON_TYPELIB_NAME},
          {"version", BRELVON_TYPELIB_VERSION},
          {"helpstring", BRELVON_TYPELIB_HELPSTRING},
          {"path", libraryPath},
          {"stdole", "2.0"}}},
        {"interface/" + iid,
         {{"name", kStageInterface.name},
          {"typelib", libid},
          {"version", kStageInterface.version},
          {"marshaller", "automation"},
          {"flags", kStageInterface.attributes}}},
        {"clsid/" + clsid,
         {{"server", libraryPath},
          {"threading", kStageInterface.threading},
          {"progid", BRELVON_PROGID_STAGE},
          {"typelib", libid},
          {"version", kStageInterface.classVersion},
          {"name", kStageInterface.className}}},
        {"progid/" BRELVON_PROGID_STAGE, {{"clsid", clsid}}},
    };
}

// The canonical absolute path of the file this code was loaded from (dladdr); empty if unknown.
std::string ownLibraryPath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&DllRegisterServer), &info) == 0 ||
        info.dli_fname == nullptr) {
        return {};
    }
    char* resolved = realpath(info.dli_fname, nullptr);
    if (resolved == nullptr) return {};
    std::string path = resolved;
    std::free(resolved);
    return path;
}

}  // namespace

}  // namespace brelvon

using namespace brelvon;

extern "C" BRELVON_API AutStatus DllGetClassObject(const AutGuid* clsid, const AutGuid* iid,
                                                   void** object)
{
    if (object == nullptr) return AUT_E_POINTER;
    *object = nullptr;
    if (clsid == nullptr || iid == nullptr) return AUT_E_POINTER;
    if (!aut_guid_equal(clsid, &kStageClassId)) return AUT_E_CLASSNOTAVAILABLE;
    return gFactory.vtbl->QueryInterface(&gFactory, iid, object);
}

extern "C" BRELVON_API AutStatus DllCanUnloadNow(void)
{
    const bool idle =
        liveStageObjects() == 0 && gLocks.load() == 0 && gFactoryReferences.load() == 0;
    return idle ? AUT_S_OK : AUT_S_FALSE;
}

// The registration's failures leave their reason with the runtime (aut_registry_error_text),
// where the registration tool reads it.
extern "C" BRELVON_API AutStatus DllRegisterServer(void)
{
    try {
        const std::string path = ownLibraryPath();
        if (path.empty()) return AUT_E_REGISTRY;
        Transaction transaction;
        if (transaction.get() == nullptr) return AUT_E_REGISTRY;
        for (const auto& entry : registrationEntries(path)) {
            std::vector<AutRegistryField> fields;
            for (const auto& [name, value] : entry.fields) {
                fields.push_back({name.c_str(), value.c_str()});
            }
            if (AUT_FAILED(aut_registry_transaction_write(transaction.get(), entry.key.c_str(),
                                                          fields.data(), fields.size(), nullptr)))
                return AUT_E_REGISTRY;
        }
        return AUT_FAILED(transaction.commit()) ? AUT_E_REGISTRY : AUT_S_OK;
    } catch (...) {
        return AUT_E_REGISTRY;
    }
}

extern "C" BRELVON_API AutStatus DllUnregisterServer(void)
{
    try {
        Transaction transaction;
        if (transaction.get() == nullptr) return AUT_E_REGISTRY;
        for (const auto& entry : registrationEntries(ownLibraryPath())) {
            if (entry.key == "progid/" BRELVON_PROGID_STAGE) {
                // The creation identifier may have been taken over by another server since.
                char* value = nullptr;
                const AutStatus read = aut_registry_transaction_read_field(
                    transaction.get(), entry.key.c_str(), "clsid", &value, nullptr);
                AutGuid registered{};
                const bool other = AUT_SUCCEEDED(read) && value != nullptr &&
                                   (aut_guid_from_text(value, &registered) != 0 ||
                                    !aut_guid_equal(&registered, &kStageClassId));
                if (value != nullptr) aut_text_free(value);
                if (other) continue;
            }
            if (AUT_FAILED(
                    aut_registry_transaction_remove(transaction.get(), entry.key.c_str(), nullptr)))
                return AUT_E_REGISTRY;
        }
        return AUT_FAILED(transaction.commit()) ? AUT_E_REGISTRY : AUT_S_OK;
    } catch (...) {
        return AUT_E_REGISTRY;
    }
}
