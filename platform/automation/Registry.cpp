// SPDX-License-Identifier: MIT
#include "platform/automation/Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>

#include "platform/automation/FileTrust.h"
#include "platform/UniqueFd.h"

namespace automation::detail {

namespace {

constexpr const char* kSections[] = {"clsid", "progid", "typelib", "interface"};
constexpr std::size_t kMaxNameLength = 200;  // leaves room for the temporary file's suffix
constexpr const char* kLockName = ".lock";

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
    const auto fail = [&](const char* why) {
        message = "registry key '" + printable(key) + "' is not valid: " + why;
        return false;
    };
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
    out.section = std::string(section);
    out.name = std::string(name);
    return true;
}

bool validFieldName(std::string_view name)
{
    if (name.empty()) return false;
    for (char c : name) {
        if (c == '=' || isControl(c)) return false;
    }
    return true;
}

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
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (text.empty()) return true;
    std::set<std::string, std::less<>> seen;
    std::size_t lineNumber = 0;
    while (true) {
        ++lineNumber;
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        const auto equals = line.find('=');
        const std::string where = "line " + std::to_string(lineNumber);
        if (equals == std::string_view::npos) {
            why = where + " has no '='";
            return false;
        }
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

// Creates the folder and any missing parents, each new one with mode 0700.
bool makeFolders(const std::string& path, std::string& message)
{
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '/') continue;
        const std::string part = path.substr(0, i);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            message = "registry folder " + part + " can't be created: " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// Opens a registry folder (the root, or a section inside it) and checks it.
AutStatus openFolder(int dirFd, const std::string& name, const std::string& shown,
                     platform::UniqueFd& out, bool& absent, std::string& message)
{
    CheckedOpen opened = openChecked(dirFd, name, Expected::Folder);
    absent = opened.absent;
    if (opened.absent) return AUT_E_CLASSNOTREG;
    if (!opened.fd.valid()) {
        message = "registry folder " + shown + " is refused: " + opened.reason;
        return AUT_E_ACCESSDENIED;
    }
    out = std::move(opened.fd);
    return AUT_S_OK;
}

std::string temporaryName(const std::string& name)
{
    static std::atomic<unsigned> counter{0};
    static thread_local std::mt19937 random{std::random_device{}()};
    return "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + "." +
           std::to_string(random() % 1000000);
}

bool writeAll(int fd, const std::string& text)
{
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

// How many registry locks this thread holds (shared or exclusive).
thread_local int tLocksHeld = 0;
// This thread's shared lock found no registry folder: its reads find nothing either, even if a
// writer has made the folder since (and may be half way through a transaction in it).
thread_local bool tRootAbsent = false;

std::string absentText(std::string_view key, const std::string& rootPath)
{
    return "no registry entry " + std::string(key) + " in " + rootPath;
}

// The text of an entry with these fields; false with message for a bad field.
bool entryText(const RegistryFields& fields, std::string_view key, std::string& text,
               std::string& message)
{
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
        text += name + "=" + value + "\n";
    }
    if (text.size() > Registry::kMaxEntrySize) {
        message = "registry entry " + std::string(key) + " can't be written: larger than " +
                  std::to_string(Registry::kMaxEntrySize / 1024) + " KiB";
        return false;
    }
    return true;
}

// Reads one entry without taking the lock (the caller holds it, or reads one file only).
AutStatus readEntry(const std::string& rootPath, const Key& parts, RegistryFields& fields,
                    std::string& message)
{
    const std::string key = parts.section + "/" + parts.name;
    const std::string absent = absentText(key, rootPath);
    platform::UniqueFd rootFd;
    platform::UniqueFd sectionFd;
    bool missing = false;
    AutStatus status = openFolder(AT_FDCWD, rootPath, rootPath, rootFd, missing, message);
    if (status == AUT_S_OK)
        status = openFolder(rootFd.get(), parts.section, rootPath + "/" + parts.section, sectionFd,
                            missing, message);
    if (missing) message = absent;
    if (status != AUT_S_OK) return status;

    const std::string shown = "registry entry " + key + " (" + rootPath + "/" + key + ")";
    CheckedOpen entry = openChecked(sectionFd.get(), parts.name, Expected::File);
    if (entry.absent) {
        message = absent;
        return AUT_E_CLASSNOTREG;
    }
    if (!entry.fd.valid()) {
        message = shown + " is refused: " + entry.reason;
        return AUT_E_ACCESSDENIED;
    }
    std::string text;
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(entry.fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            message = shown + " can't be read: " + std::strerror(errno);
            return AUT_E_FAIL;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > Registry::kMaxEntrySize) {
            message = shown + " is refused: it is larger than " +
                      std::to_string(Registry::kMaxEntrySize / 1024) + " KiB";
            return AUT_E_FAIL;
        }
    }
    if (text.find('\0') != std::string::npos) {
        message = shown + " is malformed: it holds a NUL character";
        return AUT_E_FAIL;
    }
    std::string why;
    if (!parseEntry(text, fields, why)) {
        message = shown + " is malformed: " + why;
        return AUT_E_FAIL;
    }
    return AUT_S_OK;
}

}  // namespace

