// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace serial {

// Which text a port number COM<n> maps to, and which setting said so. The text is what the port
// opens: normally a device path. Three places map a port, the first that has it wins:
//   1. the environment variable COM<n> (set and not empty);
//   2. the user's map file, $BRELVON_USER_PORT_MAP, else
//      ${XDG_CONFIG_HOME:-$HOME/.config}/brelvon/ports.conf;
//   3. the system's map file, $BRELVON_SYSTEM_PORT_MAP, else /etc/brelvon/ports.conf;
// otherwise COM<n> is /dev/ttyS<n-1>.
//
// A map file holds one mapping a line, "COM<n> = <target>", where n is 1 to 32767 and the target
// an absolute path or an "rfc2217://" or "tcp://" address (NetworkPort.h); blanks around the
// parts, empty lines, and comments from a "#" that begins a line or follows a blank are allowed.
// Anything else is a bad line.
//
// A map file is read only when it belongs to the user or root and nobody else may write it
// (checked on the link's target for a link); otherwise it is refused with the reason.

struct PortMapping {
    std::string target;  // what COM<n> opens
    // Where the mapping came from, as a phrase for messages: "from the environment variable
    // COM1", "from /etc/brelvon/ports.conf line 4", or "by default".
    std::string source;
};

// One good line of a map file.
struct PortMapEntry {
    int number;  // the n of COM<n>
    std::string target;
    int line;  // 1-based
};

// A map file as read: its good lines and one text per bad line ("<path> line <n>: <reason>").
struct PortMapFile {
    std::string path;
    bool present = false;  // false for a missing file, which maps nothing and is no fault
    std::vector<PortMapEntry> entries;
    std::vector<std::string> problems;
    std::string refusal;  // why the file was not trusted (also among the problems); or empty

    // The entry for COM<number>, or nullptr.
    const PortMapEntry* find(int number) const;
    // "from <path> line <n>", the source of an entry.
    std::string sourceOf(const PortMapEntry& entry) const;
};

// The file's text parsed (no I/O); `path` only names the file in the results.
PortMapFile parsePortMap(std::string_view text, const std::string& path);
// Reads and parses a map file. A missing file (or folder) is not present and has no problems;
// a file that exists but can't be read or is not trusted is one problem.
PortMapFile readPortMap(const std::string& path);

// The user's and the system's map file names as described above (the user's is empty when no
// home folder is known).
std::string userPortMapPath();
std::string systemPortMapPath();
// The user's map file for advice in messages: its path, or "~/.config/brelvon/ports.conf" when
// no home folder is known.
std::string userPortMapName();

// Port `number`'s mapping in the order above. A map file that is read on the way and has a bad
// line fails the lookup (SerialError 8010 quoting the first bad line), since the line may have
// been meant for this port. number must be at least 1.
PortMapping mapPort(int number);

}  // namespace serial
