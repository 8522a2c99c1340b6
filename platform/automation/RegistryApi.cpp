// SPDX-License-Identifier: MIT
// The registry's C entry points: argument checks and hand-over of the message text.
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>

#include "platform/automation/Registry.h"
#include "platform/automation/automation.h"

using automation::detail::Registry;
using automation::detail::RegistryFields;

// The entry points that return a status check their pointers, turn C arrays and strings into C++
// ones, and call Registry or a Transaction. They then pass the outcome through report, which sets
// the caller's error text and this thread's last-error text together. Texts handed out come from
// the runtime's allocator and belong to the caller. A transaction handle is made by begin, used by
// any number of writes, removes and reads, and ended by one commit or one rollback, both of which
// delete it.
struct AutRegistryTransaction {
    Registry::Transaction transaction;
};

namespace {

// The message of this thread's last registry call, empty when it succeeded.
thread_local std::string tLastError;

// The message is ignored on success, which lets callers pass "out of memory" together with a
// status that may be AUT_S_OK. A success also clears the text left by an earlier failure.
AutStatus report(AutStatus status, const std::string& message, char** error)
{
    tLastError = AUT_FAILED(status) ? message : std::string();
    // On success the caller's pointer becomes null, so it can go to aut_text_free whatever the
    // outcome. It is also null when the allocation of the message itself fails; the status still
    // tells of the failure.
    if (error != nullptr) *error = AUT_FAILED(status) ? aut_text_alloc(message.c_str()) : nullptr;
    return status;
}

// The fields of a C call, or false with message for a field without name or value.
bool fieldList(const char* key, const AutRegistryField* fields, size_t count, RegistryFields& list,
               std::string& message)
{
    // A null array is accepted with a count of 0 and gives an empty list.
    if (fields == nullptr && count > 0) {
        message = std::string("registry entry ") + key + " can't be written: no fields";
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        // Checked before the strings are built, as a std::string can't be made from a null
        // pointer. Fields ahead of the bad one are already in list by then, so callers must drop
        // list on false.
        if (fields[i].name == nullptr || fields[i].value == nullptr) {
            message = std::string("registry entry ") + key +
                      " can't be written: a field without name or value";
            return false;
        }
        list.emplace_back(fields[i].name, fields[i].value);
    }
    return true;
}

// Shared end of the field readers. They have checked that value isn't null and set *value to null,
// so a failed read leaves it null.
AutStatus readFieldResult(AutStatus status, const std::string& text, const std::string& message,
                          char** value, char** error)
{
    if (AUT_FAILED(status)) return report(status, message, error);
    *value = aut_text_alloc(text.c_str());
    return report(*value != nullptr ? AUT_S_OK : AUT_E_OUTOFMEMORY, "out of memory", error);
}

}  // namespace

