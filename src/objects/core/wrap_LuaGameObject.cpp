/*
 * Binds the game-object methods for Lua scripts: luaopen builds the class table and registers each
 * C function listed in kMethods under its name. Every method first takes self through TakeSelf,
 * which strips it from the stack, and returns no values when self is missing or destroyed. The
 * setters write bits of the object's flags directly, and the getters push one number or boolean.
 */
#include "luabind/LuaArg.h"
#include "lauxlib.h"
#include "luabind/LuaError.h"
#include "objects/core/LuaGameObjectClass.h"
#include "objects/core/LuaGameObjectManager.h"
#include "script/frLuaStack.h"

namespace {

// Self from argument 1, which is removed; null when it is no game-object
// instance or its object was destroyed (the method then returns nothing).
LuaGameObject* TakeSelf(lua_State* L) {
    LuaGameObject* self = LuaClass<LuaGameObject>::GetPtr(L, 1);
    // Removing argument 1 shifts the rest down, so every method below reads its first script
    // argument at index 1.
    if (lua_gettop(L) >= 1) lua_remove(L, 1);
    return self;
}

// A boolean argument; any other value reads as false.
bool BoolArg(lua_State* L, int index) { return lua_type(L, index) == LUA_TBOOLEAN && lua_toboolean(L, index) != 0; }

int GetType(lua_State* L) {
    LuaGameObject* self = TakeSelf(L);
    if (!self) return 0;
    lua_pushnumber(L, (lua_Number)self->type);
    return 1;
}

int GetSubType(lua_State* L) {
    LuaGameObject* self = TakeSelf(L);
    if (!self) return 0;
    // The script's subtype is the object's kind field, not its type.
    lua_pushnumber(L, (lua_Number)self->kind);
    return 1;
}

int GetOwner(lua_State* L) {
    LuaGameObject* self = TakeSelf(L);
    if (!self) return 0;
    lua_pushinteger(L, self->GetOwner());
    return 1;
}

int SetVisible(lua_State* L) {
    LuaGameObject* self = TakeSelf(L);
    if (!self) return 0;
    if (BoolArg(L, 1))
        self->flags |= LuaGameObject::kVisible;
    else
        self->flags &= ~(uint32_t)LuaGameObject::kVisible;
    return 0;
}

int GetVisible(lua_State* L) {
    LuaGameObject* self = TakeSelf(L);
    if (!self) return 0;
    lua_pushboolean(L, (self->flags & LuaGameObject::kVisible) != 0);
    return 1;
}

int SetVisibleOnPlayer(lua_State* L) {
    LuaGameObject* self = TakeSelf(L);
    if (!self) return 0;
    const int player = LuaArg(L, 1).Integer();
    // Player 1 sets value 2 and player 3 sets value 8; the shift count is masked to 0..31.
    const uint32_t mask = 2u << ((uint32_t)(player - 1) & 31u);
    if (BoolArg(L, 2))
        self->flags |= mask;
    else
        self->flags &= ~mask;
    return 0;
}

int GetHandle(lua_State* L) {
    LuaGameObject* self = TakeSelf(L);
    if (!self) return 0;
    lua_pushnumber(L, (lua_Number)self->handle);
    return 1;
}

int SetDebugObjectName(lua_State* L) {
    LuaGameObject* self = TakeSelf(L);
    if (!self) return 0;
    // A non-string argument, a number included, sets the name to empty.
    const char* name = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : "";
    self->debugName = fString(name);
    return 0;
}

int IsLocal(lua_State* L) {
    LuaGameObject* self = TakeSelf(L);
    if (!self) return 0;
    // Every live object reports itself as local.
    lua_pushboolean(L, 1);
    return 1;
}

int Equals(lua_State* L) {
    LuaGameObject* self = TakeSelf(L);
    if (!self) return 0;
    // This is read after self was removed, so it is the first script argument; a value that is no
    // game-object instance gives null and compares unequal.
    LuaGameObject* other = LuaClass<LuaGameObject>::GetPtr(L, 1);
    lua_pushboolean(L, other == self);
    return 1;
}

int SendCreateMsgs(lua_State* L) {
    LuaGameObject* self = TakeSelf(L);
    if (!self) return 0;
    // The pending flag is cleared below, so a second call raises this error.
    if (!(self->flags & LuaGameObject::kCreateMsgsPending)) return LuaRaiseMessage(L, "Unexpected call of SendCreateMsgs.");
    if (LuaGameObjectManager* manager = LuaGameObjectManager::GetCurrent()) manager->SendCreateMsgs(self, false);
    self->flags &= ~(uint32_t)LuaGameObject::kCreateMsgsPending;
    return 0;
}

const luaL_Reg kMethods[] = {
    {"GetType", &GetType},
    {"GetSubType", &GetSubType},
    {"GetOwner", &GetOwner},
    {"SetVisible", &SetVisible},
    {"GetVisible", &GetVisible},
    {"SetVisibleOnPlayer", &SetVisibleOnPlayer},
    {"GetHandle", &GetHandle},
    {"SetDebugObjectName", &SetDebugObjectName},
    {"IsLocal", &IsLocal},
    {"Equals", &Equals},
    {"SendCreateMsgs", &SendCreateMsgs},
};

}  // namespace

int LuaGameObjectClass::luaopen(lua_State* L) {
    LuaClass<LuaGameObject>::CreateClassTable(L);
    frLuaStack stack(L);
    // Each method goes into the table at the top of the stack, and that table is luaopen's single
    // result.
    for (const luaL_Reg& m : kMethods) stack.RegisterFunction(m.name, m.func, -1);
    return 1;
}
