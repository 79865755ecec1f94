/*
 * Registry walks shared by every LuaClass<T>. One puts a class opener into package.preload; the
 * other detaches an object its owner is destroying from that object's script box.
 */
#include "luabind/LuaClass.h"

namespace luabind {

void SetPreload(lua_State* L, const char* name, lua_CFunction opener) {
    // Each table that is found is swapped for its field, so exactly one slot is left whichever
    // step finds no table, and the final pop removes it.
    PushRegistryEntry(L, frLua::PackageLoadedKey());
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "package");
        lua_remove(L, -2);
    }
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "preload");
        lua_remove(L, -2);
    }
    if (lua_istable(L, -1)) {
        lua_pushcfunction(L, opener);
        lua_setfield(L, -2, name);
    }
    lua_pop(L, 1);
}

void ForgetObject(lua_State* L, void* object) {
    if (!object) return;
    PushRegistryEntry(L, frLua::WeakInstanceMapKey());
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_pushlightuserdata(L, object);
    lua_rawget(L, -2);
    // Only a real box of this object is cleared, so scripts that still hold it unbox null
    // afterwards.
    if (BoxPointer(L, -1) == object) *static_cast<void**>(lua_touserdata(L, -1)) = nullptr;
    lua_pop(L, 1);
    // The map entry is then dropped, so the next PushObject makes a new box.
    lua_pushlightuserdata(L, object);
    lua_pushnil(L);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

}  // namespace luabind
