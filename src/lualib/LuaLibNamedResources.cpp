// LuaLib named resources and the subgame clock: registering models,
// animations, textures and sprites by name with the current subgame's
// registry, and the subgame's running time.
#include <cstddef>

#include "core/str/fString.h"
#include "luabind/NameRegistry.h"
#include "lualib/LuaLibFunctions.h"
#include "lualib/world/ProfileTimer.h"

namespace {

// The first argument as a name (anything but a string is the empty name);
// the optional second argument has no effect.
int RegisterName(lua_State* L, uint32_t kind) {
    fString name;
    if (lua_type(L, 1) == LUA_TSTRING) {
        size_t length = 0;
        const char* text = lua_tolstring(L, 1, &length);
        name = fString::FromTwoRanges(text, (uint32_t)length, "", 0);
    }
    NameRegistry* registry = NameRegistry::GetCurrent();
    lua_pushboolean(L, registry && registry->Register(name, kind) ? 1 : 0);
    return 1;
}

int RegisterModel(lua_State* L) { return RegisterName(L, kNameRegistryModel); }
int RegisterModelAnim(lua_State* L) { return RegisterName(L, kNameRegistryModelAnim); }
int RegisterTexture(lua_State* L) { return RegisterName(L, kNameRegistryTexture); }
int RegisterSprite(lua_State* L) { return RegisterName(L, kNameRegistrySprite); }

// The current subgame's elapsed time in milliseconds (0 without one).
int GetTime(lua_State* L) {
    const ProfileTimer* timer = ProfileTimer::GetCurrent();
    lua_pushnumber(L, timer ? (lua_Number)timer->GetElapsed() * 0.001 : 0.0);
    return 1;
}

const LuaLibFunction kNamedResourceTable[] = {
    {"RegisterModel", &RegisterModel},
    {"RegisterModelAnim", &RegisterModelAnim},
    {"RegisterTexture", &RegisterTexture},
    {"RegisterSprite", &RegisterSprite},
    {"GetTime", &GetTime},
};

}  // namespace

extern const LuaLibFunctionList kLuaLibNamedResourceFunctions = LuaLibFunctionList::Of(kNamedResourceTable);
