// Argument reads, result lists, table reads through handles and the shared
// stub handlers.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "luabind/LuaArg.h"
#include "luabind/LuaReturnList.h"
#include "luabind/LuaStubs.h"
#include "luabind/LuaTable.h"
#include "script/support/HostState.h"

namespace {

using hosttest::Host;

// A native type bound under the name "Obj"; ReturnEverything pushes a static instance of it as a
// boxed object.
struct Obj {
    int id;
};
// Declared ahead of its definition because the policy below takes its address as the class opener.
int OpenObj(lua_State* L);

}  // namespace

// The policy specialization sits outside the anonymous namespace because a specialization must
// live in the namespace of the primary template; null kGc and kEq supply no finalizer and no
// equality handler.
template <>
struct LuaClassPolicy<Obj> {
    static constexpr const char* kName = "Obj";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = nullptr;
    static constexpr lua_CFunction kEq = nullptr;
    static constexpr lua_CFunction kOpen = &OpenObj;
};

namespace {

// The opener builds the class table and leaves it as its single result.
int OpenObj(lua_State* L) {
    LuaClass<Obj>::CreateClassTable(L);
    return 1;
}

// Each test gets a fresh Host and empties the stack with lua_settop before it ends.
class HelpersTest : public ::testing::Test {
protected:
    lua_State* L() { return host.L(); }
    Host host;
};

// CheckUserdata yields the storage address for engine vectors and full userdata, the raw pointer
// for light userdata, and null for numbers, strings and an index past the top (9 with only 6
// values pushed).
TEST_F(HelpersTest, CheckUserdataGivesTheEngineAddress) {
    int dummy = 0;
    lua_pushvector3(L(), 1, 2, 3);
    lua_pushvector2(L(), 4, 5);
    lua_pushnumber(L(), 7);
    lua_pushstring(L(), "text");
    lua_pushlightuserdata(L(), &dummy);
    void* box = lua_newuserdata(L(), 8);
    auto* v3 = static_cast<float*>(LuaArg::CheckUserdata(L(), 1));
    ASSERT_NE(v3, nullptr);
    EXPECT_EQ(v3, lua_touserdata(L(), 1));
    EXPECT_EQ(v3[0], 1.0f);
    EXPECT_EQ(v3[2], 3.0f);
    auto* v2 = static_cast<float*>(LuaArg::CheckUserdata(L(), 2));
    ASSERT_NE(v2, nullptr);
    EXPECT_EQ(v2[1], 5.0f);
    EXPECT_EQ(LuaArg::CheckUserdata(L(), 3), nullptr);
    EXPECT_EQ(LuaArg::CheckUserdata(L(), 4), nullptr);
    EXPECT_EQ(LuaArg::CheckUserdata(L(), 5), &dummy);
    EXPECT_EQ(LuaArg::CheckUserdata(L(), 6), box);
    EXPECT_EQ(LuaArg::CheckUserdata(L(), 9), nullptr);  // missing
    lua_settop(L(), 0);
}

// Numeric strings convert ('12' gives 12) and other types give 0; Integer truncates toward zero
// (-3.9 gives -3) and clamps 1e30 to INT_MAX; Boolean follows script truthiness, so 2.75 is true
// while nil and a missing index are false.
TEST_F(HelpersTest, ArgumentReadsGiveNeutralValuesForWrongTypes) {
    ASSERT_EQ(host.Run("return 2.75, '12', true, nil, {}, -3.9, 1e30"), "");
    EXPECT_EQ(LuaArg(L(), 1).Number(), 2.75f);
    EXPECT_EQ(LuaArg(L(), 2).Number(), 12.0f);
    EXPECT_EQ(LuaArg(L(), 3).Number(), 0.0f);
    EXPECT_EQ(LuaArg(L(), 5).Number(), 0.0f);
    EXPECT_EQ(LuaArg(L(), 1).Integer(), 2);
    EXPECT_EQ(LuaArg(L(), 6).Integer(), -3);  // toward zero
    EXPECT_EQ(LuaArg(L(), 7).Integer(), INT_MAX);
    EXPECT_STREQ(LuaArg(L(), 2).String(), "12");
    EXPECT_EQ(LuaArg(L(), 3).String(), nullptr);
    EXPECT_EQ(LuaArg(L(), 20).String(), nullptr);
    EXPECT_TRUE(LuaArg(L(), 3).Boolean());
    EXPECT_FALSE(LuaArg(L(), 4).Boolean());
    EXPECT_FALSE(LuaArg(L(), 20).Boolean());
    EXPECT_TRUE(LuaArg(L(), 1).Boolean());
    lua_settop(L(), 0);
}

// Each push adds to the list's count and the final push returns the total: int, bool, float, two
// floats, vector2, vector3, the object twice and nil give 10; the vector pushes read only the
// leading 2 or 3 entries of v, so 99 is never pushed.
int ReturnEverything(lua_State* L) {
    static Obj obj{1};
    LuaReturnList r(L);
    const float v[4] = {1, 2, 3, 99};
    r.PushInt(-7);
    // A nonzero int becomes script true.
    r.PushBool(2);
    r.PushFloat(0.5f);
    r.PushFloat2(3, 4);
    r.PushVector2(v);
    r.PushVector3(v);
    r.PushObject(&obj);
    r.PushObject(&obj);
    return r.PushObject<Obj>(nullptr);
}

TEST_F(HelpersTest, ReturnListCountsWhatItPushes) {
    lua_pushcfunction(L(), &ReturnEverything);
    ASSERT_EQ(lua_pcall(L(), 0, LUA_MULTRET, 0), 0);
    // The second push of the same object reuses its box, so slots 8 and 9 are raw-equal, and a
    // null object arrives as nil in slot 10.
    ASSERT_EQ(lua_gettop(L()), 10);
    EXPECT_EQ(lua_tonumber(L(), 1), -7.0f);
    EXPECT_EQ(lua_type(L(), 2), LUA_TBOOLEAN);
    EXPECT_TRUE(lua_toboolean(L(), 2));
    EXPECT_EQ(lua_tonumber(L(), 3), 0.5f);
    EXPECT_EQ(lua_tonumber(L(), 4), 3.0f);
    EXPECT_EQ(lua_tonumber(L(), 5), 4.0f);
    ASSERT_EQ(lua_type(L(), 6), LUA_TVECTOR2);
    const float* v2 = static_cast<const float*>(lua_tovector(L(), 6));
    EXPECT_EQ(v2[0], 1.0f);
    EXPECT_EQ(v2[1], 2.0f);
    ASSERT_EQ(lua_type(L(), 7), LUA_TVECTOR3);
    const float* v3 = static_cast<const float*>(lua_tovector(L(), 7));
    EXPECT_EQ(v3[2], 3.0f);
    EXPECT_TRUE(lua_rawequal(L(), 8, 9));
    EXPECT_NE(LuaClass<Obj>::GetPtr(L(), 8), nullptr);
    EXPECT_TRUE(lua_isnil(L(), 10));
    lua_settop(L(), 0);
}

// GetField goes through __index: "a" is found raw as 1, "b" comes from the metamethod as "b!", and
// the two pushed keys are all that stay on the stack; a number in place of a table yields nil
// without an error.
TEST_F(HelpersTest, GetFieldReadsWithMetamethods) {
    ASSERT_EQ(host.Run("t = setmetatable({a = 1}, {__index = function(_, k) return k .. '!' end})"), "");
    lua_getglobal(L(), "t");
    frLuaValue table = frLuaValue::FromStack(L(), -1);
    lua_pop(L(), 1);
    lua_pushstring(L(), "a");
    lua_pushstring(L(), "b");
    frLuaValue a = LuaTable::GetField(table, {L(), -2});
    frLuaValue b = LuaTable::GetField(table, {L(), -1});
    EXPECT_EQ(lua_gettop(L()), 2);
    EXPECT_EQ(a.ToNumber(), 1.0f);
    EXPECT_STREQ(b.ToString(), "b!");
    lua_pushnumber(L(), 1);
    frLuaValue none = LuaTable::GetField(frLuaValue::FromStack(L(), -1), {L(), -1});
    EXPECT_TRUE(none.IsNil());
    lua_settop(L(), 0);
}

TEST_F(HelpersTest, StubsAnswerWithTheirConstants) {
    struct Row {
        lua_CFunction fn;
        const char* expected;  // the results, as tostring joined by ','
    } rows[] = {
        {&LuaStubNoResults, ""},
        {&LuaStubReturnFalse, "false"},
        {&LuaStubReturnTrue, "true"},
        {&LuaStubCheckNumberReturnFalse, "false"},
        {&LuaStubReturnZero, "0"},
        {&LuaStubReturnOne, "1"},
        {&LuaStubIgnoreBool, ""},
    };
    for (const Row& row : rows) {
        for (const char* args : {"", "1, 2", "'x', nil, {}", "true"}) {
            lua_pushcfunction(L(), row.fn);
            lua_setglobal(L(), "stub");
            // The script calls the stub twice: once to join its results with tostring and ',', and
            // once to count them with select('#').
            std::string code = std::string("local r = {n = 0} r = {stub(") + args +
                               ")} local s = {} for i = 1, #r do s[i] = tostring(r[i]) end "
                               "return table.concat(s, ','), select('#', stub(" + args + "))";
            ASSERT_EQ(host.Run(code), "") << args;
            EXPECT_STREQ(lua_tostring(L(), -2), row.expected) << args;
            // A stub with expected text returns exactly one result, and one with empty text
            // returns none.
            EXPECT_EQ(lua_tointeger(L(), -1), row.expected[0] ? 1 : 0) << args;
            lua_settop(L(), 0);
        }
    }
}

TEST_F(HelpersTest, LightUserdataPushKeepsThePointer) {
    int x = 0;
    LuaPushLightUserdata(L(), &x);
    EXPECT_EQ(lua_type(L(), -1), LUA_TLIGHTUSERDATA);
    EXPECT_EQ(lua_touserdata(L(), -1), &x);
    lua_pop(L(), 1);
}

}  // namespace