std::string Registry::root(std::string& message)
{
    if (const char* own = std::getenv("AUTOMATION_REGISTRY"); own != nullptr && *own != '\0') {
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
        const passwd* user = ::getpwuid(::geteuid());
        home = user != nullptr ? user->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/') {
        message = "no registry folder: neither AUTOMATION_REGISTRY nor a home folder is known";
        return {};
    }
    return std::string(home) + "/.local/share/automation";
}

AutStatus Registry::read(std::string_view key, RegistryFields& fields, std::string& message)
{
    Key parts;
    if (!parseKey(key, parts, message)) return AUT_E_INVALIDARG;
    const std::string rootPath = root(message);
    if (rootPath.empty()) return AUT_E_CLASSNOTREG;
    Lock lock;
    const AutStatus status = lock.shared(message);
    if (AUT_FAILED(status)) return status;
    if (tRootAbsent) {
        message = absentText(key, rootPath);
        return AUT_E_CLASSNOTREG;
    }
    return readEntry(rootPath, parts, fields, message);
}

AutStatus Registry::readField(std::string_view key, std::string_view field, std::string& value,
                              std::string& message)
{
    RegistryFields fields;
    const AutStatus status = read(key, fields, message);
    if (AUT_FAILED(status)) return status;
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

void Registry::Lock::release()
{
    fd_.reset();  // closing it releases the flock
    if (counted_) --tLocksHeld;
    if (rootAbsent_) tRootAbsent = false;
    counted_ = false;
    rootAbsent_ = false;
}

AutStatus Registry::Lock::shared(std::string& message)
{
    if (tLocksHeld > 0) return AUT_S_OK;  // this thread's own lock already keeps writers out
    std::string ignored;
    const std::string rootPath = root(ignored);
    if (rootPath.empty()) return AUT_S_OK;  // the read itself says why
    platform::UniqueFd rootFd;
    bool absent = false;
    const AutStatus status = openFolder(AT_FDCWD, rootPath, rootPath, rootFd, absent, message);
    if (absent) {
        // Nothing registered. Held like a lock, so that this thread's further reads agree.
        counted_ = rootAbsent_ = tRootAbsent = true;
        ++tLocksHeld;
        return AUT_S_OK;
    }
    if (AUT_FAILED(status)) return status;
    return take(rootFd.get(), rootPath, false, false, message);
}

AutStatus Registry::Lock::exclusive(int rootFd, const std::string& rootPath, std::string& message)
{
    if (tLocksHeld > 0) {
        message = "the registry " + rootPath +
                  " is already locked by this thread (a transaction or read still open)";
        return AUT_E_FAIL;
    }
    return take(rootFd, rootPath, true, true, message);
}

AutStatus Registry::Lock::take(int rootFd, const std::string& rootPath, bool exclusive, bool create,
                               std::string& message)
{
    const std::string shown = "registry lock " + rootPath + "/" + kLockName;
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    int fd = ::openat(rootFd, kLockName, (create ? O_RDWR | O_CREAT : O_RDONLY) | kFlags, 0600);
    if (fd < 0 && errno == ENOENT && !create) {
        // A reader makes the lock file too: a writer may be about to.
        fd = ::openat(rootFd, kLockName, O_RDWR | O_CREAT | kFlags, 0600);
        // Who can't create a file here can't write an entry either: there is nothing to wait for.
        if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) return AUT_S_OK;
    }
    if (fd < 0) {
        message = shown + " can't be opened: " + std::strerror(errno);
        return AUT_E_REGISTRY;
    }
    fd_ = platform::UniqueFd(fd);
    struct stat status {};
    const std::string reason =
        ::fstat(fd, &status) == 0 ? distrustReason(status, Expected::File) : std::strerror(errno);
    if (!reason.empty()) {
        fd_.reset();
        message = shown + " is refused: " + reason;
        return AUT_E_ACCESSDENIED;
    }
    while (::flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno != EINTR) {
            fd_.reset();
            message = shown + " can't be taken: " + std::strerror(errno);
            return AUT_E_REGISTRY;
        }
    }
    counted_ = true;
    ++tLocksHeld;
    return AUT_S_OK;
}

// ---- transactions ----

AutStatus Registry::Transaction::begin(std::string& message)
{
    if (active_) {
        message = "registry transaction begun twice";
        return AUT_E_FAIL;
    }
    rootPath_ = root(message);
    if (rootPath_.empty()) return AUT_E_REGISTRY;
    if (!makeFolders(rootPath_, message)) return AUT_E_REGISTRY;
    bool absent = false;
    AutStatus status = openFolder(AT_FDCWD, rootPath_, rootPath_, rootFd_, absent, message);
    if (absent) message = "registry folder " + rootPath_ + " vanished";
    if (status != AUT_S_OK) return absent ? AUT_E_REGISTRY : status;
    status = lock_.exclusive(rootFd_.get(), rootPath_, message);
    if (AUT_FAILED(status)) {
        rootFd_.reset();
        return status;
    }
    active_ = true;
    return AUT_S_OK;
}

