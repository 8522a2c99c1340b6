// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/automation/automation.h"
#include "tests/automation/TempFolder.h"

using ::testing::HasSubstr;

namespace {

// Tests the registry's C interface: one file per entry in section folders, read and written singly
// or in transactions, first in the user's registry and then in the machine's. The helpers copy the
// texts the interface returns into std::string and free them, so tests compare plain values. Most
// refusal tests start from a good entry, spoil one thing on disk, and expect a status and a text
// that names the cause. The tests on environment variables change the process environment and
// restore it at the end.
struct ReadResult {
    AutStatus status;
    std::string value;
    std::string error;
};

// Reads through the normal lookup, the user's registry first and then the machine's. Texts the
// call does not set remain empty strings in the result, so callers may compare value without
// checking status first.
ReadResult readField(const std::string& key, const char* field)
{
    char* value = nullptr;
    char* error = nullptr;
    ReadResult r{aut_registry_read_field(key.c_str(), field, &value, &error), "", ""};
    if (value != nullptr) r.value = value;
    if (error != nullptr) r.error = error;
    // Both texts were copied above, because r outlives them.
    aut_text_free(value);
    aut_text_free(error);
    return r;
}

// Replaces the whole entry with the given fields. The field texts are C strings borrowed from the
// caller and must live until the call returns. When a message is asked for, it is emptied on
// success, so no text from an earlier failure remains in it.
AutStatus write(const std::string& key, std::vector<AutRegistryField> fields,
                std::string* message = nullptr)
{
    char* error = nullptr;
    const AutStatus s = aut_registry_write(key.c_str(), fields.data(), fields.size(), &error);
    if (message != nullptr) *message = error != nullptr ? error : "";
    aut_text_free(error);
    return s;
}

class RegistryTest : public ::testing::Test {
protected:
    ScopedRegistry registry_;
    // The file behind a key, for tests that change it without going through the interface.
    std::string entry(const std::string& key) const { return registry_.root() + "/" + key; }
};

TEST_F(RegistryTest, WriteReadReplaceRemove)
{
    // The note holds an '=' and a tab and must come back whole: the first '=' alone separates name
    // from value, and a tab is allowed in a value though not in a key.
    ASSERT_EQ(write("progid/BRELVON.Stage", {{"clsid", "{1}"}, {"note", "a = b\tc"}}), AUT_S_OK);
    EXPECT_EQ(readField("progid/BRELVON.Stage", "clsid").value, "{1}");
    EXPECT_EQ(readField("progid/BRELVON.Stage", "note").value, "a = b\tc");
    // Missing folders are created private.
    EXPECT_EQ(modeOf(registry_.root()), 0700u);
    EXPECT_EQ(modeOf(registry_.root() + "/progid"), 0700u);

    // A write replaces the entry rather than merging into it, so the field note is gone
    // afterwards.
    ASSERT_EQ(write("progid/BRELVON.Stage", {{"clsid", "{2}"}}), AUT_S_OK);
    EXPECT_EQ(readField("progid/BRELVON.Stage", "clsid").value, "{2}");
    // A missing field has the same status as a missing entry; the text tells them apart.
    const ReadResult gone = readField("progid/BRELVON.Stage", "note");
    EXPECT_EQ(gone.status, AUT_E_CLASSNOTREG);
    EXPECT_THAT(gone.error, HasSubstr("no field 'note'"));
    // Only the entry itself is left in the folder: no temporary files.
    std::vector<std::string> names;
    // The iterator also lists names that start with a dot, so hidden leftovers would show.
    for (const auto& e : std::filesystem::directory_iterator(registry_.root() + "/progid"))
        names.push_back(e.path().filename().string());
    EXPECT_THAT(names, ::testing::ElementsAre("BRELVON.Stage"));

    ASSERT_EQ(aut_registry_remove("progid/BRELVON.Stage", nullptr), AUT_S_OK);
    const ReadResult absent = readField("progid/BRELVON.Stage", "clsid");
    EXPECT_EQ(absent.status, AUT_E_CLASSNOTREG);
    EXPECT_EQ(absent.error, "no registry entry progid/BRELVON.Stage in " + registry_.root());
    // Removing what is not there succeeds, and the next line shows this even for a section whose
    // folder was never made.
    EXPECT_EQ(aut_registry_remove("progid/BRELVON.Stage", nullptr), AUT_S_OK);
    EXPECT_EQ(aut_registry_remove("clsid/{never}", nullptr), AUT_S_OK);
}

TEST_F(RegistryTest, KeysWithPathTricksAreRefusedEverywhere)
{
    // Each breaks the form section/name in some way: a part missing or empty, a part too many, a
    // name starting with a dot, an unknown section, a control character, or a leading slash.
    const char* keys[] = {
        "",          "progid",       "progid/", "../progid/x", "progid/../x",      "progid/a/b",
        "progid/..", "progid/.lock", "other/x", "progid/a\nb", "progid/tab\there", "/progid/x"};
    // Read, write and remove must each refuse the key, since each of them turns it into a path.
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        const ReadResult r = readField(key, "clsid");
        EXPECT_EQ(r.status, AUT_E_INVALIDARG);
        EXPECT_THAT(r.error, HasSubstr("is not valid"));
        EXPECT_EQ(write(key, {{"clsid", "x"}}), AUT_E_INVALIDARG);
        EXPECT_EQ(aut_registry_remove(key, nullptr), AUT_E_INVALIDARG);
    }
    // Nothing escaped into the folder around the registry.
    for (const auto& e : std::filesystem::directory_iterator(registry_.folder().path()))
        EXPECT_EQ(e.path().filename(), "registry");
}

