// SPDX-License-Identifier: MIT
#include "dll/MemberCall.h"

#include <cmath>
#include <exception>
#include <new>
#include <stdexcept>
#include <vector>

#include "dll/VariantBool.h"
#include "platform/decimal/DecimalText.h"
#include "platform/serial/SerialError.h"

namespace brelvon {

namespace {

// A property write's one parameter, of the property's type, by value.
constexpr ParameterInfo valueParameter(ValueType type)
{
    return ParameterInfo{.name = "value", .type = type, .byReference = false};
}

// Indexed by the numeric value of ValueType, so the entries must stand in the order of its
// enumerators.
constexpr ParameterInfo kWrittenValues[] = {
    valueParameter(ValueType::Bool),
    valueParameter(ValueType::Int16),
    valueParameter(ValueType::Real),
    valueParameter(ValueType::Text),
};

}  // namespace

std::span<const ParameterInfo> declaredParameters(const MemberInfo& member, bool write)
{
    if (!write) return member.parameters;
    // The span points into the static table and so stays valid after the return.
    return std::span<const ParameterInfo>(&kWrittenValues[static_cast<std::size_t>(member.type)],
                                          1);
}

bool argumentCountFits(std::span<const ParameterInfo> declared, std::size_t given)
{
    // Becomes the position of the last required parameter, counted from 1, so optional ones in
    // front of it must be counted as given too. With two required parameters and a trailing
    // optional one, as in MoveDist, it ends at 2, and 2 or 3 arguments fit.
    std::size_t required = 0;
    for (std::size_t i = 0; i < declared.size(); ++i) {
        if (!declared[i].optional) required = i + 1;
    }
    return given <= declared.size() && given >= required;
}

MemberValue defaultValue(const ParameterInfo& parameter)
{
    // A parameter without a declared default gets the empty text, which is a valid default for
    // Text but throws for Bool.
    const std::string text = parameter.defaultValue == nullptr ? "" : parameter.defaultValue;
    MemberValue value;
    switch (parameter.type) {
    case ValueType::Bool:
        if (text != "True" && text != "False") throw std::logic_error("bad Boolean default");
        value.i2 = text == "True" ? kTrue : kFalse;
        return value;
    case ValueType::Text: value.text = text; return value;
    case ValueType::Int16:
    case ValueType::Real: break;
    }
    const std::optional<double> number = decimal::parse(text, '.');
    if (!number) throw std::logic_error("bad number default");
    if (parameter.type == ValueType::Real) {
        value.r8 = *number;
    } else {
        // Checked before the cast, because converting an out-of-range double to an integer is
        // undefined. "2.5" and "32768" are refused, and so is a NaN, which is unequal to itself.
        if (*number != std::trunc(*number) || *number < -32768 || *number > 32767)
            throw std::logic_error("bad 16-bit default");
        value.i2 = static_cast<std::int16_t>(*number);
    }
    return value;
}

// Builds one value per declared parameter before the member runs, so a bad count or a missing
// argument leaves the stage untouched. What the binding or a default throws is turned into an
// outcome kind here.
CallOutcome callMember(Stage& stage, const MemberInfo& member, bool write,
                       std::span<const std::optional<MemberValue>> arguments)
{
    CallOutcome outcome;
    const std::span<const ParameterInfo> declared = declaredParameters(member, write);
    if (!argumentCountFits(declared, arguments.size())) {
        outcome.kind = CallOutcome::Kind::BadCount;
        return outcome;
    }
    try {
        std::vector<MemberValue> values;
        values.reserve(declared.size());
        for (std::size_t i = 0; i < declared.size(); ++i) {
            // An argument left off the end and an empty one in the middle are treated alike: both
            // fall through to the default or to NotOptional.
            if (i < arguments.size() && arguments[i]) {
                values.push_back(*arguments[i]);
            } else if (declared[i].optional) {
                values.push_back(defaultValue(declared[i]));
            } else {
                outcome.kind = CallOutcome::Kind::NotOptional;
                // The index counts from 0 in declaration order.
                outcome.parameter = i;
                return outcome;
            }
        }
        const Binding& binding = bindingOf(member);
        if (write) {
            // A write declares exactly one parameter, so values[0] exists whenever this point is
            // reached.
            binding.write(stage, values[0]);
        } else {
            // The binding gets a bare pointer without a length; it can rely on one value per
            // declared parameter, in declared order, with defaults filled in.
            binding.call(stage, values.data(), outcome.result);
        }
        return outcome;
    } catch (const serial::SerialError& e) {
        outcome.kind = CallOutcome::Kind::Exception;
        // Only this handler carries an error number, so it has to come before the general
        // std::exception one.
        outcome.number = e.number();
        outcome.description = e.what();
    } catch (const std::bad_alloc&) {
        // std::bad_alloc derives from std::exception, so it must be caught first to keep its own
        // kind.
        outcome.kind = CallOutcome::Kind::OutOfMemory;
    } catch (const std::exception& e) {
        outcome.kind = CallOutcome::Kind::Exception;
        outcome.description = e.what();
    } catch (...) {
        outcome.kind = CallOutcome::Kind::Exception;
        outcome.description = "Unknown failure";
    }
    // Reached only after an exception: a result the binding had partly filled in is cleared, so a
    // failed call hands back none.
    outcome.result = MemberValue{};
    return outcome;
}

}  // namespace brelvon
