// SPDX-License-Identifier: MIT
#include "platform/automation/Registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "platform/automation/FileTrust.h"
#include "platform/UniqueFd.h"

namespace automation::detail {

namespace {

// Stores entries as small name=value files, one per key, under a user's root folder and a
// machine-wide one. Reads take shared file locks, look in the user's registry first and fall back
// to the machine's. Changes are staged in a Transaction, which holds the exclusive lock from begin
// to the end of commit. A commit prepares new texts and backups, writes a journal naming the
// backups, renames the new files into place and then removes the journal. A journal found by a
// later begin is undone before new changes are accepted.
constexpr const char* kSections[] = {"clsid", "progid", "typelib", "interface"};
// The longest hidden name is then 1 + 200 for the dot and the key, plus three dots, a process id,
// a counter of up to 10 digits and a random part of up to 6, which stays under the usual limit of
// 255 bytes.
constexpr std::size_t kMaxNameLength = 200;  // leaves room for the temporary file's suffix
constexpr const char* kLockName = ".lock";

// The cast keeps bytes from 0x80 up, such as UTF-8 text, from looking negative and so counting as
// control characters.
bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// The key as it may appear in a message: control characters shown as '?'.
std::string printable(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (isControl(c)) c = '?';
    }
    return out;
}

struct Key {
    std::string section;
    std::string name;
};

// "<section>/<name>" with a known section and a plain file name: no '/', no control
// characters, not empty, not starting with '.' (which also rules out "." and "..").
bool parseKey(std::string_view key, Key& out, std::string& message)
{
    // The key is still unchecked here, so it goes into the message through printable.
    const auto fail = [&](const char* why) {
        message = "registry key '" + printable(key) + "' is not valid: " + why;
        return false;
    };
    // Splits at the first '/', so "clsid/a/b" yields the name "a/b", which is refused further
    // down.
    const auto slash = key.find('/');
    if (slash == std::string_view::npos) return fail("it has no section");
    const std::string_view section = key.substr(0, slash);
    const std::string_view name = key.substr(slash + 1);
    bool known = false;
    for (const char* s : kSections) known = known || section == s;
    if (!known) return fail("unknown section (clsid, progid, typelib or interface)");
    if (name.empty()) return fail("empty name");
    if (name.size() > kMaxNameLength) return fail("name too long");
    if (name.find('/') != std::string_view::npos) return fail("the name holds '/'");
    if (name.front() == '.') return fail("the name starts with '.'");
    for (char c : name) {
        if (isControl(c)) return fail("the name holds a control character");
    }
    // out is written only after every check has passed.
    out.section = std::string(section);
    out.name = std::string(name);
    return true;
}

// '=' is barred because parseEntry cuts a line at its first '=': a name holding one would read
// back shorter.
bool validFieldName(std::string_view name)
{
    if (name.empty()) return false;
    for (char c : name) {
        if (c == '=' || isControl(c)) return false;
    }
    return true;
}

// A value may hold '=' and tabs, but no line break, which would start a new line of the entry and
// could add a field.
bool validFieldValue(std::string_view value)
{
    for (char c : value) {
        if (c != '\t' && isControl(c)) return false;
    }
    return true;
}

// Parses the name=value lines of an entry; false with message for a malformed one.
bool parseEntry(std::string_view text, RegistryFields& fields, std::string& why)
{
    fields.clear();
    // Drops just the one newline that entryText puts after the last field. A further empty line is
    // then an error, since it has no '='.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    // An empty file is a valid entry without fields.
    if (text.empty()) return true;
    std::set<std::string, std::less<>> seen;
    std::size_t lineNumber = 0;
    while (true) {
        ++lineNumber;
        const auto end = text.find('\n');
        // On the last line end is npos, and substr then takes all the rest.
        const std::string_view line = text.substr(0, end);
        const auto equals = line.find('=');
        const std::string where = "line " + std::to_string(lineNumber);
        if (equals == std::string_view::npos) {
            why = where + " has no '='";
            return false;
        }
        // "path=a=b" gives the name "path" and the value "a=b".
        const std::string_view name = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        if (name.empty()) {
            why = where + " has an empty field name";
            return false;
        }
        if (!validFieldName(name) || !validFieldValue(value)) {
            why = where + " holds a control character";
            return false;
        }
        // Repeats are refused, so that findField, which takes the first match, can't hide a second
        // value.
        if (!seen.emplace(name).second) {
            why = where + " repeats the field '" + std::string(name) + "'";
            return false;
        }
        fields.emplace_back(std::string(name), std::string(value));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return true;
}

constexpr const char* kJournalName = ".journal";
// The final dot keeps the journal itself out of this prefix, so sweep removes the temporaries and
// leaves ".journal" alone.
constexpr const char* kJournalPrefix = ".journal.";  // the journal's temporary files
constexpr int kMachineLockWaitMs = 10000;

// Shared by all threads. A transaction copies it in begin, so a later change does not move one
// that is already open.
std::atomic<int> gWriteScope{AUT_REGISTRY_USER};
std::atomic<void (*)(int)> gStepHook{nullptr};

// The slot of a scope in fds_, rootAbsent_ and tRootAbsent: 0 for the user's registry, 1 for the
// machine's.
std::size_t indexOf(AutRegistryScope scope) { return scope == AUT_REGISTRY_MACHINE ? 1 : 0; }

// The machine's registry must belong to root itself; an entry there that the current user owns is
// refused even for that user.
Owner ownerOf(AutRegistryScope scope)
{
    return scope == AUT_REGISTRY_MACHINE ? Owner::Root : Owner::UserOrRoot;
}

// The machine's registry is read by every user; the user's by nobody else.
mode_t folderMode(AutRegistryScope scope) { return scope == AUT_REGISTRY_MACHINE ? 0755 : 0700; }
mode_t fileMode(AutRegistryScope scope) { return scope == AUT_REGISTRY_MACHINE ? 0644 : 0600; }

// Creates the folder and any missing parents, each new one with the registry's mode.
bool makeFolders(const std::string& path, mode_t mode, std::string& message)
{
    // Starts at 1 to pass over the leading '/': "/a/b" makes "/a" at i = 2 and "/a/b" at i = 4.
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '/') continue;
        const std::string part = path.substr(0, i);
        if (::mkdir(part.c_str(), mode) == 0) {
            ::chmod(part.c_str(), mode);  // the umask may have taken the read bits
        } else if (errno != EEXIST) {
            message = "registry folder " + part + " can't be created: " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// Opens a registry folder (the root, or a section inside it) and checks it.
AutStatus openFolder(int dirFd, const std::string& name, const std::string& shown, Owner owner,
                     platform::UniqueFd& out, bool& absent, std::string& message)
{
    CheckedOpen opened = openChecked(dirFd, name, Expected::Folder, owner);
    absent = opened.absent;
    // No message is set here: callers treat a missing folder differently, some as an empty
    // registry and some as an error.
    if (opened.absent) return AUT_E_CLASSNOTREG;
    if (!opened.fd.valid()) {
        message = "registry folder " + shown + " is refused: " + opened.reason;
        return AUT_E_ACCESSDENIED;
    }
    out = std::move(opened.fd);
    return AUT_S_OK;
}

// The leading dot keeps the name from being a valid key and lets sweep recognise it. Process id
// and counter separate live writers, the random part avoids the names of dead ones; callers
// creating a file with it still open with O_EXCL.
std::string temporaryName(const std::string& name)
{
    static std::atomic<unsigned> counter{0};
    static thread_local std::mt19937 random{std::random_device{}()};
    return "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + "." +
           std::to_string(random() % 1000000);
}

bool writeAll(int fd, const std::string& text)
{
    // write may take less than it is offered, so the loop continues from what was taken.
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A second name for the entry name, or where the file system has no hard links, a copy.
bool keepOld(int sectionFd, const char* name, const std::string& backup, mode_t mode)
{
    // The link shares the old file's content without copying it. Since entries are replaced by
    // rename and never written in place, the backup keeps the old text.
    if (::linkat(sectionFd, name, sectionFd, backup.c_str(), 0) == 0) return true;
    // These errors mean that a link can't be made here, and a copy can still work; others are real
    // failures.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return false;
    platform::UniqueFd in(
        ::openat(sectionFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    platform::UniqueFd out(::openat(sectionFd, backup.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!in.valid() || !out.valid()) return false;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(in.get(), buffer, sizeof buffer)) > 0) {
        if (!writeAll(out.get(), std::string(buffer, static_cast<std::size_t>(n)))) return false;
    }
    // Synced, because the journal will rely on this copy. After a failure a partial copy may
    // remain, which the caller removes.
    return n == 0 && ::fsync(out.get()) == 0;
}

// Reads a whole small file; false with why.
bool readAll(int fd, std::string& text, std::string& why)
{
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            why = std::strerror(errno);
            return false;
        }
        if (n == 0) return true;
        text.append(buffer, static_cast<std::size_t>(n));
        // Checked after each block, so at most one block beyond the limit is held in memory. The
        // oversized text is left in place: readEntry tells "too large" from a read error by its
        // size.
        if (text.size() > Registry::kMaxEntrySize) {
            why = "it is larger than " + std::to_string(Registry::kMaxEntrySize / 1024) + " KiB";
            return false;
        }
    }
}

// How many registry locks this thread holds (shared or exclusive).
thread_local int tLocksHeld = 0;
// This thread's shared lock found no folder for the user's (0) or the machine's (1) registry:
// its reads find nothing there either, even if a writer has made the folder since (and may be
// half way through a transaction in it).
thread_local bool tRootAbsent[2] = {false, false};

std::string absentText(std::string_view key, const std::string& rootPath)
{
    return "no registry entry " + std::string(key) + " in " + rootPath;
}

// The text of an entry with these fields; false with message for a bad field.
bool entryText(const RegistryFields& fields, std::string_view key, std::string& text,
               std::string& message)
{
    // The checks mirror those of parseEntry, so that what is written here can be read back.
    std::set<std::string, std::less<>> seen;
    for (const auto& [name, value] : fields) {
        if (!validFieldName(name) || !validFieldValue(value)) {
            message = "registry entry " + std::string(key) + " can't be written: the field '" +
                      printable(name) + "' has a bad name or value";
            return false;
        }
        if (!seen.emplace(name).second) {
            message = "registry entry " + std::string(key) + " can't be written: the field '" +
                      name + "' is given twice";
            return false;
        }
        // With the fields a=1 and b=2 the text is "a=1", newline, "b=2", newline.
        text += name + "=" + value + "\n";
    }
    if (text.size() > Registry::kMaxEntrySize) {
        message = "registry entry " + std::string(key) + " can't be written: larger than " +
                  std::to_string(Registry::kMaxEntrySize / 1024) + " KiB";
        return false;
    }
    return true;
}

// ---- the journal of a commit ----

// One line of <root>/.journal, "<key>\t<backup>": how to put an entry back. An empty backup
// means the entry did not exist before.
struct JournalLine {
    Key key;
    std::string backup;
};

// The name is used in a rename inside the section folder, so it must be a hidden name without '/',
// as temporaryName makes them.
bool validBackupName(std::string_view name)
{
    if (name.empty()) return true;
    if (name.front() != '.' || name == "." || name == ".." || name.size() > 255) return false;
    for (char c : name) {
        if (c == '/' || isControl(c)) return false;
    }
    return true;
}

// The journal a commit left, if any: present tells whether there is one. A refused or
// malformed journal fails with message: nothing can be read or written until it is dealt with.
AutStatus readJournal(int rootFd, const std::string& rootPath, Owner owner,
                      std::vector<JournalLine>& lines, bool& present, std::string& message)
{
    lines.clear();
    present = false;
    const std::string shown = "registry journal " + rootPath + "/" + kJournalName;
    CheckedOpen journal = openChecked(rootFd, kJournalName, Expected::File, owner);
    // No journal is the normal state: success with present false and no lines.
    if (journal.absent) return AUT_S_OK;
    if (!journal.fd.valid()) {
        message = shown + " is refused: " + journal.reason;
        return AUT_E_ACCESSDENIED;
    }
    present = true;
    std::string text;
    std::string why;
    if (!readAll(journal.fd.get(), text, why)) {
        message = shown + " can't be read: " + why;
        return AUT_E_FAIL;
    }
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        const auto tab = line.find('\t');
        JournalLine entry;
        std::string ignored;
        // A last line without its newline counts as malformed, which catches a text that was cut
        // short. The first tab is a sure divider, since parseKey lets no control character into a
        // key.
        if (end == std::string_view::npos || tab == std::string_view::npos ||
            !parseKey(line.substr(0, tab), entry.key, ignored) ||
            !validBackupName(line.substr(tab + 1))) {
            message = shown + " is malformed: '" + printable(line) + "'";
            return AUT_E_FAIL;
        }
        entry.backup = std::string(line.substr(tab + 1));
        lines.push_back(std::move(entry));
    }
    return AUT_S_OK;
}

// Puts every entry of a journal back as it was. Each step may be done twice: a writer killed
// here leaves the journal for the next one to finish.
AutStatus putBack(int rootFd, const std::string& rootPath, Owner owner,
                  const std::vector<JournalLine>& lines, std::string& message)
{
    for (const JournalLine& line : lines) {
        const std::string key = line.key.section + "/" + line.key.name;
        platform::UniqueFd sectionFd;
        bool absent = false;
        const AutStatus status =
            openFolder(rootFd, line.key.section, rootPath + "/" + line.key.section, owner,
                       sectionFd, absent, message);
        if (absent) continue;  // nothing of the entry was made
        if (AUT_FAILED(status)) return status;
        const char* name = line.key.name.c_str();
        // An entry without a backup did not exist, so it is unlinked. If the swap never reached an
        // entry, its name and its hard-linked backup are the same file; rename then succeeds and
        // leaves both names, and the spare one is removed by sweep or by commit's cleanup.
        const bool done =
            line.backup.empty()
                ? ::unlinkat(sectionFd.get(), name, 0) == 0 || errno == ENOENT
                : ::renameat(sectionFd.get(), line.backup.c_str(), sectionFd.get(), name) == 0 ||
                      errno == ENOENT;  // put back already
        if (!done) {
            message = "registry entry " + key + " (" + rootPath + "/" + key +
                      ") can't be put back as it was: " + std::strerror(errno);
            return AUT_E_REGISTRY;
        }
        ::fsync(sectionFd.get());
    }
    return AUT_S_OK;
}

// Removes what killed writers left: hidden temporary files and backups in the sections (no key
// starts with '.') and the journal's temporaries in the root. Under the exclusive lock, so no
// live writer's files are among them.
void sweep(int rootFd, Owner owner)
{
    const auto clear = [](int dirFd, std::string_view prefix) {
        // closedir closes the descriptor it was given, so it gets a duplicate and the caller's own
        // stays open.
        const int copy = ::dup(dirFd);
        DIR* folder = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (folder == nullptr) {
            if (copy >= 0) ::close(copy);
            return;
        }
        // Names are collected first and unlinked afterwards, so that removals don't disturb the
        // running readdir.
        std::vector<std::string> litter;
        while (const dirent* e = ::readdir(folder)) {
            const std::string_view name(e->d_name);
            if (name != "." && name != ".." && name.substr(0, prefix.size()) == prefix)
                litter.emplace_back(name);
        }
        ::closedir(folder);
        for (const std::string& name : litter) ::unlinkat(dirFd, name.c_str(), 0);
    };
    // The root needs the longer prefix, because ".lock" and a ".journal" live there too. In the
    // sections a dot is enough to mark litter.
    clear(rootFd, kJournalPrefix);
    for (const char* section : kSections) {
        CheckedOpen opened = openChecked(rootFd, section, Expected::Folder, owner);
        if (opened.fd.valid()) clear(opened.fd.get(), ".");
    }
}

// Reads one entry without taking the lock (the caller holds it, or reads one file only). A
// journal left by a killed writer says where the entry as it was before is.
AutStatus readEntry(AutRegistryScope scope, const std::string& rootPath, const Key& parts,
                    RegistryFields& fields, std::string& message)
{
    const Owner owner = ownerOf(scope);
    const std::string key = parts.section + "/" + parts.name;
    const std::string absent = absentText(key, rootPath);
    platform::UniqueFd rootFd;
    platform::UniqueFd sectionFd;
    // Set by whichever openFolder call ran last, so a missing root and a missing section lead to
    // the same "no registry entry" message below.
    bool missing = false;
    AutStatus status = openFolder(AT_FDCWD, rootPath, rootPath, owner, rootFd, missing, message);
    std::string name = parts.name;
    if (status == AUT_S_OK) {
        std::vector<JournalLine> journal;
        bool present = false;
        status = readJournal(rootFd.get(), rootPath, owner, journal, present, message);
        // A journal that can't be read stops the read: without it nobody can tell whether the
        // entry's file belongs to an unfinished commit.
        if (AUT_FAILED(status)) return status;
        for (const JournalLine& line : journal) {
            // Entries the journal does not name are read under their own name as usual.
            if (line.key.section != parts.section || line.key.name != parts.name) continue;
            if (line.backup.empty()) {
                message = absent;
                return AUT_E_CLASSNOTREG;
            }
            name = line.backup;
        }
        status = openFolder(rootFd.get(), parts.section, rootPath + "/" + parts.section, owner,
                            sectionFd, missing, message);
    }
    if (missing) message = absent;
    if (status != AUT_S_OK) return status;

    const std::string shown = "registry entry " + key + " (" + rootPath + "/" + key + ")";
    CheckedOpen entry = openChecked(sectionFd.get(), name, Expected::File, owner);
    if (entry.absent) {
        message = absent;
        return AUT_E_CLASSNOTREG;
    }
    if (!entry.fd.valid()) {
        message = shown + " is refused: " + entry.reason;
        return AUT_E_ACCESSDENIED;
    }
    std::string text;
    std::string why;
    if (!readAll(entry.fd.get(), text, why)) {
        // readAll gives one failure for both cases; only an oversized text exceeds the limit.
        const bool tooLarge = text.size() > Registry::kMaxEntrySize;
        message = shown + (tooLarge ? " is refused: " : " can't be read: ") + why;
        return AUT_E_FAIL;
    }
    // Tested before parsing to give a message of its own; parseEntry would report just a control
    // character.
    if (text.find('\0') != std::string::npos) {
        message = shown + " is malformed: it holds a NUL character";
        return AUT_E_FAIL;
    }
    if (!parseEntry(text, fields, why)) {
        message = shown + " is malformed: " + why;
        return AUT_E_FAIL;
    }
    return AUT_S_OK;
}

// One registry's entry under the caller's lock.
AutStatus lookIn(AutRegistryScope scope, std::string_view key, const Key& parts,
                 RegistryFields& fields, std::string& message)
{
    const std::string rootPath = Registry::rootOf(scope, message);
    // Without a user root the lookup counts as "not there", so that read goes on to the machine's
    // registry. For the machine's root the status is another one, because read would drop the
    // message of an AUT_E_CLASSNOTREG from there.
    if (rootPath.empty())
        return scope == AUT_REGISTRY_MACHINE ? AUT_E_ACCESSDENIED : AUT_E_CLASSNOTREG;
    if (tRootAbsent[indexOf(scope)]) {
        message = absentText(key, rootPath);
        return AUT_E_CLASSNOTREG;
    }
    return readEntry(scope, rootPath, parts, fields, message);
}

}  // namespace

// Returns an empty string with message set on failure. The order is AUTOMATION_REGISTRY,
// XDG_DATA_HOME, HOME, then the home folder in the password database.
std::string Registry::root(std::string& message)
{
    if (const char* own = std::getenv("AUTOMATION_REGISTRY"); own != nullptr && *own != '\0') {
        // A relative value is an error instead of a reason to try the next source, so a mistyped
        // setting can't silently lead to another registry.
        if (own[0] != '/') {
            message = std::string("AUTOMATION_REGISTRY is not an absolute path: ") + own;
            return {};
        }
        return own;
    }
    // A relative XDG_DATA_HOME is to be ignored.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
        return std::string(data) + "/automation";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        // Looks up the effective user, the same id that distrustReason compares owners with.
        const passwd* user = ::getpwuid(::geteuid());
        home = user != nullptr ? user->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/') {
        message = "no registry folder: neither AUTOMATION_REGISTRY nor a home folder is known";
        return {};
    }
    return std::string(home) + "/.local/share/automation";
}

