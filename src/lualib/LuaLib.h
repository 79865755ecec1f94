// LuaLib: the game-wide script function library, one table "LuaLib" of
// functions and integer constants (also the global LuaLib and the module's
// value in package.loaded). Its functions come from the registration lists
// of LuaLibFunctions.h.
#pragma once

#include "luabind/LuaClass.h"
#include "script/lua.h"

class LuaLib {
public:
    // The module's opener (for package.preload under "LuaLib"): registers
    // the table and returns it.
    static int luaopen(lua_State* L);
    // Makes the table and fills it; leaves it on top (above a nil base).
    static void Register(lua_State* L);
};

template <>
struct LuaClassPolicy<LuaLib> {
    static constexpr const char* kName = "LuaLib";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = nullptr;
    static constexpr lua_CFunction kEq = &frLua::InstanceEq;
    static constexpr lua_CFunction kOpen = &LuaLib::luaopen;
};
