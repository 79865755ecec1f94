// The game script environment: its heap, collector tuning, library
// registration and destruction order.
#include <gtest/gtest.h>

#include <string>

#include "core/mem/fMemory.h"
#include "core/res/fResScopeSet.h"
#include "game/res/GameResources.h"
#include "game/script/GameLuaEnvironment.h"
#include "game/script/GameLuaModules.h"
#include "lauxlib.h"

namespace {

std::string RunLua(lua_State* L, const char* code) {
    int st = luaL_loadstring(L, code);
    if (st == 0) st = lua_pcall(L, 0, 0, 0);
    if (st == 0) return "";
    std::string m = lua_tostring(L, -1);
    lua_pop(L, 1);
    return m;
}

TEST(GameLuaEnvironment, ScriptMemoryComesOnlyFromTheScriptHeap) {
    GameLuaEnvironment* env = GameLuaEnvironment::Create();
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(GameLuaEnvironment::Get(), env);
    lua_State* L = env->GetState();
    fHeap& heap = env->GetHeap()->Heap();
    EXPECT_EQ(env->GetHeap()->GetFlags() & GameLuaEnvironment::kHeapFlags, GameLuaEnvironment::kHeapFlags);
    const uint32_t generalBefore = GetCurrentHeap()->GetAllocCount();
    ASSERT_EQ(RunLua(L, "keep = {} for i = 1, 20000 do keep[i] = { tostring(i) .. 'x', i } end"), "");
    EXPECT_EQ(GetCurrentHeap()->GetAllocCount(), generalBefore);
    // Every byte the state counts lies in the script heap.
    const size_t counted = (size_t)lua_gc(L, LUA_GCCOUNT, 0) * 1024;
    EXPECT_GE(heap.GetBytesInUse(), counted);
    EXPECT_GT(counted, 1000000u);
    env->StepGarbageCollector();
    ASSERT_EQ(RunLua(L, "keep = nil"), "");
    env->FullCollect();
    EXPECT_LT((size_t)lua_gc(L, LUA_GCCOUNT, 0) * 1024, counted / 4);
    EXPECT_TRUE(GameLuaEnvironment::Destroy(env));
    EXPECT_EQ(GameLuaEnvironment::Get(), nullptr);
}

// A script that keeps everything it allocates fills the 16 MB heap and then
// gets the ordinary "not enough memory" error (after the allocation
// function's full collection and retry); the heap never grows beyond its
// range. What the script let go is usable again afterwards.
TEST(GameLuaEnvironment, ScriptThatFillsItsHeapRunsOutOfMemory) {
    GameLuaEnvironment* env = GameLuaEnvironment::Create();
    ASSERT_NE(env, nullptr);
    lua_State* L = env->GetState();
    fHeap& heap = env->GetHeap()->Heap();
    EXPECT_EQ(heap.GetRangeCount(), 1u);
    EXPECT_EQ(RunLua(L, "t = {} local i = 0 while true do i = i + 1 t[i] = {i} end"), "not enough memory");
    EXPECT_EQ(heap.GetRangeCount(), 1u);
    EXPECT_LE(heap.GetStats().reserved, (size_t)GameLuaEnvironment::kHeapSize);
    lua_pushnil(L);  // from here, as a chunk could not even be compiled
    lua_setglobal(L, "t");
    env->FullCollect();
    EXPECT_EQ(RunLua(L, "local s = {} for i = 1, 1000 do s[i] = {i} end"), "");
    EXPECT_TRUE(GameLuaEnvironment::Destroy(env));
}

TEST(GameLuaEnvironment, CollectorTuningAndTheGameResourceScope) {
    GameLuaEnvironment* env = GameLuaEnvironment::Create();
    ASSERT_NE(env, nullptr);
    lua_State* L = env->GetState();
    EXPECT_EQ(lua_gc(L, LUA_GCSETPAUSE, 105), 105);
    EXPECT_EQ(lua_gc(L, LUA_GCSETSTEPMUL, 120), 120);
    EXPECT_EQ(env->GetLua()->GetSymbolSource(), nullptr);  // no game resources
    GameLuaEnvironment::Destroy(env);

    GameResources* res = GameResources::Create();
    ASSERT_NE(res, nullptr);
    env = GameLuaEnvironment::Create();
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->GetLua()->GetSymbolSource(), static_cast<fResScope*>(res->GetScope()));
    GameLuaEnvironment::Destroy(env);
    delete res;
}