void Registry::Transaction::rollback()
{
    active_ = false;
    changes_.clear();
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
    return readEntry(rootPath_, parts, fields, message);
}

AutStatus Registry::Transaction::commit(std::string& message)
{
    if (!active_) {
        message = "registry commit outside an open transaction";
        return AUT_E_FAIL;
    }
    // One step per change: its section, its new text in a temporary file, and the old entry
    // moved aside under a backup name until every change is in.
    struct Step {
        const Change* change = nullptr;
        int sectionFd = -1;  // -1: a remove in a section that doesn't exist
        std::string shown;
        std::string temporary;  // empty once renamed into place (or for a remove)
        std::string backup;     // set once the old entry is moved aside
        bool placed = false;    // the new entry is in place
    };
    std::vector<std::pair<std::string, platform::UniqueFd>> sections;
    std::vector<Step> steps;
    const auto sectionFor = [&](const Change& change, int& fd) {
        for (const auto& [name, open] : sections) {
            if (name == change.section) {
                fd = open.get();
                return AUT_S_OK;
            }
        }
        const std::string path = rootPath_ + "/" + change.section;
        if (change.text && ::mkdirat(rootFd_.get(), change.section.c_str(), 0700) != 0 &&
            errno != EEXIST) {
            message = "registry folder " + path + " can't be created: " + std::strerror(errno);
            return AUT_E_REGISTRY;
        }
        platform::UniqueFd opened;
        bool absent = false;
        const AutStatus status =
            openFolder(rootFd_.get(), change.section, path, opened, absent, message);
        if (absent && !change.text) return AUT_S_OK;  // nothing to remove
        if (absent) message = "registry folder " + path + " vanished";
        if (status != AUT_S_OK) return absent ? AUT_E_REGISTRY : status;
        fd = opened.get();
        sections.emplace_back(change.section, std::move(opened));
        return AUT_S_OK;
    };
    const auto undo = [&] {
        for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
            const char* name = step->change->name.c_str();
            if (!step->backup.empty())
                ::renameat(step->sectionFd, step->backup.c_str(), step->sectionFd, name);
            else if (step->placed)
                ::unlinkat(step->sectionFd, name, 0);
            if (!step->temporary.empty()) ::unlinkat(step->sectionFd, step->temporary.c_str(), 0);
        }
    };
    const auto fail = [&](AutStatus status) {
        undo();
        rollback();
        return status;
    };

    // Everything that may fail on the way in is done before any entry changes.
    for (const Change& change : changes_) {
        Step step;
        step.change = &change;
        const std::string verb = change.text ? "written" : "removed";
        step.shown = "registry entry " + change.key + " (" + rootPath_ + "/" + change.key +
                     ") can't be " + verb + ": ";
        const AutStatus status = sectionFor(change, step.sectionFd);
        if (AUT_FAILED(status)) return fail(status);
        if (step.sectionFd < 0) continue;
        struct stat old {};
        if (::fstatat(step.sectionFd, change.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(old.st_mode)) {
            message = step.shown + "it is a folder";
            return fail(AUT_E_REGISTRY);
        }
        if (change.text) {
            platform::UniqueFd out;
            for (int attempt = 0; attempt < 100 && !out.valid(); ++attempt) {
                step.temporary = temporaryName(change.name);
                out = platform::UniqueFd(
                    ::openat(step.sectionFd, step.temporary.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
                if (!out.valid() && errno != EEXIST) break;
            }
            if (!out.valid()) {
                message = step.shown + std::strerror(errno);
                step.temporary.clear();
                return fail(AUT_E_REGISTRY);
            }
            const bool written = writeAll(out.get(), *change.text) && ::fsync(out.get()) == 0;
            const int error = errno;
            steps.push_back(std::move(step));
            if (!written) {
                message = steps.back().shown + std::strerror(error);
                return fail(AUT_E_REGISTRY);
            }
        } else {
            steps.push_back(std::move(step));
        }
    }

    // Readers are kept out by the lock while the entries are swapped in one by one.
    for (Step& step : steps) {
        const char* name = step.change->name.c_str();
        const std::string backup = temporaryName(step.change->name);
        if (::renameat(step.sectionFd, name, step.sectionFd, backup.c_str()) == 0) {
            step.backup = backup;
        } else if (errno != ENOENT) {
            message = step.shown + std::strerror(errno);
            return fail(AUT_E_REGISTRY);
        }
        if (step.temporary.empty()) continue;
        if (::renameat(step.sectionFd, step.temporary.c_str(), step.sectionFd, name) != 0) {
            message = step.shown + std::strerror(errno);
            return fail(AUT_E_REGISTRY);
        }
        step.temporary.clear();
        step.placed = true;
    }
    for (const Step& step : steps) {
        if (!step.backup.empty()) ::unlinkat(step.sectionFd, step.backup.c_str(), 0);
    }
    for (const auto& section : sections) ::fsync(section.second.get());  // the renames' own
    rollback();  // ends the transaction: nothing is left to undo
    return AUT_S_OK;
}

}  // namespace automation::detail
