// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "dll/StageBindings.h"
#include "dll/StageMembers.h"

namespace brelvon {

// The direct form's entries, made from the member table for either automation surface. Every
// entry checks its pointers, hands one optional plain value per declared parameter to the
// surface's call step and gives the result back through its last parameter. A surface S says
// what its entries look like:
//   S::Object                       what an entry is called on
//   S::Status, S::kOk, S::kPointer, S::kOutOfMemory
//   S::Native<T>, S::Written<T>     the C type of a value, and of a property write's value
//   S::Guard                        made from the object before anything else in every entry
//   S::plain<T>(value), S::native<T>(plain)   its value conversions (may throw std::bad_alloc)
//   S::run(object, member, write, arguments, result)   the call (MemberCall.h underneath)
// DirectSurface gives a surface S (derived from it) its status codes and value types and the
// conversions of numbers; S converts its texts: S::plainText(text), S::nativeText(string).

template <class S, typename StatusType, StatusType ok, StatusType pointer, StatusType outOfMemory,
          template <ValueType> class NativeOf>
struct DirectSurface {
    using Status = StatusType;
    static constexpr Status kOk = ok;
    static constexpr Status kPointer = pointer;
    static constexpr Status kOutOfMemory = outOfMemory;
    template <ValueType T>
    using Native = NativeOf<T>;

    // Booleans keep their bits: MoveDist tells True exactly from other non-zero values.
    template <ValueType T, typename Value>
    static MemberValue plain(Value value)
    {
        MemberValue plain;
        if constexpr (T == ValueType::Bool || T == ValueType::Int16) {
            plain.i2 = value;
        } else if constexpr (T == ValueType::Real) {
            plain.r8 = value;
        } else {
            plain.text = S::plainText(value);
        }
        return plain;
    }

    // A result handed back through the last parameter.
    template <ValueType T>
    static NativeOf<T> native(const MemberValue& value)
    {
        if constexpr (T == ValueType::Bool || T == ValueType::Int16) {
            return value.i2;
        } else if constexpr (T == ValueType::Real) {
            return value.r8;
        } else {
            return S::nativeText(value.text);
        }
    }
};

template <class S, std::size_t I>
struct DirectProperty {
    static constexpr const MemberInfo& member = kStageMembers[I];
    static_assert(member.kind == MemberKind::Property);
    using Status = typename S::Status;

    // *result receives the value, or a zero value when the read fails.
    static Status get(typename S::Object object, typename S::template Native<member.type>* result)
    {
        const typename S::Guard guard(object);
        if (result == nullptr) return S::kPointer;
        *result = {};
        try {
            MemberValue value;
            const Status status = S::run(object, member, false, {}, value);
            if (status == S::kOk) *result = S::template native<member.type>(value);
            return status;
        } catch (...) {
            return S::kOutOfMemory;
        }
    }

    static Status put(typename S::Object object, typename S::template Written<member.type> value)
    {
        const typename S::Guard guard(object);
        try {
            const std::optional<MemberValue> written = S::template plain<member.type>(value);
            MemberValue unused;
            return S::run(object, member, true, std::span(&written, 1), unused);
        } catch (...) {
            return S::kOutOfMemory;
        }
    }
};

template <class S, std::size_t I,
          typename = std::make_index_sequence<kStageMembers[I].parameters.size()>>
struct DirectMethod;

// Parameters by reference, never written; NULL is an omitted optional argument, and for a
// required one the surface's pointer error.
template <class S, std::size_t I, std::size_t... P>
struct DirectMethod<S, I, std::index_sequence<P...>> {
    static constexpr const MemberInfo& member = kStageMembers[I];
    static_assert(member.kind == MemberKind::Method);
    static_assert((member.parameters[P].byReference && ...));
    using Status = typename S::Status;
    template <ValueType T>
    using Native = typename S::template Native<T>;

    static Status call(typename S::Object object, Native<member.parameters[P].type>*... arguments,
                       Native<member.type>* result)
    {
        const typename S::Guard guard(object);
        if (((arguments == nullptr && !member.parameters[P].optional) || ...)) return S::kPointer;
        if (result == nullptr) return S::kPointer;
        *result = {};
        try {
            const std::array<std::optional<MemberValue>, sizeof...(P)> args{
                (arguments == nullptr
                     ? std::optional<MemberValue>()
                     : std::optional(S::template plain<member.parameters[P].type>(*arguments)))...};
            MemberValue value;
            const Status status = S::run(object, member, false, args, value);
            if (status == S::kOk) *result = S::template native<member.type>(value);
            return status;
        } catch (...) {
            return S::kOutOfMemory;
        }
    }
};

}  // namespace brelvon