std::string Registry::rootOf(AutRegistryScope scope, std::string& message)
{
    if (scope != AUT_REGISTRY_MACHINE) return root(message);
    const char* own = std::getenv("AUTOMATION_SYSTEM_REGISTRY");
    // Unset and empty mean the same: the default folder.
    if (own == nullptr || *own == '\0') return "/var/lib/automation";
    if (own[0] != '/') {
        message = std::string("AUTOMATION_SYSTEM_REGISTRY is not an absolute path: ") + own;
        return {};
    }
    return own;
}

void Registry::setWriteScope(AutRegistryScope scope) { gWriteScope = scope; }

AutRegistryScope Registry::writeScope()
{
    // Any value other than the machine's scope counts as the user's, so callers see one of two
    // values.
    return gWriteScope == AUT_REGISTRY_MACHINE ? AUT_REGISTRY_MACHINE : AUT_REGISTRY_USER;
}

void Registry::setCommitStepHook(void (*hook)(int step)) { gStepHook = hook; }

AutStatus Registry::read(std::string_view key, RegistryFields& fields, std::string& message)
{
    Key parts;
    if (!parseKey(key, parts, message)) return AUT_E_INVALIDARG;
    // Held until return, so both lookups happen under the same lock.
    Lock lock;
    AutStatus status = lock.shared(message);
    if (AUT_FAILED(status)) return status;
    // The machine's entry counts only where the user has none: absent from both, the user's
    // registry says so.
    status = lookIn(AUT_REGISTRY_USER, key, parts, fields, message);
    // Only "not there" leads on to the machine's registry. A user's entry that is refused or
    // malformed is reported, not covered up by the machine's entry of the same key.
    if (status != AUT_E_CLASSNOTREG) return status;
    std::string machineMessage;
    const AutStatus machine = lookIn(AUT_REGISTRY_MACHINE, key, parts, fields, machineMessage);
    // Here status is still AUT_E_CLASSNOTREG and message still the user's.
    if (machine == AUT_E_CLASSNOTREG) return status;
    message = machineMessage;
    return machine;
}

