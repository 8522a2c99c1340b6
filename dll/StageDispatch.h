#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "dll/BRELVON.h"
#include "dll/Stage.h"

namespace brelvon {

class Apartment;

enum class MemberKind { Method, Property };

// One parameter of a method: its declared kind and, when optional, its default.
struct ParameterInfo {
    const char* name;
    AutKind kind;
    bool optional;
    AutBool defaultBool;      // optional Boolean parameters
    const char* defaultText;  // optional text parameters
};

// One member of _Stage. Methods run call() with their arguments converted to the declared kinds
// and set result to the Boolean failure flag; properties read through call() (no arguments) and
// write through write() with the value converted to valueKind.
struct MemberInfo {
    const char* name;
    std::int32_t id;
    MemberKind kind;
    AutKind valueKind;  // the property's type; AUT_KIND_BOOL for a method's result
    std::span<const ParameterInfo> parameters;
    void (*call)(Stage& stage, const AutVariant* args, AutVariant& result);
    void (*write)(Stage& stage, const AutVariant& value);
};

// nullptr when there is no such member; names are matched without regard to ASCII case.
const MemberInfo* findMember(std::int32_t id);
const MemberInfo* findMember(std::string_view name);

// The automation object: _Stage first, so that a _Stage* (and the AutDispatch* / AutUnknown*
// handed out for it) is this object. Belongs to the thread that created it.
class StageObject : public _Stage {
public:
    // A new object with one reference, owned by the calling thread.
    static StageObject* create();
    static StageObject* from(_Stage* self) { return static_cast<StageObject*>(self); }

    std::uint32_t addRef();
    std::uint32_t release();

    // The one call path of both forms: checks flags and argument count, converts the arguments
    // (defaults for trailing optional ones), then runs the member on the owner thread.
    AutStatus invoke(const MemberInfo& member, std::uint16_t flags, const AutDispParams* params,
                     AutVariant* result, AutExcepInfo* exception, std::uint32_t* argumentError);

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
