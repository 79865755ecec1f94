// States, threads, calls and errors: protected calls and unwinding, the C
// stack limit, the panic path, coroutines, stack growth, the collector
// flag around chunk loading, and the input streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "script/ldo.h"
#include "script/lfunc.h"
#include "script/lgc.h"
#include "script/lmem.h"
#include "script/lstate.h"
#include "script/lzio.h"
#include "script/support/StateHelpers.h"

using statetest::ErrorOf;
using statetest::RunCode;
using statetest::State;
using statetest::Str;

namespace {

// luaM_ownedblocks counts the allocator's live blocks, so the closing count of zero shows that
// lua_close freed everything: tables, strings, the closure, the thread and the userdata.
TEST(State, NewStateDefaultsAndCloseFreesEverything) {
  luaM_MallocAlloc* a = luaM_newmallocalloc();
  lua_State* L = lua_newstate(luaM_mallocalloc, a);
  ASSERT_NE(L, nullptr);
  global_State* g = L->l_G;
  EXPECT_EQ(g->gcpause, 200);
  EXPECT_EQ(g->gcstepmul, 200);
  EXPECT_EQ(g->gcflag, 0);
  EXPECT_EQ(g->memlimit, 0u);
  EXPECT_EQ(g->ud, a);
  EXPECT_EQ(L->stacksize, 45);
  EXPECT_EQ(L->size_ci, 8);
  ASSERT_EQ(RunCode(L, "t = {} for i = 1, 200 do t[i] = {tostring = i, s = 'x' .. i} end "
                   "local up = 1 f = function() return up end"),
            0);
  lua_State* co = lua_newthread(L);
  EXPECT_EQ(co->stacksize, 45);
  lua_newuserdata(L, 100);
  // Each of the 200 tables carries its own block and its string 'x' .. i, which together put the
  // live count above 500.
  EXPECT_GT(luaM_ownedblocks(a), 500u);
  lua_close(L);
  EXPECT_EQ(luaM_ownedblocks(a), 0u);
  luaM_deletemallocalloc(a);
}

TEST(State, TunableInitialStackSize) {
  // luaE_initstacksize is read when each state or thread is made, and it is set back before any
  // check so that other tests get the usual size.
  const int saved = luaE_initstacksize;
  luaE_initstacksize = 100;
  State s;
  lua_State* co = lua_newthread(s.L());
  luaE_initstacksize = saved;
  EXPECT_EQ(s.L()->stacksize, 100);
  EXPECT_EQ(co->stacksize, 100);
  // The last usable slot lies EXTRA_STACK + 1 below the end of the allocation: with a size of 100
  // it is stack + 99 - EXTRA_STACK.
  EXPECT_EQ(co->stack_last, co->stack + 100 - EXTRA_STACK - 1);
}

TEST(State, NewStateFailsCleanlyWithoutMemory) {
  luaM_MallocAlloc* a = luaM_newmallocalloc();
  // Each pass makes a different one of the first 40 allocations fail; whether lua_newstate returns
  // null or a state, no block may be left afterwards.
  for (long after = 0; after < 40; after++) {
    luaM_setallocfail(a, after, 0);
    lua_State* L = lua_newstate(luaM_mallocalloc, a);
    if (L != nullptr) {
      // Failure is switched off before closing, so the close itself is not disturbed.
      luaM_setallocfail(a, -1, 0);
      lua_close(L);
    }
    EXPECT_EQ(luaM_ownedblocks(a), 0u) << after;
  }
  luaM_deletemallocalloc(a);
}

// The values pushed before the error are junk that the protected call must discard.
int PushAndFail(lua_State* L) {
  lua_pushnumber(L, 1);
  lua_pushstring(L, "junk");
  lua_newtable(L);
  lua_pushstring(L, "boom");
  return lua_error(L);
}

TEST(State, PcallOfFailingCFunctionRestoresStack) {
  State s;
  lua_State* L = s.L();
  lua_pushnumber(L, 10);
  lua_pushnumber(L, 20);
  lua_pushcfunction(L, PushAndFail);
  lua_pushnumber(L, 30);
  // On error the function and its argument give way to the message alone, whatever the result
  // count: the stack becomes 10, 20, "boom".
  EXPECT_EQ(lua_pcall(L, 1, 3, 0), LUA_ERRRUN);
  EXPECT_EQ(lua_gettop(L), 3);
  EXPECT_EQ(Str(L, 3), "boom");
  EXPECT_EQ(lua_tonumber(L, 2), 20.0f);
  // The call info is back at the base entry and both C call counters are zero, so nothing leaks
  // from the unwound call.
  EXPECT_EQ(L->ci, L->base_ci);
  EXPECT_EQ(L->nCcalls, 0);
  EXPECT_EQ(s.Global()->nCcallsall, 0);
}

// This is a global because Recurse has no other place to keep the count between nested calls.
int depth = 0;

// Recurse never stops on its own: each level pushes itself and calls through lua_call until the C
// call limit raises an error.
int Recurse(lua_State* L) {
  depth++;
  lua_pushcfunction(L, Recurse);
  lua_call(L, 0, 0);
  return 0;
}

TEST(State, TwoHundredNestedCCallsOverflow) {
  State s;
  lua_State* L = s.L();
  depth = 0;
  lua_pushcfunction(L, Recurse);
  EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
  EXPECT_EQ(Str(L, -1), "C stack overflow");
  EXPECT_EQ(depth, LUAI_MAXCCALLS - 1);  // the 200th nested call fails
  lua_pop(L, 1);
  depth = 0;
  lua_pushcfunction(L, Recurse);  // and again: the count was restored
  EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
  EXPECT_EQ(depth, LUAI_MAXCCALLS - 1);
}

int AlwaysFails(lua_State* L) {
  lua_pushstring(L, "again");
  return lua_error(L);
}

// The handler at index 1 fails itself, so pcall gives LUA_ERRERR with a fixed message in place of
// both errors.
TEST(State, FailingErrorHandler) {
  State s;
  lua_State* L = s.L();
  lua_pushcfunction(L, AlwaysFails);
  lua_pushcfunction(L, PushAndFail);
  EXPECT_EQ(lua_pcall(L, 0, 0, 1), LUA_ERRERR);
  EXPECT_EQ(Str(L, -1), "error in error handling");
  lua_settop(L, 0);
  lua_pushnumber(L, 1);  // a handler that is not a function
  lua_pushcfunction(L, PushAndFail);
  EXPECT_EQ(lua_pcall(L, 0, 0, 1), LUA_ERRERR);
}

// A handler gets the error value at index 1 and its single result becomes the value that pcall
// leaves.
int AddPrefix(lua_State* L) {
  lua_pushfstring(L, "handled: %s", lua_tostring(L, 1));
  return 1;
}

TEST(State, ErrorHandlerSeesMessage) {
  State s;
  lua_State* L = s.L();
  lua_pushcfunction(L, AddPrefix);
  // The chunk, named "test" in the message, lands above the handler, which stays at index 1.
  ASSERT_EQ(statetest::Load(L, "local x = nil; return x.field"), 0);
  EXPECT_EQ(lua_pcall(L, 0, 0, 1), LUA_ERRRUN);
  EXPECT_EQ(Str(L, -1), "handled: test:1: attempt to index local 'x' (a nil value)");
}

// The message waits above the top while the handler is put below it; when
// making room for that collects, the handler still gets the message.
int FailAtStackEnd(lua_State* L) {
  while (L->stack_last - L->top > 2) lua_pushnil(L);
  // After the filling loop only two free slots are left, so putting the handler below the message
  // has to grow the stack.
  lua_pushstring(L, "message at the end");
  luaM_setallocfail(luaM_getmallocalloc(L), 0, 1);  // the growth fails once: collect, retry
  return lua_error(L);
}

TEST(State, ErrorHandlerGetsMessageWhenStackGrowthCollects) {
  State s;
  lua_State* L = s.L();
  lua_pushcfunction(L, AddPrefix);
  lua_pushcfunction(L, FailAtStackEnd);
  EXPECT_EQ(lua_pcall(L, 0, 0, 1), LUA_ERRRUN);
  // Failure is switched off before the counters are read or more code runs.
  luaM_setallocfail(s.Alloc(), -1, 0);
  EXPECT_EQ(luaM_allocretries(s.Alloc()), 1);
  EXPECT_EQ(Str(L, -1), "handled: message at the end");
}

// The failing allocation comes from inside the protected function; the error text comes back, the
// stack drops to its single value from before the call, and ordinary code runs afterwards.
TEST(State, MemoryErrorInsidePcall) {
  State s;
  lua_State* L = s.L();
  lua_pushnumber(L, 1);
  luaM_setallocfail(s.Alloc(), 0, 0);
  std::string err = statetest::Protected(L, [](lua_State* L) { lua_createtable(L, 1000, 0); });
  luaM_setallocfail(s.Alloc(), -1, 0);
  EXPECT_EQ(err, "not enough memory");
  EXPECT_EQ(lua_gettop(L), 1);
  EXPECT_EQ(RunCode(L, "local t = {1, 2, 3} return #t", 1), 0);
}

TEST(State, DeepLuaRecursionIsStackOverflow) {
  State s;
  lua_State* L = s.L();
  // 1 + f(n + 1) is not a tail call, so each level keeps its frame until the call limit ends the
  // recursion.
  std::string err = ErrorOf(L, "local function f(n) return 1 + f(n + 1) end return f(1)");
  EXPECT_NE(err.find("stack overflow"), std::string::npos) << err;
  EXPECT_LE(L->size_ci, LUAI_MAXCALLS);  // the overflow allowance is given back
  // A 1000-level recursion still runs once the overflow is over, which shows the limit was
  // restored.
  ASSERT_EQ(RunCode(L, "local function g(n) if n == 0 then return 0 end return 1 + g(n - 1) end return g(1000)", 1), 0);
  EXPECT_EQ(lua_tointeger(L, -1), 1000);
}

TEST(State, StackGrowthMovesOpenUpvalues) {
  State s;
  lua_State* L = s.L();
  lua_pushnumber(L, 42);
  // The open upvalue points into the stack at the slot holding 42, and the closure made next
  // captures it.
  UpVal* uv = luaF_findupval(L, L->top - 1);
  Closure* cl = luaF_newLclosure(L, 1, hvalue(gt(L)));
  cl->l.upvals[0] = uv;
  setclvalue(L, L->top, cl);
  L->top++;
  TValue* oldstack = L->stack;
  ASSERT_TRUE(lua_checkstack(L, 5000));
  // These pushes fill the grown stack, which by then has moved to a new block.
  for (int i = 0; i < 5000; i++) lua_pushinteger(L, i);
  EXPECT_NE(L->stack, oldstack);
  EXPECT_GE(L->stacksize, 5000);
  // Growth must move the open upvalue to the same slot in the new block; a stale pointer would not
  // read 42.
  EXPECT_EQ(uv->v, L->stack + 1);
  EXPECT_EQ(nvalue(uv->v), 42.0f);
  EXPECT_EQ(lua_tointeger(L, -1), 4999);
  // A request of LUAI_MAXCSTACK more slots, on top of the 5000 already used, is refused.
  EXPECT_FALSE(lua_checkstack(L, LUAI_MAXCSTACK));
}

TEST(State, CollectorShrinksStacks) {
  State s;
  lua_State* L = s.L();
  int grown = 0;
  // The 5000 values are pushed inside the protected function, so they are gone once it returns and
  // only the oversized stack is left.
  statetest::Protected(L, [&grown](lua_State* L) {
    ASSERT_TRUE(lua_checkstack(L, 5000));
    for (int i = 0; i < 5000; i++) lua_pushinteger(L, i);
    grown = L->stacksize;
  });
  EXPECT_GE(grown, 5000);
  lua_gc(L, LUA_GCCOLLECT, 0);
  lua_gc(L, LUA_GCCOLLECT, 0);
  // After the collections the stack is far below its grown size, and it still works afterwards.
  EXPECT_LT(L->stacksize, 2000);
  EXPECT_EQ(RunCode(L, "local t = {} for i = 1, 10 do t[i] = i end return #t", 1), 0);
}

// The panic path: with no protected call, the program ends in an orderly
// way with a failure status (after the panic function, if any).
int PanicReturns(lua_State* L) {
  std::fprintf(stderr, "panic handler saw: %s\n", lua_tostring(L, -1));
  return 0;
}

// This handler ends the process itself, so its exit code 3 is what the third case sees.
int PanicExits(lua_State* L) {
  std::fprintf(stderr, "fatal: %s\n", lua_tostring(L, -1));
  std::exit(3);
}

TEST(StateDeathTest, UnprotectedErrorEndsTheProgram) {
  // The "threadsafe" style runs each death case in a freshly started copy of the test binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With no panic function set, the library prints its own message and exits with EXIT_FAILURE.
  EXPECT_EXIT(
      {
        lua_State* L = luaM_newstate();
        lua_pushstring(L, "boom");
        lua_error(L);
      },
      testing::ExitedWithCode(EXIT_FAILURE), "unprotected error in script: boom");
  EXPECT_EXIT(
      {
        lua_State* L = luaM_newstate();
        lua_atpanic(L, PanicReturns);
        lua_pushstring(L, "boom");
        lua_error(L);
      },
      testing::ExitedWithCode(EXIT_FAILURE), "panic handler saw: boom");
  EXPECT_EXIT(
      {
        lua_State* L = luaM_newstate();
        lua_atpanic(L, PanicExits);
        statetest::Load(L, "local t = nil; t.x = 1");
        lua_call(L, 0, 0);
      },
      testing::ExitedWithCode(3), "fatal: test:1: attempt to index local 't' \\(a nil value\\)");
  // A memory error outside any protected call also goes through the panic path.
  EXPECT_EXIT(
      {
        lua_State* L = luaM_newstate();
        luaM_setallocfail(luaM_getmallocalloc(L), 0, 0);
        lua_createtable(L, 100, 0);
      },
      testing::ExitedWithCode(EXIT_FAILURE), "not enough memory");
}

// This yields every argument it got; it is installed as the global y.
int YieldTwice(lua_State* L) { return lua_yield(L, lua_gettop(L)); }

// Resuming the running thread fails; the status is pushed and then moved below the error message,
// so the function returns the status and then the message.
int ResumeSelf(lua_State* L) {
  int status = lua_resume(L, 0);
  lua_pushinteger(L, status);
  lua_insert(L, -2);
  return 2;
}

TEST(State, CoroutinesResumeAndYield) {
  State s;
  lua_State* L = s.L();
  lua_pushcfunction(L, YieldTwice);
  lua_setglobal(L, "y");
  lua_State* co = lua_newthread(L);
  // Trace: a = 1 yields 2; the resume with 10 makes b = 10, which yields 20; the resume with 100
  // makes c = 100 and returns 1 + 10 + 100 = 111.
  ASSERT_EQ(statetest::Load(co, "local a = ... local b = y(a + 1) local c = y(b * 2) return a + b + c"), 0);
  lua_pushnumber(co, 1);
  ASSERT_EQ(lua_resume(co, 1), LUA_YIELD);
  EXPECT_EQ(lua_tonumber(co, -1), 2.0f);
  lua_settop(co, 0);
  lua_pushnumber(co, 10);
  ASSERT_EQ(lua_resume(co, 1), LUA_YIELD);
  EXPECT_EQ(lua_tonumber(co, -1), 20.0f);
  lua_settop(co, 0);
  lua_pushnumber(co, 100);
  ASSERT_EQ(lua_resume(co, 1), 0);
  EXPECT_EQ(lua_tonumber(co, -1), 111.0f);
  EXPECT_EQ(lua_status(co), 0);
  lua_settop(co, 0);
  lua_State* self = lua_newthread(L);  // a running coroutine cannot be resumed
  lua_pushcfunction(self, ResumeSelf);
  ASSERT_EQ(lua_resume(self, 0), 0);
  EXPECT_EQ(lua_tointeger(self, -2), LUA_ERRRUN);
  EXPECT_EQ(Str(self, -1), "cannot resume non-suspended coroutine");
  EXPECT_EQ(L->nCcalls, 0);
  EXPECT_EQ(s.Global()->nCcallsall, 0);
}

// The yield happens under lua_call inside a C function, which cannot be resumed, so resume reports
// an error.
int CallYielder(lua_State* L) {
  lua_pushcfunction(L, YieldTwice);
  lua_call(L, 0, 0);
  return 0;
}

TEST(State, CoroutineErrors) {
  State s;
  lua_State* L = s.L();
  lua_State* co = lua_newthread(L);
  ASSERT_EQ(statetest::Load(co, "local t = nil return t[1]"), 0);
  EXPECT_EQ(lua_resume(co, 0), LUA_ERRRUN);
  EXPECT_EQ(Str(co, -1), "test:1: attempt to index local 't' (a nil value)");
  // The error status stays with the thread, and the next resume fails as well.
  EXPECT_EQ(lua_status(co), LUA_ERRRUN);
  lua_settop(co, 0);
  EXPECT_EQ(lua_resume(co, 0), LUA_ERRRUN);
  lua_State* co2 = lua_newthread(L);
  lua_pushcfunction(co2, CallYielder);
  EXPECT_EQ(lua_resume(co2, 0), LUA_ERRRUN);
  EXPECT_EQ(Str(co2, -1), "attempt to yield across metamethod/C-call boundary");
}

int resumedepth = 0;

// each level resumes a fresh coroutine that does the same
int NestResume(lua_State* L) {
  resumedepth++;
  lua_State* co = lua_newthread(L);
  lua_pushcfunction(co, NestResume);
  int status = lua_resume(co, 0);
  if (status != 0) {
    lua_xmove(co, L, 1);
    return lua_error(L);
  }
  return 0;
}

TEST(State, NestedCoroutinesShareTheCStackLimit) {
  State s;
  lua_State* L = s.L();
  resumedepth = 0;
  lua_pushcfunction(L, NestResume);
  EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
  EXPECT_EQ(Str(L, -1), "C stack overflow");
  // All levels count against one C call limit, so the depth stays at or below LUAI_MAXCCALLS; the
  // lower bound shows it is not far below.
  EXPECT_LE(resumedepth, LUAI_MAXCCALLS);
  EXPECT_GT(resumedepth, LUAI_MAXCCALLS / 4);
  EXPECT_EQ(s.Global()->nCcallsall, 0);
}

// A reader in two pieces; records the collector flag when asked again.
struct SplitReader {
  std::vector<std::string> pieces;
  size_t next = 0;
  lua_State* L = nullptr;
  int flagseen = -1;
};

// The reader hands out the pieces in order, then null to mark the end.
const char* ReadSplit(lua_State*, void* ud, size_t* size) {
  auto* r = static_cast<SplitReader*>(ud);
  if (r->next > 0) r->flagseen = r->L->l_G->gcflag;
  if (r->next == r->pieces.size()) return nullptr;
  const std::string& p = r->pieces[r->next++];
  *size = p.size();
  return p.data();
}

TEST(State, CollectorHeldWhileChunkLoads) {
  State s;
  lua_State* L = s.L();
  global_State* g = s.Global();
  SplitReader ok{{"local a = ", "1 return a"}, 0, L};
  ASSERT_EQ(lua_load(L, ReadSplit, &ok, "=split"), 0);
  // The collector was held while the chunk loaded, and the flag is cleared once lua_load returns.
  EXPECT_EQ(ok.flagseen, GCFLAG_HELD);
  EXPECT_EQ(g->gcflag, 0);
  // a syntax error clears the flag as well
  SplitReader bad{{"local a = ", "= 1"}, 0, L};
  EXPECT_EQ(lua_load(L, ReadSplit, &bad, "=split"), LUA_ERRSYNTAX);
  EXPECT_EQ(bad.flagseen, GCFLAG_HELD);
  EXPECT_EQ(g->gcflag, 0);
  // and a load ends a stop
  lua_gc(L, LUA_GCSTOP, 0);
  EXPECT_EQ(g->gcflag, GCFLAG_HELD);
  ASSERT_EQ(statetest::Load(L, "return 1"), 0);
  EXPECT_EQ(g->gcflag, 0);
  // steps run again at the next allocation check
  const int state = g->gcstate;
  lua_settop(L, 0);
  bool stepped = false;
  // Tables are allocated until gcstate changes, which shows that collection steps run again;
  // 100000 rounds caps the search.
  for (int i = 0; i < 100000 && !stepped; i++) {
    lua_createtable(L, 4, 0);
    lua_pop(L, 1);
    stepped = g->gcstate != state;
  }
  EXPECT_TRUE(stepped);
}

// An allocation that fails while a chunk is read finds the collector held:
// the allocator's collect-and-retry collects nothing.
TEST(State, NoCollectionDuringLoad) {
  State s;
  lua_State* L = s.L();
  // The weak-valued table holds the only reference to a garbage table, so any collection during
  // the load would clear its slot 1.
  lua_newtable(L);  // a weak-valued table holding a garbage table
  lua_newtable(L);
  lua_pushstring(L, "v");
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);
  lua_newtable(L);
  lua_rawseti(L, -2, 1);
  luaM_setallocfail(s.Alloc(), 3, 0);
  // The chunk needs further allocations, one of which fails after three have succeeded; the load
  // reports LUA_ERRMEM, and the retry it triggers must not collect.
  EXPECT_EQ(statetest::Load(L, "local a, b, c = {}, {}, {} return 'some text to intern'"), LUA_ERRMEM);
  luaM_setallocfail(s.Alloc(), -1, 0);
  EXPECT_GE(luaM_allocretries(s.Alloc()), 1);
  EXPECT_EQ(s.Global()->gcflag, 0);
  // This pops the error message, which leaves the weak table on top again.
  lua_pop(L, 1);
  lua_rawgeti(L, -1, 1);
  EXPECT_TRUE(lua_istable(L, -1));  // not collected
  lua_pop(L, 1);
  lua_gc(L, LUA_GCCOLLECT, 0);
  lua_rawgeti(L, -1, 1);
  EXPECT_TRUE(lua_isnil(L, -1));  // collected now
}

