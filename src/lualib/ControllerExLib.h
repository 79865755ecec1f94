// ControllerExLib: touch and tilt input for scripts written for touch
// devices. A touch is the running player's "mouseL" button together with
// the mouse pointer's position in GUI units; there is no tilt sensor.
#pragma once
#include <cstdint>

#include "luabind/LuaClass.h"
#include "script/lua.h"

class ControllerExLib {
public:
    // The first touch's id is one above this.
    static constexpr int32_t kFirstTouchId = 1001;
    // Touch phases.
    enum : int32_t { kTouchBegan = 0, kTouchMoved = 1, kTouchEnded = 3 };

    // Registers the functions in the class table and returns it.
    static int luaopen(lua_State* L);

    // The pointer position in GUI units: x = aspect x (x - 0.5), y = y + 1.
    static void GetTouchPosition(float out[2]);
    // Touch active cleared and the id counter back at kFirstTouchId.
    static void ResetTouchState();
};

template <>
struct LuaClassPolicy<ControllerExLib> {
    static constexpr const char* kName = "ControllerExLib";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = nullptr;
    static constexpr lua_CFunction kEq = &frLua::InstanceEq;
    static constexpr lua_CFunction kOpen = &ControllerExLib::luaopen;
};