TEST_F(RegistryTest, BadFieldsAreNotWritten)
{
    // 71,680 bytes, above the 65,536 that an entry may have. It is declared before the table,
    // which keeps a pointer into it.
    const std::string big(70 * 1024, 'x');
    // A line break in a value would start a new line in the file and could pass for another field;
    // an '=' in a name would move the split between name and value.
    const std::vector<std::vector<AutRegistryField>> cases = {
        {{"", "x"}},
        {{"a=b", "x"}},
        {{"name", "line\nbreak"}},
        {{"name", "carriage\r"}},
        {{"same", "1"}, {"same", "2"}},
        {{"big", big.c_str()}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        std::string message;
        EXPECT_EQ(write("clsid/{X}", cases[i], &message), AUT_E_INVALIDARG);
        EXPECT_THAT(message, HasSubstr("clsid/{X}"));
    }
    // Reading after all the attempts shows that none of them created the entry, not even with the
    // first of two equal fields.
    EXPECT_EQ(readField("clsid/{X}", "same").status, AUT_E_CLASSNOTREG);
}

// Entries and folders the runtime must refuse to read, set up on a good entry.
struct Refusal {
    const char* name;
    // Receives the registry's root after a good entry has been written there, and changes one
    // thing about it.
    std::function<void(const std::string& root)> spoil;
    AutStatus status;
    // A part of the error text, enough to tell this refusal from the others with the same status.
    const char* reason;
};

TEST_F(RegistryTest, RefusedEntriesSayWhichAndWhy)
{
    const std::string key = "clsid/{C}";
    // Captures key by value, so that the copies held by the functions in the table stand on their
    // own.
    const auto entryIn = [key](const std::string& root) { return root + "/" + key; };
    // Makes a spoil step that overwrites the entry with text. The text is captured by value,
    // because the parameter is gone by the time the step runs.
    const auto spoilEntry = [entryIn](std::string text) {
        return [entryIn, text](const std::string& r) { writeFile(entryIn(r), text); };
    };
    // Wrong permissions or file types give AUT_E_ACCESSDENIED, bad contents AUT_E_FAIL. A write
    // bit for the group (020) or for others (002) is enough for a refusal, on the entry, its
    // section or the root. The NUL row passes the length 11, as a string built from the literal
    // alone would stop at the NUL. The oversized row has 66,568 bytes against a limit of 65,536.
    const std::vector<Refusal> cases = {
        {"entry others may write", [&](const std::string& r) { chmod(entryIn(r).c_str(), 0666); },
         AUT_E_ACCESSDENIED, "others may write it (mode 0666)"},
        {"entry the group may write",
         [&](const std::string& r) { chmod(entryIn(r).c_str(), 0620); }, AUT_E_ACCESSDENIED,
         "others may write it"},
        {"section others may write",
         [](const std::string& r) { chmod((r + "/clsid").c_str(), 0777); }, AUT_E_ACCESSDENIED,
         "registry folder"},
        {"root others may write", [](const std::string& r) { chmod(r.c_str(), 0757); },
         AUT_E_ACCESSDENIED, "others may write it (mode 0757)"},
        {"entry is a symbolic link",
         [&](const std::string& r) {
             // The good file is moved aside and linked back, so its contents and mode remain
             // acceptable and the link is the sole reason to refuse.
             rename(entryIn(r).c_str(), (r + "/elsewhere").c_str());
             symlink((r + "/elsewhere").c_str(), entryIn(r).c_str());
         },
         AUT_E_ACCESSDENIED, "symbolic link"},
        {"section is a symbolic link",
         [](const std::string& r) {
             // The same for the folder: everything under the link is unchanged.
             rename((r + "/clsid").c_str(), (r + "/real").c_str());
             symlink((r + "/real").c_str(), (r + "/clsid").c_str());
         },
         AUT_E_ACCESSDENIED, "symbolic link"},
        {"entry is a folder",
         [&](const std::string& r) {
             unlink(entryIn(r).c_str());
             mkdir(entryIn(r).c_str(), 0700);
         },
         AUT_E_ACCESSDENIED, "not a regular file"},
        {"entry is a fifo",
         [&](const std::string& r) {
             // A reader that opened this in the ordinary way could wait for ever for a writer.
             unlink(entryIn(r).c_str());
             mkfifo(entryIn(r).c_str(), 0600);
         },
         AUT_E_ACCESSDENIED, "not a regular file"},
        {"line without '='", spoilEntry("server=/x\njunk\n"), AUT_E_FAIL, "line 2 has no '='"},
        {"empty line", spoilEntry("server=/x\n\nb=1\n"), AUT_E_FAIL, "no '='"},
        {"empty field name", spoilEntry("=/x\n"), AUT_E_FAIL, "empty field name"},
        {"duplicate field", spoilEntry("server=/a\nserver=/b\n"), AUT_E_FAIL,
         "repeats the field 'server'"},
        {"control character", spoilEntry("server=/a\r\n"), AUT_E_FAIL, "control character"},
        {"NUL character", spoilEntry(std::string("server=/a\0b\n", 11)), AUT_E_FAIL, "NUL"},
        {"over the size limit", spoilEntry("server=" + std::string(65 * 1024, 'x') + "\n"),
         AUT_E_FAIL, "larger than 64 KiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the whole root, because rows change folders as well as the entry; the write
        // below makes them anew.
        std::filesystem::remove_all(registry_.root());
        ASSERT_EQ(write(key, {{"server", "/x"}}), AUT_S_OK);
        // Shows that the entry was readable before it was spoiled, so the refusal can have no
        // other cause.
        ASSERT_EQ(readField(key, "server").value, "/x");
        c.spoil(registry_.root());
        const ReadResult r = readField(key, "server");
        EXPECT_EQ(r.status, c.status) << r.error;
        EXPECT_THAT(r.error, HasSubstr(c.reason));
        // A message must say where the trouble is, by section or by root, not just what it is.
        EXPECT_TRUE(r.error.find("clsid") != std::string::npos ||
                    r.error.find(registry_.root()) != std::string::npos)
            << r.error;
        // One row leaves the root at 0757.
        chmod(registry_.root().c_str(), 0700);
    }
}

TEST_F(RegistryTest, EntryOfAnotherUserIsRefused)
{
    // Giving a file to another user is a privileged operation; without root the chown below would
    // fail.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    ASSERT_EQ(write("progid/P", {{"clsid", "{1}"}}), AUT_S_OK);
    ASSERT_EQ(chown(entry("progid/P").c_str(), 65534, 65534), 0);
    const ReadResult r = readField("progid/P", "clsid");
    EXPECT_EQ(r.status, AUT_E_ACCESSDENIED);
    EXPECT_THAT(r.error, HasSubstr("belongs to another user (uid 65534)"));
}

TEST_F(RegistryTest, WritingIntoAFolderOthersMayWriteIsRefused)
{
    ASSERT_EQ(write("progid/P", {{"clsid", "{1}"}}), AUT_S_OK);
    chmod((registry_.root() + "/progid").c_str(), 0777);
    std::string message;
    // The entry itself is fine; it is the section's mode that stops the write.
    EXPECT_EQ(write("progid/P", {{"clsid", "{2}"}}, &message), AUT_E_ACCESSDENIED);
    EXPECT_THAT(message, HasSubstr("others may write"));
    // The section must be closed again first, since reading refuses an open one as well. The read
    // then finds the old value, so the refused write left the entry alone.
    chmod((registry_.root() + "/progid").c_str(), 0700);
    EXPECT_EQ(readField("progid/P", "clsid").value, "{1}");
}

TEST_F(RegistryTest, ConcurrentWritersNeverLeaveAPartialEntry)
{
    // What readers see is always a whole entry, one writer's or another's.
    ASSERT_EQ(write("clsid/{W}", {{"server", "/initial"}}), AUT_S_OK);
    // Both are atomic because the reader thread uses them while this thread runs.
    std::atomic<bool> done{false};
    std::atomic<int> badReads{0};
    std::thread reader([&] {
        while (!done) {
            const ReadResult r = readField("clsid/{W}", "server");
            // The entry exists before any thread starts and each writer gives it a server field,
            // so a missing entry or an empty value can come only from a write seen half done.
            if (r.status != AUT_S_OK || r.value.empty()) badReads++;
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([w] {
            // The long value, just over 3,000 characters, makes each write large enough for a
            // partial one to be noticed.
            const std::string value = "/writer" + std::to_string(w) + std::string(3000, 'x');
            for (int i = 0; i < 50; ++i) {
                AutRegistryField fields[] = {{"server", value.c_str()}, {"n", "1"}};
                aut_registry_write("clsid/{W}", fields, 2, nullptr);
            }
        });
    }
    // The writers finish first, so the reader overlaps all 200 writes (4 threads of 50) before it
    // is told to stop.
    for (auto& t : writers) t.join();
    done = true;
    reader.join();
    EXPECT_EQ(badReads.load(), 0);
    // Which writer comes last is not fixed, so the check is for the prefix they share.
    EXPECT_THAT(readField("clsid/{W}", "server").value, HasSubstr("/writer"));
}

// An open registry transaction, rolled back unless committed.
class Transaction {
public:
    // The constructor can't return the result of begin, so it is kept for begun().
    Transaction() { status_ = aut_registry_transaction_begin(&transaction_, nullptr); }
    ~Transaction() { aut_registry_transaction_rollback(transaction_); }
    // A copy would hold the same handle, and two destructors would then end one transaction.
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    AutStatus begun() const { return status_; }
    AutStatus write(const std::string& key, std::vector<AutRegistryField> fields)
    {
        return aut_registry_transaction_write(transaction_, key.c_str(), fields.data(),
                                              fields.size(), nullptr);
    }
    AutStatus remove(const std::string& key)
    {
        return aut_registry_transaction_remove(transaction_, key.c_str(), nullptr);
    }
    // Reads through the transaction, so its own uncommitted changes are visible, unlike with the
    // free readField().
    ReadResult read(const std::string& key, const char* field)
    {
        char* value = nullptr;
        char* error = nullptr;
        // Initializers in braces are evaluated from left to right, so the call has filled value
        // and error before the next two are looked at. With parentheses that order would not be
        // guaranteed.
        ReadResult r{
            aut_registry_transaction_read_field(transaction_, key.c_str(), field, &value, &error),
            value != nullptr ? value : "", error != nullptr ? error : ""};
        aut_text_free(value);
        aut_text_free(error);
        return r;
    }
    AutStatus commit(std::string* message = nullptr)
    {
        char* error = nullptr;
        // The handle is cleared before the call, so whatever commit returns, the destructor no
        // longer passes it to rollback.
        const AutStatus s =
            aut_registry_transaction_commit(std::exchange(transaction_, nullptr), &error);
        if (message != nullptr) *message = error != nullptr ? error : "";
        aut_text_free(error);
        return s;
    }

private:
    AutRegistryTransaction* transaction_ = nullptr;
    AutStatus status_;
};

TEST_F(RegistryTest, ATransactionIsSeenWholeAtCommitOrNotAtAll)
{
    ASSERT_EQ(write("progid/Old", {{"clsid", "{0}"}}), AUT_S_OK);
    std::atomic<bool> readerDone{false};
    std::string seenByReader;
    // Declared outside the block so that it can be joined after the transaction has ended. Joined
    // inside while the transaction was open, it would wait for a lock this thread holds.
    std::thread reader;
    {
        Transaction t;
        ASSERT_EQ(t.begun(), AUT_S_OK);
        ASSERT_EQ(t.write("clsid/{1}", {{"server", "/a"}}), AUT_S_OK);
        ASSERT_EQ(t.write("progid/New", {{"clsid", "{1}"}}), AUT_S_OK);
        ASSERT_EQ(t.remove("progid/Old"), AUT_S_OK);
        // The last change of a key counts.
        ASSERT_EQ(t.write("progid/Gone", {{"clsid", "{2}"}}), AUT_S_OK);
        // Of a write and a later removal of the same key the removal stands; the entry is checked
        // to be absent after the commit.
        ASSERT_EQ(t.remove("progid/Gone"), AUT_S_OK);
        // A refused change does not spoil the transaction: the commit below still succeeds with
        // the changes that were accepted.
        EXPECT_EQ(t.write("progid/../x", {{"clsid", "{2}"}}), AUT_E_INVALIDARG);
        EXPECT_EQ(t.write("progid/Bad", {{"a=b", "x"}}), AUT_E_INVALIDARG);

        // The transaction reads its own changes; this thread's plain reads see the registry as
        // committed; its plain writes and a second transaction fail instead of waiting for
        // themselves.
        EXPECT_EQ(t.read("progid/New", "clsid").value, "{1}");
        EXPECT_EQ(t.read("progid/Old", "clsid").status, AUT_E_CLASSNOTREG);
        // A plain read on the thread that owns the transaction neither waits nor sees the pending
        // changes: Old is still there and New is not.
        EXPECT_EQ(readField("progid/Old", "clsid").value, "{0}");
        EXPECT_EQ(readField("progid/New", "clsid").status, AUT_E_CLASSNOTREG);
        std::string message;
        EXPECT_EQ(write("progid/Other", {{"clsid", "{3}"}}, &message), AUT_E_FAIL);
        EXPECT_THAT(message, HasSubstr("already locked by this thread"));
        AutRegistryTransaction* second = nullptr;
        EXPECT_EQ(aut_registry_transaction_begin(&second, nullptr), AUT_E_FAIL);
        // A begin that fails leaves the handle null, so there is nothing to roll back.
        EXPECT_EQ(second, nullptr);

        // Another thread's read waits for the end of the transaction.
        reader = std::thread([&] {
            // The text is stored before the flag is set, and the main thread reads it only after
            // the join.
            seenByReader = readField("progid/New", "clsid").value;
            readerDone = true;
        });
        // Gives the reader time to reach the lock. If it starts late, the check below still holds,
        // since it has not finished either.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(readerDone);
        ASSERT_EQ(t.commit(), AUT_S_OK);
    }
    reader.join();
    // The waiting read returns the value as committed, not an error for an entry that was absent
    // when it began.
    EXPECT_EQ(seenByReader, "{1}");
    EXPECT_EQ(readField("clsid/{1}", "server").value, "/a");
    EXPECT_EQ(readField("progid/Old", "clsid").status, AUT_E_CLASSNOTREG);
    EXPECT_EQ(readField("progid/Gone", "clsid").status, AUT_E_CLASSNOTREG);
    EXPECT_EQ(readField("progid/Bad", "a=b").status, AUT_E_CLASSNOTREG);

    // Rolled back (or left open and dropped): nothing changes.
    {
        // This transaction is never committed; its destructor rolls it back at the end of the
        // block.
        Transaction t;
        ASSERT_EQ(t.write("progid/New", {{"clsid", "{9}"}}), AUT_S_OK);
        ASSERT_EQ(t.remove("clsid/{1}"), AUT_S_OK);
    }
    EXPECT_EQ(readField("progid/New", "clsid").value, "{1}");
    EXPECT_EQ(readField("clsid/{1}", "server").value, "/a");
    // The same write was refused inside the first transaction. It succeeds now, so the rollback
    // has released the lock.
    EXPECT_EQ(write("progid/Other", {{"clsid", "{3}"}}), AUT_S_OK);
}

TEST_F(RegistryTest, AFailedCommitChangesNothingAndSaysWhichEntry)
{
    ASSERT_EQ(write("progid/P", {{"clsid", "{old}"}}), AUT_S_OK);
    ASSERT_EQ(write("typelib/{L}", {{"name", "old"}}), AUT_S_OK);
    ASSERT_EQ(mkdir(entry("clsid").c_str(), 0700), 0);
    // With a folder in the place of clsid/{C}, the commit can't put a file there. This serves the
    // first row, which needs no further step.
    ASSERT_EQ(mkdir(entry("clsid/{C}").c_str(), 0700), 0);  // an entry that is a folder
    const struct {
        const char* name;
        std::function<void()> spoil;
        const char* reason;
    } cases[] = {
        {"an entry that is a folder", [] {}, "clsid/{C}"},
        {"a section others may write",
         [&] {
             mkdir(entry("interface").c_str(), 0700);
             // A separate chmod, because the umask would take bits from the mode given to mkdir.
             chmod(entry("interface").c_str(), 0777);
         },
         "others may write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.spoil();
        Transaction t;
        // The write to progid/P and the removal of typelib/{L} are valid by themselves. They are
        // there to show that a commit failing on another entry leaves these two as they were.
        ASSERT_EQ(t.write("progid/P", {{"clsid", "{new}"}}), AUT_S_OK);
        ASSERT_EQ(t.remove("typelib/{L}"), AUT_S_OK);
        ASSERT_EQ(t.write("clsid/{C}", {{"server", "/x"}}), AUT_S_OK);
        ASSERT_EQ(t.write("interface/{I}", {{"name", "x"}}), AUT_S_OK);
        std::string message;
        EXPECT_TRUE(AUT_FAILED(t.commit(&message)));
        EXPECT_THAT(message, HasSubstr(c.reason));
        // The thread's last failure can be asked for separately and must be the same text the
        // commit returned. The caller owns it and frees it.
        char* last = aut_registry_error_text();
        EXPECT_EQ(last != nullptr ? std::string(last) : "", message);
        aut_text_free(last);
        EXPECT_EQ(readField("progid/P", "clsid").value, "{old}");
        EXPECT_EQ(readField("typelib/{L}", "name").value, "old");
        // Clears the obstacle of the first row, so that the second can fail on the interface
        // section alone.
        rmdir(entry("clsid/{C}").c_str());
    }
    // No temporary file or backup is left behind.
    for (const char* section : {"progid", "typelib", "clsid"}) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(entry(section)))
            names.push_back(e.path().filename().string());
        // At most one name each: P, {L}, and nothing in clsid once its folder is removed. A second
        // name would be a leftover of the failed commits.
        EXPECT_LE(names.size(), 1u) << section << ": " << ::testing::PrintToString(names);
    }
    chmod(entry("interface").c_str(), 0700);
    // A call that succeeds clears the thread's last failure.
    EXPECT_EQ(readField("progid/P", "clsid").status, AUT_S_OK);
    // Null, not an empty text, means that there is no failure to report.
    EXPECT_EQ(aut_registry_error_text(), nullptr);
}

TEST_F(RegistryTest, ConcurrentTransactionsRunOneAfterTheOther)
{
    // Each transaction reads a counter and writes it back one higher: no increment is lost.
    ASSERT_EQ(write("typelib/{Counter}", {{"n", "0"}}), AUT_S_OK);
    constexpr int kThreads = 8;
    constexpr int kRounds = 25;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                Transaction t;
                // The transaction holds the lock from its beginning, so no other thread can change
                // the counter between this read and the commit. With a plain read before the
                // transaction, two threads could both read 5 and both write 6.
                const ReadResult n = t.read("typelib/{Counter}", "n");
                const std::string next = std::to_string(std::stoi(n.value) + 1);
                if (t.write("typelib/{Counter}", {{"n", next.c_str()}}) != AUT_S_OK ||
                    t.commit() != AUT_S_OK)
                    ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // 8 threads of 25 rounds make 200; a lower number would mean that increments were overwritten.
    EXPECT_EQ(readField("typelib/{Counter}", "n").value, std::to_string(kThreads * kRounds));
}

TEST(RegistryRoot, FollowsTheEnvironment)
{
    TempFolder home;
    // Copied, because a pointer from getenv may not survive the changes below. The variable must
    // be set when the test starts, as a std::string can't be built from null.
    const std::string saved = std::getenv("AUTOMATION_REGISTRY");
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome != nullptr ? oldHome : "";
    // With this variable and XDG_DATA_HOME unset, the registry's folder follows from HOME.
    unsetenv("AUTOMATION_REGISTRY");
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", home.path().c_str(), 1);
    AutRegistryField field{"clsid", "{1}"};
    EXPECT_EQ(aut_registry_write("progid/P", &field, 1, nullptr), AUT_S_OK);
    EXPECT_TRUE(std::filesystem::exists(home / ".local/share/automation/progid/P"));
    // HOME is still set, so finding the entry under data shows that XDG_DATA_HOME goes before it.
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    EXPECT_EQ(aut_registry_write("progid/P", &field, 1, nullptr), AUT_S_OK);
    EXPECT_TRUE(std::filesystem::exists(home / "data/automation/progid/P"));
    // A relative path is refused instead of being resolved against the working folder, which could
    // differ from one process to the next. XDG_DATA_HOME is still set at this point, so there is
    // no falling back to it either.
    setenv("AUTOMATION_REGISTRY", "relative/registry", 1);
    char* error = nullptr;
    EXPECT_EQ(aut_registry_write("progid/P", &field, 1, &error), AUT_E_REGISTRY);
    EXPECT_THAT(error, HasSubstr("not an absolute path"));
    aut_text_free(error);
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", savedHome.c_str(), 1);
    setenv("AUTOMATION_REGISTRY", saved.c_str(), 1);
}

// The machine-wide registry, beside the user's.
class MachineRegistryTest : public RegistryTest {
protected:
    // Writes through the machine's registry, as regsvr32 --system does.
    AutStatus writeMachine(const std::string& key, std::vector<AutRegistryField> fields,
                           std::string* message = nullptr)
    {
        // The scope stays in force for later calls, so it is set back straight after the write.
        // write() returns the status instead of asserting, so that line is reached after a failed
        // write too.
        aut_registry_set_write_scope(AUT_REGISTRY_MACHINE);
        const AutStatus s = write(key, std::move(fields), message);
        aut_registry_set_write_scope(AUT_REGISTRY_USER);
        return s;
    }
    std::string machineEntry(const std::string& key) const
    {
        return registry_.machineRoot() + "/" + key;
    }
};

TEST_F(MachineRegistryTest, UsedWhereTheUserHasNoEntryAndTheUsersEntryWins)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the machine's registry must be root's";
    ASSERT_EQ(writeMachine("progid/P", {{"clsid", "{machine}"}}), AUT_S_OK);
    // Written for every user to read, and only there.
    EXPECT_EQ(modeOf(registry_.machineRoot()), 0755u);
    EXPECT_EQ(modeOf(machineEntry("progid")), 0755u);
    EXPECT_EQ(modeOf(machineEntry("progid/P")), 0644u);
    // Readers lock this file too, so every user must be able to open it.
    EXPECT_EQ(modeOf(machineEntry(".lock")), 0644u);
    // Writing to the machine's registry does not even create the user's folder.
    EXPECT_FALSE(std::filesystem::exists(registry_.root()));

    EXPECT_EQ(readField("progid/P", "clsid").value, "{machine}");
    ASSERT_EQ(write("progid/P", {{"clsid", "{user}"}}), AUT_S_OK);
    EXPECT_EQ(readField("progid/P", "clsid").value, "{user}");
    // Each registry on its own.
    char* value = nullptr;
    // This call names the registry to read and does not fall through to the other, so it shows the
    // machine's entry while the user's hides it in a normal read.
    ASSERT_EQ(
        aut_registry_read_field_in(AUT_REGISTRY_MACHINE, "progid/P", "clsid", &value, nullptr),
        AUT_S_OK);
    EXPECT_STREQ(value, "{machine}");
    aut_text_free(value);
    // The user's entry gone, the machine's shows again; gone from both, the user's registry
    // says so.
    ASSERT_EQ(aut_registry_remove("progid/P", nullptr), AUT_S_OK);
    EXPECT_EQ(readField("progid/P", "clsid").value, "{machine}");
    // There is no helper for removing from the machine's registry, so the scope is switched by
    // hand around the call.
    aut_registry_set_write_scope(AUT_REGISTRY_MACHINE);
    ASSERT_EQ(aut_registry_remove("progid/P", nullptr), AUT_S_OK);
    aut_registry_set_write_scope(AUT_REGISTRY_USER);
    const ReadResult absent = readField("progid/P", "clsid");
    EXPECT_EQ(absent.status, AUT_E_CLASSNOTREG);
    // After both lookups fail, the text names the user's folder, not the machine's.
    EXPECT_EQ(absent.error, "no registry entry progid/P in " + registry_.root());
}

TEST_F(MachineRegistryTest, AnUntrustedMachineRegistryIsRefusedWithTheReason)
{
    const std::string key = "clsid/{M}";
    const std::string machine = registry_.machineRoot();
    // Made by hand: as another user than root, the runtime itself would not write there.
    const auto makeEntry = [&] {
        std::filesystem::remove_all(machine);
        std::filesystem::create_directories(machine + "/clsid");
        chmod(machine.c_str(), 0755);
        chmod((machine + "/clsid").c_str(), 0755);
        writeFile(machine + "/" + key, "server=/x\n", 0644);
    };
    struct Case {
        const char* name;
        std::function<void()> spoil;
        const char* reason;
        // For rows that give a file or folder to another user.
        bool needsRoot;
        bool refusesWrites;  // a spoiled folder; a spoiled entry is simply replaced
    };
    const std::vector<Case> cases = {
        {"the folder others may write", [&] { chmod(machine.c_str(), 0777); },
         "others may write it (mode 0777)", false, true},
        {"a section others may write", [&] { chmod((machine + "/clsid").c_str(), 0775); },
         "others may write it (mode 0775)", false, true},
        {"an entry others may write", [&] { chmod((machine + "/" + key).c_str(), 0666); },
         "others may write it (mode 0666)", false, false},
        {"an entry of another user", [&] { chown((machine + "/" + key).c_str(), 65534, 65534); },
         "not owned by root (uid 65534)", true, false},
        {"the folder of another user", [&] { chown(machine.c_str(), 65534, 65534); },
         "not owned by root (uid 65534)", true, true},
        {"the folder of the user, not root", [] {}, "not owned by root", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // As root, every row but the last runs. As any other user the last row alone runs, since
        // everything made here already belongs to that user and would be refused for it.
        const bool root = geteuid() == 0;
        if (c.needsRoot && !root) continue;
        // As root, the folders made are root's: only the spoiled part is refused. Otherwise
        // the whole machine's registry is the user's, and refused for that.
        if (root == (std::string(c.name) == "the folder of the user, not root")) continue;
        makeEntry();
        if (root) {
            // Possible as root alone: the entry must read well before it is spoiled, or the
            // refusal would prove nothing.
            ASSERT_EQ(readField(key, "server").value, "/x");
        }
        c.spoil();
        const ReadResult r = readField(key, "server");
        EXPECT_EQ(r.status, AUT_E_ACCESSDENIED) << r.error;
        EXPECT_THAT(r.error, HasSubstr(c.reason));
        // The text must name the machine's folder, so that a user can tell which of the two
        // registries is at fault.
        EXPECT_THAT(r.error, HasSubstr(machine));
        // A user's own entry of the same key is still read: the machine's is never reached.
        ASSERT_EQ(write(key, {{"server", "/mine"}}), AUT_S_OK);
        EXPECT_EQ(readField(key, "server").value, "/mine");
        // Without this removal the user's entry would hide the machine's in the next row.
        ASSERT_EQ(aut_registry_remove(key.c_str(), nullptr), AUT_S_OK);
        // Nor is anything written into a refused folder.
        if (c.refusesWrites) {
            std::string message;
            // The reason for refusing a write is the same as for a read, since it lies in the
            // folder. Rows that spoil the entry itself skip this.
            EXPECT_TRUE(AUT_FAILED(writeMachine(key, {{"server", "/y"}}, &message)));
            EXPECT_THAT(message, HasSubstr(c.reason));
        }
        // Undoes the changes of owner and mode that some rows make to the machine's folder itself.
        chown(machine.c_str(), 0, 0);
        chmod(machine.c_str(), 0755);
    }
}

TEST_F(MachineRegistryTest, AWriterGivesUpOnALockAnyUserMayHold)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the machine's registry must be root's";
    // Every user may lock the machine's registry shared to read it: a writer there (an
    // installation, say) must not wait for ever on one who never lets go.
    ASSERT_EQ(writeMachine("progid/P", {{"clsid", "{1}"}}), AUT_S_OK);
    // Read access is enough to take a shared lock, which is what any user could do here. An flock
    // belongs to this open of the file, so it conflicts with the writer's even within one process.
    const int reader = open(machineEntry(".lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(flock(reader, LOCK_SH), 0);
    std::string message;
    // The writer gives up after 10 seconds, so this test takes about that long.
    EXPECT_EQ(writeMachine("progid/P", {{"clsid", "{2}"}}, &message), AUT_E_REGISTRY);
    EXPECT_THAT(message, HasSubstr("another process has held it for 10 s"));
    // Closing the descriptor, the only one for this open, drops the lock. The old value is still
    // there, and the same write then goes through.
    close(reader);
    EXPECT_EQ(readField("progid/P", "clsid").value, "{1}");
    EXPECT_EQ(writeMachine("progid/P", {{"clsid", "{2}"}}), AUT_S_OK);
}

TEST(RegistryScope, TheToolWritesTheMachinesRegistryOnlyAsRootWithoutAUserRegistry)
{
    // Copied before the variable is unset; it must be set when the test starts.
    const std::string saved = std::getenv("AUTOMATION_REGISTRY");
    // An explicit user registry decides the scope, even for root.
    EXPECT_EQ(aut_registry_default_scope(), AUT_REGISTRY_USER);  // set: the user's
    unsetenv("AUTOMATION_REGISTRY");
    EXPECT_EQ(aut_registry_default_scope(),
              geteuid() == 0 ? AUT_REGISTRY_MACHINE : AUT_REGISTRY_USER);
    setenv("AUTOMATION_REGISTRY", saved.c_str(), 1);

    char* path = nullptr;
    ASSERT_EQ(aut_registry_folder(AUT_REGISTRY_MACHINE, &path, nullptr), AUT_S_OK);
    EXPECT_STREQ(path, std::getenv("AUTOMATION_SYSTEM_REGISTRY"));
    aut_text_free(path);
    const std::string savedMachine = std::getenv("AUTOMATION_SYSTEM_REGISTRY");
    // Without the variable the machine's registry has a fixed folder. The path is only asked for
    // here; nothing is read from it or written to it.
    unsetenv("AUTOMATION_SYSTEM_REGISTRY");
    ASSERT_EQ(aut_registry_folder(AUT_REGISTRY_MACHINE, &path, nullptr), AUT_S_OK);
    EXPECT_STREQ(path, "/var/lib/automation");
    aut_text_free(path);
    setenv("AUTOMATION_SYSTEM_REGISTRY", "relative", 1);
    // The user's registry has no such entry, so the lookup goes on to the machine's. Its bad
    // setting is reported as a refusal, not passed over as an entry that is absent.
    const ReadResult r = readField("progid/Nowhere", "clsid");
    EXPECT_EQ(r.status, AUT_E_ACCESSDENIED);
    EXPECT_THAT(r.error, HasSubstr("AUTOMATION_SYSTEM_REGISTRY is not an absolute path"));
    setenv("AUTOMATION_SYSTEM_REGISTRY", savedMachine.c_str(), 1);
}

}  // namespace
