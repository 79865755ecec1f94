// The script table "gl_debugrenderutils": the names of a debug-drawing
// library whose functions draw nothing. drawbox and drawboxflat answer
// their last argument (nil without one); the others answer nothing.
#pragma once
#include "luabind/LuaClass.h"
#include "script/lua.h"

class gl_debugrenderutils {
public:
    // Registers the functions in the class table and returns it.
    static int luaopen(lua_State* L);
};

template <>
struct LuaClassPolicy<gl_debugrenderutils> {
    static constexpr const char* kName = "gl_debugrenderutils";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = nullptr;
    static constexpr lua_CFunction kEq = &frLua::InstanceEq;
    static constexpr lua_CFunction kOpen = &gl_debugrenderutils::luaopen;
};
