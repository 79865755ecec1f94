// Class registration: class tables, instances built as the binding
// templates build them, identity equality and bound objects.
#include <gtest/gtest.h>

#include <string>

#include "script/frLua.h"
#include "script/frLuaStack.h"
#include "script/support/HostState.h"

namespace {

using hosttest::Host;

// A minimal native class: a counter whose instances are full userdata of
// one pointer, collected through __gc.
struct Counter {
    int value;
};
int g_collected = 0;

// Type keys: the addresses of statics owned by the binding.
const char kCounterKey[] = "Counter";
const char kBaseKey[] = "Base";
const char kDerivedKey[] = "Derived";
void* Key(const char* k) { return const_cast<char*>(k); }

Counter* CheckCounter(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return nullptr;
    lua_pushlightuserdata(L, Key(kCounterKey));
    lua_gettable(L, -2);
    bool ok = lua_toboolean(L, -1);
    lua_pop(L, 2);
    return ok ? *static_cast<Counter**>(lua_touserdata(L, index)) : nullptr;
}

int CounterNew(lua_State* L) {
    auto* c = new Counter{static_cast<int>(luaL_checkinteger(L, 1))};
    *static_cast<Counter**>(lua_newuserdata(L, sizeof(Counter*))) = c;
    lua_getglobal(L, "Counter");
    lua_setmetatable(L, -2);
    return 1;
}

int CounterAdd(lua_State* L) {
    Counter* c = CheckCounter(L, 1);
    if (!c) return frLua::RaiseError(L, "not a Counter");
    c->value += static_cast<int>(luaL_checkinteger(L, 2));
    return 0;
}

int CounterGet(lua_State* L) {
    Counter* c = CheckCounter(L, 1);
    lua_pushinteger(L, c ? c->value : -1);
    return 1;
}

int CounterGc(lua_State* L) {
    auto** slot = static_cast<Counter**>(lua_touserdata(L, 1));
    delete *slot;
    *slot = nullptr;
    ++g_collected;
    return 0;
}

// The opener, as the host registers it in package.preload.
int OpenCounter(lua_State* L) {
    lua_pushnil(L);  // no base
    frLua::RegisterClass(L, "Counter", Key(kCounterKey), CounterGc, frLua::InstanceEq);
    frLuaStack s(L);
    s.RegisterFunction("new", CounterNew, -1);
    s.RegisterFunction("add", CounterAdd, -1);
    s.RegisterFunction("get", CounterGet, -1);
    return 1;
}

int OpenBase(lua_State* L) {
    lua_pushnil(L);
    frLua::RegisterClass(L, "Base", Key(kBaseKey), nullptr, nullptr);
    return 1;
}

int OpenDerived(lua_State* L) {
    lua_getglobal(L, "require");
    lua_pushliteral(L, "Base");
    lua_call(L, 1, 1);
    frLua::RegisterClass(L, "Derived", Key(kDerivedKey), nullptr, frLua::InstanceEq);
    return 1;
}

void Preload(lua_State* L, const char* name, lua_CFunction opener) {
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "preload");
    lua_pushcfunction(L, opener);
    lua_setfield(L, -2, name);
    lua_pop(L, 2);
}

TEST(ClassBind, NativeClassMadeCalledAndCollected) {
    Host h;
    lua_State* L = h.L();
    Preload(L, "Counter", OpenCounter);
    g_collected = 0;
    ASSERT_EQ(h.Run("local C = require('Counter')\n"
                    "local c = C.new(5) c:add(2)\n"
                    "return C == Counter, c:get(), C.__index == C, getmetatable(C) == nil, "
                    "type(C.__gc), C.__eq == getmetatable(c).__eq, package.loaded.Counter == C"),
              "");
    for (int i = 1; i <= 7; i++) {
        if (i == 2)
            EXPECT_EQ(lua_tointeger(L, i), 7);
        else if (i == 5)
            EXPECT_STREQ(lua_tostring(L, i), "function");
        else
            EXPECT_TRUE(lua_toboolean(L, i)) << i;
    }
    lua_settop(L, 0);
    // raw entry under the type key
    lua_getglobal(L, "Counter");
    lua_pushlightuserdata(L, Key(kCounterKey));
    lua_rawget(L, -2);
    EXPECT_TRUE(lua_toboolean(L, -1));
    lua_settop(L, 0);

    EXPECT_EQ(h.Run("local c = Counter.new(1) c = nil collectgarbage()"), "");
    EXPECT_EQ(g_collected, 2);  // this one and the first chunk's
    EXPECT_EQ(h.Run("Counter.add({}, 1)"), "test:1: not a Counter");  // RaiseError with the position
}

