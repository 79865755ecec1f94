// The script value type "Flagset": a set of 32 flags carried in the bits
// of a light userdata (no box, no metatable), so two sets with the same
// bits are equal under ==. Its functions are called through the class
// table (Flagset.Set(f, 3)) and never change their arguments. A flag
// number is truncated toward zero and its low five bits select the bit.
#pragma once

#include <cstdint>

#include "luabind/LuaClass.h"
#include "script/lua.h"

class Flagset {
public:
    // The opener of "Flagset": the class table with its ten functions.
    static int luaopen(lua_State* L);
};

template <>
struct LuaClassPolicy<Flagset> {
    static constexpr const char* kName = "Flagset";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = &LuaClass<Flagset>::DefaultGc;
    static constexpr lua_CFunction kEq = &frLua::InstanceEq;
    static constexpr lua_CFunction kOpen = &Flagset::luaopen;
};
