// The script class "LuaGameObject": the base class table of the game-object
// kinds' script classes, with the eleven methods every kind answers. No
// garbage-collection hook (the manager owns the objects) and no __eq
// (identity is compared with Equals).
#pragma once
#include "luabind/LuaClass.h"
#include "objects/core/LuaGameObject.h"

namespace LuaGameObjectClass {
// Registers the class table and its methods; returns it.
int luaopen(lua_State* L);
}  // namespace LuaGameObjectClass

template <>
struct LuaClassPolicy<LuaGameObject> {
    static constexpr const char* kName = "LuaGameObject";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = nullptr;
    static constexpr lua_CFunction kEq = nullptr;
    static constexpr lua_CFunction kOpen = &LuaGameObjectClass::luaopen;
};
