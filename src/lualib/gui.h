// The script table "gui": immediate-mode GUI drawing for the scripts'
// render callbacks on the GUI system's renderer (open and close a pass,
// textured quads, text in a box), the minigame GUI objects' creation and
// destruction, and the alignment and GUI-type constants. Textures are
// found by name in the current name registry; one that is not registered
// or not loaded draws nothing, and nothing is drawn without a GUI system.
#pragma once
#include "luabind/LuaClass.h"
#include "script/lua.h"

class gui {
public:
    // Registers the functions, then the constants, in the class table and
    // returns it.
    static int luaopen(lua_State* L);
};

template <>
struct LuaClassPolicy<gui> {
    static constexpr const char* kName = "gui";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = nullptr;
    static constexpr lua_CFunction kEq = &frLua::InstanceEq;
    static constexpr lua_CFunction kOpen = &gui::luaopen;
};
