// The functions of the script value type "fRect" (the value and its class
// policy are the binding layer's, luabind/LuaRect.h): new, Contains and
// the four getters, reached through the class table or as methods.
#pragma once

#include "luabind/LuaRect.h"
#include "script/lua.h"

struct fRectLib {
    // The opener of "fRect": installs itself as the class's opener,
    // registers the class table with its functions and returns it.
    static int luaopen(lua_State* L);
};
