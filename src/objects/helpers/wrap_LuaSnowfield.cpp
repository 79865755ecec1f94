// Script bindings of "LuaSnowfield". Every method reads self from argument
// 1 (then removed) and does nothing, answering nothing, when it is no
// snowfield or its box was emptied. Ids, masks and indices are numbers
// truncated toward zero; a missing or mistyped number reads as 0, a vector2
// as (0, 0).
#include <cstdint>

#include "lauxlib.h"
#include "luabind/LuaArg.h"
#include "luabind/LuaReturnList.h"
#include "objects/helpers/LuaSnowfieldClass.h"
#include "script/frLuaStack.h"

namespace {
namespace snowfield_wrap {

// Argument 1 is removed even when it is no snowfield, so each method below reads its first real
// argument at index 1, one lower than its place in the script's call.
LuaSnowfield* TakeSelf(lua_State* L) {
    LuaSnowfield* self = LuaClass<LuaSnowfield>::GetPtr(L, 1);
    if (lua_gettop(L) >= 1) lua_remove(L, 1);
    return self;
}

// The integer is cast to 32 bits without a range check, so a negative number wraps: -1 becomes
// 4294967295.
uint32_t IntArg(lua_State* L, int i) { return (uint32_t)LuaArg(L, i).Integer(); }
float NumberArg(lua_State* L, int i) { return (float)LuaArg(L, i).Number(); }

// The answer's z and w are always 0, and a wrong type still answers (0, 0) after the type error is
// reported.
Vector4 Vector2Arg(lua_State* L, int i) {
    if (lua_type(L, i) != LUA_TVECTOR2) {
        LuaArg::TypeError(L, i, "vector2");
        return Vector4();
    }
    const float* v = static_cast<const float*>(lua_tovector(L, i));
    return Vector4(v[0], v[1], 0.0f, 0.0f);
}

// An id as a script number; -1 when none could be given.
int PushId(lua_State* L, uint32_t id) {
    return LuaReturnList(L).PushFloat(id == SnowRegionSet::kFreeSlot ? -1.0f : (float)id);
}

// It declares `self` and returns 0 from the enclosing binding, so nothing after it runs without a
// snowfield.
#define SNOWFIELD_SELF                       \
    LuaSnowfield* self = TakeSelf(L);        \
    if (!self) return 0

int Advance(lua_State* L) {
    SNOWFIELD_SELF;
    self->Advance();
    return 0;
}
int RenderDebug(lua_State* L) {
    SNOWFIELD_SELF;
    return 0;
}
// The new region's id is answered through PushId, so a set with no free slot gives the script -1.
int AddRegion_AABB(lua_State* L) {
    SNOWFIELD_SELF;
    return PushId(L, self->boxes.Add());
}
int AddRegion_Circle(lua_State* L) {
    SNOWFIELD_SELF;
    return PushId(L, self->circles.Add());
}
// Both answer the top of their argument list as it was passed.
int SetCullFlags(lua_State* L, SnowRegionSet LuaSnowfield::*set) {
    SNOWFIELD_SELF;
    self->SetCullFlags(self->*set, IntArg(L, 1), IntArg(L, 2));
    // With no argument after self, nil is pushed so the method still answers exactly one value.
    if (lua_gettop(L) == 0) lua_pushnil(L);
    else lua_pushvalue(L, -1);
    return 1;
}
int SetCullFlags_AABB(lua_State* L) { return SetCullFlags(L, &LuaSnowfield::boxes); }
int SetCullFlags_Circle(lua_State* L) { return SetCullFlags(L, &LuaSnowfield::circles); }
int ModifyRegion_AABB(lua_State* L) {
    SNOWFIELD_SELF;
    // The id comes first, then two vector2 values, each read with the (0, 0) fallback.
    self->ModifyBox(IntArg(L, 1), Vector2Arg(L, 2), Vector2Arg(L, 3));
    return 0;
}
int ModifyRegion_Circle(lua_State* L) {
    SNOWFIELD_SELF;
    self->ModifyCircle(IntArg(L, 1), Vector2Arg(L, 2), NumberArg(L, 3));
    return 0;
}
int RemoveRegion_AABB(lua_State* L) {
    SNOWFIELD_SELF;
    self->boxes.Remove(IntArg(L, 1));
    return 0;
}
int RemoveRegion_Circle(lua_State* L) {
    SNOWFIELD_SELF;
    self->circles.Remove(IntArg(L, 1));
    return 0;
}
int AddParticleEffect(lua_State* L) {
    SNOWFIELD_SELF;
    self->AddParticleEffect(IntArg(L, 1), IntArg(L, 2));
    return 0;
}
int RemoveParticleEffect(lua_State* L) {
    SNOWFIELD_SELF;
    self->RemoveParticleEffect(IntArg(L, 1));
    return 0;
}
// The point comes from a vector2 and the extra number from argument 2; when no region is found
// nothing is answered, which a script reads as nil.
int FindRegionApprox(lua_State* L) {
    SNOWFIELD_SELF;
    const Vector4 p = Vector2Arg(L, 1);
    const SnowRegion* r = self->FindRegionApprox(p.x, p.y, NumberArg(L, 2));
    return r ? PushId(L, r->id) : 0;
}
// An index outside the stored positions answers (0, 0); inside them but
// past the count, what the last pass to reach it stored.
int GetCulledParticlePositions(lua_State* L) {
    SNOWFIELD_SELF;
    const SnowRegion* r = self->FindById(IntArg(L, 1));
    const int index = LuaArg(L, 2).Integer();
    // The sign is tested before the cast, so -1 is rejected rather than wrapping into a huge
    // index. The bound is the stored positions' Count, not culledCount.
    if (!r || index < 0 || (uint32_t)index >= r->culledPositions.Count()) return LuaReturnList(L).PushFloat2(0.0f, 0.0f);
    const Vector4& p = r->culledPositions[(uint32_t)index];
    return LuaReturnList(L).PushFloat2(p.x, p.y);
}
int GetNumCulledParticles(lua_State* L) {
    SNOWFIELD_SELF;
    const SnowRegion* r = self->FindById(IntArg(L, 1));
    // An unknown id answers 0, the same as a region with no culled particles.
    return LuaReturnList(L).PushFloat(r ? (float)r->culledCount : 0.0f);
}
int SetIgnoreParticleRadii(lua_State* L) {
    SNOWFIELD_SELF;
    // lua_toboolean makes nil, false or a missing argument clear the flag; any other value sets
    // it.
    if (SnowRegion* r = self->FindById(IntArg(L, 1))) r->ignoreParticleRadii = lua_toboolean(L, 2) != 0;
    return 0;
}

#undef SNOWFIELD_SELF

const luaL_Reg kSnowfieldMethods[] = {
    {"Advance", Advance},
    {"RenderDebug", RenderDebug},
    {"AddRegion_AABB", AddRegion_AABB},
    {"AddRegion_Circle", AddRegion_Circle},
    {"SetCullFlags_AABB", SetCullFlags_AABB},
    {"SetCullFlags_Circle", SetCullFlags_Circle},
    {"ModifyRegion_AABB", ModifyRegion_AABB},
    {"ModifyRegion_Circle", ModifyRegion_Circle},
    {"RemoveRegion_AABB", RemoveRegion_AABB},
    {"RemoveRegion_Circle", RemoveRegion_Circle},
    {"AddParticleEffect", AddParticleEffect},
    {"RemoveParticleEffect", RemoveParticleEffect},
    {"FindRegionApprox", FindRegionApprox},
    {"GetCulledParticlePositions", GetCulledParticlePositions},
    {"GetNumCulledParticles", GetNumCulledParticles},
    {"SetIgnoreParticleRadii", SetIgnoreParticleRadii},
};
// Adding or removing an entry without updating this count stops the build.
static_assert(sizeof(kSnowfieldMethods) / sizeof(kSnowfieldMethods[0]) == 16);

}  // namespace snowfield_wrap
}  // namespace

LuaSnowfield* LuaSnowfieldClass::Create() { return LuaSnowfield::Create(); }

// A null object does nothing. With a state, Forget runs while the object is still alive, and only
// then is it destroyed; without a state it is destroyed without it.
void LuaSnowfieldClass::Destroy(lua_State* L, LuaSnowfield* snowfield) {
    if (!snowfield) return;
    if (L) LuaClass<LuaSnowfield>::Forget(L, snowfield);
    LuaSnowfield::Destroy(snowfield);
}

// The class table is created on the stack, each method is registered into the table at the top,
// and that table is the one value returned.
int LuaSnowfieldClass::luaopen(lua_State* L) {
    frLua::FromLuaState(L);
    LuaClass<LuaSnowfield>::CreateClassTable(L);
    frLuaStack stack(L);
    for (const luaL_Reg& m : snowfield_wrap::kSnowfieldMethods) stack.RegisterFunction(m.name, m.func, -1);
    return 1;
}
