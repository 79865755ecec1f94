// The script class "LuaGameObjectBloomModel": the bloom model's 11 methods
// on top of the "LuaGameObject" class table (its SetVisible hides the base
// one). No garbage-collection hook and no __eq, as for the 3D object.
#pragma once
#include "luabind/LuaClass.h"
#include "objects/core/LuaGameObjectClass.h"
#include "objects/model3d/LuaGameObject3DClass.h"
#include "objects/model3d/LuaGameObjectBloomModel.h"

template <>
struct LuaClassPolicy<LuaGameObjectBloomModel> {
    static constexpr const char* kName = "LuaGameObjectBloomModel";
    using Base = LuaGameObject;
    static constexpr lua_CFunction kGc = nullptr;
    static constexpr lua_CFunction kEq = nullptr;
    static constexpr lua_CFunction kOpen = &LuaGameObjectBloomModel::luaopen;
};
