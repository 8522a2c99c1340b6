// SPDX-License-Identifier: MIT
// Writes the interface description of BRELVON.dll for Windows (the input of widl) from the
// member table, so that the type library, the C++ interface of the COM object and our own
// runtime's dispatch all come from the one table. A host program of the cross build.
//   stage-idl                     the description for the C++ interface
//   stage-idl --typelib           the description for the type library (see TypeLibFixup.h)
//   stage-idl --fix-typelib FILE  completes the type library widl wrote from it
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "dll/Identifiers.h"
#include "dll/StageMembers.h"
#include "dll/win/TypeLibFixup.h"

namespace {

using brelvon::MemberKind;
using brelvon::ValueType;

const char* idlType(ValueType type)
{
    switch (type) {
    case ValueType::Bool: return "VARIANT_BOOL";
    case ValueType::Int16: return "short";
    case ValueType::Real: return "double";
    case ValueType::Text: return "BSTR";
    }
    return "VARIANT";
}

// A default in the form MIDL takes: Booleans as their stored value, text quoted.
std::string idlDefault(const brelvon::ParameterInfo& p)
{
    const std::string text = p.defaultValue;
    if (p.type == ValueType::Text) return "\"" + text + "\"";
    if (p.type == ValueType::Bool) return text == "True" ? "-1" : "0";
    return text;
}

// "{XXXXXXXX-...}" without its braces.
std::string uuid(const char* braced)
{
    const std::string text = braced;
    return text.substr(1, text.size() - 2);
}

std::string attributeList(const char* commaSeparated)
{
    std::string list;
    for (const char* c = commaSeparated; *c != '\0'; ++c) {
        list += *c;
        if (*c == ',') list += ' ';
    }
    return list;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--fix-typelib") == 0) {
        try {
            brelvon::fixTypeLibrary(argv[2]);
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "stage-idl: %s: %s\n", argv[2], e.what());
            return 1;
        }
    }
    const bool forTypeLibrary = argc == 2 && std::strcmp(argv[1], "--typelib") == 0;
    const auto& itf = brelvon::kStageInterface;
    std::printf("// Generated from dll/StageMembers.h by stage-idl; do not edit.\n");
    std::printf("import \"oaidl.idl\";\n\n");
    std::printf("[uuid(%s), version(%s), helpstring(\"%s\")]\nlibrary %s\n{\n",
                uuid(BRELVON_LIBID_TEXT).c_str(), BRELVON_TYPELIB_VERSION,
                BRELVON_TYPELIB_HELPSTRING, BRELVON_TYPELIB_NAME);
    std::printf("    importlib(\"stdole2.tlb\");\n\n");
    std::printf("    [uuid(%s), version(%s), %s]\n    interface %s : IDispatch\n    {\n",
                uuid(BRELVON_IID_STAGE_TEXT).c_str(), itf.version,
                attributeList(itf.attributes).c_str(), itf.name);
    for (const auto& m : brelvon::kStageMembers) {
        const char* type = idlType(m.type);
        if (m.kind == MemberKind::Property) {
            std::printf("        [id(0x%08x), propget] HRESULT %s([out, retval] %s* result);\n",
                        static_cast<unsigned>(m.id), m.name, type);
            std::printf("        [id(0x%08x), propput] HRESULT %s([in] %s value);\n",
                        static_cast<unsigned>(m.id), m.name, type);
            continue;
        }
        std::string parameters;
        for (const auto& p : m.parameters) {
            // widl takes no default on a parameter passed by reference: without its default
            // for the C++ interface, by value with it for the type library, which the fix-up
            // then turns back into a reference.
            const bool byValue = forTypeLibrary && brelvon::passedByValueToWidl(p);
            const bool byReference = p.byReference && !byValue;
            std::string attributes = byReference ? "in, out" : "in";
            if (p.optional) attributes += ", optional";
            if (p.optional && !byReference) attributes += ", defaultvalue(" + idlDefault(p) + ")";
            parameters += "[" + attributes + "] " + idlType(p.type) + (byReference ? "* " : " ") +
                          p.name + ", ";
        }
        std::printf("        [id(0x%08x)] HRESULT %s(%s[out, retval] %s* result);\n",
                    static_cast<unsigned>(m.id), m.name, parameters.c_str(), type);
    }
    std::printf("    };\n\n");
    std::printf("    [uuid(%s), version(%s)]\n    coclass %s\n    {\n"
                "        [default] interface %s;\n    };\n};\n",
                uuid(BRELVON_CLSID_STAGE_TEXT).c_str(), itf.classVersion, itf.className, itf.name);
    return 0;
}