AutStatus Registry::readIn(AutRegistryScope scope, std::string_view key, RegistryFields& fields,
                           std::string& message)
{
    Key parts;
    if (!parseKey(key, parts, message)) return AUT_E_INVALIDARG;
    Lock lock;
    const AutStatus status = lock.shared(message);
    if (AUT_FAILED(status)) return status;
    // Looks in the named registry alone, without read's fallback from user to machine.
    return lookIn(scope, key, parts, fields, message);
}

AutStatus Registry::readField(std::string_view key, std::string_view field, std::string& value,
                              std::string& message)
{
    RegistryFields fields;
    const AutStatus status = read(key, fields, message);
    if (AUT_FAILED(status)) return status;
    // A missing field and a missing entry share the status AUT_E_CLASSNOTREG; the message tells
    // them apart.
    return findField(fields, key, field, value, message);
}

AutStatus Registry::findField(const RegistryFields& fields, std::string_view key,
                              std::string_view field, std::string& value, std::string& message)
{
    for (const auto& [name, text] : fields) {
        if (name == field) {
            value = text;
            return AUT_S_OK;
        }
    }
    message = "registry entry " + std::string(key) + " has no field '" + std::string(field) + "'";
    return AUT_E_CLASSNOTREG;
}

AutStatus Registry::write(std::string_view key, const RegistryFields& fields, std::string& message)
{
    // A transaction of one change. A failing step skips the later ones, so commit runs only on a
    // change that was staged.
    Transaction transaction;
    AutStatus status = transaction.begin(message);
    if (AUT_SUCCEEDED(status)) status = transaction.write(key, fields, message);
    if (AUT_SUCCEEDED(status)) status = transaction.commit(message);
    return status;
}