TEST(GameLuaEnvironment, TheGameLibrariesBecomeGlobalsInOrder) {
    uint32_t count = 0;
    const GameLuaModule* modules = GetGameLuaModules(&count);
    ASSERT_EQ(count, 33u);
    EXPECT_STREQ(modules[0].name, "camera");
    EXPECT_STREQ(modules[32].name, "LuaLib");
    GameLuaEnvironment* env = GameLuaEnvironment::Create();
    ASSERT_NE(env, nullptr);
    lua_State* L = env->GetState();
    for (uint32_t i = 0; i < count; ++i) {
        lua_getglobal(L, modules[i].name);
        EXPECT_TRUE(lua_istable(L, -1)) << modules[i].name;
        lua_getglobal(L, "package");
        lua_getfield(L, -1, "loaded");
        lua_getfield(L, -1, modules[i].name);
        EXPECT_TRUE(lua_rawequal(L, -1, -4)) << modules[i].name;
        lua_pop(L, 4);
    }
    EXPECT_EQ(RunLua(L, "assert(type(LuaLib.OutputDebugString) == 'function')"), "");
    EXPECT_EQ(RunLua(L, "assert(type(music.play) == 'function' and music.Transition_Fade == 3)"), "");
    // The physics handle classes: the joint kinds reach their base's method.
    EXPECT_EQ(RunLua(L, "assert(type(LuaPhyBody.PullRecentCollisions) == 'function' and "
                        "type(LuaPhyUserdata.GetObjectID) == 'function' and "
                        "LuaPhyJoint_Revolute.GetBody == LuaPhyJoint.GetBody and "
                        "type(LuaPhyJoint_Prismatic.GetJointSpeed) == 'function')"),
              "");
    GameLuaEnvironment::Destroy(env);
}

// Openers that record what they see of the globals before them.
int g_secondSawFirst = -1;
int OpenFirst(lua_State* L) {
    lua_newtable(L);
    lua_pushinteger(L, 7);
    lua_setfield(L, -2, "value");
    return 1;
}
int OpenSecond(lua_State* L) {
    lua_getglobal(L, "first");
    g_secondSawFirst = lua_istable(L, -1) ? 1 : 0;
    lua_pop(L, 1);
    lua_newtable(L);
    return 1;
}
int OpenFailing(lua_State* L) { return luaL_error(L, "opener failed"); }

TEST(GameLuaEnvironment, ALibrarySeesTheGlobalsBeforeItAndAFailureIsReported) {
    const GameLuaModule table[] = {{"second", &OpenSecond}, {"first", &OpenFirst}};
    GameLuaEnvironment* env = GameLuaEnvironment::Create(table, 2);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(g_secondSawFirst, 0);  // first comes after second
    const GameLuaModule ordered[] = {{"first", &OpenFirst}, {"second", &OpenSecond}, {"later", nullptr}};
    lua_State* L = env->GetState();
    ASSERT_EQ(RunLua(L, "first = nil second = nil package.loaded.first = nil package.loaded.second = nil"), "");
    EXPECT_TRUE(RegisterGameLuaModules(env->GetLua(), ordered, 3));
    EXPECT_EQ(g_secondSawFirst, 1);
    EXPECT_EQ(RunLua(L, "assert(first.value == 7) assert(type(later) == 'table' and next(later) == nil)"), "");

    const GameLuaModule failing[] = {{"okay", &OpenFirst}, {"broken", &OpenFailing}, {"after", &OpenFirst}};
    EXPECT_FALSE(RegisterGameLuaModules(env->GetLua(), failing, 3));
    EXPECT_EQ(RunLua(L, "assert(okay.value == 7)"), "");
    EXPECT_EQ(RunLua(L, "assert(type(package.loaded.broken) ~= 'table')"), "");
    EXPECT_EQ(RunLua(L, "assert(after == nil)"), "");
    EXPECT_EQ(lua_gettop(L), 0);
    GameLuaEnvironment::Destroy(env);
}

// The finaliser of a value held only by the current-context slot: it runs
// while the machine is still there, that is in the full collections before
// the machine is destroyed.
int g_finalisedWithMachine = -1;
int FinaliseContext(lua_State*) {
    GameLuaEnvironment* env = GameLuaEnvironment::Get();
    g_finalisedWithMachine = env && env->GetLua() ? 1 : 0;
    return 0;
}

TEST(GameLuaEnvironment, DestructionEmptiesTheContextCollectsAndValidates) {
    GameLuaEnvironment* env = GameLuaEnvironment::Create();
    ASSERT_NE(env, nullptr);
    lua_State* L = env->GetState();
    lua_newuserdata(L, 8);
    lua_newtable(L);
    lua_pushcfunction(L, &FinaliseContext);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    env->CurrentContext() = frLuaValue::FromStack(L, -1);
    lua_pop(L, 1);
    env->FullCollect();
    EXPECT_EQ(g_finalisedWithMachine, -1);  // still held by the slot
    EXPECT_TRUE(GameLuaEnvironment::Destroy(env));
    EXPECT_EQ(g_finalisedWithMachine, 1);
    EXPECT_EQ(GameLuaEnvironment::Get(), nullptr);
}

}  // namespace
