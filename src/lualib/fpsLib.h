// The script table "fpsLib": sliding circle moves through the current
// level's 2D physics world for the scripts' characters and cameras, and a
// circle overlap test. Masks are passed to the world unchanged (no season
// fold). Without a current level the moves end at their target and the
// overlap test finds nothing.
#pragma once
#include <cstdint>

#include "core/math/Vector4.h"
#include "luabind/LuaClass.h"
#include "script/lua.h"

class SharedPhyWorld;

class fpsLib {
public:
    static constexpr float kProbeLift = 0.2f;
    static constexpr float kProbeDepth = 50.2f;
    static constexpr float kProbeFractionLimit = 1.001f;

    // Registers the functions in the class table and returns it.
    static int luaopen(lua_State* L);

    // The height of p above the ground below it (within 50), 0 when there
    // is none; the ground's normal is written into normal when found.
    static float GroundProbe(SharedPhyWorld* world, const Vector4& p, uint32_t include, uint32_t exclude,
                             Vector4* normal);
};

template <>
struct LuaClassPolicy<fpsLib> {
    static constexpr const char* kName = "fpsLib";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = nullptr;
    static constexpr lua_CFunction kEq = &frLua::InstanceEq;
    static constexpr lua_CFunction kOpen = &fpsLib::luaopen;
};