AutStatus Registry::remove(std::string_view key, std::string& message)
{
    Transaction transaction;
    AutStatus status = transaction.begin(message);
    if (AUT_SUCCEEDED(status)) status = transaction.remove(key, message);
    if (AUT_SUCCEEDED(status)) status = transaction.commit(message);
    return status;
}

// ---- the lock ----

Registry::Lock::~Lock() { release(); }

// May be called twice: a second call finds nothing held and changes nothing, which the destructor
// relies on after an explicit release. It must run on the thread that took the lock, because the
// counter and the absent marks are per thread.
void Registry::Lock::release()
{
    for (std::size_t i = 0; i < 2; ++i) {
        fds_[i].reset();  // closing it releases the flock
        // Clears the thread's mark only if this lock set it; a nested Lock has set none and leaves
        // the outer one's marks alone.
        if (rootAbsent_[i]) tRootAbsent[i] = false;
        rootAbsent_[i] = false;
    }
    if (counted_) --tLocksHeld;
    counted_ = false;
}

AutStatus Registry::Lock::shared(std::string& message)
{
    // Returns without counting, so the release of this nested lock does not lower the count of the
    // outer one.
    if (tLocksHeld > 0) return AUT_S_OK;  // this thread's own lock already keeps writers out
    for (const AutRegistryScope scope : {AUT_REGISTRY_USER, AUT_REGISTRY_MACHINE}) {
        const std::size_t index = indexOf(scope);
        std::string why;
        const std::string rootPath = rootOf(scope, why);
        if (rootPath.empty()) continue;  // the read itself says why
        platform::UniqueFd rootFd;
        bool absent = false;
        AutStatus status =
            openFolder(AT_FDCWD, rootPath, rootPath, ownerOf(scope), rootFd, absent, why);
        if (absent) {
            // Nothing registered. Held like a lock, so that this thread's further reads agree.
            rootAbsent_[index] = tRootAbsent[index] = true;
            continue;
        }
        // rootFd closes at the end of the round; the lock stays with the lock file's own
        // descriptor in fds_.
        if (AUT_SUCCEEDED(status)) status = take(index, rootFd.get(), rootPath, false, false, why);
        // A user's registry that can't be locked fails the read. The same trouble with the
        // machine's is passed over here, so that the user's entries stay readable.
        if (AUT_FAILED(status) && scope == AUT_REGISTRY_USER) {
            release();
            message = why;
            return status;
        }
    }
    // Counted even if neither root exists, so that nested reads on this thread keep to the same
    // absent marks.
    counted_ = true;
    ++tLocksHeld;
    return AUT_S_OK;
}

