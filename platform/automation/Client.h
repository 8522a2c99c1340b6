// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Beside this header, in the tree and where it is installed (include/automation/).
#include "automation.h"

namespace automation {

// The characters of a runtime text, its length taken from the text (NULs included); NULL is "".
inline std::string_view textView(const char* text)
{
    return text == nullptr ? std::string_view() : std::string_view(text, aut_text_length(text));
}

// An owning C++ value around AutVariant.
class AUT_API Variant {
public:
    Variant();  // empty
    ~Variant();
    Variant(const Variant& other);
    Variant(Variant&& other) noexcept;
    Variant& operator=(const Variant& other);
    Variant& operator=(Variant&& other) noexcept;

    static Variant boolean(bool value);
    static Variant int16(std::int16_t value);
    static Variant int32(std::int32_t value);
    static Variant real(double value);
    static Variant text(std::string_view utf8);
    static Variant missing();

    AutKind kind() const;
    // The value converted by the standard rules; throws Error (type mismatch, overflow).
    bool toBool() const;
    std::int16_t toInt16() const;
    double toDouble() const;
    // The default text form (regional separator; Booleans as "True"/"False").
    std::string toText() const;

    const AutVariant& raw() const { return value_; }
    AutVariant& raw() { return value_; }

private:
    AutVariant value_;
};

// A failed automation call or creation: the status code and, for an exception raised by the
// member, the server's description and error number.
class AUT_API Error : public std::runtime_error {
public:
    Error(AutStatus status, const std::string& description, std::int32_t number = 0,
          std::string source = {});
    AutStatus status() const noexcept { return status_; }
    std::int32_t number() const noexcept { return number_; }
    const std::string& source() const noexcept { return source_; }
    // The whole description; what() ends at its first NUL, if it has one.
    const std::string& description() const noexcept { return description_; }

private:
    AutStatus status_;
    std::string description_;
    std::int32_t number_;
    std::string source_;
};

// An automation object reached by member name. Holds one reference; copies add one.
class AUT_API Object {
public:
    Object() = default;                     // empty: every call throws Error(AUT_E_POINTER, ...)
    explicit Object(AutDispatch* adopted);  // takes over one reference
    ~Object();
    Object(const Object& other);
    Object(Object&& other) noexcept;
    Object& operator=(const Object& other);
    Object& operator=(Object&& other) noexcept;

    // Creates a new object by creation identifier; throws Error (AUT_E_CLASSNOTREG, ...).
    static Object create(std::string_view progid);

    bool empty() const { return dispatch_ == nullptr; }
    AutDispatch* dispatch() const { return dispatch_; }

    // A method (or a property read when it takes no arguments), arguments in declaration order.
    Variant call(std::string_view member, std::vector<Variant> args = {});
    Variant get(std::string_view property);
    void put(std::string_view property, Variant value);
    // The member's dispatch id; throws Error(AUT_E_UNKNOWNNAME) for an unknown name.
    std::int32_t idOf(std::string_view member);

private:
    Variant invoke(std::string_view member, std::uint16_t flags, std::vector<Variant>& args);
    AutDispatch* dispatch_ = nullptr;
};

}  // namespace automation
