// Fast paths of the interpreter against the general paths they stand in
// for: each chunk breaks an assumption a fast path makes and checks that the
// result is the one the general path gives (the expected texts are what
// stock Lua 5.1 prints for the same chunks).
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>

#include "script/ldebug.h"
#include "script/lstate.h"
#include "script/support/LibState.h"

using libtest::CheckRows;
using libtest::LibState;
using libtest::Row;

namespace {

// The test state's hook: calls the script function kept under this key with
// the event's name and, for line events, the line.
char hookKey;

void ScriptHook(lua_State* L, lua_Debug* ar) {
  static const char* const kEvents[] = {"call", "return", "line", "count", "tail return"};
  lua_pushlightuserdata(L, &hookKey);
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (!lua_isfunction(L, -1)) {
    lua_pop(L, 1);
    return;
  }
  lua_pushstring(L, kEvents[ar->event]);
  if (ar->event == LUA_HOOKLINE) lua_pushinteger(L, ar->currentline);
  else lua_pushnil(L);
  lua_call(L, 2, 0);
}

// sethook([fn [, mask [, count]]]): the debug library's sethook for this
// thread; without a function the hook goes.
int SetHook(lua_State* L) {
  int mask = 0, count = 0;
  if (lua_isfunction(L, 1)) {
    const char* m = luaL_optstring(L, 2, "");
    count = luaL_optint(L, 3, 0);
    if (strchr(m, 'c')) mask |= LUA_MASKCALL;
    if (strchr(m, 'r')) mask |= LUA_MASKRET;
    if (strchr(m, 'l')) mask |= LUA_MASKLINE;
    if (count > 0) mask |= LUA_MASKCOUNT;
  }
  lua_pushlightuserdata(L, &hookKey);
  if (mask) lua_pushvalue(L, 1);
  else lua_pushnil(L);
  lua_rawset(L, LUA_REGISTRYINDEX);
  // the state's hook fields, set as the debug library's sethook sets them
  L->hook = mask ? ScriptHook : nullptr;
  L->basehookcount = count;
  resethookcount(L);
  L->hookmask = static_cast<lu_byte>(mask);
  return 0;
}

// callers(): "name:line name:line" of the two functions above the caller's
// caller, as the call information reports them.
int Callers(lua_State* L) {
  std::string out;
  for (int level = 1; level <= 2; level++) {
    lua_Debug ar;
    if (!lua_getstack(L, level, &ar) || !lua_getinfo(L, "nl", &ar)) return luaL_error(L, "no level %d", level);
    if (level > 1) out += ' ';
    out += std::string(ar.name ? ar.name : "?") + ":" + std::to_string(ar.currentline);
  }
  lua_pushstring(L, out.c_str());
  return 1;
}

void CheckWithHelpers(const std::vector<Row>& rows) {
  LibState s;
  lua_register(s.L(), "sethook", SetHook);
  lua_register(s.L(), "callers", Callers);
  CheckRows(s, rows);
}


// Reads found in place give way to __index when the key is missing or nil,
// whatever the table became since: a metatable set later, a key removed, a
// rehash, a metamethod put back in a metatable whose absence was cached, the
// walk limit, keys that are not integers.
TEST(FastPath, TableReads) {
  CheckWithHelpers({
      {"local t = {} local r1 = t.x setmetatable(t, {__index = function(_, k) return k .. \"!\" end}) return r1, t.x",
       "nil|x!"},
      {"local t = setmetatable({x = 1}, {__index = {x = 2}}) local a = t.x t.x = nil return a, t.x",
       "1|2"},
      {"local t = setmetatable({1, 2, 3}, {__index = function(_, k) return k * 10 end}) t[2] = nil return t[1], t[2], t[4]",
       "1|20|40"},
      {"local t = {} for i = 1, 100 do t[i] = i t[\"k\" .. i] = i end local s = 0 for i = 1, 100 do s = s + t[i] + t[\"k\" .. i] end return s",
       "10100"},
      {"local mt = {} mt.__index = function() return \"a\" end mt.__index = nil local t = setmetatable({}, mt) local a = t.q mt.__index = function(_, k) return \"b\" .. k end return a, t.q",
       "nil|bq"},
      {"local function chain(n, fn) local base = {} local t = base for i = 1, n do local nt = {} setmetatable(t, {__index = nt}) t = nt end if fn then setmetatable(t, {__index = fn}) else t.v = \"end\" end return base end return chain(99).v, chain(98, function() return \"fn\" end).v, pcall(function() return chain(100).v end)",
       "end|fn|false|test:1: loop in gettable"},
      {"local function chain(n, fn) local base = {} local t = base for i = 1, n do local nt = {} setmetatable(t, {__index = nt}) t = nt end setmetatable(t, {__index = fn}) return base end return chain(99, function() return \"fn\" end).v",
       "fn"},
      {"local t = {} t[1.5] = 1 t[2^31] = 2 t[0] = \"z\" return t[1.5], t[2^31], t[0/0], t[-0], t[-1]",
       "1|2|nil|z|nil"},
      {"local s = \"abc\" return s:upper(), #s:rep(3), pcall(function() local t = nil return t.x end)",
       "ABC|9|false|test:1: attempt to index local 't' (a nil value)"},
      {"local t = {x = {}} return pcall(function() return t.x + 1 end)",
       "false|test:1: attempt to perform arithmetic on field 'x' (a table value)"},
      {"local t = setmetatable({}, {__index = function(_, k) error(\"no \" .. k, 0) end}) local a, b = 1, 2 local ok, e = pcall(function() return t.q end) return ok, e, a, b",
       "false|no q|1|2"},
  });
}

// Writes to an existing slot give way to __newindex when that slot is nil, and
// a write that puts a metamethod back in place clears the metatable's cache;
// new keys go straight to a new slot only while no __newindex could see them
// (a metatable set mid-loop, __newindex tables); nil and NaN keys take the
// full path; stores into old tables keep the collector's invariant.
TEST(FastPath, TableWrites) {
  CheckWithHelpers({
      {"local t = {} t.a = 1 local log = {} setmetatable(t, {__newindex = function(t, k, v) log[#log + 1] = k rawset(t, k, v) end}) t.a = 2 t.b = 3 t.b = 4 return t.a, t.b, #log, log[1]",
       "2|4|1|b"},
      {"local t = setmetatable({1, nil, 3}, {__newindex = function(t, k, v) rawset(t, k, v * 2) end}) t[2] = 5 t[1] = 7 return t[1], t[2]",
       "7|10"},
      {"local mt = {} mt.__newindex = function() end mt.__newindex = nil local t = setmetatable({}, mt) t.a = 1 mt.__newindex = function(_, k) error(\"blocked \" .. k, 0) end return t.a, pcall(function() t.b = 2 end)",
       "1|false|blocked b"},
      {"local mt = {} local t = setmetatable({}, mt) t.x = 1 t.x = nil mt.__newindex = function() error(\"blocked\", 0) end return pcall(function() t.x = 2 end)",
       "false|blocked"},
      {"return pcall(function() local t = {} t[nil] = 1 end)",
       "false|test:1: table index is nil"},
      {"return pcall(function() local t = {} t[0/0] = 1 end)",
       "false|test:1: table index is NaN"},
      {"local keep = {} collectgarbage() for i = 1, 4000 do keep[i % 50 + 1] = {i} keep[\"k\" .. i % 50] = {i} if i % 100 == 0 then collectgarbage(\"step\", 1) end end local s = 0 for i = 1, 50 do s = s + keep[i][1] + keep[\"k\" .. (i - 1)][1] end return s",
       "397550"},
      {"local t = {} for i = 1, 10 do t[i] = i end for i = 1, 10 do t[i] = nil end t[20] = 1 return #t, t[20]",
       "0|1"},
      {"local t, n = {}, 0 for i = 1, 40 do if i == 30 then setmetatable(t, {__newindex = function(t, k, v) n = n + 1 rawset(t, k, -v) end}) end t[\"k\" .. i] = i t[i] = i end return t.k29, t[29], t.k30, t[40], n",
       "29|29|-30|-40|22"},
      {"local store = {} local t = setmetatable({}, {__index = function() return \"idx\" end}) t.a = 1 local u = setmetatable({}, {__newindex = store}) u.b = 2 u[3] = 4 return t.a, t.z, rawget(u, \"b\"), store.b, store[3]",
       "1|idx|nil|2|4"},
      {"local t = {} for i = 1, 9 do t[#t + 1] = i * 2 end t[2.5] = \"f\" t[-1] = \"m\" t[true] = \"b\" return #t, t[9], t[2.5], t[-1], t[true]",
       "9|18|f|m|b"},
      {"local t = setmetatable({}, {__newindex = function(_, k) error(\"no \" .. k, 0) end}) local a, b = 1, 2 local ok, e = pcall(function() t.q = 1 end) return ok, e, a, b, rawget(t, \"q\")",
       "false|no q|1|2|nil"},
  });
}

// Global reads and writes follow the function's current environment (setfenv)
// and the environment's metatable.
TEST(FastPath, Globals) {
  CheckWithHelpers({
      {"local function f() return x end x = 1 local a = f() setfenv(f, {x = 2}) local b = f() setfenv(f, setmetatable({}, {__index = function(_, k) return k end})) x = nil return a, b, f()",
       "1|2|x"},
      {"setmetatable(_G, {__index = function(_, k) return \"g:\" .. k end}) local v = undefined_name setmetatable(_G, nil) return v, undefined_name",
       "g:undefined_name|nil"},
      {"local log = {} local env = setmetatable({}, {__newindex = function(t, k, v) log[#log + 1] = k rawset(t, k, v) end, __index = _G}) local f = setfenv(loadstring(\"y = 1 y = 2 z = 3\"), env) f() return #log, log[1], log[2], env.y, y",
       "2|y|z|2|nil"},
      {"gv = 1 gv = nil local mt = {__newindex = function(t, k, v) rawset(t, k, v + 100) end} setmetatable(_G, mt) gv = 5 local r = gv setmetatable(_G, nil) gv = nil return r",
       "105"},
      {"return pcall(function() return undefined_global.x end)",
       "false|test:1: attempt to index global 'undefined_global' (a nil value)"},
  });
}

// Calls and returns set up in the interpreter: hooks set before or during a
// loop see every call, return, line and count; arguments adjusted; stack
// overflow; errors leave the caller's locals and the call information as they
// were; yields across such frames.
TEST(FastPath, CallsAndReturns) {
  CheckWithHelpers({
      {"local n = 0 local function g() return 1 end sethook(function() n = n + 1 end, \"c\") for i = 1, 10 do g() end sethook() return n",
       "11"},
      {"local n = 0 local function g() return 1 end sethook(function() n = n + 1 end, \"r\") for i = 1, 10 do g() end sethook() return n",
       "11"},
      {"local n = 0 local function g(i) if i == 5 then sethook(function() n = n + 1 end, \"c\") end return i end local s = 0 for i = 1, 10 do s = s + g(i) end sethook() return s, n",
       "55|6"},
      {"local lines = {} local function g(i) return i end sethook(function(_, l) lines[#lines + 1] = l end, \"l\") g(1) sethook() return #lines",
       "1"},
      {"local n = 0 local function g(i) return i end sethook(function() n = n + 1 end, \"\", 7) for i = 1, 20 do g(i) end sethook() return n",
       "34"},
      {"local function f(a, b, c) return a, b, c end local function g(...) return select(\"#\", ...), ... end return select(\"#\", f(1)), f(1, 2, 3, 4), g(1, nil, 3)",
       "3|1|3|1|nil|3"},
      {"local function d(n) if n == 0 then return 0 end return 1 + d(n - 1) end return d(15000), pcall(d, 30000)",
       "15000|false|test:1: stack overflow"},
      {"local function bad(i) if i % 3 == 0 then error(\"e\" .. i, 0) end return i end local s, errs = 0, 0 for i = 1, 10 do local ok, v = pcall(bad, i) if ok then s = s + v else errs = errs + 1 end end return s, errs",
       "37|3"},
      {"local function f() local x = nil return x.y end return pcall(f)",
       "false|test:1: attempt to index local 'x' (a nil value)"},
      {"local function a() local r = callers() return r end local function b() local r = a() return r end local r = b() return r",
       "a:1 b:1"},
      {"local co = coroutine.wrap(function() local function inner(x) return coroutine.yield(x) + 1 end local function mid(x) return inner(x) * 2 end return mid(1) end) local a = co() local b = co(10) return a, b",
       "1|22"},
      {"local function up() local n = 0 local function inc() n = n + 1 return n end inc() inc() return inc end local f = up() return f(), f()",
       "3|4"},
      {"local t = setmetatable({}, {__call = function(self, a) return a * 2 end}) return t(21), pcall(function() local x = 1 return x() end)",
       "42|false|test:1: attempt to call local 'x' (a number value)"},
  });
}

// Number comparisons in place; every other kind keeps its metamethods and
// errors.
TEST(FastPath, Comparisons) {
  CheckWithHelpers({
      {"return 1 == 1, 1 < 2, 2 <= 2, \"a\" < \"b\", 0/0 == 0/0, 0/0 < 1, 1 <= 0/0, 1 == \"1\", nil == false",
       "true|true|true|true|false|false|false|false|false"},
      {"local mt = {__eq = function() return true end, __lt = function() return true end, __le = function() return false end} local a, b = setmetatable({}, mt), setmetatable({}, mt) return a == b, a < b, a <= b, a ~= b",
       "true|true|false|false"},
      {"return pcall(function() return 1 < \"2\" end)",
       "false|test:1: attempt to compare number with string"},
      {"return pcall(function() return {} <= {} end)",
       "false|test:1: attempt to compare two table values"},
  });
}

// next and ipairs stepped in place: tables changed while iterated, invalid
// keys reported by next itself, raw reads, any number of loop variables, hooks
// set mid-loop, control values that the call converts or rejects.
TEST(FastPath, GenericFor) {
  CheckWithHelpers({
      {"local t = {a = 1, b = 2, c = 3, 1, 2, 3} local n = 0 for k, v in pairs(t) do t[k] = nil n = n + 1 end return n, next(t)",
       "6|nil"},
      {"return pcall(next, {}, \"nokey\")",
       "false|invalid key to 'next'"},
      {"return pcall(function() for k in next, {a = 1}, \"zz\" do end end)",
       "false|invalid key to 'next'"},
      {"local t = setmetatable({1, 2, nil, 4}, {__index = function() return 0 end}) local n = 0 for i, v in ipairs(t) do n = n + 1 end return n",
       "2"},
      {"local s = \"\" for i in ipairs({5, 6}) do s = s .. i end for i, v, x in ipairs({7}) do s = s .. v .. tostring(x) end for k, v, x in pairs({8}) do s = s .. k .. v .. tostring(x) end return s",
       "127nil18nil"},
      {"local calls = 0 local t = {1, 2, 3, 4} local n = 0 for k, v in pairs(t) do n = n + 1 if k == 2 then sethook(function() calls = calls + 1 end, \"c\") end end sethook() return n, calls",
       "4|4"},
      {"local f, s = ipairs({1, 2}) local out = {} for i, v in f, s, \"0\" do out[#out + 1] = i end return #out, out[1]",
       "2|1"},
      {"return pcall(function() local f = ipairs({}) for i in f, \"x\", 0 do end end)",
       "false|test:1: bad argument #1 to '(for generator)' (table expected, got string)"},
      {"local t = {} for i = 1, 20 do t[i] = i t[\"x\" .. i] = i end local n, s = 0, 0 for k, v in pairs(t) do n = n + 1 s = s + v if k == 10 then t.x20 = nil end end return n >= 39, s >= 400",
       "true|true"},
      {"local function gen(t, i) i = i + 1 if i <= 3 then return i, t[i] end end local s = 0 for i, v in gen, {4, 5, 6}, 0 do s = s + i * v end return s",
       "32"},
  });
}

}  // namespace

