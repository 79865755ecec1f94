/*
 * Reads one field of a handle's table with an ordinary gettable and returns the result as a new
 * handle, leaving the stack as it was.
 */
#include "luabind/LuaTable.h"

#include "luabind/LuaClass.h"

frLuaValue LuaTable::GetField(const frLuaValue& table, std::pair<lua_State*, int> key) {
    lua_State* L = key.first;
    // The key index is made absolute before table.Push moves the top, so a relative key such as -1
    // still names the caller's slot.
    int k = luabind::AbsIndex(L, key.second);
    table.Push(L);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_pushnil(L);
    } else {
        lua_pushvalue(L, k);
        lua_gettable(L, -2);
        lua_remove(L, -2);
    }
    frLuaValue result = frLuaValue::FromStack(L, -1);
    lua_pop(L, 1);
    return result;
}
