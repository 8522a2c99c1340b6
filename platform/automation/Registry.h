// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/UniqueFd.h"
#include "platform/automation/automation.h"

namespace automation::detail {

using RegistryFields = std::vector<std::pair<std::string, std::string>>;

// The per-user registry: one small text file of name=value lines per key
// (<root>/<section>/<name>). Every call resolves the root afresh from the environment.
// Failures return a status and fill message with which entry and why.
//
// Consistency: readers hold a shared flock on <root>/.lock, a transaction an exclusive one from
// its begin to its end, and a commit swaps all of its entries in while it holds it. So a reader
// sees every entry of a transaction or none, and transactions run one after the other.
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
    // The value of field among an entry's fields, or AUT_E_CLASSNOTREG.
    static AutStatus findField(const RegistryFields& fields, std::string_view key,
                               std::string_view field, std::string& value, std::string& message);
    // A transaction of one write: AUT_E_INVALIDARG for a bad key or field, AUT_E_ACCESSDENIED
    // for a refused folder, AUT_E_REGISTRY when the file can't be written.
    static AutStatus write(std::string_view key, const RegistryFields& fields,
                           std::string& message);
    // A transaction of one remove. Removing an absent key succeeds.
    static AutStatus remove(std::string_view key, std::string& message);

    // The root folder, or empty text with message saying why there is none.
    static std::string root(std::string& message);

    // The flock on <root>/.lock, shared or exclusive, for as long as it lives. A thread that
    // holds one doesn't wait for another (it would wait for itself): a further shared lock is
    // taken as held, a further exclusive one fails.
    class Lock {
    public:
        Lock() = default;
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

        // Shared: waits for a running transaction. Without a registry folder, this thread's
        // reads find nothing while it is held; without a lock file that nobody can make, no
        // writer can change anything either.
        AutStatus shared(std::string& message);
        // Exclusive on the open root folder rootFd; creates the lock file.
        AutStatus exclusive(int rootFd, const std::string& rootPath, std::string& message);
        void release();

    private:
        AutStatus take(int rootFd, const std::string& rootPath, bool exclusive, bool create,
                       std::string& message);
        platform::UniqueFd fd_;
        bool counted_ = false;     // counted among this thread's locks
        bool rootAbsent_ = false;  // there was no registry folder to lock
    };

    // Writes and removes staged in memory under the exclusive lock, applied all together by
    // commit, or not at all. Used by the thread that began it.
    class Transaction {
    public:
        Transaction() = default;
        ~Transaction() = default;  // an open transaction ends without a change
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

        // Creates the root folder if need be and waits for the exclusive lock: the failures
        // of write, and AUT_E_FAIL when this thread already holds the registry's lock.
        AutStatus begin(std::string& message);
        // Staged; a key's last change counts. AUT_E_INVALIDARG for a bad key or field.
        AutStatus write(std::string_view key, const RegistryFields& fields, std::string& message);
        AutStatus remove(std::string_view key, std::string& message);
        // The entry as this transaction leaves it: staged changes first, then the registry.
        AutStatus read(std::string_view key, RegistryFields& fields, std::string& message);
        // Applies every change and ends the transaction. On failure (AUT_E_ACCESSDENIED for a
        // refused folder, AUT_E_REGISTRY when an entry can't be written or removed) every entry
        // is as it was before.
        AutStatus commit(std::string& message);
        // Ends the transaction without a change.
        void rollback();

    private:
        struct Change {
            std::string key;  // "<section>/<name>"
            std::string section;
            std::string name;
            std::optional<std::string> text;  // the entry's new text; none: removed
        };
        AutStatus stage(std::string_view key, std::optional<std::string> text,
                        std::string& message);
        bool active_ = false;
        std::string rootPath_;
        platform::UniqueFd rootFd_;
        Lock lock_;
        std::vector<Change> changes_;  // one per key, in the order first staged
    };
};

}  // namespace automation::detail
