// The script class "LuaAccelerometers" (Begin, Advance, End,
// GetCycloneWeight, DebugRender; no garbage-collection hook): an object
// lives from Create to Destroy, which the script function library's
// CreateAccelerometers and DestroyAccelerometers call.
#pragma once
#include "luabind/LuaClass.h"
#include "objects/helpers/LuaAccelerometers.h"

namespace LuaAccelerometersClass {
int luaopen(lua_State* L);
// A new object; null when out of memory.
LuaAccelerometers* Create();
// Empties every box of the object entered in the instance map (so calls
// through them do nothing), then frees it. Null does nothing.
void Destroy(lua_State* L, LuaAccelerometers* object);
}  // namespace LuaAccelerometersClass

template <>
struct LuaClassPolicy<LuaAccelerometers> {
    static constexpr const char* kName = "LuaAccelerometers";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = nullptr;
    static constexpr lua_CFunction kEq = &frLua::InstanceEq;
    static constexpr lua_CFunction kOpen = &LuaAccelerometersClass::luaopen;
};