AutStatus Registry::Lock::exclusive(AutRegistryScope scope, int rootFd, const std::string& rootPath,
                                    std::string& message)
{
    // flock belongs to the open file, so a second open on the same thread would wait for the
    // thread's own lock without end. This is refused before any waiting.
    if (tLocksHeld > 0) {
        message = "the registry " + rootPath +
                  " is already locked by this thread (a transaction or read still open)";
        return AUT_E_FAIL;
    }
    const AutStatus status = take(indexOf(scope), rootFd, rootPath, true, true, message);
    if (AUT_FAILED(status)) return status;
    counted_ = true;
    ++tLocksHeld;
    return AUT_S_OK;
}

AutStatus Registry::Lock::take(std::size_t index, int rootFd, const std::string& rootPath,
                               bool exclusive, bool create, std::string& message)
{
    const AutRegistryScope scope = index == 1 ? AUT_REGISTRY_MACHINE : AUT_REGISTRY_USER;
    const std::string shown = "registry lock " + rootPath + "/" + kLockName;
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    const mode_t mode = fileMode(scope);
    // A reader first opens the file read-only, which is enough for a shared flock and works where
    // it may not write.
    int fd = ::openat(rootFd, kLockName, (create ? O_RDWR | O_CREAT : O_RDONLY) | kFlags, mode);
    if (fd < 0 && errno == ENOENT && !create) {
        // A reader makes the lock file too: a writer may be about to.
        fd = ::openat(rootFd, kLockName, O_RDWR | O_CREAT | kFlags, mode);
        // Who can't create a file here can't write an entry either: there is nothing to wait for.
        if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) return AUT_S_OK;
    }
    if (fd < 0) {
        message = shown + " can't be opened: " + std::strerror(errno);
        return AUT_E_REGISTRY;
    }
    // From here fds_ owns the descriptor, so each failure below resets held to avoid leaving a
    // lock file open.
    platform::UniqueFd& held = fds_[index];
    held = platform::UniqueFd(fd);
    struct stat status {};
    // The umask may have narrowed the mode at creation, for example 0644 to 0600 under 077. Only
    // the file's owner may change it back, hence the comparison with geteuid.
    if (::fstat(fd, &status) == 0 && scope == AUT_REGISTRY_MACHINE &&
        status.st_uid == ::geteuid() && (status.st_mode & 07777) != mode)
        ::fchmod(fd, mode);  // every user reads the machine's registry, and locks it to do so
    // A fresh fstat, because fchmod may just have changed the mode that is judged.
    const std::string reason = ::fstat(fd, &status) == 0
                                   ? distrustReason(status, Expected::File, ownerOf(scope))
                                   : std::strerror(errno);
    if (!reason.empty()) {
        held.reset();
        message = shown + " is refused: " + reason;
        return AUT_E_ACCESSDENIED;
    }
    // Any user may hold the machine's lock shared, for as long as it likes: a writer there
    // gives up after a while instead of hanging an installation.
    const bool bounded = exclusive && scope == AUT_REGISTRY_MACHINE;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kMachineLockWaitMs);
    // With LOCK_NB the loop asks again every 10 ms until the deadline of 10000 ms. Without it
    // flock itself waits, and the loop goes round only when a signal interrupts it.
    while (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | (bounded ? LOCK_NB : 0)) != 0) {
        if (errno == EWOULDBLOCK && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (errno != EINTR) {
            // The message is put together before held.reset(), since closing the file could change
            // errno.
            message = errno == EWOULDBLOCK
                          ? shown + " can't be taken: another process has held it for " +
                                std::to_string(kMachineLockWaitMs / 1000) + " s"
                          : shown + " can't be taken: " + std::strerror(errno);
            held.reset();
            return AUT_E_REGISTRY;
        }
    }
    return AUT_S_OK;
}