TEST(State, VarargFunctionsHaveNoArgTable) {
  State s;
  lua_State* L = s.L();
  // The vararg function sees no implicit arg table: arg reads as the nil global.
  ASSERT_EQ(RunCode(L, "local function f(a, ...) return arg, a end return f(1, 2, 3)", 2), 0);
  EXPECT_TRUE(lua_isnil(L, 1));
  EXPECT_EQ(lua_tonumber(L, 2), 1.0f);
  lua_settop(L, 0);
  ASSERT_EQ(RunCode(L, "local function f(a, b, ...) return b end return f(1)", 1), 0);
  EXPECT_TRUE(lua_isnil(L, -1));
}

// the frame of the calling Lua function lies inside the stack
int CallerFrameFits(lua_State* L) {
  // L->ci - 1 is the frame of the calling Lua function f; its top has to lie within the stack.
  lua_pushboolean(L, (L->ci - 1)->top <= L->stack_last);
  return 1;
}

// A vararg function called with fewer arguments than its fixed parameters
// gets its frame above the nil-filled parameters: the stack must hold both.
TEST(State, VarargFrameWithMissingParameters) {
  State s;
  lua_State* L = s.L();
  lua_register(L, "fits", CallerFrameFits);
  std::string params;
  for (int i = 0; i < 100; i++) params += "a" + std::to_string(i) + ", ";
  // There are 100 fixed parameters, and the argument counts run from none up to 50 beyond them, so
  // a99 gets 99 only when 100 or more arguments are passed.
  for (int nargs : {0, 1, 50, 100, 150}) {
    std::string args;
    for (int i = 0; i < nargs; i++) args += (i ? ", " : "") + std::to_string(i);
    const std::string code = "local function f(" + params + "...) local x = fits() return x, a99 end "
                             "return f(" + args + ")";
    ASSERT_EQ(RunCode(L, code, 2), 0) << Str(L, -1);
    EXPECT_TRUE(lua_toboolean(L, 1)) << nargs;
    if (nargs >= 100) {
      EXPECT_EQ(lua_tointeger(L, 2), 99);
    }
    else {
      EXPECT_TRUE(lua_isnil(L, 2));
    }
    lua_settop(L, 0);
  }
}

