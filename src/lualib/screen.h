// The script table "screen": the running split cell's extent in camera
// units (one unit high, as wide as its aspect ratio), the back-buffer size
// in pixels and the world direction through a screen point. Without a
// subgame the whole screen is used.
#pragma once
#include "core/math/Matrix34.h"
#include "core/math/Vector4.h"
#include "luabind/LuaClass.h"
#include "script/lua.h"

class screen {
public:
    // Registers the functions in the class table and returns it.
    static int luaopen(lua_State* L);

    // The normalised direction u x right + v x up + forward of a camera with
    // orientation o and field of view fov through screen point (x, y) on a
    // cell of the aspect ratio; screens wider than 4:3 keep the vertical
    // extent of a 4:3 view. (0, 0, 1) when there is no direction.
    static Vector4 ScreenToWorldDir(float x, float y, float fov, const Matrix34& o, float aspect);
};

template <>
struct LuaClassPolicy<screen> {
    static constexpr const char* kName = "screen";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = nullptr;
    static constexpr lua_CFunction kEq = &frLua::InstanceEq;
    static constexpr lua_CFunction kOpen = &screen::luaopen;
};
