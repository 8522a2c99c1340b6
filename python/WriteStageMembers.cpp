// SPDX-License-Identifier: MIT
// Writes brelvon/_stage_members.py, the typed members of brelvon.Stage, from the member table, so
// that help(), editors and type checkers see every member with its parameters, defaults and
// summary. Each member still goes to the runtime by name.
//
//   brelvon-python-members > brelvon/_stage_members.py

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dll/StageMembers.h"

namespace {

using brelvon::MemberInfo;
using brelvon::MemberKind;
using brelvon::ParameterInfo;
using brelvon::ValueType;

// The name serves both as annotation and as the first argument of cast in the generated code.
const char* pythonType(ValueType type)
{
    switch (type) {
    case ValueType::Bool: return "bool";
    case ValueType::Int16: return "int";
    case ValueType::Real: return "float";
    case ValueType::Text: return "str";
    }
    // Reached only by a value outside the four listed.
    return "object";
}

// The message goes to stderr because stdout is the generated module. What was printed before stays
// there incomplete; exit status 1 tells the build not to use it.
[[noreturn]] void fail(const MemberInfo& member, const std::string& what)
{
    std::fprintf(stderr, "brelvon-python-members: %s: %s\n", member.name, what.c_str());
    std::exit(1);
}

// Quotes and backslashes get a backslash in front, so a"b becomes "a\"b"; other characters pass
// unchanged.
std::string pythonText(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

// The default as a Python literal of the parameter's type; the table's text is the platform's
// conversion input, so only the forms these conversions agree on are accepted.
std::string pythonDefault(const MemberInfo& member, const ParameterInfo& parameter)
{
    // The view needs a non-null default; writeMethod checks that before calling.
    const std::string_view text = parameter.defaultValue;
    switch (parameter.type) {
    case ValueType::Bool:
        if (text == "True" || text == "False") return std::string(text);
        break;
    case ValueType::Int16:
    case ValueType::Real: {
        char* end = nullptr;
        // strtod only tests the form: end must reach the end of the text, so "5x" is refused. The
        // table's own spelling is returned, not a reformatted number.
        std::strtod(parameter.defaultValue, &end);
        if (!text.empty() && *end == '\0') return std::string(text);
        break;
    }
    case ValueType::Text: return pythonText(text);
    }
    // Each rejected form breaks out of the switch to here. fail doesn't return, so no value is
    // needed after it.
    fail(member, std::string("default '") + parameter.defaultValue + "' of " + parameter.name +
                     " has no Python form");
}

// The getter has to be written before the setter, since the setter's decorator refers to the
// property already defined. cast informs type checkers only and converts nothing at run time.
void writeProperty(const MemberInfo& member)
{
    const char* type = pythonType(member.type);
    std::printf("    @property\n"
                "    def %s(self) -> %s:\n"
                "        \"\"\"%s\"\"\"\n"
                "        return cast(%s, self._get(\"%s\"))\n\n",
                member.name, type, member.summary, type, member.name);
    std::printf("    @%s.setter\n"
                "    def %s(self, value: %s) -> None:\n"
                "        self._put(\"%s\", value)\n\n",
                member.name, member.name, type, member.name);
}

// One pass over the parameters builds three texts: the signature, the docstring lines and the
// arguments passed on. A failing check ends the program before any of this method is printed.
void writeMethod(const MemberInfo& member)
{
    std::string signature = "self";
    std::string arguments;
    std::string lines;
    for (const ParameterInfo& parameter : member.parameters) {
        const char* type = pythonType(parameter.type);
        signature += std::string(", ") + parameter.name + ": " + type;
        lines += std::string("\n        ") + parameter.name + ": " + type;
        if (parameter.optional) {
            // Has to come before pythonDefault, which reads the text without a null check.
            if (parameter.defaultValue == nullptr) fail(member, "an optional without default");
            const std::string value = pythonDefault(member, parameter);
            signature += " = " + value;
            lines += ", optional, default " + value;
        }
        // The comma after each name makes even one argument a tuple: (x, ) is a tuple, (x) is not.
        // Without parameters the result is (), also a valid tuple.
        arguments += std::string(parameter.name) + ", ";
    }
    // The generated method is always annotated and cast as bool, so a table entry with another
    // result type stops the build.
    if (member.type != ValueType::Bool) fail(member, "a method's result is its failure flag");
    std::printf("    def %s(%s) -> bool:\n"
                "        \"\"\"%s\n",
                member.name, signature.c_str(), member.summary);
    // The heading is left out for a method without parameters.
    if (!lines.empty()) std::printf("\n        Parameters:%s\n", lines.c_str());
    std::printf("        \"\"\"\n"
                "        return cast(bool, self._call(\"%s\", (%s), {}))\n\n",
                member.name, arguments.c_str());
}

}  // namespace

int main()
{
    // The class header comes first, as the members that follow are indented into its body. The
    // stubs under TYPE_CHECKING are seen by type checkers only; at run time the class that uses
    // these members has to supply them.
    std::printf(
        "# SPDX-License-Identifier: MIT\n"
        "# Written by the build from the member table (dll/StageMembers.h); edit the table.\n"
        "\"\"\"The members of BRELVON.Stage with their parameters, defaults and types.\"\"\"\n\n"
        "from typing import TYPE_CHECKING, Any, Dict, Tuple, cast\n\n\n"
        "class StageMembers:\n"
        "    \"\"\"The members of the interface %s. Each is called by name through the runtime; "
        "a\n"
        "    method returns True when it failed, and ErrorMsg then says why.\"\"\"\n\n"
        "    if TYPE_CHECKING:\n"
        "        def _get(self, member: str) -> Any: ...\n\n"
        "        def _put(self, member: str, value: Any) -> None: ...\n\n"
        "        def _call(self, member: str, args: Tuple[Any, ...],\n"
        "                  kwargs: Dict[str, Any]) -> Any: ...\n\n",
        brelvon::kStageInterface.name);
    for (const MemberInfo& member : brelvon::kStageMembers) {
        // The summary goes to printf as %s, so a null one must be stopped before the member is
        // written.
        if (member.summary == nullptr) fail(member, "no summary in the member table");
        if (member.kind == MemberKind::Property)
            writeProperty(member);
        else
            writeMethod(member);
    }
    // A second pass over the same table keeps the names in the table's order. The comma after each
    // name also makes a single entry a tuple.
    std::printf("    MEMBER_NAMES = (");
    for (const MemberInfo& member : brelvon::kStageMembers) std::printf("\"%s\", ", member.name);
    std::printf(")\n");
    return 0;
}