// ---- transactions ----

AutStatus Registry::Transaction::begin(std::string& message)
{
    // A second begin would replace the root and scope under the changes already staged.
    if (active_) {
        message = "registry transaction begun twice";
        return AUT_E_FAIL;
    }
    // Fixed for the whole transaction: root, owner, modes and lock all follow from this copy.
    scope_ = writeScope();
    rootPath_ = rootOf(scope_, message);
    if (rootPath_.empty()) return AUT_E_REGISTRY;
    // Runs before the lock is taken, because the lock file lives in this folder. Folders that
    // exist already are left as they are and judged by openFolder next.
    if (!makeFolders(rootPath_, folderMode(scope_), message)) return AUT_E_REGISTRY;
    bool absent = false;
    AutStatus status =
        openFolder(AT_FDCWD, rootPath_, rootPath_, ownerOf(scope_), rootFd_, absent, message);
    if (absent) message = "registry folder " + rootPath_ + " vanished";
    if (status != AUT_S_OK) return absent ? AUT_E_REGISTRY : status;
    // The lock comes before recover, which may otherwise undo the commit of a writer that is still
    // at work.
    status = lock_.exclusive(scope_, rootFd_.get(), rootPath_, message);
    if (AUT_FAILED(status)) {
        rootFd_.reset();
        return status;
    }
    active_ = true;
    status = recover(message);
    // A transaction that could not recover must not stay open; rollback also gives the lock back.
    if (AUT_FAILED(status)) rollback();
    return status;
}

AutStatus Registry::Transaction::recover(std::string& message)
{
    std::vector<JournalLine> journal;
    bool present = false;
    const Owner owner = ownerOf(scope_);
    AutStatus status = readJournal(rootFd_.get(), rootPath_, owner, journal, present, message);
    if (AUT_SUCCEEDED(status) && present) {
        // The journal is removed only after every entry is back, so an interruption in between
        // leaves it for the next begin.
        status = putBack(rootFd_.get(), rootPath_, owner, journal, message);
        if (AUT_SUCCEEDED(status)) {
            ::unlinkat(rootFd_.get(), kJournalName, 0);
            ::fsync(rootFd_.get());
        }
    }
    // Comes last and only after success: sweep deletes the backups, which a remaining journal
    // still needs.
    if (AUT_SUCCEEDED(status)) sweep(rootFd_.get(), owner);
    return status;
}

// Before a commit this drops the staged changes without touching the disk, as they exist in memory
// only. The lock goes last, after the folder descriptors are closed.
void Registry::Transaction::rollback()
{
    active_ = false;
    changes_.clear();
    sections_.clear();
    rootFd_.reset();
    lock_.release();
}

AutStatus Registry::Transaction::stage(std::string_view key, std::optional<std::string> text,
                                       std::string& message)
{
    if (!active_) {
        message = "registry change to " + printable(key) + " outside an open transaction";
        return AUT_E_FAIL;
    }
    Key parts;
    if (!parseKey(key, parts, message)) return AUT_E_INVALIDARG;
    // A later change to a key replaces the earlier one in place. Each key thus has one change, one
    // backup and one journal line, and writing then removing a key ends as a removal.
    for (Change& change : changes_) {
        if (change.key == key) {
            change.text = std::move(text);
            return AUT_S_OK;
        }
    }
    changes_.push_back({std::string(key), parts.section, parts.name, std::move(text)});
    return AUT_S_OK;
}

AutStatus Registry::Transaction::write(std::string_view key, const RegistryFields& fields,
                                       std::string& message)
{
    Key parts;  // a bad key is reported before bad fields
    if (!parseKey(key, parts, message)) return AUT_E_INVALIDARG;
    std::string text;
    if (!entryText(fields, key, text, message)) return AUT_E_INVALIDARG;
    return stage(key, std::move(text), message);
}

