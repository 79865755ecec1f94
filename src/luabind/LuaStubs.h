// Shared handlers bound under many names whose functions do nothing in this
// system: each ignores its arguments (except where said) and returns a
// fixed result.
#pragma once

#include "script/lua.h"

int LuaStubNoResults(lua_State* L);               // no results
int LuaStubReturnFalse(lua_State* L);             // false
int LuaStubReturnTrue(lua_State* L);              // true
int LuaStubCheckNumberReturnFalse(lua_State* L);  // reads argument 1 as a number; false
int LuaStubReturnZero(lua_State* L);              // the integer 0
int LuaStubReturnOne(lua_State* L);               // the integer 1
int LuaStubIgnoreBool(lua_State* L);              // reads argument 1 as a boolean; no results
int LuaStubReturnTop(lua_State* L);               // the value on the stack's top (the last argument); nil without one
