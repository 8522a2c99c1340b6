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
#include "platform/automation/UniqueFd.h"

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
AutStatus openFolder(int dirFd, const std::string& name, const std::string& shown, UniqueFd& out,
                     bool& absent, std::string& message)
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

// Holds the writers' lock (flock on <root>/.lock) for its lifetime.
class WriterLock {
public:
    AutStatus acquire(int rootFd, const std::string& root, std::string& message)
    {
        const std::string shown = "registry lock " + root + "/" + kLockName;
        const int fd = ::openat(rootFd, kLockName,
                                O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK,
                                0600);
        if (fd < 0) {
            message = shown + " can't be opened: " + std::strerror(errno);
            return AUT_E_REGISTRY;
        }
        fd_ = UniqueFd(fd);
        struct stat status {};
        std::string reason = ::fstat(fd, &status) == 0 ? distrustReason(status, Expected::File)
                                                        : std::strerror(errno);
        if (!reason.empty()) {
            message = shown + " is refused: " + reason;
            return AUT_E_ACCESSDENIED;
        }
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                message = shown + " can't be taken: " + std::strerror(errno);
                return AUT_E_REGISTRY;
            }
        }
        return AUT_S_OK;
    }

private:
    UniqueFd fd_;  // closing it releases the lock
};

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
    const std::string absentText =
        "no registry entry " + std::string(key) + " in " + rootPath;

    UniqueFd rootFd;
    UniqueFd sectionFd;
    bool absent = false;
    AutStatus status = openFolder(AT_FDCWD, rootPath, rootPath, rootFd, absent, message);
    if (status == AUT_S_OK)
        status = openFolder(rootFd.get(), parts.section, rootPath + "/" + parts.section,
                            sectionFd, absent, message);
    if (absent) message = absentText;
    if (status != AUT_S_OK) return status;

    const std::string shown = "registry entry " + std::string(key) + " (" + rootPath + "/" +
                              std::string(key) + ")";
    CheckedOpen entry = openChecked(sectionFd.get(), parts.name, Expected::File);
    if (entry.absent) {
        message = absentText;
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
        if (text.size() > kMaxEntrySize) {
            message = shown + " is refused: it is larger than " +
                      std::to_string(kMaxEntrySize / 1024) + " KiB";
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

AutStatus Registry::readField(std::string_view key, std::string_view field, std::string& value,
                              std::string& message)
{
    RegistryFields fields;
    const AutStatus status = read(key, fields, message);
    if (AUT_FAILED(status)) return status;
    for (const auto& [name, text] : fields) {
        if (name == field) {
            value = text;
            return AUT_S_OK;
        }
    }
    message = "registry entry " + std::string(key) + " has no field '" + std::string(field) + "'";
    return AUT_E_CLASSNOTREG;
}

AutStatus Registry::write(std::string_view key, const RegistryFields& fields,
                          std::string& message)
{
    Key parts;
    if (!parseKey(key, parts, message)) return AUT_E_INVALIDARG;
    std::string text;
    std::set<std::string, std::less<>> seen;
    for (const auto& [name, value] : fields) {
        if (!validFieldName(name) || !validFieldValue(value)) {
            message = "registry entry " + std::string(key) + " can't be written: the field '" +
                      printable(name) + "' has a bad name or value";
            return AUT_E_INVALIDARG;
        }
        if (!seen.emplace(name).second) {
            message = "registry entry " + std::string(key) + " can't be written: the field '" +
                      name + "' is given twice";
            return AUT_E_INVALIDARG;
        }
        text += name + "=" + value + "\n";
    }
    if (text.size() > kMaxEntrySize) {
        message = "registry entry " + std::string(key) + " can't be written: larger than " +
                  std::to_string(kMaxEntrySize / 1024) + " KiB";
        return AUT_E_INVALIDARG;
    }

    const std::string rootPath = root(message);
    if (rootPath.empty()) return AUT_E_REGISTRY;
    if (!makeFolders(rootPath, message)) return AUT_E_REGISTRY;
    UniqueFd rootFd;
    bool absent = false;
    AutStatus status = openFolder(AT_FDCWD, rootPath, rootPath, rootFd, absent, message);
    if (absent) message = "registry folder " + rootPath + " vanished";
    if (status != AUT_S_OK) return absent ? AUT_E_REGISTRY : status;

    WriterLock lock;
    status = lock.acquire(rootFd.get(), rootPath, message);
    if (status != AUT_S_OK) return status;

    const std::string sectionPath = rootPath + "/" + parts.section;
    if (::mkdirat(rootFd.get(), parts.section.c_str(), 0700) != 0 && errno != EEXIST) {
        message = "registry folder " + sectionPath + " can't be created: " + std::strerror(errno);
        return AUT_E_REGISTRY;
    }
    UniqueFd sectionFd;
    status = openFolder(rootFd.get(), parts.section, sectionPath, sectionFd, absent, message);
    if (absent) message = "registry folder " + sectionPath + " vanished";
    if (status != AUT_S_OK) return absent ? AUT_E_REGISTRY : status;

    const std::string shown = "registry entry " + std::string(key) + " (" + sectionPath + "/" +
                              parts.name + ")";
    std::string temporary;
    UniqueFd out;
    for (int attempt = 0; attempt < 100 && !out.valid(); ++attempt) {
        temporary = temporaryName(parts.name);
        out = UniqueFd(::openat(sectionFd.get(), temporary.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.valid() && errno != EEXIST) break;
    }
    if (!out.valid()) {
        message = shown + " can't be written: " + std::strerror(errno);
        return AUT_E_REGISTRY;
    }
    const bool written = writeAll(out.get(), text) && ::fsync(out.get()) == 0;
    const int writeError = errno;
    out.reset();
    if (!written || ::renameat(sectionFd.get(), temporary.c_str(), sectionFd.get(),
                               parts.name.c_str()) != 0) {
        const int error = written ? errno : writeError;
        ::unlinkat(sectionFd.get(), temporary.c_str(), 0);
        message = shown + " can't be written: " + std::strerror(error);
        return AUT_E_REGISTRY;
    }
    ::fsync(sectionFd.get());  // makes the rename itself durable
    return AUT_S_OK;
}

AutStatus Registry::remove(std::string_view key, std::string& message)
{
    Key parts;
    if (!parseKey(key, parts, message)) return AUT_E_INVALIDARG;
    const std::string rootPath = root(message);
    if (rootPath.empty()) return AUT_E_REGISTRY;
    UniqueFd rootFd;
    bool absent = false;
    AutStatus status = openFolder(AT_FDCWD, rootPath, rootPath, rootFd, absent, message);
    if (absent) return AUT_S_OK;
    if (status != AUT_S_OK) return status;

    WriterLock lock;
    status = lock.acquire(rootFd.get(), rootPath, message);
    if (status != AUT_S_OK) return status;

    const std::string sectionPath = rootPath + "/" + parts.section;
    UniqueFd sectionFd;
    status = openFolder(rootFd.get(), parts.section, sectionPath, sectionFd, absent, message);
    if (absent) return AUT_S_OK;
    if (status != AUT_S_OK) return status;
    if (::unlinkat(sectionFd.get(), parts.name.c_str(), 0) != 0 && errno != ENOENT) {
        message = "registry entry " + std::string(key) + " (" + sectionPath + "/" + parts.name +
                  ") can't be removed: " + std::strerror(errno);
        return AUT_E_REGISTRY;
    }
    return AUT_S_OK;
}

}  // namespace automation::detail
