// SPDX-License-Identifier: MIT
#include "platform/serial/PortMap.h"

#include "platform/Blank.h"
#include "platform/serial/NetworkPort.h"
#include "platform/serial/SerialError.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace serial {
namespace {

using platform::trimmed;

// Upper end of the COM numbers a map file may use. portNumberOf turns anything above it into 0,
// and the bad-line message quotes it.
constexpr int kHighestPort = 32767;
// A map file holds a few lines; anything longer was named by mistake.
constexpr off_t kLongestFile = 64 * 1024;

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The line up to a "#" that begins it or follows a blank: "COM1 = /dev/ttyUSB0  # the stage".
std::string_view withoutComment(std::string_view line)
{
    // Only a "#" at the start or after a blank cuts the line, so a target such as "/dev/tty#1"
    // keeps its "#".
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '#' && (i == 0 || platform::isBlank(line[i - 1]))) return line.substr(0, i);
    }
    return line;
}

// "COM<n>" in any letter case, n from 1 to 32767 without leading zeros; 0 when not.
int portNumberOf(std::string_view name)
{
    // Three letters plus one to five digits. The upper bound also keeps the sum below from
    // overflowing: the largest value it can reach is 99999.
    if (name.size() < 4 || name.size() > 8) return 0;
    for (std::size_t i = 0; i < 3; ++i) {
        // Setting bit 0x20 turns an ASCII capital into its small letter ('C' 0x43 becomes 'c'
        // 0x63), so "com", "Com" and "COM" all match.
        if ((name[i] | 0x20) != "com"[i]) return 0;
    }
    const std::string_view digits = name.substr(3);
    // Refuses "COM0" as well as "COM01", so each port has a single spelling of its digits and 0
    // stays free to mean "not a port name".
    if (digits[0] == '0') return 0;
    int number = 0;
    for (const char c : digits) {
        if (!isDigit(c)) return 0;
        number = number * 10 + (c - '0');
    }
    return number <= kHighestPort ? number : 0;
}

// An absolute path, or an address "scheme://..." whose scheme starts with a letter.
bool isTarget(std::string_view target)
{
    if (target.empty()) return false;
    // Control characters are refused anywhere in the target, paths included. The cast matters
    // where char is signed: without it, bytes from 0x80 up, as in UTF-8 names, would compare as
    // negative and be refused too.
    for (const char c : target) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    }
    if (target[0] == '/') return true;
    const auto colon = target.find("://");
    if (colon == std::string_view::npos || colon == 0 || !isAsciiLetter(target[0])) return false;
    for (const char c : target.substr(0, colon)) {
        if (!isAsciiLetter(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return colon + 3 < target.size();
}

// The reason a non-comment line is bad, or empty when it is a good mapping.
std::string badLineReason(std::string_view line, int& number, std::string& target,
                          const PortMapFile& file)
{
    // Splits at the first "=", so a target may itself contain further "=" characters.
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) return "expected \"COM<n> = <device>\"";
    const std::string_view name = trimmed(line.substr(0, equals));
    // `number` and `target` are filled in as the checks go on, so they are meaningful to the
    // caller only when the returned reason is empty.
    number = portNumberOf(name);
    if (number == 0) {
        return "\"" + std::string(name) + "\" is not a port name COM1 to COM" +
               std::to_string(kHighestPort);
    }
    target = std::string(trimmed(line.substr(equals + 1)));
    if (target.empty()) return "no device after \"=\"";
    if (!isTarget(target)) {
        return "\"" + target + "\" is neither an absolute device path nor a scheme:// address";
    }
    if (target[0] != '/' && !NetworkPort::names(target)) return NetworkPort::unknownScheme(target);
    // `file` holds the good lines so far. The first mapping of a port stays and the repeat becomes
    // a problem, while an earlier bad line doesn't reserve its number.
    if (const PortMapEntry* earlier = file.find(number)) {
        return "COM" + std::to_string(number) + " is mapped already in line " +
               std::to_string(earlier->line);
    }
    return {};
}

// Why a map file with this status is not trusted, or empty text when it is.
std::string distrustReason(const struct stat& info, const std::string& path)
{
    if (info.st_uid != ::geteuid() && info.st_uid != 0) {
        return "it belongs to another user (uid " + std::to_string(info.st_uid) +
               "), not to you or root";
    }
    // One write bit for group or others is enough: mode 0664 has 0020 set and is refused, 0644
    // passes.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        // The mask drops the file type bits and leaves at most four octal digits, which fit the
        // buffer with their terminator.
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return std::string("others may write it (mode ") + mode + "); chmod go-w " + path;
    }
    return {};
}

// Falls back only when the variable is unset. One that is set but empty gives empty text, which
// callers must handle.
std::string environmentOr(const char* name, const std::string& otherwise)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : otherwise;
}

}  // namespace

// The pointer goes into `entries`: it is valid only while this PortMapFile lives and its entries
// aren't changed.
const PortMapEntry* PortMapFile::find(int number) const
{
    for (const auto& entry : entries) {
        if (entry.number == number) return &entry;
    }
    return nullptr;
}

