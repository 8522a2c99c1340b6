// SPDX-License-Identifier: MIT
#include <string>
#include <utility>

#include "platform/automation/Client.h"

namespace automation {

namespace {

// Wraps a dispatch interface in a C++ value that owns one reference to it, and turns failing
// statuses into Error exceptions. call, get and put gather their arguments and go through invoke,
// which looks the member up with idOf and then calls the interface. Texts the runtime hands back
// are copied and freed by takeText before an exception is thrown.
[[noreturn]] void throwFailure(std::string_view member, AutStatus status)
{
    throw Error(status, std::string(member) + ": " + aut_status_text(status));
}

// Nulling the caller's pointer matters: aut_excepinfo_clear later runs over the same structure and
// must not find freed text.
std::string takeText(char*& text)
{
    std::string copy(textView(text));
    aut_text_free(text);
    text = nullptr;
    return copy;
}

}  // namespace

// Takes over the caller's reference without an AddRef; the destructor releases it.
Object::Object(AutDispatch* adopted) : dispatch_(adopted) {}

Object::~Object()
{
    if (dispatch_ != nullptr) dispatch_->vtbl->Release(dispatch_);
}

Object::Object(const Object& other) : dispatch_(other.dispatch_)
{
    if (dispatch_ != nullptr) dispatch_->vtbl->AddRef(dispatch_);
}

Object::Object(Object&& other) noexcept : dispatch_(std::exchange(other.dispatch_, nullptr)) {}

Object& Object::operator=(const Object& other)
{
    if (this != &other) {
        // The copy takes its reference before the old one is released by copy's destructor, so the
        // old object's end can't pull the new one down with it.
        Object copy(other);
        std::swap(dispatch_, copy.dispatch_);
    }
    return *this;
}

Object& Object::operator=(Object&& other) noexcept
{
    if (this != &other) {
        // taken carries the old reference away and releases it at the end of the block.
        Object taken(std::move(other));
        std::swap(dispatch_, taken.dispatch_);
    }
    return *this;
}

Object Object::create(std::string_view progid)
{
    const std::string id(progid);
    void* object = nullptr;
    char* description = nullptr;
    const AutStatus status =
        aut_create_instance_by_progid(id.c_str(), &AUT_IID_DISPATCH, &object, &description);
    std::string text = takeText(description);
    // A success status without an object is an error too and is reported as AUT_E_POINTER.
    if (AUT_FAILED(status) || object == nullptr) {
        if (text.empty()) text = id + ": " + aut_status_text(status);
        throw Error(AUT_FAILED(status) ? status : AUT_E_POINTER, text, 0, id);
    }
    return Object(static_cast<AutDispatch*>(object));
}

std::int32_t Object::idOf(std::string_view member)
{
    // Also the null check for invoke, which calls idOf before it touches dispatch_.
    if (dispatch_ == nullptr) throwFailure(member, AUT_E_POINTER);
    const std::string name(member);
    const char* names[] = {name.c_str()};
    std::int32_t id = -1;
    const AutStatus status = dispatch_->vtbl->GetIDsOfNames(dispatch_, names, 1, &id);
    if (AUT_FAILED(status)) throwFailure(member, status);
    return id;
}

Variant Object::invoke(std::string_view member, std::uint16_t flags, std::vector<Variant>& args)
{
    const std::int32_t id = idOf(member);

    // The call borrows the values; the vector keeps owning them.
    std::vector<AutVariant> raw;
    raw.reserve(args.size());
    // These are plain struct copies without ownership, so args must outlive the Invoke call.
    for (const auto& arg : args) raw.push_back(arg.raw());
    AutDispParams params{raw.empty() ? nullptr : raw.data(), static_cast<uint32_t>(raw.size())};

    Variant result;
    AutExcepInfo exception{};
    std::uint32_t argumentError = 0;
    const AutStatus status = dispatch_->vtbl->Invoke(dispatch_, id, flags, &params, &result.raw(),
                                                     &exception, &argumentError);
    if (status == AUT_E_EXCEPTION) {
        std::string description = takeText(exception.description);
        std::string source = takeText(exception.source);
        // Read before aut_excepinfo_clear resets the structure.
        const std::int32_t number = exception.number;
        aut_excepinfo_clear(&exception);
        if (description.empty()) description = std::string(member) + ": " + aut_status_text(status);
        throw Error(status, description, number, std::move(source));
    }
    // Other statuses may still have left texts in the structure, so it is cleared before
    // throwFailure can leave the method.
    aut_excepinfo_clear(&exception);
    if (AUT_FAILED(status)) throwFailure(member, status);
    return result;
}

Variant Object::call(std::string_view member, std::vector<Variant> args)
{
    // Both flags are passed, so a member that is a property with arguments can be reached by call
    // as well.
    return invoke(member, AUT_DISPATCH_METHOD | AUT_DISPATCH_PROPERTYGET, args);
}

Variant Object::get(std::string_view property)
{
    std::vector<Variant> none;
    return invoke(property, AUT_DISPATCH_PROPERTYGET, none);
}

void Object::put(std::string_view property, Variant value)
{
    std::vector<Variant> args;
    args.push_back(std::move(value));
    invoke(property, AUT_DISPATCH_PROPERTYPUT, args);
}

}  // namespace automation
