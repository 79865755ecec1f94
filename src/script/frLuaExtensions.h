// The kit's additions to a script state: the silent print, the module
// function that returns its table, tryrequire, debug.setfname, the loader
// that finds nothing, and the use count that require keeps per module.
// Free functions, so the script host can install and reuse them.
#pragma once

#include "script/lua.h"

namespace frLuaExtensions {

// print(...): calls the global tostring on every argument, checks each
// result and writes nothing anywhere.
int Print(lua_State *L);

// module(name, ...): the package library's module (upvalue 1), run on this
// stack so it sets the environment of the script that called us; returns
// that environment's _M.
int Module(lua_State *L);

// tryrequire(name): require (upvalue 1) in protected mode; nil on failure.
int TryRequire(lua_State *L);

// debug.setfname(f, name): checks its arguments and does nothing.
int DebugSetFName(lua_State *L);

// A package.loaders entry that never finds a module.
int NullLoader(lua_State *L);

// Adds 1 to the field _REFCOUNT of the global table path named by `name`,
// creating the missing tables. When a part of the path holds a value that
// is not a table nothing is counted. The stack is left as it was.
void AddModuleRef(lua_State *L, const char *name);

// Installs the extensions into a state whose base and package libraries
// are open: print, module, package.loaders = {preload loader, NullLoader
// [, extraLoader]}, tryrequire and the debug table with setfname.
void OpenExtensions(lua_State *L, lua_CFunction extraLoader = nullptr);

}  // namespace frLuaExtensions
