// SPDX-License-Identifier: MIT
#include <new>
#include <utility>

#include "platform/automation/Client.h"

namespace automation {

namespace {

// Gives the C variant functions value semantics: a Variant owns its AutVariant, frees any text in
// it on destruction, and turns failed statuses into exceptions. Conversions work on a separate
// result and leave the source unchanged.
AutVariant convertedRaw(const AutVariant& value, uint16_t kind, uint16_t flags = 0)
{
    AutVariant out;
    aut_variant_init(&out);
    const AutStatus status = aut_variant_change_type_flags(&out, &value, flags, kind);
    if (AUT_FAILED(status)) throw Error(status, aut_status_text(status));
    return out;
}

}  // namespace

Variant::Variant() { aut_variant_init(&value_); }

Variant::~Variant() { aut_variant_clear(&value_); }

Variant::Variant(const Variant& other)
{
    // Needed first, because aut_variant_copy clears its destination and would otherwise act on an
    // uninitialised kind and text pointer.
    aut_variant_init(&value_);
    if (AUT_FAILED(aut_variant_copy(&value_, &other.value_))) throw std::bad_alloc();
}

Variant::Variant(Variant&& other) noexcept : value_(other.value_)
{
    // Both now hold the same text pointer. Resetting with init rather than clear drops it from
    // other without freeing it.
    aut_variant_init(&other.value_);
}

Variant& Variant::operator=(const Variant& other)
{
    // The copy is built before the old value is cleared, so a failed allocation leaves this
    // variant as it was.
    if (this != &other && AUT_FAILED(aut_variant_copy(&value_, &other.value_)))
        throw std::bad_alloc();
    return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept
{
    // Without this test a self-move would free the text and end up empty.
    if (this != &other) {
        aut_variant_clear(&value_);
        value_ = other.value_;
        aut_variant_init(&other.value_);
    }
    return *this;
}

Variant Variant::boolean(bool value)
{
    Variant v;
    v.value_.kind = AUT_KIND_BOOL;
    v.value_.u.boolean = value ? AUT_TRUE : AUT_FALSE;
    return v;
}

Variant Variant::int16(std::int16_t value)
{
    Variant v;
    v.value_.kind = AUT_KIND_I2;
    v.value_.u.i2 = value;
    return v;
}

Variant Variant::int32(std::int32_t value)
{
    Variant v;
    v.value_.kind = AUT_KIND_I4;
    v.value_.u.i4 = value;
    return v;
}

Variant Variant::real(double value)
{
    Variant v;
    v.value_.kind = AUT_KIND_R8;
    v.value_.u.r8 = value;
    return v;
}

Variant Variant::text(std::string_view utf8)
{
    Variant v;
    // Allocated before the kind is set, so on a throw v is still empty and its destructor has
    // nothing to free.
    char* copy = aut_text_alloc_len(utf8.data(), utf8.size());
    if (copy == nullptr) throw std::bad_alloc();
    v.value_.kind = AUT_KIND_TEXT;
    v.value_.u.text = copy;
    return v;
}

Variant Variant::missing()
{
    Variant v;
    v.value_.kind = AUT_KIND_MISSING;
    return v;
}

AutKind Variant::kind() const { return static_cast<AutKind>(value_.kind); }

// A Boolean result owns no memory, so it needs no clear; the same holds for the two numeric
// conversions below.
bool Variant::toBool() const { return convertedRaw(value_, AUT_KIND_BOOL).u.boolean != 0; }

std::int16_t Variant::toInt16() const { return convertedRaw(value_, AUT_KIND_I2).u.i2; }

double Variant::toDouble() const { return convertedRaw(value_, AUT_KIND_R8).u.r8; }

std::string Variant::toText() const
{
    // The flag makes a Boolean read "True" or "False" instead of "-1" or "0".
    AutVariant out = convertedRaw(value_, AUT_KIND_TEXT, AUT_VARIANT_ALPHABOOL);
    // Copied out first, as the clear below frees the characters.
    std::string text(textView(out.u.text));
    aut_variant_clear(&out);
    return text;
}

}  // namespace automation
