// The script class "orientation": the functions of the rotation value type
// (a Matrix34 of rows right, up, forward; see luabind/LuaOrientation.h).
// Methods are called with the colon syntax; each reads its orientation
// through the class test, and raises its own error when that argument is
// no orientation or its box holds no block.
#pragma once

#include "luabind/LuaOrientation.h"
#include "script/lua.h"

class orientation {
public:
    // The module's opener: installs itself as the class's opener, registers
    // the class table with its functions and returns it.
    static int luaopen(lua_State* L);
    // Makes the class table and fills it; leaves it on top (above a nil base).
    static void Register(lua_State* L);
};
