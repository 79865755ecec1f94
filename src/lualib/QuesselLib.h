// QuesselLib: the scripts' set-up and tear-down of the current level and of
// the shared 2D physics world, which a level created with the world flag
// takes as its own world. Levels are made and released through the
// application's view (LuaAppView).
//
// World ownership: a world made by InitSharedPhyWorld belongs to the
// library; a world a level made for itself belongs to the level, and the
// shared reference only names it (and is cleared when that level goes).
// An owned world that the current level still uses outlives
// ShutdownSharedPhyWorld until the level is released.
//
// Main thread only.
#pragma once
#include <cstdint>

#include "luabind/LuaClass.h"
#include "script/lua.h"

class Level;
class SharedPhyWorld;

class QuesselLib {
public:
    static constexpr uint32_t kValueCount = 16;

    // Registers the functions in the class table and returns it.
    static int luaopen(lua_State* L);

    // Releases the current level, then destroys the owned shared world;
    // both references end up null.
    static void Shutdown();

    // The current level (null when none).
    static Level* GetCurrentLevel();
    // The current level's physics world: where the physics queries and
    // bodies work (null without a level or when it has no world).
    static SharedPhyWorld* GetCurrentWorld();
    // The shared-world reference (owned or naming a level's world).
    static SharedPhyWorld* GetSharedWorld();
    // Whether the shared reference owns its world.
    static bool OwnsSharedWorld();
};

template <>
struct LuaClassPolicy<QuesselLib> {
    static constexpr const char* kName = "QuesselLib";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = nullptr;
    static constexpr lua_CFunction kEq = &frLua::InstanceEq;
    static constexpr lua_CFunction kOpen = &QuesselLib::luaopen;
};
