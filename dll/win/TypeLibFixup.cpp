// SPDX-License-Identifier: MIT
// Completes the type library widl wrote: widl takes no text default on a parameter passed by
// reference (and warns of a number's), so optional parameters go to widl by value with their
// default, and this step turns them back into references (in and out) in the binary type
// library. Record sizes stay as they are: only a parameter's type and flags change.
#include "dll/win/TypeLibFixup.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dll/StageMembers.h"

namespace brelvon {

namespace {

// The parts of the type library format this step reads.
constexpr std::uint32_t kMagic = 0x5446534D;  // "MSFT"
constexpr std::size_t kHeaderSize = 0x54;
constexpr std::uint32_t kHelpDllFlag = 0x100;
constexpr std::size_t kTypeInfoSize = 0x64;
constexpr std::size_t kParameterSize = 12;  // type, name, flags
constexpr std::uint32_t kInlineType = 0x80000000;
constexpr std::uint32_t kParamOut = 2;     // PARAMFLAG_FOUT
constexpr std::uint32_t kParamRetval = 8;  // PARAMFLAG_FRETVAL

class Image {
public:
    explicit Image(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}

    std::uint32_t u32(std::size_t at) const
    {
        need(at, 4);
        std::uint32_t v;
        std::memcpy(&v, bytes_.data() + at, 4);
        return v;
    }
    std::uint16_t u16(std::size_t at) const
    {
        need(at, 2);
        std::uint16_t v;
        std::memcpy(&v, bytes_.data() + at, 2);
        return v;
    }
    void put(std::size_t at, std::uint32_t v)
    {
        need(at, 4);
        std::memcpy(bytes_.data() + at, &v, 4);
    }
    const std::vector<unsigned char>& bytes() const { return bytes_; }

private:
    void need(std::size_t at, std::size_t n) const
    {
        if (at + n > bytes_.size()) throw std::runtime_error("type library is truncated");
    }
    std::vector<unsigned char> bytes_;
};

struct Function {
    std::int32_t id;
    std::size_t parameters;  // offset of the first parameter record
    std::size_t count;
};

// Every function record of every type description, with its member id.
std::vector<Function> functions(const Image& image)
{
    if (image.u32(0) != kMagic) throw std::runtime_error("not a type library");
    const std::uint32_t typeInfos = image.u32(0x20);
    std::size_t at = kHeaderSize + ((image.u32(0x14) & kHelpDllFlag) != 0 ? 4 : 0);
    at += 4 * static_cast<std::size_t>(typeInfos);
    const std::size_t typeInfoTable = image.u32(at);  // the segment directory's first entry

    std::vector<Function> found;
    for (std::uint32_t t = 0; t < typeInfos; ++t) {
        const std::size_t info = typeInfoTable + t * kTypeInfoSize;
        const std::size_t records = image.u32(info + 4);
        const std::uint32_t elements = image.u32(info + 0x18);
        const std::size_t functionCount = elements & 0xffff;
        if (functionCount == 0) continue;
        const std::size_t recordsSize = image.u32(records);
        const std::size_t ids = records + 4 + recordsSize;  // then the member ids, in order
        std::size_t record = records + 4;
        for (std::size_t f = 0; f < functionCount; ++f) {
            const std::size_t size = image.u32(record) & 0xffff;
            const std::size_t count = image.u16(record + 0x14);
            if (size < count * kParameterSize) throw std::runtime_error("bad function record");
            found.push_back({static_cast<std::int32_t>(image.u32(ids + 4 * f)),
                             record + size - count * kParameterSize, count});
            record += size;
        }
    }
    return found;
}

// The variant kind of a value type, written inline in a parameter record.
std::uint32_t inlineType(ValueType type)
{
    std::uint32_t kind = 0;
    switch (type) {
    case ValueType::Bool: kind = 11; break;  // VT_BOOL
    case ValueType::Int16: kind = 2; break;  // VT_I2
    case ValueType::Real: kind = 5; break;   // VT_R8
    case ValueType::Text: kind = 8; break;   // VT_BSTR
    }
    return kInlineType | (kind << 16) | kind;
}

// The type reference widl wrote for a value of type handed back by reference: the result of a
// property's read or of a method of that type.
std::uint32_t referenceTo(ValueType type, const Image& image, const std::vector<Function>& all)
{
    for (const auto& member : kStageMembers) {
        if (member.type != type) continue;
        for (const auto& f : all) {
            if (f.id != member.id || f.count == 0) continue;
            const std::size_t last = f.parameters + (f.count - 1) * kParameterSize;
            if ((image.u32(last + 8) & kParamRetval) != 0) return image.u32(last);
        }
    }
    throw std::runtime_error("the type library returns no such value by reference");
}

}  // namespace

bool passedByValueToWidl(const ParameterInfo& p) { return p.byReference && p.optional; }

int fixTypeLibrary(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    Image image(std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {}));
    in.close();

    const auto all = functions(image);
    int fixed = 0;
    for (const auto& member : kStageMembers) {
        for (std::size_t p = 0; p < member.parameters.size(); ++p) {
            const ParameterInfo& declared = member.parameters[p];
            if (!passedByValueToWidl(declared)) continue;
            const std::uint32_t reference = referenceTo(declared.type, image, all);
            bool seen = false;
            for (const auto& f : all) {
                if (f.id != member.id || p >= f.count) continue;
                const std::size_t parameter = f.parameters + p * kParameterSize;
                if (image.u32(parameter) != inlineType(declared.type))
                    throw std::runtime_error(std::string(member.name) + ": unexpected type");
                image.put(parameter, reference);
                image.put(parameter + 8, image.u32(parameter + 8) | kParamOut);
                seen = true;
                ++fixed;
            }
            if (!seen) throw std::runtime_error(std::string(member.name) + " is not there");
        }
    }

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.bytes().data()),
              static_cast<std::streamsize>(image.bytes().size()));
    if (!out) throw std::runtime_error("cannot write " + path);
    return fixed;
}

}  // namespace brelvon
