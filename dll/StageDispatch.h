// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "dll/BRELVON.h"
#include "dll/Stage.h"
#include "dll/StageBindings.h"
#include "dll/StageMembers.h"

namespace brelvon {

class Apartment;

// The automation runtime's variant kind of a table value type.
constexpr AutKind autKind(ValueType type)
{
    switch (type) {
    case ValueType::Bool: return AUT_KIND_BOOL;
    case ValueType::Int16: return AUT_KIND_I2;
    case ValueType::Real: return AUT_KIND_R8;
    case ValueType::Text: return AUT_KIND_TEXT;
    }
    return AUT_KIND_EMPTY;
}

// The automation object: _Stage first, so that a _Stage* (and the AutDispatch* / AutUnknown*
// handed out for it) is this object. Belongs to the thread that created it.
class StageObject : public _Stage {
public:
    // A new object with one reference, owned by the calling thread.
    static StageObject* create();
    static StageObject* from(_Stage* self) { return static_cast<StageObject*>(self); }

    std::uint32_t addRef();
    std::uint32_t release();

    // The one call path of both forms: checks flags and argument count, converts the arguments,
    // then runs the member through the shared call step (MemberCall.h) on the owner thread.
    AutStatus invoke(const MemberInfo& member, std::uint16_t flags, const AutDispParams* params,
                     AutVariant* result, AutExcepInfo* exception, std::uint32_t* argumentError);

    // Runs member through the shared call step (MemberCall.h) on the owner thread, holding a
    // reference meanwhile; result receives a read's value or a method's flag. exception, when
    // not NULL, receives a raised failure.
    AutStatus call(const MemberInfo& member, bool write,
                   std::span<const std::optional<MemberValue>> arguments, MemberValue& result,
                   AutExcepInfo* exception);

private:
    StageObject();
    ~StageObject();

    std::atomic<std::uint32_t> references_{1};
    std::shared_ptr<Apartment> apartment_;
    Stage stage_;
};

// Live StageObject instances in this module (for DllCanUnloadNow).
std::uint32_t liveStageObjects();

}  // namespace brelvon
