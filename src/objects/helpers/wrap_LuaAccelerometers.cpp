// Script bindings of "LuaAccelerometers". Every method reads self from
// argument 1 (then removed) and does nothing, answering nothing, when it is
// no accelerometers object or its box was emptied. A missing or mistyped
// time step reads as 0.
#include "lauxlib.h"
#include "luabind/LuaArg.h"
#include "luabind/LuaReturnList.h"
#include "objects/helpers/LuaAccelerometersClass.h"
#include "script/frLuaStack.h"

namespace {
namespace accel_wrap {

LuaAccelerometers* TakeSelf(lua_State* L) {
    LuaAccelerometers* self = LuaClass<LuaAccelerometers>::GetPtr(L, 1);
    if (lua_gettop(L) >= 1) lua_remove(L, 1);
    return self;
}

int Begin(lua_State* L) {
    if (LuaAccelerometers* a = TakeSelf(L)) a->Begin();
    return 0;
}
int Advance(lua_State* L) {
    if (LuaAccelerometers* a = TakeSelf(L)) a->Advance((float)LuaArg(L, 1).Number());
    return 0;
}
int End(lua_State* L) {
    if (LuaAccelerometers* a = TakeSelf(L)) a->End();
    return 0;
}
int GetCycloneWeight(lua_State* L) {
    LuaAccelerometers* a = TakeSelf(L);
    return a ? LuaReturnList(L).PushFloat(a->GetCycloneWeight()) : 0;
}
int DebugRender(lua_State* L) {
    TakeSelf(L);
    return 0;
}

const luaL_Reg kAccelerometerMethods[] = {
    {"Begin", Begin},
    {"Advance", Advance},
    {"End", End},
    {"GetCycloneWeight", GetCycloneWeight},
    {"DebugRender", DebugRender},
};

}  // namespace accel_wrap
}  // namespace

LuaAccelerometers* LuaAccelerometersClass::Create() { return LuaAccelerometers::Create(); }

void LuaAccelerometersClass::Destroy(lua_State* L, LuaAccelerometers* object) {
    if (!object) return;
    if (L) LuaClass<LuaAccelerometers>::Forget(L, object);
    LuaAccelerometers::Destroy(object);
}

int LuaAccelerometersClass::luaopen(lua_State* L) {
    frLua::FromLuaState(L);
    LuaClass<LuaAccelerometers>::CreateClassTable(L);
    frLuaStack stack(L);
    for (const luaL_Reg& m : accel_wrap::kAccelerometerMethods) stack.RegisterFunction(m.name, m.func, -1);
    return 1;
}
