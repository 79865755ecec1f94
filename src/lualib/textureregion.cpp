/*
 * Defines the textureregion script functions and the push helper for regions. new builds a region
 * from a texture name or a texel rectangle, load reads a TextureRegion resource, set copies one
 * region over another, and getSize returns width and height as a vector. Texture names resolve
 * through FindTextureByName, which falls back to the GUI system's null texture.
 */
#include "lualib/textureregion.h"

#include "core/res/fGameResourceScope.h"
#include "core/res/fResRef.h"
#include "core/res/fResScopeSet.h"
#include "gui/res/TextureRegionRecord.h"
#include "gui/system/GUISystem.h"
#include "lauxlib.h"
#include "luabind/LuaArg.h"
#include "luabind/LuaReturnList.h"
#include "render/res/Texture.h"
#include "script/frLuaStack.h"

int LuaReturnList::PushTextureRegion(const GUIQuad& value) {
    LuaClass<GUIQuad>::PushValue(m_state, value);
    // Returns the running count of pushed values, so a function can return it directly as its
    // number of results.
    return ++m_count;
}

// Named apart: the library's sources may be compiled as one.
namespace regionlib {
namespace {

GUIQuad* Get(lua_State* L, int index) { return LuaClass<GUIQuad>::GetPtr(L, index); }

int New(lua_State* L) {
    const int n = lua_gettop(L);
    // With no arguments this default-constructed region is what gets pushed.
    GUIQuad q;
    if (n == 1) {
        q = GUIQuad::FromTexture(textureregion::FindTextureByName(LuaArg(L, 1).String()));
    } else if (n >= 2) {
        const int x0 = LuaArg(L, 1).Integer(), y0 = LuaArg(L, 2).Integer();
        const int x1 = LuaArg(L, 3).Integer(), y1 = LuaArg(L, 4).Integer();
        const char* name = LuaArg(L, 5).String();
        const int w = LuaArg(L, 6).Integer(), h = LuaArg(L, 7).Integer();
        q = GUIQuad::FromTextureRect(x0, y0, x1, y1, textureregion::FindTextureByName(name ? name : ""), w, h);
    }
    return LuaReturnList(L).PushTextureRegion(q);
}

int Load(lua_State* L) {
    const char* name = LuaArg(L, 1).String();
    TextureRegionRecord r;
    // Pushes nothing when the name is missing or the resource cannot be read.
    if (!name || !ReadTextureRegion(name, &r)) return 0;
    return LuaReturnList(L).PushTextureRegion(
        GUIQuad::FromTextureRect(r.x0, r.y0, r.x1, r.y1, r.texture.Get(), r.widthOverride, r.heightOverride));
}

int Set(lua_State* L) {
    GUIQuad* target = Get(L, 1);
    const GUIQuad* source = Get(L, 2);
    // Copies the region's value into the target box. The call is a no-op when either argument is
    // not a region.
    if (target && source) *target = *source;
    return 0;
}

int GetSize(lua_State* L) {
    const GUIQuad* q = Get(L, 1);
    if (!q) {
        lua_pushnil(L);
        return 1;
    }
    const float size[2] = {float(q->width), float(q->height)};
    return LuaReturnList(L).PushVector2(size);
}

const luaL_Reg kFunctions[] = {
    {"new", &New},
    {"load", &Load},
    {"set", &Set},
    {"getSize", &GetSize},
};

}  // namespace
}  // namespace regionlib

const TextureHeader* textureregion::FindTextureByName(const char* name) {
    const GUISystem* system = GUISystem::Get();
    if (name && Texture::GetResType()) {
        fResRef<Texture> ref(name, GetGameResourceScope(), true);
        // The null texture is returned when the name is null, the texture type is not registered
        // or the reference has no data. Null is returned when there is also no GUI system.
        if (const void* data = ref.GetData()) return static_cast<const TextureHeader*>(data);
    }
    return system ? system->GetNullTexture() : nullptr;
}

int textureregion::gc(lua_State* L) { return LuaClass<GUIQuad>::DefaultGc(L); }

int textureregion::luaopen(lua_State* L) {
    LuaClass<GUIQuad>::CreateClassTable(L);
    frLuaStack stack(L);
    for (const luaL_Reg& f : regionlib::kFunctions) stack.RegisterFunction(f.name, f.func, -1);
    return 1;
}
