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

// The registries: the user's, then the machine's. One small text file of name=value lines per
// key (<root>/<section>/<name>). Every call resolves the roots afresh from the environment.
// Failures return a status and fill message with which entry and why.
//
// Reads look in the user's registry first and in the machine's only for a key the user's lacks,
// so a user's entry overrides the machine's. The machine's registry, its folders and entries
// must be owned by root. Writes go to one registry, the user's unless setWriteScope says the
// machine's.
//
// Consistency: readers hold a shared flock on <root>/.lock, a transaction an exclusive one from
// its begin to its end. A commit first records in <root>/.journal how to put every entry back
// as it was, then swaps the entries in, and ends by removing the journal. Whenever the writer
// dies, a reader that finds a journal reads the entries as the journal puts them back, and the
// next writer puts them back and clears what the dead one left. So a reader sees every entry of
// a transaction or none, and transactions run one after the other.
class Registry {
public:
    static constexpr std::size_t kMaxEntrySize = 64 * 1024;

    // AUT_E_CLASSNOTREG when absent; AUT_E_ACCESSDENIED when refused (others may write it, a
    // symbolic link, not a regular file, a machine entry not owned by root); AUT_E_FAIL when
    // malformed; AUT_E_INVALIDARG for a bad key.
    static AutStatus read(std::string_view key, RegistryFields& fields, std::string& message);
    // As read, of one registry only.
    static AutStatus readIn(AutRegistryScope scope, std::string_view key, RegistryFields& fields,
                            std::string& message);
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

    // The root folder of the user's registry, or empty text with message saying why there is
    // none.
    static std::string root(std::string& message);
    // The root folder of a registry: the user's as root(), the machine's from
    // AUTOMATION_SYSTEM_REGISTRY or /var/lib/automation.
    static std::string rootOf(AutRegistryScope scope, std::string& message);
    // Which registry this process's transactions write; the user's until set.
    static void setWriteScope(AutRegistryScope scope);
    static AutRegistryScope writeScope();

    // Test seam: called before each change a commit makes on disk, numbered from 0.
    static void setCommitStepHook(void (*hook)(int step));

    // The flocks on <root>/.lock of both registries, shared, or exclusive on one, for as long as
    // it lives. A thread that holds one doesn't wait for another (it would wait for itself): a
    // further shared lock is taken as held, a further exclusive one fails.
    class Lock {
    public:
        Lock() = default;
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

        // Shared on both registries: waits for a running transaction. Without a registry
        // folder, this thread's reads find nothing there while it is held; without a lock file
        // that nobody can make, no writer can change anything either. Fails only for the
        // user's registry: a refused machine registry is reported by the reads that reach it.
        AutStatus shared(std::string& message);
        // Exclusive on the open root folder rootFd of scope; creates the lock file. The
        // machine's is waited for a bounded time: any user may hold it shared.
        AutStatus exclusive(AutRegistryScope scope, int rootFd, const std::string& rootPath,
                            std::string& message);
        void release();

    private:
        AutStatus take(std::size_t index, int rootFd, const std::string& rootPath, bool exclusive,
                       bool create, std::string& message);
        platform::UniqueFd fds_[2];  // the user's, the machine's
        bool counted_ = false;       // counted among this thread's locks
        bool rootAbsent_[2] = {};    // there was no registry folder to lock
    };

    // Writes and removes staged in memory under the exclusive lock, applied all together by
    // commit, or not at all. Used by the thread that began it.
    class Transaction {
    public:
        Transaction() = default;
        ~Transaction() = default;  // an open transaction ends without a change
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

        // Creates the root folder if need be, waits for the exclusive lock, puts back what a
        // writer killed mid-commit changed and clears what killed writers left: the failures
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
        // One change on its way in: its section, its new text in a temporary file, and the old
        // entry kept under a backup name until the commit is done.
        struct Step {
            const Change* change = nullptr;
            int sectionFd = -1;  // -1: a remove in a section that doesn't exist
            std::string shown;
            std::string temporary;  // the new text; empty for a remove
            std::string backup;     // a second name of the old entry; empty when there was none
        };
        AutStatus stage(std::string_view key, std::optional<std::string> text,
                        std::string& message);
        AutStatus prepare(std::vector<Step>& steps, std::string& message);
        AutStatus openSection(const Change& change, int& fd, std::string& message);
        AutStatus writeJournal(const std::vector<Step>& steps, std::string& message);
        AutStatus swapIn(const std::vector<Step>& steps, std::string& message);
        void finish(const std::vector<Step>& steps);
        AutStatus recover(std::string& message);
        bool active_ = false;
        AutRegistryScope scope_ = AUT_REGISTRY_USER;
        std::string rootPath_;
        platform::UniqueFd rootFd_;
        Lock lock_;
        std::vector<Change> changes_;  // one per key, in the order first staged
        std::vector<std::pair<std::string, platform::UniqueFd>> sections_;  // opened by commit
    };
};

}  // namespace automation::detail
