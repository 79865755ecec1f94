// The script class "LuaSnowfield" (16 methods, no garbage-collection hook):
// a snowfield lives from Create to Destroy, which the script function
// library's CreateSnowfield and DestroySnowfield call.
#pragma once
#include "luabind/LuaClass.h"
#include "objects/helpers/LuaSnowfield.h"

namespace LuaSnowfieldClass {
int luaopen(lua_State* L);
// A new snowfield; null when out of memory.
LuaSnowfield* Create();
// Empties every box of the snowfield entered in the instance map (so calls
// through them do nothing), then frees it. Null does nothing.
void Destroy(lua_State* L, LuaSnowfield* snowfield);
}  // namespace LuaSnowfieldClass

template <>
struct LuaClassPolicy<LuaSnowfield> {
    static constexpr const char* kName = "LuaSnowfield";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = nullptr;
    static constexpr lua_CFunction kEq = &frLua::InstanceEq;
    static constexpr lua_CFunction kOpen = &LuaSnowfieldClass::luaopen;
};
