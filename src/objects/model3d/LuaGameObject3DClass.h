// The script class "LuaGameObject3D": the 3D object's 69 methods on top of
// the "LuaGameObject" class table. No garbage-collection hook (the manager
// owns the objects) and no __eq (identity is compared with Equals).
#pragma once
#include "luabind/LuaClass.h"
#include "objects/core/LuaGameObjectClass.h"
#include "objects/model3d/LuaGameObject3D.h"

namespace LuaGameObject3DClass {
// The method names in registration order.
const char* const* MethodNames(int* count);
}  // namespace LuaGameObject3DClass

template <>
struct LuaClassPolicy<LuaGameObject3D> {
    static constexpr const char* kName = "LuaGameObject3D";
    using Base = LuaGameObject;
    static constexpr lua_CFunction kGc = nullptr;
    static constexpr lua_CFunction kEq = nullptr;
    static constexpr lua_CFunction kOpen = &LuaGameObject3D::luaopen;
};
