// Script bindings of "LuaTextureTrail3D" and "LuaFakeTextureTrail3D". A
// trail method reads self from argument 1 (then removed) and does nothing
// when it is no trail; a missing or mistyped number reads as 0, a vector3
// as (0, 0, 0), and no type error is raised.
#include "lauxlib.h"
#include "luabind/LuaArg.h"
#include "luabind/LuaStubs.h"
#include "objects/trails/LuaTextureTrail3DClass.h"
#include "script/frLuaStack.h"

namespace {
// Handler names repeat other classes' (unity builds join their files).
namespace trail3dwrap {

LuaTextureTrail3D* TakeSelf(lua_State* L) {
    LuaTextureTrail3D* self = LuaClass<LuaTextureTrail3D>::GetPtr(L, 1);
    if (lua_gettop(L) >= 1) lua_remove(L, 1);
    return self;
}

#define TRAIL3D_SELF                        \
    LuaTextureTrail3D* self = TakeSelf(L); \
    if (!self) return 0

float Number(lua_State* L, int i) { return lua_isnumber(L, i) ? (float)lua_tonumber(L, i) : 0.0f; }

Vector4 Vector3Arg(lua_State* L, int i) {
    if (lua_type(L, i) != LUA_TVECTOR3) return Vector4(0.0f, 0.0f, 0.0f, 0.0f);
    const float* v = static_cast<const float*>(lua_tovector(L, i));
    return Vector4(v[0], v[1], v[2], 0.0f);
}

int SetPosition(lua_State* L) {
    TRAIL3D_SELF;
    self->AddNode(Vector3Arg(L, 1), Vector3Arg(L, 2));
    return 0;
}
int Advance(lua_State* L) { TRAIL3D_SELF; self->Advance(Number(L, 1)); return 0; }
int SetDuration(lua_State* L) { TRAIL3D_SELF; self->duration = Number(L, 1); return 0; }
int SetTimelike(lua_State* L) { TRAIL3D_SELF; self->SetTimelike(lua_toboolean(L, 1) != 0); return 0; }
// Anything but a string (or a number) does nothing.
int SetTexture(lua_State* L) {
    TRAIL3D_SELF;
    if (lua_isstring(L, 1)) self->SetTexture(lua_tostring(L, 1));
    return 0;
}
int Reset(lua_State* L) { TRAIL3D_SELF; self->Reset(); return 0; }

// Render does nothing: the manager's 3D pass draws the records.
const luaL_Reg kTrail3DMethods[] = {
    {"SetPosition", &SetPosition},
    {"Advance", &Advance},
    {"SetDuration", &SetDuration},
    {"SetTimelike", &SetTimelike},
    {"SetTexture", &SetTexture},
    {"Reset", &Reset},
    {"Render", &LuaStubNoResults},
};
static_assert(sizeof(kTrail3DMethods) / sizeof(kTrail3DMethods[0]) == 7);

// Every method of the fake accepts any arguments and returns nothing.
const luaL_Reg kFakeTrail3DMethods[] = {
    {"Advance", &LuaStubNoResults},
    {"Render", &LuaStubNoResults},
    {"SetDuration", &LuaStubNoResults},
    {"SetPosition", &LuaStubNoResults},
    {"SetTexture", &LuaStubNoResults},
    {"SetTimelike", &LuaStubNoResults},
    {"Reset", &LuaStubNoResults},
};
static_assert(sizeof(kFakeTrail3DMethods) / sizeof(kFakeTrail3DMethods[0]) == 7);

LuaFakeTextureTrail3D g_fakeTrail3D;

}  // namespace trail3dwrap
}  // namespace

void LuaTextureTrail3D::Register(lua_State* L) {
    frLua::FromLuaState(L);
    LuaClass<LuaTextureTrail3D>::CreateClassTable(L);
    frLuaStack stack(L);
    for (const luaL_Reg& m : trail3dwrap::kTrail3DMethods) stack.RegisterFunction(m.name, m.func, -1);
}

int LuaTextureTrail3D::luaopen(lua_State* L) {
    Register(L);
    return 1;
}

LuaFakeTextureTrail3D* LuaFakeTextureTrail3D::Get() { return &trail3dwrap::g_fakeTrail3D; }

void LuaFakeTextureTrail3D::Register(lua_State* L) {
    frLua::FromLuaState(L);
    LuaClass<LuaFakeTextureTrail3D>::CreateClassTable(L);
    frLuaStack stack(L);
    for (const luaL_Reg& m : trail3dwrap::kFakeTrail3DMethods) stack.RegisterFunction(m.name, m.func, -1);
}

int LuaFakeTextureTrail3D::luaopen(lua_State* L) {
    Register(L);
    return 1;
}
