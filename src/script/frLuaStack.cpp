// frLuaStack: registering functions and calling functions or coroutines.
#include "script/frLuaStack.h"

#include "lauxlib.h"

void frLuaStack::RegisterFunction(const char* name, lua_CFunction fn, int tableIndex) {
    lua_State* L = m_state;
    int t = AbsIndex(L, tableIndex);
    if (fn)
        lua_pushcfunction(L, fn);
    else
        lua_pushnil(L);
    lua_setfield(L, t, name);
}

bool frLuaStack::Call(uint32_t n, int32_t r) {
    lua_State* L = m_state;
    int callee = lua_gettop(L) - static_cast<int>(n);
    if (lua_type(L, callee) != LUA_TTHREAD) {
        lua_call(L, static_cast<int>(n), r < 0 ? LUA_MULTRET : r);
        return true;
    }
    lua_State* co = lua_tothread(L, callee);
    if (!lua_checkstack(co, static_cast<int>(n)))
        luaL_error(L, "too many arguments to resume");
    lua_xmove(L, co, static_cast<int>(n));
    lua_resume(co, static_cast<int>(n));  // an error stays on its stack as a result
    int k = lua_gettop(co);
    int take = (r < 0 || k <= r) ? k : r;
    lua_settop(co, take);  // surplus values above the first r go
    int want = r < 0 ? take : r;
    if (!lua_checkstack(L, want))
        luaL_error(L, "too many results to resume");
    lua_xmove(co, L, take);  // the thread stays anchored below until now
    lua_remove(L, callee);
    for (int i = take; i < want; i++) lua_pushnil(L);
    return true;
}
