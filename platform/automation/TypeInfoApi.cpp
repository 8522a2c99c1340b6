// SPDX-License-Identifier: MIT
// A type information object over a server's constant member table.
#include <atomic>
#include <new>

#include "platform/automation/automation.h"

namespace {

// Implements a reference-counted interface that lists the members of another object.
// aut_typeinfo_create returns it with one reference and takes one on the owner; the last release
// gives that back and deletes the object. The member table is borrowed, not copied, so it must
// stay valid as long as the object does.
struct TypeInfo {
    // Must stay the first member, because from casts the interface pointer straight to TypeInfo.
    AutTypeInfo base;
    std::atomic<uint32_t> references{1};
    const AutMemberDesc* members;
    uint32_t count;
    AutUnknown* owner;  // keeps the described object, and with it the server's table, alive
};

TypeInfo* from(AutTypeInfo* self) { return reinterpret_cast<TypeInfo*>(self); }

uint32_t addRef(AutTypeInfo* self) { return self == nullptr ? 0 : ++from(self)->references; }

uint32_t release(AutTypeInfo* self)
{
    if (self == nullptr) return 0;
    TypeInfo* info = from(self);
    // The decision uses the value this decrement returned; reading the counter again could see
    // another thread's change or freed memory.
    const uint32_t left = --info->references;
    if (left == 0) {
        // Done before the delete, since the owner pointer is stored in info.
        if (info->owner != nullptr) info->owner->vtbl->Release(info->owner);
        delete info;
    }
    return left;
}

AutStatus queryInterface(AutTypeInfo* self, const AutGuid* iid, void** object)
{
    if (object == nullptr) return AUT_E_POINTER;
    *object = nullptr;
    if (self == nullptr || iid == nullptr) return AUT_E_POINTER;
    if (!aut_guid_equal(iid, &AUT_IID_UNKNOWN) && !aut_guid_equal(iid, &AUT_IID_TYPEINFO))
        return AUT_E_NOINTERFACE;
    // The caller gets a reference of its own and must release it.
    addRef(self);
    *object = self;
    return AUT_S_OK;
}

AutStatus memberCount(AutTypeInfo* self, uint32_t* count)
{
    if (self == nullptr || count == nullptr) return AUT_E_POINTER;
    *count = from(self)->count;
    return AUT_S_OK;
}

AutStatus member(AutTypeInfo* self, uint32_t index, const AutMemberDesc** member)
{
    if (self == nullptr || member == nullptr) return AUT_E_POINTER;
    *member = nullptr;
    // Valid indexes run from 0 to count - 1. With a count of 0 every index is refused, so a null
    // table is never touched.
    if (index >= from(self)->count) return AUT_E_INVALIDARG;
    *member = &from(self)->members[index];
    return AUT_S_OK;
}

const AutTypeInfoVtbl kVtbl = {queryInterface, addRef, release, memberCount, member};

}  // namespace

extern "C" {

const AutGuid AUT_IID_TYPEINFO = {0x00020401,
                                  0x0000,
                                  0x0000,
                                  {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

AUT_API AutStatus aut_typeinfo_create(const AutMemberDesc* members, uint32_t count,
                                      AutUnknown* owner, AutTypeInfo** typeInfo)
{
    if (typeInfo == nullptr) return AUT_E_POINTER;
    *typeInfo = nullptr;
    if (members == nullptr && count > 0) return AUT_E_POINTER;
    auto* info = new (std::nothrow) TypeInfo{{&kVtbl}, {1}, members, count, owner};
    if (info == nullptr) return AUT_E_OUTOFMEMORY;
    // Taken only once the allocation has succeeded, so a failed create leaves the owner's count
    // unchanged.
    if (owner != nullptr) owner->vtbl->AddRef(owner);
    *typeInfo = &info->base;
    return AUT_S_OK;
}

}  // extern "C"
