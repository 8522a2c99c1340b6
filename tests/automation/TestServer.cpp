// SPDX-License-Identifier: MIT
// A minimal in-process server: class "Aut.TestServer" with one method, Square(value: double).
// Square of a negative value raises an exception (description and number) like an untrapped
// member error; AUT_TEST_SERVER_FAIL in the environment makes registration fail.
#include <dlfcn.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <string>

#include "platform/automation/automation.h"

namespace {

// Connects a class factory to reference-counted objects through two function tables.
// DllGetClassObject hands out the one static factory, factoryCreate makes an Object, and calls
// then run through kObjectTable, where idsOfNames turns a name into the id that invoke expects.
// The counters objects and locks are shared by the factory and the objects, and DllCanUnloadNow
// reads them to decide whether the library may go. Registration stores the library's own path
// under the class id and links the program id to that class id.
constexpr AutGuid kClassId = {0x5D1E7A30,
                              0x2B44,
                              0x4C1F,
                              {0x9A, 0x11, 0x3E, 0x70, 0x62, 0xB8, 0x0C, 0x21}};
constexpr const char* kProgId = "Aut.TestServer";
constexpr int32_t kSquareId = 1;

std::atomic<int> objects{0};
std::atomic<int> locks{0};

struct Object {
    AutDispatch dispatch;
    std::atomic<uint32_t> references{1};
};

// The cast holds only because dispatch is the first member of Object, so both have the same
// address. Keep it first.
Object* self(AutDispatch* d) { return reinterpret_cast<Object*>(d); }

AutStatus queryInterface(AutDispatch* d, const AutGuid* iid, void** out)
{
    if (out == nullptr) return AUT_E_POINTER;
    if (aut_guid_equal(iid, &AUT_IID_UNKNOWN) || aut_guid_equal(iid, &AUT_IID_DISPATCH)) {
        // The pointer handed out carries its own reference, which the caller gives back through
        // release.
        self(d)->references++;
        *out = d;
        return AUT_S_OK;
    }
    *out = nullptr;
    return AUT_E_NOINTERFACE;
}

uint32_t addRef(AutDispatch* d) { return ++self(d)->references; }

uint32_t release(AutDispatch* d)
{
    // The decremented value is kept in a local because the object may be gone by the time it is
    // returned.
    const uint32_t left = --self(d)->references;
    if (left == 0) {
        delete self(d);
        objects--;
    }
    return left;
}

AutStatus typeInfoCount(AutDispatch*, uint32_t* count)
{
    *count = 0;
    return AUT_S_OK;
}

AutStatus typeInfo(AutDispatch*, uint32_t, uint32_t, void**) { return AUT_E_NOTIMPL; }

AutStatus idsOfNames(AutDispatch*, const char* const* names, uint32_t count, int32_t* ids)
{
    AutStatus status = AUT_S_OK;
    // The loop goes on after an unknown name, so each entry of ids is filled. For "SQUARE" and "x"
    // the ids are 1 and -1, and the status is AUT_E_UNKNOWNNAME.
    for (uint32_t i = 0; i < count; ++i) {
        std::string name = names[i];
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        ids[i] = name == "square" ? kSquareId : -1;
        if (ids[i] == -1) status = AUT_E_UNKNOWNNAME;
    }
    return status;
}

AutStatus invoke(AutDispatch*, int32_t id, uint16_t flags, AutDispParams* params,
                 AutVariant* result, AutExcepInfo* exception, uint32_t* argumentError)
{
    if (id != kSquareId) return AUT_E_MEMBERNOTFOUND;
    // Tests a single bit, so a call that combines the method flag with others is accepted too.
    if ((flags & AUT_DISPATCH_METHOD) == 0) return AUT_E_MEMBERNOTFOUND;
    if (params == nullptr || params->count != 1) return AUT_E_BADPARAMCOUNT;
    AutVariant value;
    aut_variant_init(&value);
    // Converts into a local, so the caller's argument stays as it was. The text "3" is accepted
    // like the number 3.
    const AutStatus status = aut_variant_change_type(&value, &params->args[0], AUT_KIND_R8);
    if (AUT_FAILED(status)) {
        // Index 0 names the only argument there is.
        if (argumentError != nullptr) *argumentError = 0;
        return status;
    }
    if (value.u.r8 < 0) {
        // The caller may pass no exception record and still gets the status. The two texts are
        // allocated here and belong to whoever receives the record, which aut_excepinfo_clear
        // empties.
        if (exception != nullptr) {
            exception->number = 5;
            exception->source = aut_text_alloc(kProgId);
            exception->description = aut_text_alloc("Square - negative value");
            exception->status = AUT_E_INVALIDARG;
        }
        return AUT_E_EXCEPTION;
    }
    if (result != nullptr) {
        // Releases what the result held before its kind is overwritten, so the caller must pass an
        // initialised variant. An argument of 3 leaves 9 here.
        aut_variant_clear(result);
        result->kind = AUT_KIND_R8;
        result->u.r8 = value.u.r8 * value.u.r8;
    }
    return AUT_S_OK;
}

const AutDispatchVtbl kObjectTable = {queryInterface, addRef,     release, typeInfoCount,
                                      typeInfo,       idsOfNames, invoke};

AutStatus factoryQuery(AutClassFactory* f, const AutGuid* iid, void** out)
{
    if (aut_guid_equal(iid, &AUT_IID_UNKNOWN) || aut_guid_equal(iid, &AUT_IID_CLASSFACTORY)) {
        *out = f;
        return AUT_S_OK;
    }
    *out = nullptr;
    return AUT_E_NOINTERFACE;
}

// The factory is a static object that is never deleted, so these two return fixed nonzero counts
// and keep none.
uint32_t factoryAddRef(AutClassFactory*) { return 2; }
uint32_t factoryRelease(AutClassFactory*) { return 1; }

AutStatus factoryCreate(AutClassFactory*, AutUnknown* outer, const AutGuid* iid, void** out)
{
    if (out == nullptr) return AUT_E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return AUT_E_NOAGGREGATION;
    // The object starts with one reference, held by this function. queryInterface raises it to 2
    // and the release below brings it back to 1, the caller's. If the interface is refused, that
    // same release drops it to 0 and deletes the object.
    auto* object = new Object{{&kObjectTable}};
    objects++;
    const AutStatus status = queryInterface(&object->dispatch, iid, out);
    release(&object->dispatch);
    return status;
}

AutStatus factoryLock(AutClassFactory*, int32_t lock)
{
    // Each nonzero argument adds one lock and each zero removes one, so calls must come in pairs.
    locks += lock != 0 ? 1 : -1;
    return AUT_S_OK;
}

const AutClassFactoryVtbl kFactoryTable = {factoryQuery, factoryAddRef, factoryRelease,
                                           factoryCreate, factoryLock};
AutClassFactory factory = {&kFactoryTable};

std::string clsidKey()
{
    char text[AUT_GUID_TEXT_SIZE];
    aut_guid_to_text(&kClassId, text);
    return std::string("clsid/") + text;
}

}  // namespace

