// The script class "Sound": a library that starts named sound effects and
// sets the game audio's listener mode, listener and avatar positions, reverb
// and global effect volume; and the class of the values its start functions
// return, each a boxed copy of a sound handle whose methods and members
// stop, query and change the playing instance the handle designates. A
// handle that is no longer valid answers as a stopped sound.
//
// Positions given as vector3 are in the level's local frame and mapped to
// the world; vector2 positions are used as (x, y, 0, 0).
#pragma once
#include <cstdint>

#include "luabind/LuaClass.h"
#include "script/lua.h"

class Sound {
public:
    int32_t handle;

    // Registers the functions, metamethods and constants in the class table
    // and returns it.
    static int luaopen(lua_State* L);
};

template <>
struct LuaClassPolicy<Sound> {
    static constexpr const char* kName = "Sound";
    using Base = LuaNoBase;
    // Both replaced by the class's own when its functions are registered.
    static constexpr lua_CFunction kGc = &LuaClass<Sound>::DefaultGc;
    static constexpr lua_CFunction kEq = &frLua::InstanceEq;
    static constexpr lua_CFunction kOpen = &Sound::luaopen;
};
