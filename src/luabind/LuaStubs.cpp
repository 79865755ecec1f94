/*
 * Fixed-result handlers. Those that read an argument discard it, so a wrong type only reaches the
 * TypeError hook.
 */
#include "luabind/LuaStubs.h"

#include "luabind/LuaArg.h"

int LuaStubNoResults(lua_State*) { return 0; }

int LuaStubReturnFalse(lua_State* L) {
    lua_pushboolean(L, 0);
    return 1;
}

int LuaStubReturnTrue(lua_State* L) {
    lua_pushboolean(L, 1);
    return 1;
}

int LuaStubCheckNumberReturnFalse(lua_State* L) {
    LuaArg(L, 1).Number();
    lua_pushboolean(L, 0);
    return 1;
}

int LuaStubReturnZero(lua_State* L) {
    lua_pushinteger(L, 0);
    return 1;
}

int LuaStubReturnOne(lua_State* L) {
    lua_pushinteger(L, 1);
    return 1;
}

int LuaStubIgnoreBool(lua_State* L) {
    LuaArg(L, 1).Boolean();
    return 0;
}

int LuaStubReturnTop(lua_State* L) {
    // With arguments, the top one is returned as it is; for example f(1, 2) returns 2. With none,
    // nil is pushed so there is still one result.
    if (lua_gettop(L) == 0) lua_pushnil(L);
    return 1;
}
