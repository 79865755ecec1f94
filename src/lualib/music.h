// The script table "music": the game's one music stream, reached through
// the game audio service: start a piece with a transition, stop, fade out,
// pause and resume (nested), the stream's volume factor, its play state and
// times, and the length of a loaded sound. The transition constants
// Transition_Immediate (1), Transition_Fade (3) and Transition_AtEnd (2)
// are fields of the table; the stream treats any other value like 1.
#pragma once
#include <cstdint>

#include "luabind/LuaClass.h"
#include "script/lua.h"

class music {
public:
    static constexpr int32_t kTransitionImmediate = 1;
    static constexpr int32_t kTransitionAtEnd = 2;
    static constexpr int32_t kTransitionFade = 3;

    // Registers the functions, then the constants, in the class table and
    // returns it.
    static int luaopen(lua_State* L);
};

template <>
struct LuaClassPolicy<music> {
    static constexpr const char* kName = "music";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = nullptr;
    static constexpr lua_CFunction kEq = &frLua::InstanceEq;
    static constexpr lua_CFunction kOpen = &music::luaopen;
};
