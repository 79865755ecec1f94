// The script table "camera": the players' 3D camera modes and poses (written
// through the running subgame's slave records, in the level's local frame),
// field of view and follow target, the 2D cameras, the visible 2D area and
// the conversions between the world and the screen.
//
// The current player of the 3D functions is the subgame's player of the
// running context (machine-local contexts read as context 5, player index
// 4, which has no camera); the 2D functions use the subgame's current
// player. A player number argument is 1..4. A call that addresses no camera
// (no subgame, a player number outside 1..4, player index 4) changes
// nothing, and its getters give neutral values.
#pragma once
#include <cstdint>

#include "luabind/LuaClass.h"
#include "script/lua.h"

class camera {
public:
    // Camera modes (CameraManager's).
    enum : int32_t { kModeNone = 0, kModeSlave = 1, kModeFollow = 2, kModeConstruction = 4, kModeDebug = 7 };

    // Registers the functions and constants in the class table and returns it.
    static int luaopen(lua_State* L);
};

template <>
struct LuaClassPolicy<camera> {
    static constexpr const char* kName = "camera";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = nullptr;
    static constexpr lua_CFunction kEq = &frLua::InstanceEq;
    static constexpr lua_CFunction kOpen = &camera::luaopen;
};