// The version block, read by regsvr32 --version-info without loading the file.
[[gnu::section(AUT_VERSION_SECTION), gnu::used]] const char kVersionBlock[] =
    "ProductName=AutTestServer\0OLESelfRegister=\0";

extern "C" {

AUT_API AutStatus DllGetClassObject(const AutGuid* clsid, const AutGuid* iid, void** object)
{
    if (!aut_guid_equal(clsid, &kClassId)) return AUT_E_CLASSNOTAVAILABLE;
    return factoryQuery(&factory, iid, object);
}

AUT_API AutStatus DllCanUnloadNow(void)
{
    return objects == 0 && locks == 0 ? AUT_S_OK : AUT_S_FALSE;
}

// Both entries in one registry transaction, as a server registers.
AUT_API AutStatus DllRegisterServer(void)
{
    // Only the variable's presence counts, not its value. The test comes before the transaction
    // begins, so the registry is untouched.
    if (std::getenv("AUT_TEST_SERVER_FAIL") != nullptr) return AUT_E_REGISTRY;
    Dl_info info{};
    // Looks up the library that contains this very function, which gives the path to register
    // without any configuration.
    if (dladdr(reinterpret_cast<void*>(&DllRegisterServer), &info) == 0) return AUT_E_FAIL;
    char text[AUT_GUID_TEXT_SIZE];
    aut_guid_to_text(&kClassId, text);
    const AutRegistryField classFields[] = {
        {"server", info.dli_fname}, {"threading", "Apartment"}, {"progid", kProgId}};
    const AutRegistryField progidFields[] = {{"clsid", text}};
    AutRegistryTransaction* transaction = nullptr;
    if (AUT_FAILED(aut_registry_transaction_begin(&transaction, nullptr))) return AUT_E_REGISTRY;
    // A failed first write skips the second, and either failure rolls back, so neither entry is
    // left without the other.
    if (AUT_FAILED(aut_registry_transaction_write(transaction, clsidKey().c_str(), classFields, 3,
                                                  nullptr)) ||
        AUT_FAILED(aut_registry_transaction_write(
            transaction, (std::string("progid/") + kProgId).c_str(), progidFields, 1, nullptr))) {
        aut_registry_transaction_rollback(transaction);
        return AUT_E_REGISTRY;
    }
    return AUT_FAILED(aut_registry_transaction_commit(transaction, nullptr)) ? AUT_E_REGISTRY
                                                                             : AUT_S_OK;
}

AUT_API AutStatus DllUnregisterServer(void)
{
    AutRegistryTransaction* transaction = nullptr;
    if (AUT_FAILED(aut_registry_transaction_begin(&transaction, nullptr))) return AUT_E_REGISTRY;
    aut_registry_transaction_remove(transaction, (std::string("progid/") + kProgId).c_str(),
                                    nullptr);
    aut_registry_transaction_remove(transaction, clsidKey().c_str(), nullptr);
    return AUT_FAILED(aut_registry_transaction_commit(transaction, nullptr)) ? AUT_E_REGISTRY
                                                                             : AUT_S_OK;
}

}  // extern "C"
