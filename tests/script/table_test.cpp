// Tables: vector keys, NaN keys, array and hash parts, the in-place
// reshape, traversal, borders, and a differential test against
// std::unordered_map.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "script/lgc.h"
#include "script/lobject.h"
#include "script/lstate.h"
#include "script/lstring.h"
#include "script/ltable.h"
#include "script/support/StateHelpers.h"

using statetest::ErrorOf;
using statetest::Protected;
using statetest::State;

namespace {

TValue Num(float n) {
  TValue v;
  setnvalue(&v, n);
  return v;
}
TValue V2(float x, float y, uint32_t third = 0) {
  TValue v;
  std::memcpy(&v.value.w[2], &third, 4);
  setv2value(&v, x, y);
  return v;
}
TValue V3(float x, float y, float z) {
  TValue v;
  setv3value(&v, x, y, z);
  return v;
}
TValue Str(lua_State* L, const std::string& s) {
  TValue v;
  setsvalue(L, &v, luaS_newlstr(L, s.data(), s.size()));
  return v;
}

// A table anchored on the stack of `L'.
Table* NewTable(lua_State* L, int narray = 0, int nhash = 0) {
  Table* t = luaH_new(L, narray, nhash);
  sethvalue(L, L->top, t);
  L->top++;
  return t;
}

void Set(lua_State* L, Table* t, const TValue& key, float value) {
  TValue* slot = luaH_set(L, t, &key);
  setnvalue(slot, value);
}

// the number stored under `key', NaN when absent
float Get(Table* t, const TValue& key) {
  const TValue* v = luaH_get(t, &key);
  return ttisnumber(v) ? nvalue(v) : NAN;
}

// Every live key is reachable from its main position.
void ExpectChainsWhole(Table* t) {
  for (int i = 0; i < sizenode(t); i++) {
    Node* n = gnode(t, i);
    if (ttisnil(gval(n))) continue;
    bool found = false;
    for (Node* c = luaH_mainposition(t, key2tval(n)); c; c = gnext(c)) found |= (c == n);
    EXPECT_TRUE(found) << i;
  }
}

TEST(Table, VectorKeys) {
  State s;
  lua_State* L = s.L();
  Table* t = NewTable(L);
  Set(L, t, V2(1, 2, 0x12345678), 5);
  EXPECT_EQ(Get(t, V2(1, 2, 0xDEADBEEF)), 5.0f);  // the third word plays no part
  Set(L, t, V2(0, 0), 7);
  EXPECT_EQ(Get(t, V2(0, -0.0f)), 7.0f);
  EXPECT_EQ(Get(t, V2(-0.0f, 0)), 7.0f);
  Set(L, t, V3(1, 2, 3), 9);
  EXPECT_EQ(Get(t, V3(1, 2, 3)), 9.0f);
  EXPECT_EQ(Get(t, V2(1, 2)), 5.0f);
  EXPECT_TRUE(std::isnan(Get(t, V3(1, 2, 0))));
  Set(L, t, V3(0, -0.0f, 0), 11);
  EXPECT_EQ(Get(t, V3(-0.0f, 0, -0.0f)), 11.0f);
  EXPECT_EQ(luaH_mainposition(t, &(const TValue&)V3(0, -0.0f, 0)),
            luaH_mainposition(t, &(const TValue&)V3(0, 0, 0)));
}

TEST(Table, NumberKeys) {
  State s;
  lua_State* L = s.L();
  Table* t = NewTable(L);
  Set(L, t, Num(1.5f), 1);
  EXPECT_EQ(t->sizearray, 0);
  EXPECT_EQ(Get(t, Num(1.5f)), 1.0f);
  Set(L, t, Num(2.0f), 2);
  EXPECT_EQ(nvalue(luaH_getnum(t, 2)), 2.0f);
  Set(L, t, Num(16777217.0f), 3);  // the float is 16777216
  EXPECT_EQ(nvalue(luaH_getnum(t, 16777216)), 3.0f);
  EXPECT_EQ(nvalue(luaH_getnum(t, 16777217)), 3.0f);
  Set(L, t, Num(-0.0f), 4);
  EXPECT_EQ(Get(t, Num(0.0f)), 4.0f);
  Set(L, t, Num(-2147483648.0f), 5);
  EXPECT_EQ(nvalue(luaH_getnum(t, INT_MIN)), 5.0f);
  Set(L, t, Num(INFINITY), 6);
  EXPECT_EQ(Get(t, Num(INFINITY)), 6.0f);
}

TEST(Table, NilAndNaNKeys) {
  State s;
  lua_State* L = s.L();
  EXPECT_EQ(ErrorOf(L, "local t = {} t[0/0] = 1"), "test:1: table index is NaN");
  EXPECT_EQ(ErrorOf(L, "local t = {} t[nil] = 1"), "test:1: table index is nil");
  EXPECT_EQ(ErrorOf(L, "local t = {} return t[0/0]"), "");  // reading is fine
}

int CountByNext(lua_State* L) {
  int n = 0;
  lua_pushnil(L);
  while (lua_next(L, 1)) {
    n++;
    lua_pushinteger(L, n);
    lua_setglobal(L, "reached");
    lua_pop(L, 1);
  }
  lua_pushinteger(L, n);
  return 1;
}

// A vector key with a NaN component is stored but never found again, and a
// traversal cannot continue past it.
TEST(Table, NaNVectorKey) {
  State s;
  lua_State* L = s.L();
  Table* t = NewTable(L);
  Set(L, t, V2(NAN, 1), 1);
  Set(L, t, V2(NAN, 1), 2);
  EXPECT_EQ(luaH_get(t, &(const TValue&)V2(NAN, 1)), luaO_nilobject);
  int entries = 0;
  for (int i = 0; i < sizenode(t); i++) entries += !ttisnil(gval(gnode(t, i)));
  EXPECT_EQ(entries, 2);
  lua_pushcfunction(L, CountByNext);
  lua_pushvalue(L, 1);
  ASSERT_NE(lua_pcall(L, 1, 1, 0), 0);
  EXPECT_EQ(statetest::Str(L, -1), "invalid key to 'next'");
  lua_getglobal(L, "reached");
  EXPECT_EQ(lua_tointeger(L, -1), 1);
}

TEST(Table, NextWithUnknownKey) {
  State s;
  lua_State* L = s.L();
  Table* t = NewTable(L);
  Set(L, t, Num(1), 1);
  Set(L, t, Num(2.5f), 2);
  EXPECT_EQ(Protected(L, [t](lua_State* L) {
              setnvalue(L->top, 3.5f);
              L->top += 2;
              luaH_next(L, t, L->top - 2);
            }),
            "invalid key to 'next'");
}

TEST(Table, ArrayPartFromInOrderKeys) {
  State s;
  lua_State* L = s.L();
  Table* t = NewTable(L);
  for (int i = 1; i <= 100; i++) Set(L, t, Num(static_cast<float>(i)), static_cast<float>(i));
  EXPECT_GE(t->sizearray, 100);
  for (int i = 0; i < sizenode(t); i++) EXPECT_FALSE(ttisnumber(gkey(gnode(t, i))));
  EXPECT_EQ(luaH_getn(t), 100);
  ASSERT_EQ(statetest::RunCode(L, "local t = {} for i = 1, 100 do t[i] = i end return #t", 1), 0);
  EXPECT_EQ(lua_tointeger(L, -1), 100);
}

// Integer keys that sat in the hash part move to the array part when a
// rehash grows it, and a traversal then yields them first, in order.
TEST(Table, HashIntegersMoveToArray) {
  State s;
  lua_State* L = s.L();
  Table* t = NewTable(L, 0, 16);
  for (int i = 8; i >= 1; i--) Set(L, t, Num(static_cast<float>(i)), static_cast<float>(10 * i));
  EXPECT_EQ(t->sizearray, 0);
  for (int i = 0; i < 8; i++) Set(L, t, Str(L, "s" + std::to_string(i)), 0);  // fills the nodes
  EXPECT_EQ(t->sizearray, 0);
  for (int i = 8; i < 20; i++) Set(L, t, Str(L, "s" + std::to_string(i)), 0);  // forces a rehash
  EXPECT_EQ(t->sizearray, 8);
  for (int i = 1; i <= 8; i++) EXPECT_EQ(nvalue(&t->array[i - 1]), 10.0f * i);
  L->top += 2;
  setnilvalue(L->top - 2);
  for (int i = 1; i <= 8; i++) {
    ASSERT_TRUE(luaH_next(L, t, L->top - 2));
    EXPECT_EQ(nvalue(L->top - 2), static_cast<float>(i));
  }
  for (int i = 0; i < 20; i++) EXPECT_EQ(Get(t, Str(L, "s" + std::to_string(i))), 0.0f);
}

TEST(Table, AllKeysToArrayLeavesOneEmptyNode) {
  State s;
  lua_State* L = s.L();
  Table* t = NewTable(L, 0, 8);
  for (int i = 1; i <= 8; i++) Set(L, t, Num(static_cast<float>(i)), 1);
  Set(L, t, Num(9), 1);
  EXPECT_EQ(t->sizearray, 16);
  EXPECT_FALSE(luaH_isdummy(t));
  EXPECT_EQ(sizenode(t), 1);
  EXPECT_TRUE(ttisnil(gval(gnode(t, 0))));
  EXPECT_TRUE(ttisnil(gkey(gnode(t, 0))));
  EXPECT_EQ(luaH_getn(t), 9);
}

TEST(Table, Borders) {
  State s;
  lua_State* L = s.L();
  Table* t = NewTable(L, 4, 0);
  EXPECT_EQ(luaH_getn(t), 0);
  Set(L, t, Num(1), 1);
  Set(L, t, Num(2), 1);
  EXPECT_EQ(luaH_getn(t), 2);
  Set(L, t, Num(3), 1);
  Set(L, t, Num(4), 1);
  EXPECT_EQ(luaH_getn(t), 4);  // full array, dummy hash part
  EXPECT_TRUE(luaH_isdummy(t));
  Set(L, t, Num(5), 1);  // rehash: the array doubles
  Set(L, t, Num(100), 1);
  EXPECT_EQ(luaH_getn(t), 5);
  // a border found in the hash part beyond a full array
  Table* u = NewTable(L, 2, 8);
  for (int i = 1; i <= 6; i++) Set(L, u, Num(static_cast<float>(i)), 1);
  EXPECT_EQ(u->sizearray, 2);
  EXPECT_EQ(luaH_getn(u), 6);
}

// Removal leaves the key until a resize or the collector clears it; the
// slot is reused by a later set of the same key.
TEST(Table, RemovedKeysAndDeadKeys) {
  State s;
  lua_State* L = s.L();
  Table* t = NewTable(L);
  Set(L, t, Str(L, "gone"), 1);
  setnilvalue(luaH_set(L, t, &(const TValue&)Str(L, "gone")));
  lua_gc(L, LUA_GCCOLLECT, 0);
  bool dead = false;
  for (int i = 0; i < sizenode(t); i++) dead |= ttype(gkey(gnode(t, i))) == LUA_TDEADKEY;
  EXPECT_TRUE(dead);
  Set(L, t, Str(L, "gone"), 2);
  EXPECT_EQ(Get(t, Str(L, "gone")), 2.0f);
}

// A 64-node table of string keys of which only k15, k31, k47 and k63 are
// left: the next rehash shrinks its hash part.
Table* SparseTable(lua_State* L) {
  Table* t = NewTable(L);
  for (int i = 0; i < 64; i++) Set(L, t, Str(L, "k" + std::to_string(i)), static_cast<float>(i));
  EXPECT_EQ(sizenode(t), 64);
  for (int i = 0; i < 64; i++)
    if (i % 16 != 15) setnilvalue(const_cast<TValue*>(luaH_get(t, &(const TValue&)Str(L, "k" + std::to_string(i)))));
  return t;
}

// the string keys left by SparseTable and `added' keys 0.5, 1.5, ...
void ExpectSparseKeys(lua_State* L, Table* t, int added) {
  EXPECT_LT(sizenode(t), 64);
  for (int i = 15; i < 64; i += 16) EXPECT_EQ(Get(t, Str(L, "k" + std::to_string(i))), static_cast<float>(i));
  for (int i = 0; i < added; i++) EXPECT_EQ(Get(t, Num(0.5f + i)), 1.0f);
  ExpectChainsWhole(t);
}

// A rehash after most keys were removed shrinks the hash part in place:
// survivors above the new size move into free nodes below it.
TEST(Table, ShrinkInPlace) {
  State s;
  lua_State* L = s.L();
  Table* t = SparseTable(L);
  int added = 0;
  while (sizenode(t) == 64 && added < 1000) Set(L, t, Num(0.5f + added++), 1);  // until a rehash
  ExpectSparseKeys(L, t, added);
}

// When the node block cannot shrink, the memory error leaves a table whose
// chains are whole: every key is still found and the table takes more.
TEST(Table, FailedShrinkKeepsEveryKey) {
  State s;
  lua_State* L = s.L();
  Table* t = SparseTable(L);
  luaM_MallocAlloc* a = s.Alloc();
  std::string err;
  int added = 0;
  while (err.empty() && added < 1000) {  // the rehash's only allocation is the shrink
    const float key = 0.5f + added++;
    err = Protected(L, [t, key, a](lua_State* L) {
      luaM_setallocfail(a, 0, 0);
      Set(L, t, Num(key), 1);
    });
    luaM_setallocfail(a, -1, 0);
  }
  ASSERT_EQ(err, "not enough memory");
  ExpectSparseKeys(L, t, added - 1);  // the last key was not added
  for (int i = 0; i < 100; i++) Set(L, t, Num(1000.5f + i), 2);
  for (int i = 0; i < 100; i++) EXPECT_EQ(Get(t, Num(1000.5f + i)), 2.0f);
  ExpectChainsWhole(t);
}

TEST(Table, SizeLimits) {
  State s;
  lua_State* L = s.L();
  EXPECT_EQ(Protected(L, [](lua_State* L) { lua_createtable(L, 0x0FFFFFFF, 0); }),
            "memory allocation error: block too big");
  Table* t = NewTable(L);
  EXPECT_EQ(Protected(L, [t](lua_State* L) { luaH_resizehash(L, t, (1 << 26) + 1); }), "table overflow");
  EXPECT_TRUE(luaH_isdummy(t));
  EXPECT_EQ(Protected(L, [](lua_State* L) { lua_createtable(L, 0, (1 << 26) + 1); }), "table overflow");
}

// luaH_new keeps the table on the stack while its parts are allocated: an
// allocator that collects after a failure must not free it.
TEST(Table, NewTableSurvivesCollectionDuringAllocation) {
  State s;
  lua_State* L = s.L();
  luaM_setallocfail(s.Alloc(), 1, 1);  // the Table succeeds, its array part fails once
  Table* t = luaH_new(L, 10, 4);
  luaM_setallocfail(s.Alloc(), -1, 0);
  EXPECT_EQ(luaM_allocretries(s.Alloc()), 1);
  sethvalue(L, L->top, t);
  L->top++;
  EXPECT_EQ(t->sizearray, 10);
  Set(L, t, Num(3), 3);
  EXPECT_EQ(Get(t, Num(3)), 3.0f);
}

// When growing the node block fails, the hash part stays as it was.
TEST(Table, FailedGrowthKeepsHashPart) {
  State s;
  lua_State* L = s.L();
  Table* t = NewTable(L, 0, 4);
  for (int i = 0; i < 4; i++) Set(L, t, Str(L, "k" + std::to_string(i)), static_cast<float>(i));
  TValue extra = Str(L, "extra");
  setsvalue(L, L->top, rawtsvalue(&extra));
  L->top++;
  luaM_setallocfail(s.Alloc(), 0, 0);
  std::string err = Protected(L, [t, extra](lua_State* L) { Set(L, t, extra, 9); });
  luaM_setallocfail(s.Alloc(), -1, 0);
  EXPECT_EQ(err, "not enough memory");
  EXPECT_EQ(sizenode(t), 4);
  for (int i = 0; i < 4; i++) EXPECT_EQ(Get(t, Str(L, "k" + std::to_string(i))), static_cast<float>(i));
  Set(L, t, extra, 9);
  EXPECT_EQ(Get(t, extra), 9.0f);
}

// Keys of every kind against std::unordered_map over set/get/remove/next.
TEST(Table, DifferentialAgainstUnorderedMap) {
  State s;
  lua_State* L = s.L();
  std::mt19937 rng(12345);
  Table* pool = NewTable(L);  // keeps the string keys alive
  std::vector<TValue> keys;
  std::vector<std::string> names;
  auto add = [&](const TValue& k, const std::string& name) {
    keys.push_back(k);
    names.push_back(name);
  };
  for (int i = -20; i <= 300; i++) add(Num(static_cast<float>(i)), "n" + std::to_string(i));
  for (int i = 0; i < 60; i++) add(Num(i + 0.5f), "f" + std::to_string(i));
  for (int i = 0; i < 200; i++) {
    TValue k = Str(L, "str" + std::to_string(i));
    setobj(L, luaH_setnum(L, pool, i + 1), &k);
    add(k, "s" + std::to_string(i));
  }
  for (int x = -3; x <= 3; x++)
    for (int y = -3; y <= 3; y++) {
      add(V2(static_cast<float>(x), static_cast<float>(y), rng()), "v2:" + std::to_string(x) + "," + std::to_string(y));
      add(V3(static_cast<float>(x), static_cast<float>(y), 0.5f), "v3:" + std::to_string(x) + "," + std::to_string(y));
    }
  TValue b;
  setbvalue(&b, 1);
  add(b, "true");
  setbvalue(&b, 0);
  add(b, "false");

  Table* t = NewTable(L);
  std::unordered_map<std::string, float> mirror;
#ifdef FE_SANITIZE
  const int ops = 30000;
#else
  const int ops = 100000;
#endif
  for (int op = 0; op < ops; op++) {
    size_t ki = rng() % keys.size();
    const TValue& key = keys[ki];
    unsigned what = rng() % 100;
    if (what < 45) {  // set
      float v = static_cast<float>(rng() % 1000);
      Set(L, t, key, v);
      mirror[names[ki]] = v;
    }
    else if (what < 65) {  // remove
      const TValue* slot = luaH_get(t, &key);
      if (slot != luaO_nilobject) setnilvalue(const_cast<TValue*>(slot));
      mirror.erase(names[ki]);
    }
    else if (what < 99) {  // get
      auto it = mirror.find(names[ki]);
      float got = Get(t, key);
      if (it == mirror.end())
        ASSERT_TRUE(std::isnan(got)) << names[ki] << " op " << op;
      else
        ASSERT_EQ(got, it->second) << names[ki] << " op " << op;
    }
    else {  // full traversal, sometimes after a collection
      if (rng() % 4 == 0) lua_gc(L, LUA_GCCOLLECT, 0);
      size_t seen = 0;
      L->top += 2;
      setnilvalue(L->top - 2);
      while (luaH_next(L, t, L->top - 2)) {
        seen++;
        ASSERT_TRUE(ttisnumber(L->top - 1));
        ASSERT_EQ(nvalue(luaH_get(t, L->top - 2)), nvalue(L->top - 1));
      }
      L->top -= 2;
      ASSERT_EQ(seen, mirror.size()) << "op " << op;
    }
  }
  EXPECT_GT(mirror.size(), 100u);
}

}  // namespace
