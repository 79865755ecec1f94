// The script value type "orientation": a Matrix34 (rows right, up, forward)
// copied into a block of the script allocator. Every library reads and
// pushes orientations through LuaClass<Matrix34>.
//
// The class's script functions belong to the script function library,
// which sits above this one: it installs its opener here
// (SetOrientationOpener), and the class's own opener calls it. Before that
// the class table is made without functions, so boxes pushed by a lower
// library are still orientations to every reader.
#pragma once

#include "core/math/Matrix34.h"
#include "luabind/LuaClass.h"

namespace luabind {

// The opener of the class: the installed one, else the bare class table.
int OpenOrientation(lua_State* L);
// Installs the opener of the script function library (null: none).
void SetOrientationOpener(lua_CFunction opener);

}  // namespace luabind

template <>
struct LuaClassPolicy<Matrix34> {
    static constexpr const char* kName = "orientation";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = &LuaClass<Matrix34>::DefaultGc;
    // Replaced by the class's own equality when its functions are registered.
    static constexpr lua_CFunction kEq = &frLua::InstanceEq;
    static constexpr lua_CFunction kOpen = &luabind::OpenOrientation;
};