extern "C" {

AUT_API AutStatus aut_registry_write(const char* key, const AutRegistryField* fields, size_t count,
                                     char** error)
{
    // Must come before fieldList, which puts key into its messages.
    if (key == nullptr) return report(AUT_E_POINTER, "registry write without a key", error);
    RegistryFields list;
    std::string message;
    if (!fieldList(key, fields, count, list, message)) return report(AUT_E_POINTER, message, error);
    const AutStatus status = Registry::write(key, list, message);
    return report(status, message, error);
}

AUT_API AutStatus aut_registry_remove(const char* key, char** error)
{
    if (key == nullptr) return report(AUT_E_POINTER, "registry remove without a key", error);
    std::string message;
    const AutStatus status = Registry::remove(key, message);
    return report(status, message, error);
}

AUT_API AutStatus aut_registry_read_field(const char* key, const char* field, char** value,
                                          char** error)
{
    // Cleared before the other checks, so a caller who passes a result pointer finds null there
    // after every failure, even a bad argument.
    if (value != nullptr) *value = nullptr;
    if (key == nullptr || field == nullptr || value == nullptr)
        return report(AUT_E_POINTER, "registry read without a key, field or result", error);
    std::string text;
    std::string message;
    const AutStatus status = Registry::readField(key, field, text, message);
    return readFieldResult(status, text, message, value, error);
}

AUT_API AutStatus aut_registry_read_field_in(AutRegistryScope scope, const char* key,
                                             const char* field, char** value, char** error)
{
    if (value != nullptr) *value = nullptr;
    if (key == nullptr || field == nullptr || value == nullptr)
        return report(AUT_E_POINTER, "registry read without a key, field or result", error);
    // A C caller can pass any integer as the enum, so other values are stopped before they reach
    // readIn.
    if (scope != AUT_REGISTRY_USER && scope != AUT_REGISTRY_MACHINE)
        return report(AUT_E_INVALIDARG, "registry read of an unknown registry", error);
    RegistryFields fields;
    std::string text;
    std::string message;
    // Registry::readField would fall back from the user's registry to the machine's. Reading one
    // registry takes two steps: fetch its entry, then pick the field. When the first fails, its
    // status and message are the ones reported.
    AutStatus status = Registry::readIn(scope, key, fields, message);
    if (AUT_SUCCEEDED(status)) status = Registry::findField(fields, key, field, text, message);
    return readFieldResult(status, text, message, value, error);
}

AUT_API void aut_registry_set_write_scope(AutRegistryScope scope)
{
    Registry::setWriteScope(scope);
}

AUT_API AutRegistryScope aut_registry_default_scope(void)
{
    const char* own = std::getenv("AUTOMATION_REGISTRY");
    const bool ownSet = own != nullptr && *own != '\0';
    // Only an answer; the write scope stays as it was. With effective user 0 and
    // AUTOMATION_REGISTRY unset or empty the result is the machine's registry; with it set to
    // "/tmp/reg", or for any other user, it is the user's.
    return ::geteuid() == 0 && !ownSet ? AUT_REGISTRY_MACHINE : AUT_REGISTRY_USER;
}

AUT_API AutStatus aut_registry_folder(AutRegistryScope scope, char** path, char** error)
{
    if (path == nullptr) return report(AUT_E_POINTER, "registry folder without a result", error);
    std::string message;
    // An empty root is the failure signal, and message then holds the reason.
    const std::string root = Registry::rootOf(scope, message);
    *path = root.empty() ? nullptr : aut_text_alloc(root.c_str());
    if (root.empty()) return report(AUT_E_REGISTRY, message, error);
    return report(*path != nullptr ? AUT_S_OK : AUT_E_OUTOFMEMORY, "out of memory", error);
}

AUT_API AutStatus aut_registry_transaction_begin(AutRegistryTransaction** transaction, char** error)
{
    if (transaction == nullptr)
        return report(AUT_E_POINTER, "registry transaction without a result", error);
    *transaction = new (std::nothrow) AutRegistryTransaction;
    if (*transaction == nullptr) return report(AUT_E_OUTOFMEMORY, "out of memory", error);
    std::string message;
    // The handle lives on the heap because a Transaction can be neither copied nor moved and C
    // code needs a stable pointer to it.
    const AutStatus status = (*transaction)->transaction.begin(message);
    if (AUT_FAILED(status)) {
        // A failed begin leaves the caller nothing to commit or roll back. The message is a local
        // string, so it outlives the deleted object.
        delete *transaction;
        *transaction = nullptr;
    }
    return report(status, message, error);
}

AUT_API AutStatus aut_registry_transaction_write(AutRegistryTransaction* transaction,
                                                 const char* key, const AutRegistryField* fields,
                                                 size_t count, char** error)
{
    if (transaction == nullptr || key == nullptr)
        return report(AUT_E_POINTER, "registry write without a transaction or key", error);
    RegistryFields list;
    std::string message;
    if (!fieldList(key, fields, count, list, message)) return report(AUT_E_POINTER, message, error);
    // A failure here doesn't end the transaction: the handle stays valid and still needs a commit
    // or a rollback.
    const AutStatus status = transaction->transaction.write(key, list, message);
    return report(status, message, error);
}

AUT_API AutStatus aut_registry_transaction_remove(AutRegistryTransaction* transaction,
                                                  const char* key, char** error)
{
    if (transaction == nullptr || key == nullptr)
        return report(AUT_E_POINTER, "registry remove without a transaction or key", error);
    std::string message;
    const AutStatus status = transaction->transaction.remove(key, message);
    return report(status, message, error);
}

AUT_API AutStatus aut_registry_transaction_read_field(AutRegistryTransaction* transaction,
                                                      const char* key, const char* field,
                                                      char** value, char** error)
{
    if (value != nullptr) *value = nullptr;
    if (transaction == nullptr || key == nullptr || field == nullptr || value == nullptr)
        return report(AUT_E_POINTER, "registry read without a transaction, key, field or result",
                      error);
    RegistryFields fields;
    std::string message;
    std::string text;
    // Goes through the transaction rather than Registry::readIn, so a field staged earlier on this
    // handle is found before it is committed.
    AutStatus status = transaction->transaction.read(key, fields, message);
    if (AUT_SUCCEEDED(status)) status = Registry::findField(fields, key, field, text, message);
    return readFieldResult(status, text, message, value, error);
}

AUT_API AutStatus aut_registry_transaction_commit(AutRegistryTransaction* transaction, char** error)
{
    if (transaction == nullptr)
        return report(AUT_E_POINTER, "registry commit without a transaction", error);
    std::string message;
    const AutStatus status = transaction->transaction.commit(message);
    // Deleted whether the commit succeeded or failed, so the handle must not be used again, not
    // even for a rollback after a failure.
    delete transaction;
    return report(status, message, error);
}

AUT_API void aut_registry_transaction_rollback(AutRegistryTransaction* transaction)
{
    // Deleting null does nothing, so a null handle is accepted.
    delete transaction;  // an open transaction ends without a change
}

AUT_API char* aut_registry_error_text(void)
{
    // Gives a fresh copy that the caller frees, and leaves the stored text in place, so asking
    // twice gives the same answer.
    return tLastError.empty() ? nullptr : aut_text_alloc(tLastError.c_str());
}

}  // extern "C"
