// The script value type "fRect": an axis-aligned rectangle of two rows,
// the min corner (x, y, 0, 0) and the max corner (x, y, 0, 0), copied into
// a block of the script allocator.
//
// The class's script functions belong to the script function library,
// which sits above this one: it installs its opener here (SetRectOpener),
// and the class's own opener calls it. Before that the class table is made
// without functions.
#pragma once

#include "core/math/Vector4.h"
#include "luabind/LuaClass.h"

struct alignas(16) fRect {
    Vector4 min;
    Vector4 max;
};
static_assert(sizeof(fRect) == 32);

namespace luabind {

// The opener of the class: the installed one, else the bare class table.
int OpenRect(lua_State* L);
// Installs the opener of the script function library (null: none).
void SetRectOpener(lua_CFunction opener);

}  // namespace luabind

template <>
struct LuaClassPolicy<fRect> {
    static constexpr const char* kName = "fRect";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = &LuaClass<fRect>::DefaultGc;
    static constexpr lua_CFunction kEq = &frLua::InstanceEq;
    static constexpr lua_CFunction kOpen = &luabind::OpenRect;
};