// This returns all its arguments; through __call they are the table itself, then 7, then the
// string.
int ReturnAll(lua_State* L) { return lua_gettop(L); }

// Calling a table through "__call" opens a slot for it below the
// arguments; when that needs the stack to grow and the allocator collects
// first, every argument survives.
TEST(State, CallMetamethodWithStackGrowthKeepsArguments) {
  State s;
  lua_State* L = s.L();
  lua_newtable(L);  // the callable table, kept in slot 1
  lua_newtable(L);
  lua_pushcfunction(L, ReturnAll);
  lua_setfield(L, -2, "__call");
  lua_setmetatable(L, -2);
  while (L->stack_last - L->top > 4) lua_pushnil(L);  // up to the end of the stack
  // base marks the top before the call, so the three results must appear at base + 1 to base + 3.
  const int base = lua_gettop(L);
  lua_pushvalue(L, 1);
  lua_pushnumber(L, 7);
  lua_pushstring(L, "last argument");
  ASSERT_LE(L->stack_last - L->top, 1);  // the call must grow the stack
  luaM_setallocfail(s.Alloc(), 0, 1);  // that growth fails once: collect, retry
  lua_call(L, 2, LUA_MULTRET);
  luaM_setallocfail(s.Alloc(), -1, 0);
  EXPECT_EQ(luaM_allocretries(s.Alloc()), 1);
  ASSERT_EQ(lua_gettop(L), base + 3);
  // The first result is the table itself, which shows that the slot opened for it below the
  // arguments survived the collection.
  EXPECT_TRUE(lua_rawequal(L, 1, base + 1));
  EXPECT_EQ(lua_tonumber(L, base + 2), 7.0f);
  EXPECT_EQ(Str(L, base + 3), "last argument");
}

