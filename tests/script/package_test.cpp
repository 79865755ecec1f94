// Package library and the kit's module extensions: require with its use
// count, the loaders, module, tryrequire and the disabled loadlib.
#include <gtest/gtest.h>

#include "script/support/LibState.h"

namespace {

using libtest::CheckRows;
using libtest::LibState;

TEST(Package, TablesAsStoredAndLoaders) {
  LibState s;
  CheckRows(s, {
      {"return package.path",
       ".\\?.lua;!\\lua\\?.lua;!\\lua\\?\\init.lua;!\\?.lua;!\\?\\init.lua"},
      {"return package.cpath", ".\\?.dll;!\\?.dll;!\\loadall.dll"},
      {"return package.config", "\\\n;\n?\n!\n-"},
      {"return package.loadlib('x', 'y')",
       "nil|dynamic libraries not enabled; check your Lua installation|absent"},
      {"return loadlib == package.loadlib", "true"},
      {"return type(package.seeall), type(package.preload), #package.loaders", "function|table|3"},
  });
  lua_State* L = s.L();
  lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
  lua_getglobal(L, "package");
  lua_getfield(L, -1, "loaded");
  EXPECT_TRUE(lua_rawequal(L, -1, -3));  // package.loaded is the registry's _LOADED
  lua_getfield(L, -2, "loaders");
  lua_rawgeti(L, -1, 2);
  EXPECT_EQ(lua_tocfunction(L, -1), &frLua::NullLoader);
  lua_settop(L, 0);
}

TEST(Package, RequireCountsEveryUse) {
  LibState s;
  CheckRows(s, {
      // a preloaded module: its table comes back, the global path counts
      {"package.preload['a.b'] = function(name) return {n = name} end\n"
       "local m = require('a.b')\n"
       "return m.n, a.b._REFCOUNT, package.loaded['a.b'] == m, a._REFCOUNT", "a.b|1|true|nil"},
      {"local m = require('a.b') return a.b._REFCOUNT, m == package.loaded['a.b']", "2|true"},
      // the module's code runs after the count: it finds its table made
      {"package.preload.p = function() return p._REFCOUNT end return require('p')", "1"},
      // arguments after the name are ignored
      {"package.preload.q = function(...) return select('#', ...) end return require('q', 1, 2)",
       "1"},
  });
}

TEST(Package, NotFoundLoopAndLoaderErrors) {
  LibState s;
  const char* notFound =
      "error: test:1: module 'c.d' not found:\n\tLoad from class: Class \"c.d\" not registered."
      "\n\tLoad from resource: No symbol source set.";
  EXPECT_EQ(s.Eval("require('c.d')"), notFound);
  EXPECT_EQ(s.Eval("return c.d._REFCOUNT, type(c)"), "1|table");
  EXPECT_EQ(s.Eval("require('c.d')"), notFound);
  EXPECT_EQ(s.Eval("return c.d._REFCOUNT"), "2");

  CheckRows(s, {
      // nil from the module: nil now, the loop error afterwards
      {"package.preload.m = function() end return require('m')", "nil"},
      {"return select(2, pcall(require, 'm'))", "loop or previous error loading module 'm'"},
      {"return m._REFCOUNT", "2"},
      // a module that requires itself
      {"package.preload.r = function() return require('r') end return pcall(require, 'r')",
       "false|test:1: loop or previous error loading module 'r'"},
      // a failing module leaves the sentinel as well
      {"package.preload.e = function() error('bad', 0) end\n"
       "return select(2, pcall(require, 'e')), select(2, pcall(require, 'e'))",
       "bad|loop or previous error loading module 'e'"},
      // loader messages are collected, functions end the walk, the rest is skipped
      {"package.loaders[4] = function(n) return '\\n\\tthird ' .. n end\n"
       "package.loaders[5] = function(n) return {} end\n"
       "package.loaders[6] = function(n) return true end\n"
       "return select(2, pcall(require, 'zz'))",
       "module 'zz' not found:\n\tLoad from class: Class \"zz\" not registered."
       "\n\tLoad from resource: No symbol source set.\n\tthird zz"},
      {"package.loaders[7] = function(n) return function(x) return 'found ' .. x end end\n"
       "return require('yy')", "found yy"},
      {"local old = package.loaders package.loaders = 1\n"
       "local ok, e = pcall(require, 'xx') package.loaders = old return e",
       "'package.loaders' must be a table"},
      {"local old = package.preload package.preload = false\n"
       "local ok, e = pcall(require, 'xx') package.preload = old return e",
       "'package.preload' must be a table"},
      {"return select(2, pcall(require))", "bad argument #1 to '?' (string expected, got no value)"},
  });
}

// The count is never written into a value that is not a table.
TEST(Package, UseCountSkipsPathsThatAreNoTables) {
  LibState s;
  CheckRows(s, {
      {"x = 5 package.preload['x.y'] = function() return 'xy' end\n"
       "return require('x.y'), x, require('x.y')", "xy|5|xy"},
      {"s = 'str' package.preload.s = function() return 'S' end\n"
       "return require('s'), s, string._REFCOUNT, ('')._REFCOUNT", "S|str|nil|nil"},
      {"f = print package.preload['f.g.h'] = function() return 1 end\n"
       "return require('f.g.h'), f == print", "1|true"},
      {"t = {b = true} return select(2, pcall(require, 't.b.c')), t.b",
       "module 't.b.c' not found:\n\tLoad from class: Class \"t.b.c\" not registered."
       "\n\tLoad from resource: No symbol source set.|true"},
  });
}

TEST(Package, TryRequire) {
  LibState s;
  CheckRows(s, {
      {"return tryrequire('missing')", "nil"},
      {"package.preload.bad = function() error('x') end return tryrequire('bad')", "nil"},
      {"package.preload.good = function() return {v = 3} end return tryrequire('good').v", "3"},
      {"return select('#', tryrequire('missing2'))", "1"},
      {"return missing._REFCOUNT", "1"},
      // a loader that raises (as a chunk with a syntax error does): nil, and
      // nothing is left in package.loaded, so the next attempt asks again
      {"local n = 0 package.loaders[4] = function(name)\n"
       "  if name == 'syn' then n = n + 1 error('syntax', 0) end end\n"
       "local a, b = tryrequire('syn'), tryrequire('syn')\n"
       "package.loaders[4] = nil\n"
       "return a, b, n, package.loaded.syn, syn._REFCOUNT", "nil|nil|2|nil|2"},
      {"return select(2, pcall(tryrequire, {}))",
       "bad argument #1 to '?' (string expected, got table)"},
  });
}

TEST(Package, ModuleReturnsItsTableWithoutGlobals) {
  LibState s;
  // A chunk run without require, and no global m: a fresh table, stored
  // nowhere, that becomes the chunk's environment.
  EXPECT_EQ(s.Eval("local G = _G\n"
                   "local t = module('m')\n"
                   "x = 1\n"
                   "return t._NAME, t._PACKAGE, t._M == t, t.x, G.x, G.m, G.package.loaded.m"),
            "m||true|1|nil|nil|nil");
  CheckRows(s, {
      // Through require: the global table path that require made is used.
      {"package.preload['p.q'] = function(name)\n"
       "  local M = module(name, package.seeall)\n"
       "  function hello() return 'hi ' .. type(print) end\n"
       "  return M\n"
       "end\n"
       "local r = require('p.q')\n"
       "return r == p.q, r.hello(), r._NAME, r._PACKAGE, p.q._REFCOUNT, package.loaded['p.q'] == r",
       "true|hi function|p.q|p.|1|true"},
      // package.loaded wins over the globals
      {"package.loaded.k = {_NAME = 'kept'} local G = _G\n"
       "local t = module('k') local env = G.getfenv(1)\n"
       "return t, env == G.package.loaded.k, env._NAME",  // no _M: not initialised again
       "nil|true|kept"},
      // a global path through a non-table gives a fresh table
      {"z = 3 local G = _G local t = module('z.w') return G.type(t), t._NAME, G.z",
       "table|z.w|3"},
      // an existing global table with no _NAME is initialised in place
      {"g = {h = {}} local G = _G local t = module('g.h') return t == G.g.h, t._PACKAGE", "true|g."},
      // options are applied to the module
      {"local G = _G local t = module('opt', function(m) m.flag = 'set' end) return t.flag", "set"},
      // a native caller (here pcall) gets the module as its environment
      {"local ok, t = pcall(module, 'viac') return ok, t._NAME", "true|viac"},
      {"return select(2, pcall(function() module() end))",
       "test:1: bad argument #1 to 'module' (string expected, got no value)"},
  });
}

// Opening the extensions a second time keeps one working module wrapper.
TEST(Package, ExtensionsOpenedTwice) {
  LibState s;
  frLua::OpenExtensions(s.L());
  CheckRows(s, {
      {"local G = _G local t = module('twice') return G.type(t), t._NAME", "table|twice"},
      {"return #package.loaders, tryrequire('none')", "3|nil"},
  });
}

TEST(Package, FindTableNegativeHintOnlyLooksUp) {
  LibState s;
  lua_State* L = s.L();
  ASSERT_EQ(s.Eval("a = {b = {c = {}}} n = 1"), "");
  struct Case {
    const char* path;
    int hint;
    const char* problem;  // nullptr: found, table pushed
  } cases[] = {
      {"a.b.c", -1, nullptr}, {"a.b", -1, nullptr}, {"a.x.c", -1, "x.c"},
      {"q", -1, "q"},         {"n.m", -1, "n.m"},   {"a.b.c.d", -1, "d"},
      {"a.x.y", 0, nullptr},  {"n.m", 1, "n.m"},
  };
  for (const Case& c : cases) {
    int top = lua_gettop(L);
    const char* r = luaL_findtable(L, LUA_GLOBALSINDEX, c.path, c.hint);
    if (c.problem == nullptr) {
      EXPECT_EQ(r, nullptr) << c.path;
      EXPECT_EQ(lua_gettop(L), top + 1) << c.path;
      EXPECT_TRUE(lua_istable(L, -1)) << c.path;
    } else {
      ASSERT_NE(r, nullptr) << c.path;
      EXPECT_STREQ(r, c.problem) << c.path;
      EXPECT_EQ(lua_gettop(L), top) << c.path;
    }
    lua_settop(L, top);
  }
  // Only the non-negative hint created anything.
  EXPECT_EQ(s.Eval("return q, type(a.x), type(a.x.y), a.b.c.d"), "nil|table|table|nil");
}

}  // namespace