namespace {

// Numbers turned into text: whole numbers below 1e14 are written digit by
// digit, everything else (negative zero, 1e14 and up, fractions, infinities)
// as "%.14g" writes it.
TEST(FastPath, NumberText) {
  CheckWithHelpers({
      {"return 0 .. \"\", 7 .. \"\", -1 .. \"\", 10 .. \"\", 2^24 .. \"\", -2^31 .. \"\", 2^40 .. \"\"",
       "0|7|-1|10|16777216|-2147483648|1099511627776"},
      {"local z = 0 z = -z return z .. \"\", tostring(z), 2^46 .. \"\", 2^47 .. \"\", -2^50 .. \"\", 2^53 .. \"\"",
       "-0|-0|70368744177664|1.4073748835533e+14|-1.1258999068426e+15|9.007199254741e+15"},
      {"return 0.5 .. \"\", -0.25 .. \"\", 1/0 .. \"\", -1/0 .. \"\", tostring(8388607.5), (\"x\"):rep(2) .. 3",
       "0.5|-0.25|inf|-inf|8388607.5|xx3"},
  });
}

// Concatenations of 256 characters and more are built in their own block
// and then interned: a result equal to a string that exists already is that
// string (one table key), the border lengths on either side, results that
// are made again after a collection, strings joined with themselves.
TEST(FastPath, LongConcatenation) {
  CheckWithHelpers({
      {"local a = (\"x\"):rep(300) local b = (\"x\"):rep(150) .. (\"x\"):rep(150) local t = {[a] = 1} return t[b], rawequal(a, b), #b",
       "1|true|300"},
      {"local p = (\"a\"):rep(250) local s1 = p .. 1 .. 2.5 .. \"b\" local s2 = p .. 123456 return #s1, s1:sub(-6), #s2, s2:sub(-7)",
       "255|a12.5b|256|a123456"},
      {"local t, n = {}, 0 for r = 1, 3 do for i = 1, 40 do t[(\"k\"):rep(260) .. i] = r end collectgarbage() end for k, v in pairs(t) do n = n + v end return n",
       "120"},
      {"local parts = {} for i = 1, 2000 do parts[i] = i % 10 end local s = table.concat(parts) local u = s .. s return #u, u:sub(1999, 2003), u == s:rep(2)",
       "4000|90123|true"},
  });
}

// Number arithmetic runs in single precision and the vector3 dot product in
// packed doubles; both must give the bits of the double-precision operation
// rounded to float: random and special operands (zeros, subnormals,
// infinities, NaNs, the largest and smallest normals).
TEST(FastPath, ArithmeticBits) {
  LibState s;
  lua_State* L = s.L();
  ASSERT_EQ(s.Run("return function(a, b, c) local v = fv3(a, b, c) local w = fv3(c, a, b) "
                  "return a + b, a - b, a * b, a / b, v * w, v * b end"),
            "");
  const uint32_t specials[] = {0x00000000u, 0x80000000u, 0x00000001u, 0x807fffffu, 0x00800000u,
                               0x7f7fffffu, 0xff800000u, 0x7f800000u, 0x7fc00001u, 0x3f800000u};
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  auto bits = [](float f) { uint32_t u; memcpy(&u, &f, 4); return u; };
  auto pick = [&](int i) {
    uint32_t u = next();
    if (i % 7 == 0) u = specials[u % 10];
    else if (i % 3 == 0) u = (u & 0x807fffffu) | 0x3f000000u;  // near 1, so sums round
    float f;
    memcpy(&f, &u, 4);
    return f;
  };
  for (int i = 0; i < 5000; i++) {
    const float a = pick(i), b = pick(i + 1), c = pick(i + 2);
    lua_pushvalue(L, 1);
    lua_pushnumber(L, a);
    lua_pushnumber(L, b);
    lua_pushnumber(L, c);
    ASSERT_EQ(lua_pcall(L, 3, 6, 0), 0);
    const double da = a, db = b, dc = c;
    const float want[5] = {(float)(da + db), (float)(da - db), (float)(da * db), (float)(da / db),
                           (float)(da * dc + db * da + dc * db)};
    for (int k = 0; k < 5; k++) {
      const float got = (float)lua_tonumber(L, k - 6);
      if (want[k] != want[k]) EXPECT_NE(got, got) << i << " " << k;  // NaN payloads may differ
      else EXPECT_EQ(bits(got), bits(want[k])) << i << " " << k;
    }
    const float* scaled = static_cast<const float*>(lua_tovector(L, -1));
    const float sw[3] = {(float)(da * db), (float)(db * db), (float)(dc * db)};
    for (int k = 0; k < 3; k++) {
      if (sw[k] != sw[k]) EXPECT_NE(scaled[k], scaled[k]);
      else EXPECT_EQ(bits(scaled[k]), bits(sw[k])) << i << " scale " << k;
    }
    lua_pop(L, 6);
  }
}

}  // namespace
