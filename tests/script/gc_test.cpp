// The collector: bounded heaps, the collector flag (stop, restart, steps,
// re-entry from finalizers and allocations), weak tables, the memory limit,
// the estimate clamp, the string buffer's shrink floor and new upvalues.
#include <gtest/gtest.h>

#include <string>

#include "script/lfunc.h"
#include "script/lgc.h"
#include "script/lstate.h"
#include "script/lstring.h"
#include "script/ltable.h"
#include "script/support/StateHelpers.h"

using statetest::RunCode;
using statetest::State;

namespace {

// A table whose only entry is a fresh table kept by a weak reference: it
// tells whether a collection has run since.
class Witness {
 public:
  explicit Witness(lua_State* L) : L_(L) {
    lua_newtable(L);
    lua_newtable(L);
    lua_pushstring(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_newtable(L);
    lua_rawseti(L, -2, 1);
    ref_ = lua_gettop(L);
  }
  bool Collected() {
    lua_rawgeti(L_, ref_, 1);
    bool gone = lua_isnil(L_, -1);
    lua_pop(L_, 1);
    return gone;
  }

 private:
  lua_State* L_;
  int ref_;
};

// Runs single steps until the collector reaches `state' (false if it never does).
bool StepUntil(lua_State* L, int state) {
  for (int i = 0; i < 1000000; i++) {
    if (L->l_G->gcstate == state) return true;
    luaC_step(L);
  }
  return false;
}

size_t MaxHeapCreatingTables(State& s, int count) {
  lua_State* L = s.L();
  size_t top = 0;
  for (int i = 0; i < count; i++) {
    lua_createtable(L, 0, 0);
    lua_pop(L, 1);
    if (s.Global()->totalbytes > top) top = s.Global()->totalbytes;
  }
  return top;
}

TEST(Gc, MillionTablesKeepTheHeapBounded) {
  State s;
  lua_State* L = s.L();
  EXPECT_EQ(lua_gc(L, LUA_GCSETPAUSE, 105), 200);
  EXPECT_EQ(lua_gc(L, LUA_GCSETSTEPMUL, 120), 200);
  lua_gc(L, LUA_GCCOLLECT, 0);
  const size_t base = s.Global()->totalbytes;
#ifdef FE_SANITIZE
  const int count = 200000;
#else
  const int count = 1000000;
#endif
  EXPECT_LT(MaxHeapCreatingTables(s, count), 2 * base + 16384);
  ASSERT_EQ(RunCode(L, "for i = 1, 200000 do local t = {i, i} end"), 0);
  EXPECT_LT(s.Global()->totalbytes, 2 * base + 16384);
}

int finalized = 0;
int nestedsteps = 0;

// A finalizer that allocates heavily: no step or collection may start
// inside it.
int HeavyFinalizer(lua_State* L) {
  global_State* g = L->l_G;
  finalized++;
  const int state = g->gcstate;
  for (int i = 0; i < 20000; i++) {
    lua_createtable(L, 8, 8);
    lua_pop(L, 1);
    if (g->gcstate != state) nestedsteps++;
  }
  EXPECT_NE(g->gcflag & GCFLAG_BUSY, 0);
  EXPECT_EQ(lua_gc(L, LUA_GCSTEP, 0), 1);  // held: does nothing
  lua_gc(L, LUA_GCCOLLECT, 0);  // does nothing either
  EXPECT_EQ(g->gcstate, state);
  return 0;
}

void PushFinalizable(lua_State* L) {
  lua_newuserdata(L, 16);
  lua_newtable(L);
  lua_pushcfunction(L, HeavyFinalizer);
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
}

TEST(Gc, AllocatingFinalizerStartsNoNestedCollection) {
  State s;
  lua_State* L = s.L();
  finalized = nestedsteps = 0;
  PushFinalizable(L);
  lua_pop(L, 1);
  lua_gc(L, LUA_GCCOLLECT, 0);
  EXPECT_EQ(finalized, 1);
  EXPECT_EQ(nestedsteps, 0);
  EXPECT_EQ(s.Global()->gcflag, 0);
  // and from an incremental step
  PushFinalizable(L);
  lua_pop(L, 1);
  for (int i = 0; i < 10000000 && finalized < 2; i++) {
    lua_createtable(L, 0, 0);
    lua_pop(L, 1);
  }
  EXPECT_EQ(nestedsteps, 0);
  EXPECT_EQ(s.Global()->gcflag, 0);
}

int FailingFinalizer(lua_State* L) {
  lua_pushstring(L, "finalizer failed");
  return lua_error(L);
}

// An error out of a finalizer propagates, and the collector runs again
// afterwards.
TEST(Gc, FailingFinalizerDoesNotWedgeTheCollector) {
  State s;
  lua_State* L = s.L();
  lua_newuserdata(L, 8);
  lua_newtable(L);
  lua_pushcfunction(L, FailingFinalizer);
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  lua_pop(L, 1);
  std::string err = statetest::Protected(L, [](lua_State* L) { lua_gc(L, LUA_GCCOLLECT, 0); });
  EXPECT_EQ(err, "finalizer failed");
  EXPECT_EQ(s.Global()->gcflag, 0);
  Witness w(L);
  lua_gc(L, LUA_GCCOLLECT, 0);
  EXPECT_TRUE(w.Collected());
}

TEST(Gc, WeakTables) {
  State s;
  lua_State* L = s.L();
  ASSERT_EQ(RunCode(L, R"(
    local function weak(mode) local t, m = {}, {} m.__mode = mode return t, m end
    wk, wkm = weak('k')
    wv, wvm = weak('v')
    keep = {}
    wk[{}] = 1; wk[keep] = 2; wk['str'] = 3; wk[1] = {}; wk[fv2(1, 2)] = 4
    wv[1] = {}; wv[2] = keep; wv[3] = 'str'; wv[4] = fv3(1, 2, 3); wv.x = {}
  )"), 0);
  // metatables set through the API (no base library here)
  for (const char* name : {"wk", "wv"}) {
    lua_getglobal(L, name);
    lua_getglobal(L, (std::string(name) + "m").c_str());
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
  }
  lua_gc(L, LUA_GCCOLLECT, 0);
  lua_settop(L, 0);
  auto count = [L](const char* name) {
    lua_getglobal(L, name);
    int n = 0;
    lua_pushnil(L);
    while (lua_next(L, -2)) {
      n++;
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return n;
  };
  EXPECT_EQ(count("wk"), 4);  // the {} key is gone
  EXPECT_EQ(count("wv"), 3);  // both {} values are gone
  ASSERT_EQ(RunCode(L, "return wk[keep], wk.str, wk[fv2(1, 2)], wv[2] == keep, wv[3], wv[1], wv.x", 7), 0);
  EXPECT_EQ(lua_tonumber(L, 1), 2.0f);
  EXPECT_EQ(lua_tonumber(L, 2), 3.0f);
  EXPECT_EQ(lua_tonumber(L, 3), 4.0f);
  EXPECT_TRUE(lua_toboolean(L, 4));
  EXPECT_EQ(statetest::Str(L, 5), "str");
  EXPECT_TRUE(lua_isnil(L, 6));
  EXPECT_TRUE(lua_isnil(L, 7));
}

TEST(Gc, StopCollectStepRestart) {
  State s;
  lua_State* L = s.L();
  global_State* g = s.Global();
  Witness w(L);
  EXPECT_EQ(lua_gc(L, LUA_GCSTOP, 0), 0);
  EXPECT_EQ(g->gcflag, GCFLAG_HELD);
  const lu_mem threshold = g->GCthreshold;
  const int state = g->gcstate;
  const lu_mem before = g->totalbytes;
  for (int i = 0; i < 5000; i++) {
    lua_createtable(L, 2, 2);
    lua_pop(L, 1);
  }
  EXPECT_GT(g->totalbytes, before + 5000 * sizeof(Table));
  EXPECT_EQ(g->GCthreshold, threshold);
  EXPECT_EQ(g->gcstate, state);
  EXPECT_EQ(lua_gc(L, LUA_GCCOLLECT, 0), 0);
  EXPECT_EQ(lua_gc(L, LUA_GCSTEP, 0), 1);
  EXPECT_EQ(lua_gc(L, LUA_GCSTEP, 100), 1);
  EXPECT_FALSE(w.Collected());
  EXPECT_EQ(g->gcstate, state);
  EXPECT_EQ(lua_gc(L, LUA_GCRESTART, 0), 0);
  EXPECT_EQ(g->gcflag, 0);
  lua_createtable(L, 0, 0);  // the next allocation check runs a step
  lua_pop(L, 1);
  EXPECT_NE(g->gcstate, state);
  int steps = 0;
  while (steps < 100000 && lua_gc(L, LUA_GCSTEP, 0) == 0) steps++;
  EXPECT_EQ(g->gcstate, GCSpause);
  EXPECT_TRUE(w.Collected());
  EXPECT_LT(steps, 10000);
  // counts
  EXPECT_EQ(static_cast<lu_mem>(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + lua_gc(L, LUA_GCCOUNTB, 0), g->totalbytes);
  EXPECT_EQ(lua_gc(L, 10, 0), -1);
  EXPECT_EQ(lua_gc(L, -1, 0), -1);
}

TEST(Gc, StoppingKeepsThePhase) {
  State s;
  lua_State* L = s.L();
  global_State* g = s.Global();
  lua_gc(L, LUA_GCSETSTEPMUL, 1);  // tiny steps
  for (int i = 0; i < 1000 && g->gcstate != GCSpropagate; i++) luaC_step(L);
  ASSERT_EQ(g->gcstate, GCSpropagate);
  lua_gc(L, LUA_GCSTOP, 0);
  luaC_step(L);
  EXPECT_EQ(g->gcstate, GCSpropagate);
  lua_gc(L, LUA_GCRESTART, 0);
  for (int i = 0; i < 100000 && g->gcstate == GCSpropagate; i++) luaC_step(L);  // the same cycle goes on
  EXPECT_EQ(g->gcstate, GCSsweepstring);
}

// The limit rows: the use after the collection is set up by hand, since a
// state always holds more than a few kilobytes.
TEST(Gc, SetMemoryLimitRows) {
  State s;
  lua_State* L = s.L();
  global_State* g = s.Global();
  for (int i = 0; i < 4; i++) lua_gc(L, LUA_GCCOLLECT, 0);
  const std::pair<lu_mem, int> rows[] = {{2048, 3}, {3071, 3}, {3072, 4}, {1024, 1}, {500, 1}};
  for (auto [use, want] : rows) {
    const lu_mem real = g->totalbytes;
    g->totalbytes = use;
    int got = lua_gc(L, LUA_GCSETMEMLIMIT, 1);
    const lu_mem freed = use - g->totalbytes;
    g->totalbytes = real - freed;
    EXPECT_EQ(got, want) << use;
    EXPECT_EQ(lua_gc(L, LUA_GCGETMEMLIMIT, 0), want);
    EXPECT_EQ(g->memlimit, static_cast<lu_int32>(want) * 1024u);
  }
}

TEST(Gc, SetMemoryLimitZeroAboveAndWrapping) {
  State s;
  lua_State* L = s.L();
  global_State* g = s.Global();
  Witness w(L);
  EXPECT_EQ(lua_gc(L, LUA_GCSETMEMLIMIT, 0), 0);  // no limit, no collection
  EXPECT_FALSE(w.Collected());
  EXPECT_EQ(g->memlimit, 0u);
  const int above = static_cast<int>(g->totalbytes / 1024) + 100;
  EXPECT_EQ(lua_gc(L, LUA_GCSETMEMLIMIT, above), above);  // stored unchanged
  EXPECT_FALSE(w.Collected());
  EXPECT_EQ(lua_gc(L, LUA_GCGETMEMLIMIT, 0), above);
  lua_newtable(L);
  for (int i = 1; i <= 3000; i++) {  // well past it: no error
    lua_createtable(L, 16, 0);
    lua_rawseti(L, -2, i);
  }
  EXPECT_GT(g->totalbytes, static_cast<lu_mem>(above) * 1024);
  lua_settop(L, 0);
  EXPECT_EQ(lua_gc(L, LUA_GCSETMEMLIMIT, 4194304), 0);  // 2^32 wraps to no limit
  EXPECT_EQ(g->memlimit, 0u);
  Witness w2(L);
  const int got = lua_gc(L, LUA_GCSETMEMLIMIT, 4194305);  // wraps to 1 KiB: below the use
  EXPECT_TRUE(w2.Collected());
  EXPECT_EQ(static_cast<lu_mem>(got), g->totalbytes / 1024 + 1);
}

TEST(Gc, EstimateClampedToUse) {
  State s;
  lua_State* L = s.L();
  global_State* g = s.Global();
  ASSERT_EQ(RunCode(L, "t = {} for i = 1, 500 do t[i] = {} end"), 0);
  lua_gc(L, LUA_GCSETSTEPMUL, 1);  // tiny steps: stay in the mark phase
  ASSERT_TRUE(StepUntil(L, GCSpropagate));
  g->estimate = g->totalbytes * 10;
  g->GCthreshold = g->totalbytes;
  luaC_step(L);
  EXPECT_EQ(g->gcstate, GCSpropagate);
  EXPECT_LE(g->estimate, g->totalbytes);
}

TEST(Gc, StringBufferShrinkFloor) {
  State s;
  lua_State* L = s.L();
  global_State* g = s.Global();
  luaZ_resizebuffer(L, &g->buff, 1024);
  luaZ_bufflen(&g->buff) = 700;  // held by a concatenation: left alone
  lua_gc(L, LUA_GCCOLLECT, 0);
  EXPECT_EQ(luaZ_sizebuffer(&g->buff), 1024u);
  luaZ_bufflen(&g->buff) = 0;
  luaC_step(L);
  ASSERT_TRUE(StepUntil(L, GCSpause));  // the end of one sweep halves it
  EXPECT_EQ(luaZ_sizebuffer(&g->buff), 512u);
  for (int i = 0; i < 6; i++) lua_gc(L, LUA_GCCOLLECT, 0);
  EXPECT_EQ(luaZ_sizebuffer(&g->buff), 64u);  // never below 2 * LUA_MINBUFFER by halving
}

// Long concatenations while allocations fail and the allocator collects.
TEST(Gc, ConcatenationSurvivesCollectionsInAllocation) {
  State s;
  lua_State* L = s.L();
  ASSERT_EQ(RunCode(L, "local s = '' for i = 1, 60 do s = s .. 'abcdefghij' end big = s"), 0);
  for (long after = 0; after < 12; after++) {
    luaM_setallocfail(s.Alloc(), after, 1);
    ASSERT_EQ(RunCode(L, "local p = 'piece' .. 'xy' r = big .. p .. big .. p .. 1 .. 2.5", 0), 0) << after;
    luaM_setallocfail(s.Alloc(), -1, 0);
    lua_getglobal(L, "r");
    size_t len;
    const char* r = lua_tolstring(L, -1, &len);
    ASSERT_EQ(len, 1218u);
    EXPECT_EQ(std::string(r + 600, 7), "piecexy");
    EXPECT_EQ(std::string(r + len - 4, 4), "12.5");
    lua_settop(L, 0);
  }
}

// A collection started by the allocator after a failure runs no
// finalizer: it waits for the next step.
TEST(Gc, CollectionInsideAllocationDefersFinalizers) {
  State s;
  lua_State* L = s.L();
  finalized = nestedsteps = 0;
  lua_gc(L, LUA_GCCOLLECT, 0);
  PushFinalizable(L);
  lua_pop(L, 1);
  luaM_setallocfail(s.Alloc(), 0, 1);
  lua_createtable(L, 4, 0);
  luaM_setallocfail(s.Alloc(), -1, 0);
  EXPECT_EQ(luaM_allocretries(s.Alloc()), 1);
  EXPECT_EQ(finalized, 0);
  EXPECT_EQ(s.Global()->gcstate, GCSfinalize);
  lua_createtable(L, 0, 0);  // next check: the step runs it
  EXPECT_EQ(finalized, 1);
}

TEST(Gc, AllocatorCollectsOnceAndRetries) {
  State s;
  lua_State* L = s.L();
  Witness w(L);
  luaM_setallocfail(s.Alloc(), 0, 1);
  lua_createtable(L, 100, 0);
  luaM_setallocfail(s.Alloc(), -1, 0);
  EXPECT_EQ(luaM_allocretries(s.Alloc()), 1);
  EXPECT_TRUE(w.Collected());
  // while stopped the retry collects nothing
  Witness w2(L);
  lua_gc(L, LUA_GCSTOP, 0);
  luaM_setallocfail(s.Alloc(), 0, 1);
  lua_createtable(L, 100, 0);
  luaM_setallocfail(s.Alloc(), -1, 0);
  EXPECT_EQ(luaM_allocretries(s.Alloc()), 2);
  EXPECT_FALSE(w2.Collected());
  lua_gc(L, LUA_GCRESTART, 0);
}

// An upvalue created while the collector propagates is marked at once,
// and so is the value it refers to.
TEST(Gc, NewUpvalueMarkedDuringPropagation) {
  State s;
  lua_State* L = s.L();
  global_State* g = s.Global();
  ASSERT_EQ(RunCode(L, "t = {} for i = 1, 500 do t[i] = {} end"), 0);
  lua_gc(L, LUA_GCSETSTEPMUL, 1);
  ASSERT_TRUE(StepUntil(L, GCSpropagate));
  lua_newtable(L);
  GCObject* value = gcvalue(L->top - 1);
  EXPECT_TRUE(iswhite(value));
  UpVal* uv = luaF_findupval(L, L->top - 1);
  EXPECT_FALSE(iswhite(obj2gco(uv)));
  EXPECT_FALSE(isblack(obj2gco(uv)));  // open upvalues stay gray
  EXPECT_FALSE(iswhite(value));
  // outside the mark phase a new upvalue is simply white
  luaF_close(L, L->base);
  ASSERT_TRUE(StepUntil(L, GCSsweep));
  lua_pushnumber(L, 1);
  UpVal* uv2 = luaF_findupval(L, L->top - 1);
  EXPECT_TRUE(iswhite(obj2gco(uv2)));
  EXPECT_FALSE(isdead(g, obj2gco(uv2)));
  luaF_close(L, L->base);
}

// A closure made in the mark phase keeps the value of its new upvalue
// through the atomic phase, even once its stack slot is gone.
TEST(Gc, ClosureFromMarkPhaseKeepsUpvalueValue) {
  State s;
  lua_State* L = s.L();
  ASSERT_EQ(RunCode(L, "t = {} for i = 1, 500 do t[i] = {} end"), 0);
  lua_gc(L, LUA_GCSETSTEPMUL, 1);
  ASSERT_TRUE(StepUntil(L, GCSpropagate));
  ASSERT_EQ(RunCode(L, "local v = {'kept'} keeper = function() return v end"), 0);
  ASSERT_TRUE(StepUntil(L, GCSpause));
  lua_gc(L, LUA_GCCOLLECT, 0);
  ASSERT_EQ(RunCode(L, "return keeper()[1]", 1), 0);
  EXPECT_EQ(statetest::Str(L, -1), "kept");
}

}  // namespace
