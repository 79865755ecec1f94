// The script classes of the 3D trails: "LuaTextureTrail3D" (the pooled
// records, seven methods) and "LuaFakeTextureTrail3D" (what the scripts get
// when the pool is empty: the same seven methods, doing nothing). Neither
// has a base class, a garbage-collection hook or __eq.
#pragma once
#include "luabind/LuaClass.h"
#include "objects/trails/LuaTextureTrail3D.h"

template <>
struct LuaClassPolicy<LuaTextureTrail3D> {
    static constexpr const char* kName = "LuaTextureTrail3D";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = nullptr;
    static constexpr lua_CFunction kEq = nullptr;
    static constexpr lua_CFunction kOpen = &LuaTextureTrail3D::luaopen;
};

template <>
struct LuaClassPolicy<LuaFakeTextureTrail3D> {
    static constexpr const char* kName = "LuaFakeTextureTrail3D";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = nullptr;
    static constexpr lua_CFunction kEq = nullptr;
    static constexpr lua_CFunction kOpen = &LuaFakeTextureTrail3D::luaopen;
};
