// SPDX-License-Identifier: MIT
#include "dll/StageBindings.h"

#include <array>
#include <cstddef>

namespace brelvon {

namespace {

using Value = MemberValue;

// The Stage methods return true on failure, so a failed call yields -1 in i2 and a successful one
// 0; r8 and text keep their defaults.
MemberValue flag(bool failed)
{
    MemberValue v;
    v.i2 = failed ? kTrue : kFalse;
    return v;
}

// The lambdas capture nothing, so they convert to plain function pointers and the table can be
// constexpr. They index a[] without a bounds check, so the caller must supply every declared
// parameter, in the order and field kStageMembers gives: MoveDist reads r8, r8, i2 for Real, Real,
// Bool. Rows may stand in any order.
constexpr Binding kBindings[] = {
    {"Xpos", [](Stage& s, const Value*, Value& r) { r.r8 = s.Xpos; },
     [](Stage& s, const Value& v) { s.Xpos = v.r8; }},
    {"Ypos", [](Stage& s, const Value*, Value& r) { r.r8 = s.Ypos; },
     [](Stage& s, const Value& v) { s.Ypos = v.r8; }},
    {"Xspeed", [](Stage& s, const Value*, Value& r) { r.i2 = s.Xspeed; },
     [](Stage& s, const Value& v) { s.Xspeed = v.i2; }},
    {"Yspeed", [](Stage& s, const Value*, Value& r) { r.i2 = s.Yspeed; },
     [](Stage& s, const Value& v) { s.Yspeed = v.i2; }},
    {"ErrorMsg", [](Stage& s, const Value*, Value& r) { r.text = s.ErrorMsg; },
     [](Stage& s, const Value& v) { s.ErrorMsg = v.text; }},
    {"ReceivedStr", [](Stage& s, const Value*, Value& r) { r.text = s.ReceivedStr; },
     [](Stage& s, const Value& v) { s.ReceivedStr = v.text; }},
    {"Connect",
     [](Stage& s, const Value* a, Value& r) { r = flag(s.Connect(a[0].i2, a[1].text)); }},
    {"Disconnect", [](Stage& s, const Value*, Value& r) { r = flag(s.Disconnect()); }},
    {"RefreshPos", [](Stage& s, const Value*, Value& r) { r = flag(s.RefreshPos()); }},
    {"StopMove", [](Stage& s, const Value*, Value& r) { r = flag(s.StopMove()); }},
    {"Move", [](Stage& s, const Value* a,
                Value& r) { r = flag(s.Move(a[0].i2, a[1].i2, a[2].i2, a[3].i2)); }},
    {"SetCurPosAs",
     [](Stage& s, const Value* a, Value& r) { r = flag(s.SetCurPosAs(a[0].r8, a[1].r8)); }},
    {"MoveHome", [](Stage& s, const Value*, Value& r) { r = flag(s.MoveHome()); }},
    {"MoveDist",
     [](Stage& s, const Value* a, Value& r) { r = flag(s.MoveDist(a[0].r8, a[1].r8, a[2].i2)); }},
    {"MoveToPos", [](Stage& s, const Value* a, Value& r) { r = flag(s.MoveToPos(a[0].i2)); }},
};

constexpr std::size_t kMemberCount = std::size(kStageMembers);

// kBindings in table order; a member bound twice, not at all, or under a name the table lacks
// does not compile.
consteval std::array<Binding, kMemberCount> orderedBindings()
{
    // Value-initialised, so a null call marks a slot that is still free; both checks below rely on
    // it.
    std::array<Binding, kMemberCount> ordered{};
    for (const Binding& b : kBindings) {
        const std::size_t i = memberIndex(b.name);
        if (ordered[i].call != nullptr) throw "member bound twice";
        // Left out, write defaults to nullptr, so this catches a property without a setter as well
        // as a method with one.
        if ((b.write != nullptr) != (kStageMembers[i].kind == MemberKind::Property))
            throw "a property needs a write, a method none";
        ordered[i] = b;
    }
    for (const Binding& b : ordered) {
        if (b.call == nullptr) throw "member not bound";
    }
    return ordered;
}

// Being constexpr, the table is complete before any code runs and needs no initialisation at load.
constexpr std::array<Binding, kMemberCount> kOrdered = orderedBindings();

}  // namespace

const Binding& bindingOf(const MemberInfo& member)
{
    // The subtraction yields an index only when member is an element of kStageMembers itself, as
    // findMember returns; a copy of a MemberInfo must not be passed.
    return kOrdered[static_cast<std::size_t>(&member - kStageMembers)];
}

}  // namespace brelvon
