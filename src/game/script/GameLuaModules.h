// The script libraries of the game: every script of the game can use them
// as globals. Registration puts each opener into package.preload under its
// name, requires it and stores the result in the global of the same name,
// in table order, so a library may rely on the globals of those before it.
#pragma once
#include <cstdint>

#include "script/lua.h"

class frLua;

struct GameLuaModule {
    const char*   name;
    lua_CFunction opener;  // null: the library is not built yet; its global is an empty table
};

// The game's 33 libraries in registration order.
const GameLuaModule* GetGameLuaModules(uint32_t* count);

// Registers the modules of the table (the game's own without one). False,
// with the error reported, when an opener fails; the modules before it stay
// registered.
bool RegisterGameLuaModules(frLua* lua, const GameLuaModule* modules = nullptr, uint32_t count = 0);
