// SPDX-License-Identifier: MIT
#include "tools/regsvr32/ElfVersionBlock.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/UniqueFd.h"
#include "platform/automation/automation.h"

namespace regsvr32 {

namespace {

// Finds one named section in an ELF file with plain reads, so none of the library's code runs.
// readVersionBlock goes from the file header to the section headers, from there to the section
// name table, and then compares names until one matches AUT_VERSION_SECTION. Sizes and offsets
// come from the file itself, so each read goes through readAt, which checks it against the file's
// size, and section sizes are capped before memory is allocated for them. A failure at any step
// returns a block with ok false and the reason in error.
constexpr std::uint64_t kMaxSectionSize = 1024 * 1024;

// Reads exactly size bytes at offset, within a file of fileSize bytes.
bool readAt(int fd, std::uint64_t offset, void* buffer, std::uint64_t size, std::uint64_t fileSize)
{
    // Subtracts instead of adding, since offset + size could wrap around in 64 bits. In a file of
    // 100 bytes, 20 bytes at offset 90 are refused because 20 > 10.
    if (offset > fileSize || size > fileSize - offset) return false;
    auto* out = static_cast<char*>(buffer);
    std::uint64_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 means the file ended early, for instance because it shrank after fstat;
        // without this the loop would never end.
        if (n <= 0) return false;
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

VersionBlock failure(const std::string& path, const std::string& why)
{
    VersionBlock block;
    block.error = path + ": " + why;
    return block;
}

}  // namespace

VersionBlock readVersionBlock(const std::string& path)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one; the file type is checked only after opening.
    const platform::UniqueFd file(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.valid()) return failure(path, std::strerror(errno));
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return failure(path, std::strerror(errno));
    if (!S_ISREG(status.st_mode)) return failure(path, "not a regular file");
    const auto size = static_cast<std::uint64_t>(status.st_size);
    const auto readBytes = [&](std::uint64_t offset, void* buffer, std::uint64_t bytes) {
        return readAt(file.get(), offset, buffer, bytes, size);
    };

    Elf64_Ehdr header{};
    if (!readBytes(0, &header, sizeof header)) return failure(path, "not an ELF file (too short)");
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return failure(path, "not an ELF file");
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB)
        return failure(path, "not a 64-bit little-endian ELF file");
    if (header.e_shoff == 0) return failure(path, "no section headers");
    if (header.e_shentsize != sizeof(Elf64_Shdr))
        return failure(path, "unexpected section header size");

    Elf64_Shdr first{};
    if (!readBytes(header.e_shoff, &first, sizeof first))
        return failure(path, "truncated section headers");
    // Large counts live in the first section header.
    const std::uint64_t count = header.e_shnum != 0 ? header.e_shnum : first.sh_size;
    // The index of the name table has the same escape: SHN_XINDEX says that the real value is in
    // the first header's sh_link.
    const std::uint64_t namesIndex =
        header.e_shstrndx != SHN_XINDEX ? header.e_shstrndx : first.sh_link;
    if (count == 0 || namesIndex >= count) return failure(path, "no section name table");
    // The first header was read at e_shoff, so the subtraction can't wrap. With this bound, index
    // * sizeof(Elf64_Shdr) in sectionHeader can't overflow for any index below count.
    if (count > (size - header.e_shoff) / sizeof(Elf64_Shdr))
        return failure(path, "truncated section headers");

    const auto sectionHeader = [&](std::uint64_t index, Elf64_Shdr& out) {
        return readBytes(header.e_shoff + index * sizeof(Elf64_Shdr), &out, sizeof out);
    };
    Elf64_Shdr names{};
    if (!sectionHeader(namesIndex, names)) return failure(path, "truncated section headers");
    // A SHT_NOBITS section takes up no space in the file, so there would be nothing to read at its
    // offset.
    if (names.sh_type == SHT_NOBITS || names.sh_size > 16 * kMaxSectionSize)
        return failure(path, "bad section name table");
    std::string nameTable(names.sh_size, '\0');
    if (!readBytes(names.sh_offset, nameTable.data(), names.sh_size))
        return failure(path, "truncated section name table");

    for (std::uint64_t i = 0; i < count; ++i) {
        Elf64_Shdr section{};
        if (!sectionHeader(i, section)) return failure(path, "truncated section headers");
        if (section.sh_name >= nameTable.size()) continue;
        // The std::string adds a terminating null, so strcmp stops within the buffer even if the
        // table's last name has none.
        const char* name = nameTable.c_str() + section.sh_name;
        if (std::strcmp(name, AUT_VERSION_SECTION) != 0) continue;
        if (section.sh_type == SHT_NOBITS || section.sh_size > kMaxSectionSize)
            return failure(path, "bad section " AUT_VERSION_SECTION);
        std::string data(section.sh_size, '\0');
        if (!readBytes(section.sh_offset, data.data(), section.sh_size))
            return failure(path, "truncated section " AUT_VERSION_SECTION);
        VersionBlock block;
        block.ok = true;
        std::size_t start = 0;
        while (start < data.size()) {
            // Splits at null bytes, the last string needing none: "A=1", two nulls and "B=2" give
            // end 3, then 4 with nothing to store, then 8 from npos, so two entries.
            std::size_t end = data.find('\0', start);
            if (end == std::string::npos) end = data.size();
            if (end > start) block.entries.push_back(data.substr(start, end - start));
            start = end + 1;
        }
        return block;
    }
    return failure(path, "no version block (section " AUT_VERSION_SECTION ")");
}

}  // namespace regsvr32
