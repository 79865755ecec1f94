// frLuaStack: a view of one script stack through which natives register
// functions into tables and call functions and coroutines.
#pragma once

#include <cstdint>

#include "script/lua.h"

class frLuaStack {
public:
    explicit frLuaStack(lua_State* L) : m_state(L) {}

    lua_State* GetState() const { return m_state; }

    // A relative stack index (not a pseudo-index) made absolute.
    static int AbsIndex(lua_State* L, int index) {
        return (index <= 0 && index > LUA_REGISTRYINDEX) ? lua_gettop(L) + index + 1 : index;
    }

    // table[name] = fn (a closure without upvalues), or nil when fn is null,
    // with metamethods. A relative table index counts before the push.
    void RegisterFunction(const char* name, lua_CFunction fn, int tableIndex);

    // Calls the value below the n arguments with r results (-1: all),
    // unprotected. A coroutine is resumed instead: its results, yielded
    // values or error value come back as results, the first r of them,
    // filled up with nils to r. Always true.
    bool Call(uint32_t n, int32_t r);

private:
    lua_State* m_state;
};