AutStatus Registry::Transaction::remove(std::string_view key, std::string& message)
{
    // No text stands for removal. Removing an entry that does not exist succeeds, since the later
    // steps accept a missing file.
    return stage(key, std::nullopt, message);
}

AutStatus Registry::Transaction::read(std::string_view key, RegistryFields& fields,
                                      std::string& message)
{
    if (!active_) {
        message = "registry read of " + printable(key) + " outside an open transaction";
        return AUT_E_FAIL;
    }
    Key parts;
    if (!parseKey(key, parts, message)) return AUT_E_INVALIDARG;
    // Staged changes come before the disk, so the transaction sees its own writes and removals.
    for (const Change& change : changes_) {
        if (change.key != key) continue;
        if (!change.text) {
            message = absentText(change.key, rootPath_);
            return AUT_E_CLASSNOTREG;
        }
        std::string why;
        parseEntry(*change.text, fields, why);  // written by write: always well formed
        return AUT_S_OK;
    }
    // Reads this transaction's registry alone, and without a Lock, as lock_ is already held.
    return readEntry(scope_, rootPath_, parts, fields, message);
}

namespace {

// Counts the changes a commit makes on disk, for the test seam.
class StepCounter {
public:
    void operator()()
    {
        // The hook runs before the change it announces, numbered from 0 in each commit.
        if (auto* hook = gStepHook.load()) hook(next_);
        ++next_;
    }

private:
    int next_ = 0;
};

// Set only while a commit runs on this thread, so step does nothing elsewhere.
thread_local StepCounter* tSteps = nullptr;

void step()
{
    if (tSteps != nullptr) (*tSteps)();
}

}  // namespace

AutStatus Registry::Transaction::openSection(const Change& change, int& fd, std::string& message)
{
    // Each section is opened once per transaction. sections_ keeps the descriptor until rollback,
    // so the plain numbers held in the steps stay valid through the commit.
    for (const auto& [name, open] : sections_) {
        if (name == change.section) {
            fd = open.get();
            return AUT_S_OK;
        }
    }
    const std::string path = rootPath_ + "/" + change.section;
    // Only a write creates the section; a removal has no use for a new folder.
    if (change.text) {
        step();
        if (::mkdirat(rootFd_.get(), change.section.c_str(), folderMode(scope_)) == 0)
            ::fchmodat(rootFd_.get(), change.section.c_str(), folderMode(scope_), 0);
        else if (errno != EEXIST) {
            message = "registry folder " + path + " can't be created: " + std::strerror(errno);
            return AUT_E_REGISTRY;
        }
    }
    platform::UniqueFd opened;
    bool absent = false;
    const AutStatus status =
        openFolder(rootFd_.get(), change.section, path, ownerOf(scope_), opened, absent, message);
    // fd keeps the caller's -1, by which prepare knows to skip the change.
    if (absent && !change.text) return AUT_S_OK;  // nothing to remove
    if (absent) message = "registry folder " + path + " vanished";
    if (status != AUT_S_OK) return absent ? AUT_E_REGISTRY : status;
    fd = opened.get();
    sections_.emplace_back(change.section, std::move(opened));
    return AUT_S_OK;
}