TEST(ClassBind, DerivedInstancesPassTheBaseLookup) {
    Host h;
    lua_State* L = h.L();
    Preload(L, "Base", OpenBase);
    Preload(L, "Derived", OpenDerived);
    ASSERT_EQ(h.Run("return require('Derived'), Base"), "");
    ASSERT_TRUE(lua_istable(L, 1));
    ASSERT_TRUE(lua_getmetatable(L, 1));
    EXPECT_TRUE(lua_rawequal(L, -1, 2));  // Derived's metatable is Base
    lua_settop(L, 0);
    EXPECT_EQ(h.Run("return getmetatable(Base) == nil, Base.__gc == nil, Base.__eq == nil"), "");
    for (int i = 1; i <= 3; i++) EXPECT_TRUE(lua_toboolean(L, i)) << i;
    lua_settop(L, 0);

    // an instance of Derived: a userdata with Derived as metatable
    lua_newuserdata(L, sizeof(void*));
    lua_getglobal(L, "Derived");
    lua_setmetatable(L, -2);
    ASSERT_TRUE(lua_getmetatable(L, -1));
    const char* keys[] = {kBaseKey, kDerivedKey, kCounterKey};
    bool expect[] = {true, true, false};
    for (int i = 0; i < 3; i++) {
        lua_pushlightuserdata(L, Key(keys[i]));
        lua_gettable(L, -2);  // with metamethods: through Base
        EXPECT_EQ(lua_toboolean(L, -1) != 0, expect[i]) << keys[i];
        lua_pop(L, 1);
    }
    // a Base instance does not pass Derived's lookup
    lua_getglobal(L, "Base");
    lua_pushlightuserdata(L, Key(kDerivedKey));
    lua_gettable(L, -2);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_settop(L, 0);
}

// Re-registering clears a function that is no longer given.
TEST(ClassBind, RegisterAgainClearsGcAndEq) {
    Host h;
    lua_State* L = h.L();
    Preload(L, "Counter", OpenCounter);
    ASSERT_EQ(h.Run("require('Counter')"), "");
    lua_pushcfunction(L, [](lua_State* s) {
        lua_pushnil(s);
        frLua::RegisterClass(s, "Counter", Key(kCounterKey), nullptr, nullptr);
        EXPECT_EQ(lua_gettop(s), 2);
        EXPECT_TRUE(lua_isnil(s, 1));
        return 0;
    });
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0) << lua_tostring(L, -1);
    ASSERT_EQ(h.Run("return Counter.__gc == nil, Counter.__eq == nil, Counter.new ~= nil"), "");
    for (int i = 1; i <= 3; i++) EXPECT_TRUE(lua_toboolean(L, i)) << i;
    lua_settop(L, 0);
}

// An instance table holding a full userdata under the heavy userdata key.
void PushInstanceTable(lua_State* L, void* object) {
    lua_newtable(L);
    lua_pushlightuserdata(L, frLua::HeavyUserdataKey());
    *static_cast<void**>(lua_newuserdata(L, sizeof(void*))) = object;
    lua_rawset(L, -3);
}

bool Eq(lua_State* L) {
    lua_pushcfunction(L, frLua::InstanceEq);
    lua_insert(L, -3);
    lua_call(L, 2, 1);
    bool eq = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return eq;
}

TEST(ClassBind, InstanceEqAndBoundObjects) {
    Host h;
    lua_State* L = h.L();
    int a = 0, b = 0;

    PushInstanceTable(L, &a);
    EXPECT_EQ(frLua::GetBoundObject(L, -1), &a);
    EXPECT_EQ(frLua::GetBoundObject(L, 1), &a);
    PushInstanceTable(L, &a);
    EXPECT_TRUE(Eq(L));  // two tables over one object

    PushInstanceTable(L, &a);
    PushInstanceTable(L, &b);
    EXPECT_FALSE(Eq(L));

    lua_newtable(L);
    lua_newtable(L);
    EXPECT_EQ(frLua::GetBoundObject(L, -1), nullptr);
    EXPECT_TRUE(Eq(L));  // no heavy userdata: both null

    PushInstanceTable(L, &a);  // a table against the userdata it holds
    *static_cast<void**>(lua_newuserdata(L, sizeof(void*))) = &a;
    EXPECT_TRUE(Eq(L));

    lua_newuserdata(L, 2);  // a payload too small for a pointer
    lua_pushnumber(L, 1);
    EXPECT_TRUE(Eq(L));

    // not a table, or an entry that is not a full userdata
    lua_pushnumber(L, 3);
    EXPECT_EQ(frLua::GetBoundObject(L, -1), nullptr);
    lua_newtable(L);
    lua_pushlightuserdata(L, frLua::HeavyUserdataKey());
    lua_pushlightuserdata(L, &a);
    lua_rawset(L, -3);
    EXPECT_EQ(frLua::GetBoundObject(L, -1), nullptr);
    lua_settop(L, 0);
}

}  // namespace
