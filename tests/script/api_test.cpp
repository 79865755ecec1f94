// The embedding API, with its vector additions and changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "script/support/ChunkWriter.h"

using namespace chunktest;

namespace {

// The vector2 is pushed into the stack slot the vector3 just vacated. Reading 3.0 as the third
// float shows that only two floats are written.
TEST(Api, PushVector2OverVector3Slot) {
  TestState s;
  lua_State* L = s.L();
  lua_pushvector3(L, 1, 2, 3);
  lua_pop(L, 1);
  lua_pushvector2(L, 1, 2);  // the same slot
  EXPECT_EQ(lua_type(L, 1), LUA_TVECTOR2);
  EXPECT_EQ(static_cast<const float*>(lua_tovector(L, 1))[2], 3.0f);  // third word kept
  lua_pushvector2(L, 1, 2);
  // Vectors (1, 2) and (1, 2) compare equal both raw and through lua_equal, while (1, 2.5) is
  // unequal.
  EXPECT_EQ(lua_rawequal(L, 1, 2), 1);
  EXPECT_EQ(lua_equal(L, 1, 2), 1);
  lua_pushvector2(L, 1, 2.5f);
  EXPECT_EQ(lua_rawequal(L, 1, 3), 0);
}

TEST(Api, VectorFloatsInPlace) {
  TestState s;
  lua_State* L = s.L();
  lua_pushvector3(L, 1, 2, 3);
  // The copy at index 2 still reads 1.0 after the write through index 1. Each slot therefore holds
  // its own floats, and the write changes only that slot.
  lua_pushvalue(L, 1);  // a copy made before the write
  float* v = static_cast<float*>(lua_touserdata(L, 1));
  ASSERT_NE(v, nullptr);
  // For a vector, lua_touserdata and lua_tovector return the same pointer to its floats.
  EXPECT_EQ(v, lua_tovector(L, 1));
  v[0] = 5.0f;
  EXPECT_EQ(static_cast<const float*>(lua_tovector(L, 1))[0], 5.0f);
  EXPECT_EQ(static_cast<const float*>(lua_tovector(L, 2))[0], 1.0f);
  EXPECT_EQ(lua_isuserdata(L, 1), 1);
  EXPECT_EQ(lua_objlen(L, 1), 0u);
  // equal vectors at different indices have different pointers
  lua_pushvalue(L, 1);
  EXPECT_TRUE(lua_rawequal(L, 1, 3));
  // Raw-equal vectors in two slots still have different pointers, because each points into its own
  // slot.
  EXPECT_NE(lua_topointer(L, 1), lua_topointer(L, 3));
  EXPECT_EQ(lua_topointer(L, 1), lua_touserdata(L, 1));
  // other kinds
  lua_pushnumber(L, 1);
  EXPECT_EQ(lua_tovector(L, -1), nullptr);
  EXPECT_EQ(lua_isuserdata(L, -1), 0);
  lua_pushstring(L, "s");
  EXPECT_EQ(lua_topointer(L, -1), nullptr);
}

// A length of 0 needs no buffer (the stock io library pushes read(0) so).
TEST(Api, PushEmptyStringWithoutBuffer) {
  TestState s;
  lua_State* L = s.L();
  // A null buffer with length 0 is accepted. The second push reuses the interned empty string.
  lua_pushlstring(L, nullptr, 0);
  lua_pushlstring(L, nullptr, 0);  // now found in the string table
  lua_pushliteral(L, "");
  EXPECT_EQ(lua_type(L, 1), LUA_TSTRING);
  size_t len = 1;
  const char* text = lua_tolstring(L, 1, &len);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(len, 0u);
  // Even the empty string comes back terminated.
  EXPECT_EQ(text[0], '\0');
  EXPECT_EQ(lua_rawequal(L, 1, 2), 1);
  EXPECT_EQ(lua_rawequal(L, 1, 3), 1);
}

TEST(Api, TypesAndNames) {
  TestState s;
  lua_State* L = s.L();
  EXPECT_STREQ(lua_typename(L, LUA_TVECTOR2), "vector2");
  EXPECT_STREQ(lua_typename(L, LUA_TVECTOR3), "vector3");
  EXPECT_STREQ(lua_typename(L, LUA_TNONE), "no value");
  EXPECT_STREQ(lua_typename(L, LUA_TSTRING), "string");
  EXPECT_EQ(lua_type(L, 1), LUA_TNONE);
  lua_pushvector3(L, 0, 0, 0);
  EXPECT_EQ(lua_type(L, 1), LUA_TVECTOR3);
  EXPECT_TRUE(lua_toboolean(L, 1));  // vectors are true values
}

TEST(Api, NumberConversions) {
  TestState s;
  lua_State* L = s.L();
  lua_pushnumber(L, 2.5f);
  lua_pushstring(L, "3.5");
  lua_pushnumber(L, -2.5f);
  lua_pushstring(L, "x");
  // With 2.5 giving 2, "3.5" giving 4 and -2.5 giving -2, halves go to the even integer. A
  // non-numeric string gives 0.
  EXPECT_EQ(lua_tointeger(L, 1), 2);
  EXPECT_EQ(lua_tointeger(L, 2), 4);
  EXPECT_EQ(lua_tointeger(L, 3), -2);
  EXPECT_EQ(lua_tointeger(L, 4), 0);
  EXPECT_EQ(lua_isnumber(L, 2), 1);
  EXPECT_EQ(lua_isnumber(L, 4), 0);
  lua_pushinteger(L, 16777217);
  // Numbers are floats, and 16777217 (2^24 + 1) has no float form, so it becomes 16777216.
  EXPECT_EQ(lua_tonumber(L, -1), 16777216.0f);
  lua_pushnumber(L, 0.1f);
  // Fourteen significant digits expose the float error in 0.1f.
  EXPECT_EQ(Str(L, -1), "0.10000000149012");
  EXPECT_EQ(lua_type(L, -1), LUA_TSTRING);  // converted in place
  lua_pushnumber(L, 2.5f);
  // 2.5 is converted to the string "2.5", whose length is 3.
  EXPECT_EQ(lua_objlen(L, -1), 3u);
}

// Vectors never report a metatable, though lua_setmetatable sets the one
// the machine consults for every vector of that kind.
TEST(Api, VectorMetatables) {
  TestState s;
  lua_State* L = s.L();
  lua_pushvector2(L, 1, 2);
  lua_newtable(L);
  EXPECT_EQ(lua_setmetatable(L, 1), 1);
  // Returns 0 and pushes nothing, so the top stays at 1.
  EXPECT_EQ(lua_getmetatable(L, 1), 0);
  EXPECT_EQ(lua_gettop(L), 1);
  lua_pushnumber(L, 1);
  lua_newtable(L);
  lua_setmetatable(L, -2);
  EXPECT_EQ(lua_getmetatable(L, -1), 1);  // numbers do report theirs
}

int ConcatVectors(lua_State* L) {
  lua_pushstring(L, "joined");
  return 1;
}

// The per-type metatable of vector2 gives vectors a __concat.
TEST(Api, PerTypeMetatableReachesVm) {
  TestState s;
  lua_State* L = s.L();
  lua_pushvector2(L, 0, 0);
  lua_newtable(L);
  lua_pushcfunction(L, ConcatVectors);
  lua_setfield(L, -2, "__concat");
  lua_setmetatable(L, 1);
  lua_pushvector2(L, 1, 1);
  // Both operands are vector2 values, so the __concat found through the per-type metatable
  // produces the result.
  lua_concat(L, 2);
  EXPECT_EQ(Str(L, -1), "joined");
}

TEST(Api, StackManipulation) {
  TestState s;
  lua_State* L = s.L();
  for (int i = 1; i <= 4; i++) lua_pushinteger(L, i);
  lua_insert(L, 1);   // 4 1 2 3
  lua_remove(L, 2);   // 4 2 3
  lua_pushinteger(L, 9);
  lua_replace(L, 1);  // 9 2 3
  ASSERT_EQ(lua_gettop(L), 3);
  EXPECT_EQ(lua_tointeger(L, 1), 9);
  EXPECT_EQ(lua_tointeger(L, 2), 2);
  EXPECT_EQ(lua_tointeger(L, -1), 3);
  // Growing the top fills the new slots with nil.
  lua_settop(L, 5);
  EXPECT_TRUE(lua_isnil(L, 5));
  lua_settop(L, 0);
  EXPECT_EQ(lua_checkstack(L, 100), 1);
  // A request for 100 slots is granted; 8001 is refused.
  EXPECT_EQ(lua_checkstack(L, 8001), 0);
}

TEST(Api, TablesAndTraversal) {
  TestState s;
  lua_State* L = s.L();
  lua_createtable(L, 4, 4);
  lua_pushvector2(L, 1, 2);
  lua_pushstring(L, "v");
  lua_settable(L, 1);  // t[vector2(1, 2)] = "v"
  lua_pushinteger(L, 7);
  lua_rawseti(L, 1, 1);
  lua_pushboolean(L, 1);
  lua_setfield(L, 1, "flag");
  // A new vector of equal value finds the entry, so vector keys are matched by value.
  lua_pushvector2(L, 1, 2);  // a fresh key of equal value
  lua_gettable(L, 1);
  EXPECT_EQ(Str(L, -1), "v");
  lua_pop(L, 1);
  lua_getfield(L, 1, "flag");
  EXPECT_TRUE(lua_toboolean(L, -1));
  lua_pop(L, 1);
  int count = 0;
  lua_pushnil(L);
  while (lua_next(L, 1)) {
    count++;
    lua_pop(L, 1);
  }
  // The three entries are the vector key, array index 1 and "flag". Each loop pops only the value,
  // and the final lua_next pops the key, so the top returns to 1.
  EXPECT_EQ(count, 3);
  EXPECT_EQ(lua_gettop(L), 1);
  lua_rawgeti(L, 1, 1);
  EXPECT_EQ(lua_tointeger(L, -1), 7);
}

int Thrower(lua_State* L) {
  lua_pushstring(L, "boom");
  return lua_error(L);
}

int Upvalues(lua_State* L) {
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushvalue(L, lua_upvalueindex(2));
  // Only two upvalues were captured, so index 3 is none and this pushes true.
  lua_pushboolean(L, lua_isnone(L, lua_upvalueindex(3)));
  return 3;
}

int CpcallBody(lua_State* L) {
  int* flag = static_cast<int*>(lua_touserdata(L, 1));
  *flag = 1;
  return 0;
}

TEST(Api, CallsAndErrors) {
  TestState s;
  lua_State* L = s.L();
  lua_pushcfunction(L, Thrower);
  // The thrown message stays on top of the stack after the failed call.
  EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
  EXPECT_EQ(Str(L, -1), "boom");
  lua_settop(L, 0);

  lua_pushvector3(L, 1, 2, 3);
  lua_pushstring(L, "up");
  lua_pushcclosure(L, Upvalues, 2);
  // LUA_MULTRET keeps all three results on the stack.
  lua_call(L, 0, LUA_MULTRET);
  ASSERT_EQ(lua_gettop(L), 3);
  EXPECT_EQ(lua_type(L, 1), LUA_TVECTOR3);
  EXPECT_EQ(Str(L, 2), "up");
  EXPECT_TRUE(lua_toboolean(L, 3));
  lua_settop(L, 0);

  int flag = 0;
  // The pointer reaches the body as userdata at index 1. A status of 0 means the call succeeded.
  EXPECT_EQ(lua_cpcall(L, CpcallBody, &flag), 0);
  EXPECT_EQ(flag, 1);
}

TEST(Api, UserdataAndThreads) {
  TestState s;
  lua_State* L = s.L();
  void* p = lua_newuserdata(L, 40);
  // Userdata memory comes back 16-byte aligned, and lua_objlen reports the requested size.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  EXPECT_EQ(lua_touserdata(L, 1), p);
  EXPECT_EQ(lua_objlen(L, 1), 40u);
  lua_State* L1 = lua_newthread(L);
  EXPECT_EQ(lua_tothread(L, 2), L1);
  lua_pushvector2(L, 3, 4);
  lua_xmove(L, L1, 1);
  EXPECT_EQ(lua_gettop(L), 2);
  EXPECT_EQ(lua_type(L1, 1), LUA_TVECTOR2);
  // Returns 1 only for the main thread; L1 gives 0.
  EXPECT_EQ(lua_pushthread(L), 1);
  EXPECT_EQ(lua_pushthread(L1), 0);
}

TEST(Api, ComparisonOfVectorsRaises) {
  TestState s;
  lua_State* L = s.L();
  lua_pushvector2(L, 1, 2);
  lua_pushvector2(L, 3, 4);
  // The lambda captures nothing, so it converts to a plain C function pointer.
  auto less = [](lua_State* L) -> int {
    lua_pushboolean(L, lua_lessthan(L, 1, 2));
    return 1;
  };
  lua_pushcfunction(L, less);
  // Moves the function below its two vector arguments so the call receives them as 1 and 2.
  lua_insert(L, 1);
  EXPECT_EQ(lua_pcall(L, 2, 1, 0), LUA_ERRRUN);
  EXPECT_NE(Str(L, -1).find("attempt to compare two vector2 values"), std::string::npos);
}

// The key that lua_setfield interns waits on the stack while the store runs:
// a collection started by a failed allocation inside it (the allocator
// collects and retries) must not free it.
TEST(Api, FieldKeySurvivesACollectionInsideTheStore) {
  statetest::State st;
  lua_State* L = st.L();
  luaM_MallocAlloc* a = st.Alloc();
  lua_createtable(L, 0, 4);
  for (const char* k : {"k1", "k2", "k3", "k4"}) {  // the hash part is full
    lua_pushboolean(L, 1);
    lua_setfield(L, 1, k);
  }
  long retries = luaM_allocretries(a);
  lua_pushinteger(L, 42);
  luaM_setallocfail(a, 1, 1);  // the key string, then the rehash fails once
  lua_setfield(L, 1, "a fresh key");
  luaM_setallocfail(a, -1, 0);
  // Exactly one extra retry means the allocator collected once and the store still completed. The
  // lookup below proves the interned key survived that collection.
  EXPECT_EQ(luaM_allocretries(a), retries + 1);
  EXPECT_EQ(lua_gettop(L), 1);
  lua_getfield(L, 1, "a fresh key");
  EXPECT_EQ(lua_tointeger(L, -1), 42);
}

TEST(Api, DumpReportsAnError) {
  TestState s;
  lua_State* L = s.L();
  Function f = MakeMain({RET()});
  ASSERT_EQ(LoadChunk(L, WriteChunk(f)), 0);
  auto writer = [](lua_State*, const void*, size_t, void*) -> int { return 0; };
  EXPECT_NE(lua_dump(L, writer, nullptr), 0);
}

TEST(Api, GarbageCollectorOptions) {
  TestState s;
  lua_State* L = s.L();
  int kb = lua_gc(L, LUA_GCCOUNT, 0);
  // The count in kilobytes times 1024, plus the remainder in bytes, gives the total in bytes.
  EXPECT_GT(kb * 1024 + lua_gc(L, LUA_GCCOUNTB, 0), 0);
  EXPECT_EQ(lua_gc(L, LUA_GCSTOP, 0), 0);
  EXPECT_EQ(lua_gc(L, LUA_GCSTEP, 0), 1);  // stopped: nothing, reports 1
  EXPECT_EQ(lua_gc(L, LUA_GCRESTART, 0), 0);
  EXPECT_EQ(lua_gc(L, LUA_GCCOLLECT, 0), 0);
  // An unknown option returns -1.
  EXPECT_EQ(lua_gc(L, 42, 0), -1);
}

}  // namespace
