// The sprite library "CSpriteLib": the scripts' queries over the current
// manager's 2D objects (by point, by distance from a point and along a
// line), the grid's block size, the running context's sprite colour, and
// particle emitter setups. Its class table is also the class of the setup
// instances: boxes holding a copy of a ParticleEmitterSetup record in a
// block of the script allocator, read and written like table fields.
#pragma once

#include "gui/particles/ParticleEmitterSetup.h"
#include "luabind/LuaClass.h"
#include "script/lua.h"

class LuaSpriteLib {
public:
    // Creates the class table "CSpriteLib" and registers the functions.
    static void Register(lua_State* L);
    // The registrar; returns the class table.
    static int luaopen(lua_State* L);

    // ---- Emitter setups (LuaSpriteLibSetup.cpp) -------------------------
    // The record a setup starts from: SetDefaults, type and particle count
    // 0, and a whole texture without a texture as region.
    static ParticleEmitterSetup DefaultSetup();
    static int CreateParticleEmitterSetup(lua_State* L);
    static int SetupIndex(lua_State* L);
    static int SetupNewIndex(lua_State* L);
    static int SetupEq(lua_State* L);
};

// The setup boxes carry the record, so the record's binding is the class
// "CSpriteLib"; the garbage-collection hook destroys the record and frees
// its block.
template <>
struct LuaClassPolicy<ParticleEmitterSetup> {
    static constexpr const char* kName = "CSpriteLib";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = &LuaClass<ParticleEmitterSetup>::DefaultGc;
    static constexpr lua_CFunction kEq = &frLua::InstanceEq;
    static constexpr lua_CFunction kOpen = &LuaSpriteLib::luaopen;
};