std::string PortMapFile::sourceOf(const PortMapEntry& entry) const
{
    return "from " + path + " line " + std::to_string(entry.line);
}

PortMapFile parsePortMap(std::string_view text, const std::string& path)
{
    PortMapFile file;
    file.path = path;
    file.present = true;
    int lineNumber = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trimmed(withoutComment(text.substr(0, end)));
        // Moves past the newline before the line is judged, so the `continue` below can't loop
        // forever. A last line without a newline empties the text and is still parsed.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Counts blank and comment lines too, so that the numbers in messages match what an editor
        // shows.
        ++lineNumber;
        if (line.empty() || line[0] == '#') continue;
        int number = 0;
        std::string target;
        const std::string reason = badLineReason(line, number, target, file);
        if (reason.empty()) {
            file.entries.push_back({number, std::move(target), lineNumber});
        } else {
            file.problems.push_back(path + " line " + std::to_string(lineNumber) + ": " + reason);
        }
    }
    return file;
}

PortMapFile readPortMap(const std::string& path)
{
    PortMapFile file;
    file.path = path;
    if (path.empty()) return file;
    // Non-blocking, so that a FIFO named by mistake can't hold the open; it is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // Only a missing file or folder counts as absent. Other failures, such as a denied permission,
    // become a problem, which makes mapPort fail instead of passing on to the next place.
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) return file;
    file.present = true;
    // Ends the read with one problem and closes the descriptor if there is one. The reason is
    // built from errno before the call, so close can't change it.
    const auto unreadable = [&](const std::string& why) {
        file.problems.push_back(path + ": can't read it (" + why + ")");
        if (fd >= 0) ::close(fd);
        return file;
    };
    if (fd < 0) return unreadable(std::strerror(errno));
    struct stat info {};
    // Asks the descriptor, not the path, so the checks below apply to the very file that is read
    // even if the name is pointed elsewhere meanwhile.
    if (::fstat(fd, &info) != 0) return unreadable(std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return unreadable("not a regular file");
    // A mapping may name a network server: whoever can write the file can redirect the stage.
    // The descriptor's status is the link target's when the name is a link.
    if (std::string why = distrustReason(info, path); !why.empty()) {
        file.refusal = why;
        file.problems.push_back(path + ": refused: " + why);
        ::close(fd);
        return file;
    }
    if (info.st_size > kLongestFile) return unreadable("longer than 64 KiB");
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    // read may return less than asked, so it goes on until the size from fstat is reached. A
    // signal only repeats the call, and an early end means the file has shrunk.
    while (done < text.size()) {
        const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return unreadable(std::strerror(errno));
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // Drops the zero bytes left at the end when the file was shorter than its status said.
    text.resize(done);
    return parsePortMap(text, path);
}

std::string userPortMapPath()
{
    // Set but empty, this gives an empty path, which readPortMap treats as no file: the user's map
    // is then switched off, without a fallback to the home folder.
    if (const char* named = std::getenv("BRELVON_USER_PORT_MAP")) return named;
    // A relative XDG_CONFIG_HOME is invalid by the base directory rules and is ignored.
    const std::string config = environmentOr("XDG_CONFIG_HOME", "");
    if (!config.empty() && config[0] == '/') return config + "/brelvon/ports.conf";
    std::string home = environmentOr("HOME", "");
    if (home.empty()) {
        // With HOME unset or empty, the home folder comes from the user database.
        if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr)
            home = user->pw_dir;
    }
    if (home.empty() || home[0] != '/') return {};
    return home + "/.config/brelvon/ports.conf";
}

std::string userPortMapName()
{
    const std::string path = userPortMapPath();
    return path.empty() ? "~/.config/brelvon/ports.conf" : path;
}

std::string systemPortMapPath()
{
    return environmentOr("BRELVON_SYSTEM_PORT_MAP", "/etc/brelvon/ports.conf");
}

PortMapping mapPort(int number)
{
    const std::string name = "COM" + std::to_string(number);
    if (const char* mapped = std::getenv(name.c_str()); mapped != nullptr && *mapped != '\0')
        return {mapped, "from the environment variable " + name};
    // The user's file comes first, and the system's is read only when the user's has no entry for
    // the port. A bad system file therefore doesn't disturb ports the user has mapped.
    for (const std::string& path : {userPortMapPath(), systemPortMapPath()}) {
        const PortMapFile file = readPortMap(path);
        // Checked before the lookup, so a bad line fails even a port that has a good entry in the
        // same file.
        if (!file.problems.empty()) {
            throw SerialError(kDeviceUnavailable,
                              "Bad port map (" + name + "): " + file.problems.front());
        }
        if (const PortMapEntry* entry = file.find(number))
            return {entry->target, file.sourceOf(*entry)};
    }
    // COM numbers start at 1 and ttyS numbers at 0: COM3 becomes /dev/ttyS2.
    return {"/dev/ttyS" + std::to_string(number - 1), "by default"};
}

}  // namespace serial
