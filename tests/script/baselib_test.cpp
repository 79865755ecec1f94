// Base and coroutine libraries as scripts see them, with the kit's print.
#include <gtest/gtest.h>

#include "script/support/LibState.h"

namespace {

using libtest::CheckRows;
using libtest::LibState;

// Single-precision numbers print with 14 significant digits, so 0.1 shows as 0.10000000149012, and
// 16777217 (2^24 + 1) has no float and rounds to 16777216. Vectors print as "(x,y)" or "(x,y,z)"
// in that same format, so 1e20 becomes 1.0000000200409e+20. Their type names are vector2 and
// vector3, and getmetatable gives them none. Each expected string lists the chunk's returned
// values separated by "|".
TEST(BaseLib, TostringAndTypeOfValues) {
  LibState s;
  CheckRows(s, {
      {"return tostring(fv3(1, 2, 3))", "(1,2,3)"},
      {"return tostring(fv2(0.1, 0))", "(0.10000000149012,0)"},
      {"return tostring(fv2(1, 2.5))", "(1,2.5)"},
      {"return tostring(fv3(-0.5, 1e20, 1/3))", "(-0.5,1.0000000200409e+20,0.33333334326744)"},
      {"return tostring(0.1), tostring(16777217), tostring(2.5)",
       "0.10000000149012|16777216|2.5"},
      {"return tostring(nil), tostring(true), tostring('x')", "nil|true|x"},
      {"return type(fv2(1, 2)), type(fv3(1, 2, 3)), type(nil), type(print)",
       "vector2|vector3|nil|function"},
      {"return getmetatable(fv2(1, 2))", "nil"},
      {"return tostring(setmetatable({}, {__tostring = function() return 'obj' end}))", "obj"},
      {"return (string.match(tostring({}), '^table: 0x%x+$') ~= nil)", "true"},
      {"return (string.match(tostring(print), '^function: 0x%x+$') ~= nil)", "true"},
      {"return _VERSION, _G._G == _G, package.loaded._G == _G", "Lua 5.1|true|true"},
  });
  // A vector pushed natively prints the same.
  lua_pushvector2(s.L(), 1, 2.5f);
  // The component 2.5f converts exactly, so the natively pushed vector must match the row built
  // with fv2(1, 2.5).
  lua_setglobal(s.L(), "v");
  EXPECT_EQ(s.Eval("return tostring(v), type(v)"), "(1,2.5)|vector2");
}

// Inputs with a base are read as unsigned 32-bit words and the result is then stored as a float.
// For example, 0xffffffff is 4294967295, which has no float and rounds to 4294967296 (2^32). "-1"
// wraps to that same word, and 0x1000001 (16777217) rounds to 16777216. A digit that is invalid
// for the base ('8' in base 8), an empty string or an inner space gives nil. A base outside 2 to
// 36 raises an error.
TEST(BaseLib, Tonumber) {
  LibState s;
  CheckRows(s, {
      {"return tonumber('0x10'), tonumber(' 12 '), tonumber('12a'), tonumber('')", "16|12|nil|nil"},
      {"return tonumber(0.5), tonumber(nil), tonumber({})", "0.5|nil|nil"},
      {"return tonumber('ff', 16), tonumber('ZZ', 36), tonumber('10', 2), tonumber(' 7 ', 8)",
       "255|1295|2|7"},
      {"return tonumber('8', 8), tonumber('', 16), tonumber('1 2', 10 + 6)", "nil|nil|nil"},
      // the unsigned 32-bit reading: saturation and negation modulo 2^32
      {"return tonumber('ffffffff', 16), tonumber('ffffffffff', 16)", "4294967296|4294967296"},
      {"return tonumber('-1', 16), tonumber('-10', 2)", "4294967296|4294967296"},
      {"return tonumber('1000001', 16)", "16777216"},
      {"return select(2, pcall(tonumber, '1', 1))", "bad argument #2 to '?' (base out of range)"},
      {"return select(2, pcall(tonumber, '1', 37))", "bad argument #2 to '?' (base out of range)"},
      {"return select(2, pcall(tonumber))", "bad argument #1 to '?' (value expected)"},
  });
}

TEST(BaseLib, CollectGarbageOptions) {
  LibState s;
  lua_State* L = s.L();
  // "count": kilobytes with the remaining bytes as the fraction.
  ASSERT_EQ(s.Run("collectgarbage('stop') return collectgarbage('count')"), "");
  // Run reports success as an empty string and leaves the chunk's results on the stack, so slot 1
  // holds the count.
  float count = (float)lua_tonumber(L, 1);
  // Whole kilobytes and the remaining bytes. For example, 40 KB and 512 bytes should report 40.5.
  int kb = lua_gc(L, LUA_GCCOUNT, 0), rem = lua_gc(L, LUA_GCCOUNTB, 0);
  // Both sides are cast to float, so the comparison uses the precision of the script's number
  // type.
  EXPECT_EQ(count, (float)(kb + rem / 1024.0));
  // gcinfo is the count without its fraction.
  EXPECT_EQ(s.Eval("return gcinfo() == math.floor(collectgarbage('count'))"), "true");

  // setpause and setstepmul return the previous value, so setting 150 and then 200 reports 200 and
  // then 150. setmemlimit returns the limit it keeps, and a full collection returns 0.
  CheckRows(s, {
      // stopped, a step does nothing and reports true (a chunk load ends a
      // stop, so both calls are in one chunk)
      {"collectgarbage('stop') return collectgarbage('step'), collectgarbage('step', 100)",
       "true|true"},
      {"collectgarbage('restart') return type(collectgarbage('step', 0))", "boolean"},
      {"return collectgarbage('setpause', 150), collectgarbage('setpause', 200)", "200|150"},
      {"return collectgarbage('setstepmul', 300), collectgarbage('setstepmul', 200)", "200|300"},
      {"return collectgarbage('setmemlimit', 100000), collectgarbage('getmemlimit')",
       "100000|100000"},
      {"return collectgarbage('setmemlimit', 0), collectgarbage('getmemlimit')", "0|0"},
      {"return collectgarbage(), collectgarbage('collect')", "0|0"},
      {"return select(2, pcall(collectgarbage, 'foo'))",
       "bad argument #1 to '?' (invalid option 'foo')"},
  });
  // A limit below the use is raised above it, to a whole kilobyte.
  ASSERT_EQ(s.Run("return collectgarbage('setmemlimit', 1), collectgarbage('count')"), "");
  // Slot 1 is the limit after the raise and slot 2 is the use. For example, a use of 37.4 KB
  // should give a limit of 38.
  double limit = lua_tonumber(L, 1), used = lua_tonumber(L, 2);
  EXPECT_GT(limit, used);
  EXPECT_LE(limit, used + 1.0);
}

// print looks up the global tostring for each argument, so two arguments count n to 2. print
// returns no values, and nothing reaches stdout or stderr.
TEST(BaseLib, PrintIsSilentAndChecksTostring) {
  LibState s;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(s.Eval("local n, old = 0, tostring\n"
                   "tostring = function(v) n = n + 1 return old(v) end\n"
                   "print(1, {})\n"
                   "tostring = old\n"
                   "return n, select('#', print('x'))"),
            "2|0");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Rows that fail expect "error: " followed by the message. A __tostring that returns a table is
  // refused, but a replacement tostring that returns the number 1 is accepted. Unpacking 5000
  // values into print overflows the stack.
  CheckRows(s, {
      {"print(setmetatable({}, {__tostring = function() return {} end}))",
       "error: test:1: 'tostring' must return a string to 'print'"},
      {"tostring = function() return 1 end print(true) tostring = nil", ""},
      {"local t = {} for i = 1, 5000 do t[i] = i end print(unpack(t))",
       "error: test:1: stack overflow (too many arguments to 'print')"},
  });
}

// unpack pads with nil up to the end index, so unpack({}, 1, 3) gives three values, while a start
// past the end gives none. error at level 2 blames pcall's caller and adds no position. fv2(0, 0)
// and fv2(0, -0) compare raw-equal component by component. ipairs stops at the first nil, which
// gives "12". load joins the reader's pieces into "return 1 + 2". newproxy(p) shares p's
// metatable.
TEST(BaseLib, CoreFunctions) {
  LibState s;
  CheckRows(s, {
      {"return select('#', 1, nil, 3), select(2, 'a', 'b', 'c')", "3|b|c"},
      {"return select(-1, 'a', 'b')", "b"},
      {"return unpack({1, 2, 3}, 2)", "2|3"},
      {"return select('#', unpack({}, 1, 3)), select('#', unpack({1}, 3, 2))", "3|0"},
      {"return pcall(error, 'msg', 0)", "false|msg"},
      {"return pcall(function() error('msg') end)", "false|test:1: msg"},
      {"return pcall(function() error('msg', 2) end)", "false|msg"},
      {"return xpcall(function() error('e') end, function(m) return 'h:' .. m end)",
       "false|h:test:1: e"},
      {"return xpcall(function() return 1, 2 end, print)", "true|1|2"},
      {"return pcall(assert, false)", "false|assertion failed!"},
      {"return pcall(assert, nil, 'why')", "false|why"},
      {"return assert(1, 2)", "1|2"},
      {"return rawequal('a', 'a'), rawequal({}, {}), rawequal(fv2(0, 0), fv2(0, -0))",
       "true|false|true"},
      {"local t = setmetatable({}, {__index = function() return 1 end})\n"
       "return t.x, rawget(t, 'x'), rawset(t, 'x', 2) == t, t.x", "1|nil|true|2"},
      {"local n = 0 for k, v in pairs({a = 1, b = 2, 3}) do n = n + v end return n", "6"},
      {"local s = '' for i, v in ipairs({1, 2, nil, 4}) do s = s .. v end return s", "12"},
      {"return next({}), next({7})", "nil|1|7"},
      {"return select(2, pcall(setmetatable, setmetatable({}, {__metatable = 1}), {}))",
       "cannot change a protected metatable"},
      {"return getmetatable(setmetatable({}, {__metatable = 'locked'}))", "locked"},
      {"return getmetatable('').__index == string", "true"},
      {"local f = loadstring('return 1 +') return f", "nil"},
      {"return select(2, loadstring('x = = 1', 'chunk'))",
       "[string \"chunk\"]:1: unexpected symbol near '='"},
      {"return loadstring('return ...')(4, 5)", "4|5"},
      {"local parts, i = {'return ', '1 ', '+ 2'}, 0\n"
       "return load(function() i = i + 1 return parts[i] end)()", "3"},
      {"return select(2, load(function() return {} end))",
       "test:1: reader function must return a string"},
      {"local p = newproxy(true) getmetatable(p).__index = function() return 5 end\n"
       "local q = newproxy(p) return type(p), p.x, q.y, getmetatable(p) == getmetatable(q)",
       "userdata|5|5|true"},
      {"return select(2, pcall(newproxy, {}))", "bad argument #1 to '?' (boolean or proxy expected)"},
  });
  // A table error value prints with an address, so only the first 13 characters, "false|table: ",
  // are compared.
  EXPECT_EQ(s.Eval("return pcall(error, {})").substr(0, 13), "false|table: ");
}

// setfenv(1, ...) replaces the running function's environment, so the global y read after it comes
// from the new table. C functions such as print refuse a new environment. A level of 50 is deeper
// than the call stack.
TEST(BaseLib, Environments) {
  LibState s;
  CheckRows(s, {
      {"local function f() return x end\n"
       "setfenv(f, {x = 'inner'}) return f(), getfenv(f).x", "inner|inner"},
      {"return getfenv(0) == _G, getfenv() == _G, getfenv(print) == _G", "true|true|true"},
      {"local function f() setfenv(1, {y = 3}) return y end return f()", "3"},
      {"return select(2, pcall(setfenv, print, {}))",
       "'setfenv' cannot change environment of given object"},
      {"return select(2, pcall(getfenv, -1))", "bad argument #1 to '?' (level must be non-negative)"},
      {"return select(2, pcall(getfenv, 50))", "bad argument #1 to '?' (invalid level)"},
  });
}

// In the first row each status is read before its resume, because arguments are evaluated left to
// right. The first resume yields 1 + 2 = 3. The second passes 10 in as c and yields 20. The third
// returns "x" .. "y". The fourth finds the coroutine dead. Errors raised through wrap keep their
// position and their type. A yield inside pcall crosses a C call and is refused.
TEST(BaseLib, Coroutines) {
  LibState s;
  CheckRows(s, {
      {"local co = coroutine.create(function(a, b)\n"
       "  local c = coroutine.yield(a + b)\n"
       "  local d, e = coroutine.yield(c * 2)\n"
       "  return d .. e\n"
       "end)\n"
       "local r = {}\n"
       "local function add(...) for i = 1, select('#', ...) do r[#r + 1] = tostring((select(i, ...))) end end\n"
       "add(coroutine.status(co), coroutine.resume(co, 1, 2))\n"
       "add(coroutine.status(co), coroutine.resume(co, 10))\n"
       "add(coroutine.resume(co, 'x', 'y'))\n"
       "add(coroutine.status(co), coroutine.resume(co))\n"
       "return table.concat(r, ' ')",
       "suspended true 3 suspended true 20 true xy dead false cannot resume dead coroutine"},
      {"local gen = coroutine.wrap(function() for i = 1, 3 do coroutine.yield(i) end end)\n"
       "return gen() + gen() + gen()", "6"},
      {"local w = coroutine.wrap(function() error('boom') end) return pcall(w)",
       "false|test:1: boom"},
      {"local w = coroutine.wrap(function() error({}) end)\n"
       "return type(select(2, pcall(w)))", "table"},
      {"return coroutine.running()", "nil"},
      {"local co co = coroutine.create(function()\n"
       "  return coroutine.running() == co, coroutine.status(co) end)\n"
       "return coroutine.resume(co)", "true|true|running"},
      {"local outer outer = coroutine.create(function()\n"
       "  local inner = coroutine.create(function() return coroutine.status(outer) end)\n"
       "  return coroutine.resume(inner) end)\n"
       "return coroutine.resume(outer)", "true|true|normal"},
      {"local co = coroutine.create(function() error('x', 0) end)\n"
       "local ok, m = coroutine.resume(co) return ok, m, coroutine.status(co)", "false|x|dead"},
      {"return select(2, pcall(coroutine.create, print))",
       "bad argument #1 to '?' (Lua function expected)"},
      {"return select(2, pcall(coroutine.resume, 1))",
       "bad argument #1 to '?' (coroutine expected)"},
      {"return select(2, coroutine.resume(coroutine.create(function()\n"
       "  return pcall(coroutine.yield, 1) end)))",
       "false|attempt to yield across metamethod/C-call boundary"},
  });
}

// io and os are absent. debug holds exactly one field, setfname, which returns nothing and checks
// for a function and then a string.
TEST(BaseLib, OnlyTheKitLibrariesAreOpen) {
  LibState s;
  CheckRows(s, {
      {"return io, os, string ~= nil, table ~= nil, math ~= nil", "nil|nil|true|true|true"},
      {"local n = 0 for k in pairs(debug) do n = n + 1 end return n, type(debug.setfname)",
       "1|function"},
      {"return package.loaded.debug == debug, package.loaded.coroutine == coroutine",
       "true|true"},
      {"return debug.setfname(function() end, 'name')", ""},
      {"return select(2, pcall(debug.setfname, 1, 'x'))",
       "bad argument #1 to '?' (function expected, got number)"},
      {"return select(2, pcall(debug.setfname, print))",
       "bad argument #2 to '?' (string expected, got no value)"},
  });
}

}  // namespace
