// The script value type "textureregion": one GUIQuad (a rectangle of a
// texture ready for GUI drawing) copied into a block of the script
// allocator. Regions are made from a texture name, a texel rectangle or a
// TextureRegion resource; missing textures give the GUI system's null
// texture.
#pragma once

#include "gui/render/GUIQuad.h"
#include "luabind/LuaClass.h"
#include "script/lua.h"

struct TextureHeader;

class textureregion {
public:
    // The opener of "textureregion": the class table with new, load, set
    // and getSize.
    static int luaopen(lua_State* L);
    // The texture data of the "Texture" resource of that name in the game
    // resource scope; the GUI system's null texture when there is none
    // (null without a GUI system).
    static const TextureHeader* FindTextureByName(const char* name);
};

template <>
struct LuaClassPolicy<GUIQuad> {
    static constexpr const char* kName = "textureregion";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = &LuaClass<GUIQuad>::DefaultGc;
    static constexpr lua_CFunction kEq = &frLua::InstanceEq;
    static constexpr lua_CFunction kOpen = &textureregion::luaopen;
};
