// Handles to script values (frLuaValue) and the table iterator.
#include <gtest/gtest.h>

#include <set>
#include <vector>
#include <string>

#include "script/frLua.h"
#include "script/frLuaTableIterator.h"
#include "script/support/HostState.h"

namespace {

using hosttest::Host;

// Entries in the state's strong value map.
int StrongMapSize(lua_State* L) {
    // Fetches the table stored in the registry under the strong map key and counts its pairs with
    // lua_next, which starts from a nil key.
    lua_pushlightuserdata(L, frLua::StrongValueMapKey());
    lua_rawget(L, LUA_REGISTRYINDEX);
    int n = 0;
    lua_pushnil(L);
    // lua_next pops the key and pushes the next key and value; popping only the value leaves the
    // key for the following step, and a return of 0 leaves just the table.
    while (lua_next(L, -2)) {
        ++n;
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return n;
}

// Whether the weak probe table still sees its entry.
bool ProbeAlive(Host& h) {
    // On success Run returns an empty string and leaves the chunk's result on the stack, which is
    // read and then cleared.
    EXPECT_EQ(h.Run("return probe[1] ~= nil"), "");
    bool alive = lua_toboolean(h.L(), -1);
    lua_settop(h.L(), 0);
    return alive;
}

TEST(Handle, TableHandlesShareANodeAndKeepItAlive) {
    Host h;
    lua_State* L = h.L();
    // The probe is weak-valued, so it never keeps t alive; only the global t and the handles do.
    ASSERT_EQ(h.Run("t = {x = 1} probe = setmetatable({}, {__mode = 'v'}) probe[1] = t return t"), "");
    frLuaValue a = frLuaValue::FromStack(L, -1);
    // Index 1 holds the same table as index -1, so both handles share one node and the strong map
    // gets a single entry.
    frLuaValue b = frLuaValue::FromStackPair({L, 1});
    lua_settop(L, 0);
    ASSERT_FALSE(a.IsEmpty());
    EXPECT_EQ(a.GetImpl(), b.GetImpl());
    EXPECT_EQ(StrongMapSize(L), 1);
    // From here the two handles are the only strong references to the table.
    ASSERT_EQ(h.Run("t = nil"), "");

    a.Release();
    EXPECT_TRUE(a.IsEmpty());
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_TRUE(ProbeAlive(h));  // b still holds it
    b.Release();
    // The map entry goes only when the last handle sharing the node is released.
    EXPECT_EQ(StrongMapSize(L), 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_FALSE(ProbeAlive(h));
}

TEST(Handle, NumbersAreCopiesInNodesOfTheirOwn) {
    Host h;
    lua_State* L = h.L();
    // Unlike tables, numbers add no entry to the strong map, and two handles to one stack slot get
    // separate nodes.
    lua_pushnumber(L, 5);
    frLuaValue a = frLuaValue::FromStack(L, -1);
    frLuaValue b = frLuaValue::FromStack(L, -1);
    lua_settop(L, 0);
    EXPECT_NE(a.GetImpl(), b.GetImpl());
    EXPECT_EQ(StrongMapSize(L), 0);
    EXPECT_EQ(a.ToNumber(), 5.0f);
    a.Release();
    b.Release();
    EXPECT_EQ(StrongMapSize(L), 0);
}

TEST(Handle, CopyAssignAndRelease) {
    Host h;
    lua_State* L = h.L();
    lua_newtable(L);
    frLuaValue a = frLuaValue::FromStack(L, -1);
    lua_pop(L, 1);
    frLuaValue copy(a);
    EXPECT_EQ(copy.GetImpl(), a.GetImpl());
    // Assigning a handle that already shares the node, or the handle itself, must not drop the
    // node's hold.
    copy = a;  // the same node: nothing changes
    frLuaValue& self = copy;
    copy = self;
    EXPECT_EQ(copy.GetImpl(), a.GetImpl());
    // A move leaves the source empty, so releasing a below drops one of two holders and the map
    // entry stays.
    frLuaValue moved(std::move(copy));
    EXPECT_TRUE(copy.IsEmpty());
    a.Release();
    EXPECT_EQ(StrongMapSize(L), 1);  // moved still holds it
    frLuaValue other = frLua::NewNil(h.lua);
    // Assigning a nil handle drops the table's last hold, emptying the strong map.
    moved.Assign(other);
    EXPECT_EQ(StrongMapSize(L), 0);
    EXPECT_TRUE(moved.IsNil());
}

TEST(Handle, MadeOnACoroutineOutlivesIt) {
    Host h;
    lua_State* L = h.L();
    ASSERT_EQ(h.Run("co = coroutine.create(function() coroutine.yield({x = 7}, 'seven') end) return co"), "");
    lua_State* co = lua_tothread(L, -1);
    lua_settop(L, 0);
    // The yield leaves the table at -2 and the string at -1 of the coroutine's stack.
    ASSERT_EQ(lua_resume(co, 0), LUA_YIELD);
    frLuaValue t = frLuaValue::FromStack(co, -2);
    frLuaValue s = frLuaValue::FromStack(co, -1);
    // After the coroutine ends and is collected, the handles still work because they are tied to
    // the main state, not to co.
    ASSERT_EQ(lua_resume(co, 0), 0);  // finishes
    ASSERT_EQ(h.Run("co = nil"), "");
    lua_gc(L, LUA_GCCOLLECT, 0);

    EXPECT_EQ(t.GetState(), L);  // the main state
    t.Push();
    lua_getfield(L, -1, "x");
    EXPECT_EQ(lua_tointeger(L, -1), 7);
    lua_settop(L, 0);
    EXPECT_STREQ(s.ToString(), "seven");
}

TEST(Handle, TestsAndConversions) {
    Host h;
    lua_State* L = h.L();
    // Stack: 1 nil, 2 false, 3 2.5, 4 '12', 5 'abc', then a vector2, a vector3 and a table with a
    // metatable; v[i] reads index i + 1.
    ASSERT_EQ(h.Run("return nil, false, 2.5, '12', 'abc'"), "");
    lua_pushvector2(L, 1, 2);
    lua_pushvector3(L, 4, 5, 6);
    ASSERT_EQ(h.Run("return setmetatable({}, {k = 1})"), "");
    frLuaValue v[8];
    for (int i = 0; i < 8; i++) v[i] = frLuaValue::FromStack(L, i + 1);
    lua_settop(L, 0);
    frLuaValue empty;

    // A default-built handle counts as both nil and none.
    EXPECT_TRUE(empty.IsNil() && empty.IsNone() && v[0].IsNil());
    EXPECT_FALSE(empty.IsBoolean() || empty.IsNumber() || empty.IsString() || empty.IsVector2() || empty.ToBoolean());
    EXPECT_TRUE(v[1].IsBoolean());
    EXPECT_FALSE(v[1].ToBoolean() || v[0].ToBoolean());
    // As with lua_isnumber and lua_isstring, 2.5 counts as a string and the numeric string '12'
    // counts as a number.
    EXPECT_TRUE(v[2].IsNumber() && v[2].IsString() && v[3].IsNumber() && v[3].IsString());
    EXPECT_FALSE(v[4].IsNumber());
    EXPECT_TRUE(v[4].IsString() && v[4].ToBoolean());
    EXPECT_EQ(v[2].ToNumber(), 2.5f);
    EXPECT_EQ(v[3].ToInteger(), 12);
    EXPECT_EQ(v[4].ToNumber(), 0.0f);  // does not convert
    size_t len = 0;
    EXPECT_STREQ(v[4].ToString(&len), "abc");
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(std::string(v[2].ToString()), "2.5");
    EXPECT_TRUE(v[5].IsVector2());
    EXPECT_FALSE(v[6].IsVector2());
    float xy[2], xyz[3];
    v[5].ToVector2(xy);
    v[6].ToVector3(xyz);
    EXPECT_EQ(xy[0], 1.0f);
    EXPECT_EQ(xy[1], 2.0f);
    EXPECT_EQ(xyz[2], 6.0f);

    frLuaValue mt = v[7].GetMetatable();
    mt.Push();
    lua_getfield(L, -1, "k");
    EXPECT_EQ(lua_tointeger(L, -1), 1);
    lua_settop(L, 0);
    // A value without a metatable gives a handle that holds nil rather than an empty one.
    EXPECT_TRUE(v[2].GetMetatable().IsNil());
    EXPECT_FALSE(v[2].GetMetatable().IsEmpty());

    empty.Push(L);  // the empty handle pushes nil
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_settop(L, 0);
}

TEST(Handle, GlobalsRequireAndNewTable) {
    Host h;
    lua_State* L = h.L();
    frLuaValue t = frLua::NewTable(h.lua);
    h.lua->SetGlobal("made", t);
    ASSERT_EQ(h.Run("made.n = 3 package.preload.m = function() return {v = made.n} end"), "");
    // GetGlobal returns a handle on the very node passed to SetGlobal.
    EXPECT_EQ(h.lua->GetGlobal("made").GetImpl(), t.GetImpl());
    EXPECT_TRUE(h.lua->GetGlobal("unset").IsNil());
    // Require finds m through package.preload; the module reads made.n, set by the script through
    // the global.
    frLuaValue m = h.lua->Require("m");
    m.Push();
    lua_getfield(L, -1, "v");
    EXPECT_EQ(lua_tointeger(L, -1), 3);
    lua_settop(L, 0);
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST(Handle, IteratorWalksEveryPair) {
    Host h;
    lua_State* L = h.L();
    ASSERT_EQ(h.Run("return {}, {a = 1, b = 2, 10}"), "");
    frLuaValue empty = frLuaValue::FromStack(L, 1);
    frLuaValue full = frLuaValue::FromStack(L, 2);
    lua_settop(L, 0);

    // On an empty table the iterator starts equal to End and yields nil key and value.
    frLuaTableIterator it = frLuaTableIterator::Begin(empty);
    EXPECT_TRUE(it.GetKey().IsNil());
    EXPECT_TRUE(it.GetValue().IsNil());
    EXPECT_TRUE(it == frLuaTableIterator::End(empty));

    std::set<std::string> seen;
    frLuaTableIterator end = frLuaTableIterator::End(full);
    // lua_next gives no fixed order, so pairs go into a set; the array entry 10 has key 1.
    for (frLuaTableIterator i = frLuaTableIterator::Begin(full); !(i == end); i.Next())
        seen.insert(std::string(i.GetKey().ToString()) + "=" + i.GetValue().ToString());
    EXPECT_EQ(seen, (std::set<std::string>{"1=10", "a=1", "b=2"}));
    EXPECT_EQ(lua_gettop(L), 0);
}

// The pool is fixed: once it is empty, a new handle stays empty.
TEST(Handle, EmptyWhenThePoolRunsOut) {
    Host h;
    lua_State* L = h.L();
    std::vector<frLuaValue> held;
    lua_pushnumber(L, 1);
    // 5000 only bounds the loop; it stops at the first empty handle.
    for (int i = 0; i < 5000; i++) {
        held.push_back(frLuaValue::FromStack(L, -1));
        if (held.back().IsEmpty()) break;
    }
    ASSERT_TRUE(held.back().IsEmpty());
    EXPECT_GT(held.size(), 2000u);
    // The first pop drops the empty handle, which held no node; the second returns a real node to
    // the pool.
    held.pop_back();
    held.pop_back();  // one node back in the pool
    EXPECT_FALSE(frLuaValue::FromStack(L, -1).IsEmpty());
    lua_settop(L, 0);
}

}  // namespace
