// LuaTable: reads of a table held by a handle.
#pragma once

#include <utility>

#include "script/frLuaValue.h"
#include "script/lua.h"

class LuaTable {
public:
    // table[key] by an ordinary read (metamethods apply) as a new handle;
    // nil when absent or when table is no table. key is a stack slot
    // {state, index}. The stack is left as it was.
    static frLuaValue GetField(const frLuaValue& table, std::pair<lua_State*, int> key);
};
