// The script colour value types: "colour", a packed 32-bit colour
// (f3dColour) with member access ("m_r", "m_g", "m_b", "m_a") and
// arithmetic, and "f3dColourF", four floats that native code hands out and
// scripts only hold. Both are value copies in script blocks, compared by
// identity. The colour functions are reached through the class table
// (colour.set(c, ...)), since the instances' __index answers only the four
// members.
#pragma once

#include "luabind/LuaClass.h"
#include "render/f3d/f3dColour.h"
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
