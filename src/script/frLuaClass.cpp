// Class binding: class tables, identity equality and the native object
// behind an instance.
#include "lauxlib.h"
#include "script/frLua.h"
#include "script/frLuaStack.h"

namespace {

// The pointer at the start of a full userdata's payload; null when the
// payload cannot hold one.
void* PayloadPointer(lua_State* L, int index) {
    void* p = lua_touserdata(L, index);
    if (!p || lua_objlen(L, index) < sizeof(void*)) return nullptr;
    return *static_cast<void**>(p);
}

void* BoundPointer(lua_State* L, int index) {
    switch (lua_type(L, index)) {
    case LUA_TTABLE: return frLua::GetBoundObject(L, index);
    case LUA_TUSERDATA: return PayloadPointer(L, index);
    default: return nullptr;
    }
}

}  // namespace

void frLua::RegisterClass(lua_State* L, const char* name, void* typeKey, lua_CFunction gc, lua_CFunction eq) {
    lua_getglobal(L, "module");
    lua_pushstring(L, name);
    frLuaStack stack(L);
    stack.Call(1, 1);  // the module table of name: the class table C
    if (!lua_istable(L, -1))
        luaL_error(L, "class " LUA_QS " has no module table", name);
    if (lua_istable(L, -2))
        lua_pushvalue(L, -2);
    else
        lua_pushnil(L);  // no base: no metatable
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    stack.RegisterFunction("__gc", gc, -1);
    stack.RegisterFunction("__eq", eq, -1);
    lua_pushlightuserdata(L, typeKey);
    lua_pushboolean(L, 1);
    lua_rawset(L, -3);
}

int frLua::InstanceEq(lua_State* L) {
    lua_pushboolean(L, BoundPointer(L, 1) == BoundPointer(L, 2));
    return 1;
}

void* frLua::GetBoundObject(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TTABLE) return nullptr;
    lua_pushlightuserdata(L, HeavyUserdataKey());
    lua_rawget(L, index < 0 && index > LUA_REGISTRYINDEX ? index - 1 : index);
    void* p = lua_type(L, -1) == LUA_TUSERDATA ? PayloadPointer(L, -1) : nullptr;
    lua_pop(L, 1);
    return p;
}

int frLua::RaiseError(lua_State* L, const char* message) { return luaL_error(L, "%s", message); }
