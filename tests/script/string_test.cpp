// String interning: hashing, the string table's in-place growth and
// shrink, revival of strings the collector has not swept yet.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "script/lgc.h"
#include "script/lobject.h"
#include "script/lstate.h"
#include "script/lstring.h"
#include "script/support/StateHelpers.h"

using statetest::State;

namespace {

// Every string is in the bucket of its hash, exactly once; returns the count.
size_t CheckTable(global_State* g) {
  std::set<const TString*> seen;
  for (int i = 0; i < g->strt.size; i++) {
    for (GCObject* o = g->strt.hash[i]; o != nullptr; o = o->gch.next) {
      EXPECT_EQ(lmod(gco2ts(o)->hash, g->strt.size), i);
      EXPECT_TRUE(seen.insert(rawgco2ts(o)).second);
    }
  }
  EXPECT_EQ(seen.size(), g->strt.nuse);
  return seen.size();
}

TEST(String, Hash) {
  EXPECT_EQ(luaS_hash("", 0), 0u);
  EXPECT_EQ(luaS_hash("a", 1), 128u);  // 1 ^ ((1 << 5) + (1 >> 2) + 'a')
  // long texts hash every ((n >> 5) + 1)-th byte from the end
  std::string a(100, 'x'), b(100, 'x');
  b[0] = 'y';
  EXPECT_EQ(luaS_hash(a.data(), a.size()), luaS_hash(b.data(), b.size()));
  b[99] = 'y';
  EXPECT_NE(luaS_hash(a.data(), a.size()), luaS_hash(b.data(), b.size()));
}

TEST(String, InternedOnceEvenWithEqualHashes) {
  State s;
  lua_State* L = s.L();
  std::string a(100, 'x'), b(100, 'x');
  b[0] = 'y';
  TString* ta = luaS_newlstr(L, a.data(), a.size());
  setsvalue(L, L->top, ta);
  L->top++;
  TString* tb = luaS_newlstr(L, b.data(), b.size());
  setsvalue(L, L->top, tb);
  L->top++;
  EXPECT_NE(ta, tb);
  EXPECT_EQ(luaS_newlstr(L, a.data(), a.size()), ta);
  EXPECT_EQ(luaS_newlstr(L, b.data(), b.size()), tb);
  EXPECT_EQ(luaS_newlstr(L, "with\0zero", 9), luaS_newlstr(L, "with\0zero", 9));
  EXPECT_NE(luaS_newlstr(L, "with\0zero", 9), luaS_newlstr(L, "with", 4));
}

TEST(String, TenThousandThroughGrowthAndShrink) {
  State s;
  lua_State* L = s.L();
  global_State* g = s.Global();
  const int n = 10000;
  const int startsize = g->strt.size;
  EXPECT_GE(startsize, MINSTRTABSIZE);  // 32 buckets, grown by the names a new state interns
  lua_createtable(L, n, 0);  // all strings, dropped later
  lua_createtable(L, 100, 0);  // the first 100, kept
  for (int i = 0; i < n; i++) {
    std::string text = "string-" + std::to_string(i);
    lua_pushlstring(L, text.data(), text.size());
    if (i < 100) {
      lua_pushvalue(L, -1);
      lua_rawseti(L, 2, i + 1);
    }
    lua_rawseti(L, 1, i + 1);
    EXPECT_LE(g->strt.nuse, static_cast<lu_int32>(g->strt.size));
  }
  EXPECT_GE(g->strt.size, n);
  EXPECT_EQ(g->strt.size & (g->strt.size - 1), 0);
  const size_t total = CheckTable(g);
  for (int i = 0; i < n; i++) {
    std::string text = "string-" + std::to_string(i);
    lua_rawgeti(L, 1, i + 1);
    ASSERT_EQ(luaS_newlstr(L, text.data(), text.size()), rawtsvalue(L->top - 1)) << i;
    lua_pop(L, 1);
  }
  EXPECT_EQ(CheckTable(g), total);  // lookups made nothing new

  const int grown = g->strt.size;
  lua_remove(L, 1);  // drop the 9,900 others
  for (int i = 0; i < 8; i++) lua_gc(L, LUA_GCCOLLECT, 0);
  EXPECT_LT(g->strt.size, grown / 8);
  EXPECT_GE(g->strt.size, MINSTRTABSIZE);
  CheckTable(g);
  for (int i = 0; i < 100; i++) {
    std::string text = "string-" + std::to_string(i);
    lua_rawgeti(L, 1, i + 1);
    ASSERT_EQ(luaS_newlstr(L, text.data(), text.size()), rawtsvalue(L->top - 1)) << i;
    lua_pop(L, 1);
  }
}

TEST(String, ResizeInPlaceKeepsEveryString) {
  State s;
  lua_State* L = s.L();
  global_State* g = s.Global();
  lua_newtable(L);
  for (int i = 0; i < 500; i++) {
    lua_pushstring(L, ("k" + std::to_string(i)).c_str());
    lua_rawseti(L, 1, i + 1);
  }
  const size_t count = CheckTable(g);
  for (int size : {4096, 64, 8, 1, 2048}) {
    luaS_resize(L, size);
    EXPECT_EQ(g->strt.size, size);
    EXPECT_EQ(CheckTable(g), count) << size;
  }
}

// A string that the collector found unreachable but has not swept yet is
// brought back by interning the same text again.
TEST(String, DeadStringRevived) {
  State s;
  lua_State* L = s.L();
  global_State* g = s.Global();
  lua_gc(L, LUA_GCCOLLECT, 0);
  lua_gc(L, LUA_GCSETSTEPMUL, 1);  // one bucket per step
  luaS_newliteral(L, "ephemeral text");  // unreachable at once
  for (int i = 0; i < 100000 && g->gcstate != GCSsweepstring; i++) luaC_step(L);
  ASSERT_EQ(g->gcstate, GCSsweepstring);
  TString* dead = nullptr;
  for (GCObject* o = g->strt.hash[lmod(luaS_hash("ephemeral text", 14), g->strt.size)]; o; o = o->gch.next)
    if (gco2ts(o)->len == 14) dead = rawgco2ts(o);
  ASSERT_NE(dead, nullptr);
  EXPECT_TRUE(isdead(g, obj2gco(dead)));
  TString* again = luaS_newliteral(L, "ephemeral text");
  EXPECT_EQ(again, dead);
  EXPECT_FALSE(isdead(g, obj2gco(again)));
  setsvalue(L, L->top, again);
  L->top++;
  for (int i = 0; i < 1000000 && g->gcstate != GCSpause; i++) luaC_step(L);
  lua_gc(L, LUA_GCCOLLECT, 0);
  EXPECT_STREQ(getstr(again), "ephemeral text");
  EXPECT_EQ(luaS_newliteral(L, "ephemeral text"), again);
}

}  // namespace
