// The script class "LuaGameObject2D": the 2D object's methods on top of the
// "LuaGameObject" class table. No garbage-collection hook (the manager owns
// the objects) and no __eq (identity is compared with Equals).
#pragma once
#include "luabind/LuaClass.h"
#include "objects/core/LuaGameObjectClass.h"
#include "objects/obj2d/LuaGameObject2D.h"

namespace LuaGameObject2DClass {
// Creates the class table and registers the methods in order.
void Register(lua_State* L);
// Registers the class and returns its table.
int luaopen(lua_State* L);
}  // namespace LuaGameObject2DClass

template <>
struct LuaClassPolicy<LuaGameObject2D> {
    static constexpr const char* kName = "LuaGameObject2D";
    using Base = LuaGameObject;
    static constexpr lua_CFunction kGc = nullptr;
    static constexpr lua_CFunction kEq = nullptr;
    static constexpr lua_CFunction kOpen = &LuaGameObject2DClass::luaopen;
};