// Everything that may fail on the way in, before any entry changes: each new text in a
// temporary file, each old entry under a second name.
AutStatus Registry::Transaction::prepare(std::vector<Step>& steps, std::string& message)
{
    for (const Change& change : changes_) {
        int sectionFd = -1;
        AutStatus status = openSection(change, sectionFd, message);
        if (AUT_FAILED(status)) return status;
        if (sectionFd < 0) continue;
        // Added to the list before anything is created, so that after a failure commit finds the
        // files made so far and can remove them.
        Step& step = steps.emplace_back();
        // Points into changes_, which must therefore not be altered until the commit is over.
        step.change = &change;
        step.sectionFd = sectionFd;
        const std::string verb = change.text ? "written" : "removed";
        step.shown = "registry entry " + change.key + " (" + rootPath_ + "/" + change.key +
                     ") can't be " + verb + ": ";
        const auto fail = [&](int error) {
            message = step.shown + std::strerror(error);
            return AUT_E_REGISTRY;
        };
        const char* name = change.name.c_str();
        struct stat old {};
        const bool exists = ::fstatat(sectionFd, name, &old, AT_SYMLINK_NOFOLLOW) == 0;
        // A folder under the entry's name could be neither replaced by rename nor unlinked as a
        // file; it is refused while nothing has changed yet.
        if (exists && S_ISDIR(old.st_mode)) {
            message = step.shown + "it is a folder";
            return AUT_E_REGISTRY;
        }
        if (change.text) {
            platform::UniqueFd out;
            // Only a name already in use leads to another try with a new name; other errors end
            // the loop at once.
            for (int attempt = 0; attempt < 100 && !out.valid(); ++attempt) {
                step.temporary = temporaryName(change.name);
                // Qualified, because the local variable step hides the function.
                detail::step();
                out = platform::UniqueFd(
                    ::openat(sectionFd, step.temporary.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
                if (!out.valid() && errno != EEXIST) break;
            }
            if (!out.valid()) {
                const int error = errno;
                // No file was made under this name, so commit's cleanup must not try to remove it.
                step.temporary.clear();
                return fail(error);
            }
            detail::step();
            // The text is complete, has its final mode and is synced before the rename in swapIn
            // makes it visible. fchmod sets the mode exactly, whatever the umask.
            if (!writeAll(out.get(), *change.text) || ::fchmod(out.get(), fileMode(scope_)) != 0 ||
                ::fsync(out.get()) != 0)
                return fail(errno);
        }
        // A new entry has nothing to keep; its backup stays empty, which tells putBack to delete
        // it.
        if (exists) {
            const std::string backup = temporaryName(change.name);
            detail::step();
            if (!keepOld(sectionFd, name, backup, fileMode(scope_))) {
                // Saved first, because the unlink may overwrite errno.
                const int error = errno;
                ::unlinkat(sectionFd, backup.c_str(), 0);
                return fail(error);
            }
            // Recorded only now that the backup is complete, since the journal is written from
            // this field.
            step.backup = backup;
        }
    }
    return AUT_S_OK;
}

// The commit's point of no return for readers: from here on, whatever happens to this writer,
// every entry reads as the journal puts it back until the journal is gone.
AutStatus Registry::Transaction::writeJournal(const std::vector<Step>& steps, std::string& message)
{
    std::string text;
    // For a new entry the line ends right after the tab.
    for (const Step& s : steps) text += s.change->key + "\t" + s.backup + "\n";
    const std::string shown = "registry journal " + rootPath_ + "/" + kJournalName;
    // Skips the dot of ".journal", since temporaryName adds one; the result starts with
    // kJournalPrefix, so sweep finds it.
    const std::string temporary = temporaryName(kJournalName + 1);
    step();
    platform::UniqueFd out(::openat(rootFd_.get(), temporary.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) {
        message = shown + " can't be written: " + std::strerror(errno);
        return AUT_E_REGISTRY;
    }
    step();
    // The final mode matters in the machine's registry, where other users' reads must be able to
    // open a journal that is left behind.
    bool written = writeAll(out.get(), text) && ::fchmod(out.get(), fileMode(scope_)) == 0 &&
                   ::fsync(out.get()) == 0;
    if (written) {
        step();
        // Renamed into place complete, so no reader meets a half-written journal. Up to this point
        // no entry has changed, and a failure needs no undoing.
        written = ::renameat(rootFd_.get(), temporary.c_str(), rootFd_.get(), kJournalName) == 0;
    }
    if (!written) {
        message = shown + " can't be written: " + std::strerror(errno);
        ::unlinkat(rootFd_.get(), temporary.c_str(), 0);
        return AUT_E_REGISTRY;
    }
    ::fsync(rootFd_.get());
    return AUT_S_OK;
}

AutStatus Registry::Transaction::swapIn(const std::vector<Step>& steps, std::string& message)
{
    for (const Step& s : steps) {
        const char* name = s.change->name.c_str();
        step();
        // A step without a temporary file is a removal. For a write, rename replaces the old entry
        // in one go, so the name does not go missing in between.
        const bool done =
            s.temporary.empty()
                ? ::unlinkat(s.sectionFd, name, 0) == 0 || errno == ENOENT
                : ::renameat(s.sectionFd, s.temporary.c_str(), s.sectionFd, name) == 0;
        if (done) continue;
        message = s.shown + std::strerror(errno);
        // Back as it was, by the journal's own steps: should that fail too, the journal stays
        // and the next reader and writer still see the entries as they were.
        std::vector<JournalLine> lines;
        // Lists all steps, those not yet swapped included: for them putting back changes nothing
        // that a reader sees.
        for (const Step& t : steps)
            lines.push_back({{t.change->section, t.change->name}, t.backup});
        // The caller gets the error of the swap that failed, not that of the attempt to undo it.
        std::string ignored;
        if (AUT_SUCCEEDED(putBack(rootFd_.get(), rootPath_, ownerOf(scope_), lines, ignored)))
            ::unlinkat(rootFd_.get(), kJournalName, 0);
        return AUT_E_REGISTRY;
    }
    return AUT_S_OK;
}

// The commit is done once the journal is gone; the backups are then of no use.
void Registry::Transaction::finish(const std::vector<Step>& steps)
{
    // The order counts: the swaps reach the disk before the journal goes, and the backups go last,
    // because a journal that is still there would need them.
    for (const auto& section : sections_) ::fsync(section.second.get());  // the swaps' own
    step();
    ::unlinkat(rootFd_.get(), kJournalName, 0);
    ::fsync(rootFd_.get());
    for (const Step& s : steps) {
        if (s.backup.empty()) continue;
        step();
        ::unlinkat(s.sectionFd, s.backup.c_str(), 0);
    }
}

AutStatus Registry::Transaction::commit(std::string& message)
{
    if (!active_) {
        message = "registry commit outside an open transaction";
        return AUT_E_FAIL;
    }
    StepCounter counter;
    tSteps = &counter;
    std::vector<Step> steps;
    AutStatus status = prepare(steps, message);
    // Without steps, as when only entries of missing sections are removed, no journal is needed.
    if (AUT_SUCCEEDED(status) && !steps.empty()) {
        status = writeJournal(steps, message);
        if (AUT_SUCCEEDED(status)) status = swapIn(steps, message);
        if (AUT_SUCCEEDED(status)) finish(steps);
    }
    if (AUT_FAILED(status)) {
        // What prepare made and swapIn did not use. The backups only once no journal needs
        // them.
        struct stat journal {};
        // swapIn leaves the journal when putting back failed. The backups are then the only copies
        // of the old entries and must stay.
        const bool journalLeft =
            ::fstatat(rootFd_.get(), kJournalName, &journal, AT_SYMLINK_NOFOLLOW) == 0;
        for (const Step& s : steps) {
            // A temporary file that was already renamed is no longer found under this name, and
            // the failed unlink is ignored.
            if (!s.temporary.empty()) ::unlinkat(s.sectionFd, s.temporary.c_str(), 0);
            if (!s.backup.empty() && !journalLeft) ::unlinkat(s.sectionFd, s.backup.c_str(), 0);
        }
    }
    // counter ends with this method, so the thread must not keep a pointer to it.
    tSteps = nullptr;
    // Runs after failure as well as success: a failed commit can't be repeated, and a new begin
    // and new staging are needed.
    rollback();  // ends the transaction
    return status;
}

}  // namespace automation::detail
