// LuaClass<T>: how one native type or function library becomes visible to
// the scripts. Each bound type has one class table per script state (also
// the module table of its script name); native values and objects reach the
// scripts as boxes (full userdata of one native pointer whose metatable is
// the class table) and are unboxed again when they come back.
//
// A bound type describes itself in a LuaClassPolicy<T> specialisation:
//
//   template <> struct LuaClassPolicy<Thing> {
//       static constexpr const char* kName = "Thing";  // script name
//       using Base = LuaNoBase;                         // or the base type
//       static constexpr lua_CFunction kGc = nullptr;   // or LuaClass<Thing>::DefaultGc
//       static constexpr lua_CFunction kEq = frLua::InstanceEq;  // or null
//       static constexpr lua_CFunction kOpen = &Thing::luaopen;  // registrar + return 1
//   };
//
// The three ways handlers push a native thing:
//   value copy:   PushValue(L, value)        a new box owning a script block
//   object:       PushObject(L, object)      the object's live box, else a new one
//   pushed once:  PushOnce(L, object)        a new box kept out of the instance map
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/pool/fAllocator.h"
#include "script/frLua.h"
#include "script/frLuaStack.h"
#include "script/lua.h"

// The Base of a policy whose type has no base class.
struct LuaNoBase {};

template <class T>
struct LuaClassPolicy;

namespace luabind {

// The pointer held in the box at index; null when the value is no box.
inline void* BoxPointer(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TUSERDATA || lua_objlen(L, index) < sizeof(void*)) return nullptr;
    return *static_cast<void**>(lua_touserdata(L, index));
}

// Pushes a new box holding p.
inline void PushBox(lua_State* L, void* p) {
    *static_cast<void**>(lua_newuserdata(L, sizeof(void*))) = p;
}

// Makes a relative stack index (-9999..0) absolute.
inline int AbsIndex(lua_State* L, int index) { return frLuaStack::AbsIndex(L, index); }

// Pushes the registry entry under key (a light userdata).
inline void PushRegistryEntry(lua_State* L, void* key) {
    lua_pushlightuserdata(L, key);
    lua_rawget(L, LUA_REGISTRYINDEX);
}

// Stores opener in package.preload under name (reached through the
// registry's package.loaded); nothing when those tables are missing.
void SetPreload(lua_State* L, const char* name, lua_CFunction opener);

// Removes the object's entry from the weak instance map and clears the
// pointer in its box.
void ForgetObject(lua_State* L, void* object);

}  // namespace luabind

template <class T>
class LuaClass {
public:
    using Policy = LuaClassPolicy<T>;

    // The script name; the address of this static is T's type key.
    inline static const char* ClassName = Policy::kName;
    // The address of this static is the key under which package.loaded
    // caches T's class table.
    inline static const char CacheKey[] =
        "The address of this variable is used as a unique lightuserdata key to cache a reference "
        "to the class table for T in the _LOADED table.";

    static void* TypeKey() { return const_cast<const char**>(&ClassName); }
    static void* CacheKeyPtr() { return const_cast<char*>(CacheKey); }

    // Pushes the base class table (or nil), then the new class table M on
    // top, registered under the script name and cached in package.loaded.
    static void CreateClassTable(lua_State* L) {
        if constexpr (std::is_same_v<typename Policy::Base, LuaNoBase>)
            lua_pushnil(L);
        else
            LuaClass<typename Policy::Base>::PushClassTable(L);
        frLua::RegisterClass(L, ClassName, TypeKey(), Policy::kGc, Policy::kEq);
        luabind::PushRegistryEntry(L, frLua::PackageLoadedKey());
        if (lua_istable(L, -1)) {
            lua_pushlightuserdata(L, CacheKeyPtr());
            lua_pushvalue(L, -3);
            lua_rawset(L, -3);
        }
        lua_pop(L, 1);
    }

    // Pushes M; when it is not loaded yet the opener is required in
    // protected mode, and nil is pushed when that fails.
    static void PushClassTable(lua_State* L) {
        luabind::PushRegistryEntry(L, frLua::PackageLoadedKey());
        if (lua_istable(L, -1)) {
            lua_pushlightuserdata(L, CacheKeyPtr());
            lua_rawget(L, -2);
        } else {
            lua_pushnil(L);
        }
        lua_remove(L, -2);
        if (lua_toboolean(L, -1)) return;
        lua_pop(L, 1);
        PreloadModule(L);
        lua_getglobal(L, "require");
        lua_pushstring(L, ClassName);
        if (lua_pcall(L, 1, 1, 0) != 0) {
            lua_pop(L, 1);
            lua_pushnil(L);
        }
    }

    // Puts T's opener into package.preload under its script name.
    static void PreloadModule(lua_State* L) { luabind::SetPreload(L, ClassName, Policy::kOpen); }

    // Whether the value at index is a box, instance table or light userdata
    // whose class (or one of its bases) is T.
    static bool IsInstance(lua_State* L, int index) {
        index = luabind::AbsIndex(L, index);
        int t = lua_type(L, index);
        if (t != LUA_TUSERDATA && t != LUA_TLIGHTUSERDATA && t != LUA_TTABLE) return false;
        if (!lua_getmetatable(L, index)) return false;
        lua_pushlightuserdata(L, TypeKey());
        lua_gettable(L, -2);  // follows __index through the base class tables
        bool is = lua_toboolean(L, -1) != 0;
        lua_pop(L, 2);
        return is;
    }

