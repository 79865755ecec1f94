// frLuaStack: registering functions and calling functions and coroutines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/frLuaStack.h"
#include "script/support/HostState.h"

namespace {

using hosttest::Host;

// The stack as text, bottom first, values through tostring.
std::string StackText(lua_State* L) {
    // Each slot goes through the global tostring so nil, booleans and tables all become text; the
    // pushed result is popped at once, so lua_gettop returns the same value on every pass.
    std::string out;
    for (int i = 1; i <= lua_gettop(L); i++) {
        if (i > 1) out += "|";
        lua_getglobal(L, "tostring");
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        out += lua_tostring(L, -1);
        lua_pop(L, 1);
    }
    return out;
}

// The field r is the result count given to Call: -1 keeps every result, as in "10|20" against "10"
// for the same callee, and a count above what the callee returns pads with nil, as in
// "10|nil|nil".
struct CallRow {
    const char* callee;  // a chunk that returns the function or coroutine
    int n;               // arguments 10, 20, ... pushed after it
    int r;
    const char* expect;
};

TEST(StackCall, FunctionsAndCoroutines) {
    const CallRow rows[] = {
        {"return function(...) return ... end", 2, -1, "10|20"},
        {"return function(...) return ... end", 2, 1, "10"},
        {"return function(a) return a end", 1, 3, "10|nil|nil"},
        {"return coroutine.create(function(a) return a end)", 1, 2, "10|nil"},
        {"return coroutine.create(function(a, b) return b, a, 3 end)", 2, -1, "20|10|3"},
        {"return coroutine.create(function() end)", 0, -1, ""},
        {"return coroutine.create(function() error('bad', 0) end)", 0, 1, "bad"},
        {"return coroutine.create(function() error({}) end)", 0, 1, "table"},
        {"return coroutine.create(function(a) coroutine.yield(a, 2, 3) return 9 end)", 1, 1, "10"},
        {"return coroutine.create(function() coroutine.yield(1, 2, 3) end)", 0, -1, "1|2|3"},
        // a finished coroutine: the resume's error is the result
        {"local co = coroutine.create(function() end) coroutine.resume(co) return co", 0, 1,
         "attempt to call a nil value"},
    };
    // A fresh Host for each row keeps a failed or yielded coroutine from one row out of the next.
    for (const CallRow& row : rows) {
        Host h;
        lua_State* L = h.L();
        // The sentinel must still sit at the bottom afterwards, which shows that Call removed only
        // the callee and its arguments.
        lua_pushliteral(L, "below");
        ASSERT_EQ(h.Run(row.callee), "") << row.callee;
        for (int i = 0; i < row.n; i++) lua_pushinteger(L, 10 * (i + 1));
        // Call is expected to report true on every row, including the error rows, where the error
        // value stands in place of the results.
        EXPECT_TRUE(frLuaStack(L).Call(static_cast<uint32_t>(row.n), row.r));
        std::string text = StackText(L);
        ASSERT_EQ(text.rfind("below", 0), 0u) << row.callee << ": " << text;
        // This drops "below" and its separator, so "below|10|20" leaves "10|20"; when only "below"
        // is left, substr(5) gives the empty string that the no-result rows expect.
        text = text.substr(text.size() > 5 ? 6 : 5);
        // The tostring text of a table carries an address, so only its prefix can be compared.
        if (std::string(row.expect) == "table")
            EXPECT_EQ(text.rfind("table: ", 0), 0u) << row.callee << ": " << text;
        else
            EXPECT_EQ(text, row.expect) << row.callee << " r=" << row.r;
    }
}

// A yielded coroutine resumes again through Call.
TEST(StackCall, CoroutineResumesAfterYield) {
    Host h;
    lua_State* L = h.L();
    // The coroutine is kept in a global so that each round can push it again as the callee.
    ASSERT_EQ(h.Run("co = coroutine.create(function(a) local b = coroutine.yield(a + 1) return b * 2 end)"), "");
    int results[2];
    for (int round = 0; round < 2; round++) {
        lua_getglobal(L, "co");
        // Round 0 passes 1 and gets the yielded a + 1 = 2; round 1 passes 21 as the result of
        // yield and gets b * 2 = 42.
        lua_pushinteger(L, round == 0 ? 1 : 21);
        frLuaStack(L).Call(1, 1);
        results[round] = static_cast<int>(lua_tointeger(L, -1));
        lua_settop(L, 0);
    }
    EXPECT_EQ(results[0], 2);
    EXPECT_EQ(results[1], 42);
    ASSERT_EQ(h.Run("return coroutine.status(co)"), "");
    EXPECT_STREQ(lua_tostring(L, -1), "dead");
}

int Seven(lua_State* L) {
    lua_pushinteger(L, 7);
    return 1;
}

// RegisterFunction stores the function under the name in the table at the given index; a null
// function clears that field.
TEST(StackCall, RegisterFunctionSetsAndClears) {
    Host h;
    lua_State* L = h.L();
    frLuaStack s(L);
    EXPECT_EQ(s.GetState(), L);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setglobal(L, "t");
    // The copy made just above is what this -1 names; the table itself stays at slot 1 after the
    // global is set.
    s.RegisterFunction("seven", Seven, -1);  // relative: the table on top
    lua_pushliteral(L, "above");
    s.RegisterFunction("again", Seven, 1);  // absolute
    // With "above" on top, -2 again names the table.
    s.RegisterFunction("meta", Seven, -2);
    lua_settop(L, 0);
    ASSERT_EQ(h.Run("return t.seven(), t.again(), t.meta()"), "");
    EXPECT_EQ(StackText(L), "7|7|7");
    lua_settop(L, 0);

    lua_getglobal(L, "t");
    // Only the field given is cleared: t.again stays in place, as the next check shows.
    s.RegisterFunction("seven", nullptr, -1);
    lua_settop(L, 0);
    ASSERT_EQ(h.Run("return t.seven == nil, t.again ~= nil"), "");
    EXPECT_EQ(StackText(L), "true|true");
    lua_settop(L, 0);

    // through __newindex, as lua_setfield goes
    ASSERT_EQ(h.Run("log = {} u = setmetatable({}, {__newindex = function(t, k, v) log[#log + 1] = k end}) return u"), "");
    // The table u left on top by Run takes the store through __newindex, so log records the key
    // while u itself stays empty.
    s.RegisterFunction("f", Seven, -1);
    lua_settop(L, 0);
    ASSERT_EQ(h.Run("return log[1], rawget(u, 'f')"), "");
    EXPECT_EQ(StackText(L), "f|nil");
    lua_settop(L, 0);
}

}  // namespace
