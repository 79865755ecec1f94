// The script class of the texture-region value type "textureregion": one
// GUIQuad (a rectangle of a texture ready for GUI drawing) copied into a
// block of the script allocator. The class itself (its opener, functions
// and collector hook) is the script function library's
// (lualib/textureregion.h); this is what any script binding needs to take
// or give such a value. GUIQuad stays incomplete here: the hook that frees
// a copy is defined where the type is known.
#pragma once

#include "luabind/LuaClass.h"
#include "script/lua.h"

struct GUIQuad;
struct TextureHeader;

class textureregion {
public:
    // The opener of "textureregion": the class table with new, load, set
    // and getSize.
    static int luaopen(lua_State* L);
    // __gc of the class: frees the region's block.
    static int gc(lua_State* L);
    // The texture data of the "Texture" resource of that name in the game
    // resource scope; the GUI system's null texture when there is none
    // (null without a GUI system).
    static const TextureHeader* FindTextureByName(const char* name);
};

template <>
struct LuaClassPolicy<GUIQuad> {
    static constexpr const char* kName = "textureregion";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = &textureregion::gc;
    static constexpr lua_CFunction kEq = &frLua::InstanceEq;
    static constexpr lua_CFunction kOpen = &textureregion::luaopen;
};
