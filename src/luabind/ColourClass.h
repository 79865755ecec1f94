// The script classes of the colour value types: "colour", a packed 32-bit
// colour (f3dColour), and "f3dColourF", four floats that native code hands
// out and scripts only hold. The classes themselves (their openers and
// functions) are the script function library's (src/lualib/colour.cpp); this is
// what any script binding needs to take or give such a value.
#pragma once

#include "luabind/LuaClass.h"
#include "core/math/f3dColour.h"
#include "script/lua.h"

class colour {
public:
    // The opener of "colour": registers the class table with its functions
    // and returns it.
    static int luaopen(lua_State* L);
    // The opener of "f3dColourF": the class table alone.
    static int luaopenColourF(lua_State* L);
};

template <>
struct LuaClassPolicy<f3dColour> {
    static constexpr const char* kName = "colour";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = &LuaClass<f3dColour>::DefaultGc;
    static constexpr lua_CFunction kEq = &frLua::InstanceEq;
    static constexpr lua_CFunction kOpen = &colour::luaopen;
};

template <>
struct LuaClassPolicy<f3dColourF> {
    static constexpr const char* kName = "f3dColourF";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = &LuaClass<f3dColourF>::DefaultGc;
    static constexpr lua_CFunction kEq = &frLua::InstanceEq;
    static constexpr lua_CFunction kOpen = &colour::luaopenColourF;
};
