// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "dll/Stage.h"
#include "dll/StageBindings.h"
#include "dll/StageMembers.h"

namespace brelvon {

// What one call of a member came to. Each automation surface turns it into its own status
// codes; the surfaces keep only their value conversion and their order of arguments.
struct CallOutcome {
    enum class Kind { Done, BadCount, NotOptional, Exception, OutOfMemory };
    Kind kind = Kind::Done;
    MemberValue result;         // Done: a read's value or a method's failure flag
    std::size_t parameter = 0;  // NotOptional: the declared position of the omitted one
    std::int32_t number = 0;    // Exception: the error's number, 0 when it has none
    std::string description;    // Exception: its text
};

// A surface's status code for each kind of outcome.
template <typename Status>
struct OutcomeCodes {
    Status done, badCount, notOptional, exception, outOfMemory;

    // The code of outcome; for an exception, report(number, description) fills in the
    // surface's exception information first.
    template <typename Report>
    Status of(const CallOutcome& outcome, Report report) const
    {
        if (outcome.kind == CallOutcome::Kind::Exception)
            report(outcome.number, outcome.description);
        switch (outcome.kind) {
        case CallOutcome::Kind::Done: return done;
        case CallOutcome::Kind::BadCount: return badCount;
        case CallOutcome::Kind::NotOptional: return notOptional;
        case CallOutcome::Kind::Exception: return exception;
        case CallOutcome::Kind::OutOfMemory: return outOfMemory;
        }
        return exception;
    }
};

// The parameters a call of member declares: a method's, none for a property's read, and the
// one value of a property's write.
std::span<const ParameterInfo> declaredParameters(const MemberInfo& member, bool write);

// Whether given arguments fit what the call declares: no more than declared, and at least up to
// the last required one.
bool argumentCountFits(std::span<const ParameterInfo> declared, std::size_t given);

// An optional parameter's default, from the table's text: "True"/"False", a number in the
// classic form, or the text itself. Throws std::logic_error for a default of the wrong form.
MemberValue defaultValue(const ParameterInfo& parameter);

// Runs member on stage (write: a property's write) with the given arguments, in declared order:
// one optional plain value per parameter, nullopt for an omitted one, fewer than declared when
// trailing ones were not given. Omitted or not given optional parameters take their default;
// a count that does not fit is BadCount, an omitted required parameter NotOptional. A failure
// the member raises is Exception (a port error with its number, any other with number 0), and
// running out of memory is OutOfMemory, whichever surface called.
CallOutcome callMember(Stage& stage, const MemberInfo& member, bool write,
                       std::span<const std::optional<MemberValue>> arguments);

}  // namespace brelvon