struct Pieces {
  std::vector<std::string> parts;
  size_t next = 0;
};

// Each call hands out the next piece, then null once they run out.
const char* ReadPieces(lua_State*, void* ud, size_t* size) {
  auto* p = static_cast<Pieces*>(ud);
  while (p->next < p->parts.size()) {
    const std::string& s = p->parts[p->next++];
    *size = s.size();
    return s.data();
  }
  return nullptr;
}

TEST(State, InputStreams) {
  State s;
  lua_State* L = s.L();
  Pieces p{{"ab", "c", "defg"}};
  ZIO z;
  luaZ_init(L, &z, ReadPieces, &p);
  // lookahead fills the buffer but does not consume, so it returns 'a' twice.
  EXPECT_EQ(luaZ_lookahead(&z), 'a');
  EXPECT_EQ(luaZ_lookahead(&z), 'a');
  char buf[8] = {};
  // luaZ_read returns the number of bytes it could not read: 0 here, and 3 below where only "fg"
  // was left for a request of 5.
  EXPECT_EQ(luaZ_read(&z, buf, 4), 0u);  // across three pieces
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(zgetc(&z), 'e');
  EXPECT_EQ(luaZ_read(&z, buf, 5), 3u);  // two bytes left, three missing
  EXPECT_EQ(zgetc(&z), EOZ);
  EXPECT_EQ(luaZ_lookahead(&z), EOZ);

  Mbuffer b;
  luaZ_initbuffer(L, &b);
  // A first request of 1 grows the buffer to LUA_MINBUFFER; a request of 1000 grows it to exactly
  // 1000, and a smaller one later does not shrink it.
  EXPECT_NE(luaZ_openspace(L, &b, 1), nullptr);
  EXPECT_EQ(luaZ_sizebuffer(&b), static_cast<size_t>(LUA_MINBUFFER));
  luaZ_openspace(L, &b, 1000);
  EXPECT_EQ(luaZ_sizebuffer(&b), 1000u);
  luaZ_openspace(L, &b, 10);
  EXPECT_EQ(luaZ_sizebuffer(&b), 1000u);
  luaZ_freebuffer(L, &b);
  EXPECT_EQ(luaZ_sizebuffer(&b), 0u);
}

}  // namespace
