// The script class "LuaMinigameGUI": the minigame GUI's eight methods. The
// gui library creates and destroys the objects, so the class has no
// garbage-collection hook; instances compare with the shared equality.
#pragma once
#include "luabind/LuaClass.h"
#include "objects/minigame/LuaMinigameGUI.h"

template <>
struct LuaClassPolicy<LuaMinigameGUI> {
    static constexpr const char* kName = "LuaMinigameGUI";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = nullptr;
    static constexpr lua_CFunction kEq = &frLua::InstanceEq;
    static constexpr lua_CFunction kOpen = &LuaMinigameGUI::luaopen;
};