    // The native pointer of an instance of T at index; null otherwise.
    static T* GetPtr(lua_State* L, int index) {
        if (!IsInstance(L, index)) return nullptr;
        switch (lua_type(L, index)) {
        case LUA_TTABLE: return static_cast<T*>(frLua::GetBoundObject(L, index));
        case LUA_TUSERDATA: return static_cast<T*>(luabind::BoxPointer(L, index));
        default: return nullptr;
        }
    }

    // A copy of *value in a new block of the script allocator; when the
    // first request fails, one full collection runs and the request is made
    // once more. Null when both fail.
    static T* NewCopy(lua_State* L, const T* value) {
        fAllocator* a = frLua::FromLuaState(L)->GetAllocator();
        void* block = a->Alloc(sizeof(T));
        if (!block) {
            lua_gc(L, LUA_GCCOLLECT, 0);
            block = a->Alloc(sizeof(T));
        }
        if (!block) return nullptr;
        if constexpr (std::is_trivially_copyable_v<T>) {
            std::memcpy(block, value, sizeof(T));
            return static_cast<T*>(block);
        } else {
            return new (block) T(*value);
        }
    }

    // A copy of *value in a block of the script allocator (after one full
    // collection and retry when the first request fails), pushed in a new
    // box. Returns the block; null (and a box holding null) when both
    // requests failed.
    static T* PushCopy(lua_State* L, const T* value) {
        fAllocator* a = frLua::FromLuaState(L)->GetAllocator();
        void* block = a->Alloc(sizeof(T));
        if (!block) {
            lua_gc(L, LUA_GCCOLLECT, 0);
            block = a->Alloc(sizeof(T));
        }
        T* copy = nullptr;
        if (block) {
            if constexpr (std::is_trivially_copyable_v<T>) {
                std::memcpy(block, value, sizeof(T));
                copy = static_cast<T*>(block);
            } else {
                copy = new (block) T(*value);
            }
        }
        luabind::PushBox(L, copy);
        return copy;
    }

    // [M, placeholder nil, box or nil] becomes [box]: a nil top is replaced
    // by a new box holding p; M becomes the box's metatable.
    static void SetInstanceClass(lua_State* L, void* p) {
        lua_remove(L, -2);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            luabind::PushBox(L, p);
        }
        lua_insert(L, -2);
        lua_setmetatable(L, -2);
    }

    // [M, placeholder nil] becomes [box]: a new box of p, entered in the
    // weak instance map under p (replacing any earlier entry).
    static void PushNew(lua_State* L, void* p) {
        lua_pushnil(L);
        SetInstanceClass(L, p);
        luabind::PushRegistryEntry(L, frLua::WeakInstanceMapKey());
        if (lua_istable(L, -1)) {
            lua_pushlightuserdata(L, p);
            lua_pushvalue(L, -3);
            lua_rawset(L, -3);
        }
        lua_pop(L, 1);
    }

    // With the class table the caller pushed on top: when the weak instance
    // map holds a box of p whose metatable is that table, the box replaces
    // it and the result is true; otherwise the table stays, false.
    static bool PushExisting(lua_State* L, void* p) {
        luabind::PushRegistryEntry(L, frLua::WeakInstanceMapKey());
        if (!lua_istable(L, -1)) {
            lua_pop(L, 1);
            return false;
        }
        lua_pushlightuserdata(L, p);
        lua_rawget(L, -2);  // [M, map, v]
        if (!lua_isnil(L, -1) && lua_getmetatable(L, -1)) {
            bool same = lua_rawequal(L, -1, -4) != 0;
            lua_pop(L, 1);
            if (same) {
                lua_replace(L, -3);
                lua_pop(L, 1);
                return true;
            }
        }
        lua_pop(L, 2);
        return false;
    }

    // The native owner of an object calls this when it destroys the object:
    // the box entered for it in the weak instance map (if any) then holds
    // null and the next push makes a new box. Boxes pushed once are not
    // in the map and are not reached.
    static void Forget(lua_State* L, T* object) { luabind::ForgetObject(L, object); }

    // __gc of the value types: destroys the value and frees its block.
    static int DefaultGc(lua_State* L) {
        void* p = nullptr;
        if (lua_type(L, 1) == LUA_TTABLE)
            p = frLua::GetBoundObject(L, 1);
        else
            p = luabind::BoxPointer(L, 1);
        if (p) {
            if constexpr (!std::is_trivially_destructible_v<T>) static_cast<T*>(p)->~T();
            frLua::FromLuaState(L)->GetAllocator()->Free(p);
        }
        return 0;
    }

    // ---- The three pushes of handlers --------------------------------------

    // A new box with a copy of value. Returns the block (null when none).
    static T* PushValue(lua_State* L, const T& value) {
        PushClassTable(L);
        lua_pushnil(L);
        T* block = PushCopy(L, &value);
        SetInstanceClass(L, block);
        return block;
    }

    // nil for null; else the object's live box of this class, or a new one.
    static void PushObject(lua_State* L, T* object) {
        if (!object) {
            lua_pushnil(L);
            return;
        }
        PushClassTable(L);
        if (PushExisting(L, object)) return;
        lua_pushnil(L);
        PushNew(L, object);
    }

    // A new box of an object made for this call, not entered in the map.
    static void PushOnce(lua_State* L, T* object) {
        PushClassTable(L);
        lua_pushnil(L);
        lua_pushnil(L);
        SetInstanceClass(L, object);
    }
};

// Puts T's opener into package.preload under its script name.
template <class T>
void PreloadModule(lua_State* L) {
    LuaClass<T>::PreloadModule(L);
}
