// The script value class "DrawnCircleDetector": new, NewPoint and
// BreakCircle. Instances are boxes of detectors copied into blocks of the
// script allocator; the class's __gc frees the points, then the block.
#pragma once
#include "luabind/LuaClass.h"
#include "objects/helpers/DrawnCircleDetector.h"

namespace DrawnCircleDetectorClass {
int luaopen(lua_State* L);
int Gc(lua_State* L);
}  // namespace DrawnCircleDetectorClass

template <>
struct LuaClassPolicy<DrawnCircleDetector> {
    static constexpr const char* kName = "DrawnCircleDetector";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = &DrawnCircleDetectorClass::Gc;
    static constexpr lua_CFunction kEq = &frLua::InstanceEq;
    static constexpr lua_CFunction kOpen = &DrawnCircleDetectorClass::luaopen;
};
