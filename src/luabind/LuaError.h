// Script errors whose value is exactly the given message (no position
// prefix), for the functions whose messages scripts and tests compare.
#pragma once

#include "script/lua.h"

// Raises a script error with message as its value; does not return.
inline int LuaRaiseMessage(lua_State* L, const char* message) {
    lua_pushstring(L, message);
    return lua_error(L);
}
