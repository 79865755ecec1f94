// The script class "LuaTextureTrail2D": the 2D trail's 13 methods on top of
// the "LuaGameObject" class table. No garbage-collection hook (the manager
// owns the trails) and no __eq.
#pragma once
#include "luabind/LuaClass.h"
#include "objects/core/LuaGameObjectClass.h"
#include "objects/trails/LuaTextureTrail2D.h"

template <>
struct LuaClassPolicy<LuaTextureTrail2D> {
    static constexpr const char* kName = "LuaTextureTrail2D";
    using Base = LuaGameObject;
    static constexpr lua_CFunction kGc = nullptr;
    static constexpr lua_CFunction kEq = nullptr;
    static constexpr lua_CFunction kOpen = &LuaTextureTrail2D::luaopen;
};
