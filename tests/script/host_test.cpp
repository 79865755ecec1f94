// The script host: the opened state, its registry entries and loaders, the
// allocation function over the host's allocator, and the panic handler.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/debug/fReport.h"
#include "core/mem/fMemory.h"
#include "core/res/fResTypeInfo.h"
#include "lauxlib.h"
#include "lualib.h"
#include "script/LuaModule.h"
#include "script/frLua.h"
#include "script/lgc.h"
#include "script/lstate.h"
#include "script/lundump.h"
#include "script/support/ChunkWriter.h"
#include "script/support/HostState.h"

namespace {

using hosttest::Host;

TEST(Host, OpensLibrariesExtensionsAndRegistry) {
    Host h;
    ASSERT_TRUE(h.lua);
    lua_State* L = h.L();
    EXPECT_EQ(h.lua->GetRefCount(), 1u);
    EXPECT_EQ(h.lua->GetSymbolSource(), nullptr);
    EXPECT_EQ(h.lua->GetAllocator(), &h.alloc);
    EXPECT_GT(h.alloc.allocs, 0u);  // the state lives in the host's heap
    EXPECT_EQ(h.Run("return type(io), type(os), type(string.format), type(table.insert), "
                    "type(math.sin), type(coroutine.wrap), debug.setfname ~= nil, next(debug, next(debug))"),
              "");
    const char* expect[] = {"nil", "nil", "function", "function", "function", "function"};
    for (int i = 0; i < 6; i++) EXPECT_STREQ(lua_tostring(L, i + 1), expect[i]) << i;
    EXPECT_TRUE(lua_toboolean(L, 7));
    EXPECT_TRUE(lua_isnil(L, 8));  // setfname is debug's only entry
    lua_settop(L, 0);

    lua_getglobal(L, "print");
    EXPECT_EQ(lua_tocfunction(L, -1), &frLua::Print);
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "loaders");
    lua_CFunction loaders[3];
    for (int i = 0; i < 3; i++) {
        lua_rawgeti(L, -1 - i, i + 1);
        loaders[i] = lua_tocfunction(L, -1);
    }
    EXPECT_NE(loaders[0], nullptr);  // the preload loader
    EXPECT_EQ(loaders[1], &frLua::NullLoader);
    EXPECT_EQ(loaders[2], &frLua::ResourceLoader);
    EXPECT_EQ(lua_objlen(L, -4), 3u);
    lua_settop(L, 0);

    // package.loaded through its key; the two maps
    lua_pushlightuserdata(L, frLua::PackageLoadedKey());
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    EXPECT_TRUE(lua_istable(L, -1));
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    lua_pushlightuserdata(L, frLua::WeakInstanceMapKey());
    lua_rawget(L, LUA_REGISTRYINDEX);
    ASSERT_TRUE(lua_istable(L, -1));
    ASSERT_TRUE(lua_getmetatable(L, -1));
    lua_getfield(L, -1, "__mode");
    EXPECT_STREQ(lua_tostring(L, -1), "kv");
    lua_pushlightuserdata(L, frLua::StrongValueMapKey());
    lua_rawget(L, LUA_REGISTRYINDEX);
    ASSERT_TRUE(lua_istable(L, -1));
    lua_pushnil(L);
    EXPECT_EQ(lua_next(L, -2), 0);  // empty
    lua_settop(L, 0);

    const void* keys[] = {frLua::PackageLoadedKey(), frLua::WeakInstanceMapKey(), frLua::StrongValueMapKey(),
                          frLua::HeavyUserdataKey()};
    for (int i = 0; i < 4; i++)
        for (int j = i + 1; j < 4; j++) EXPECT_NE(keys[i], keys[j]);
}

TEST(Host, FromLuaStateForEveryThreadOnlyOfItsOwnStates) {
    Host h;
    lua_State* L = h.L();
    EXPECT_EQ(frLua::FromLuaState(L), h.lua.Get());
    ASSERT_EQ(h.Run("return coroutine.create(function() end)"), "");
    lua_State* co = lua_tothread(L, -1);
    ASSERT_NE(co, nullptr);
    EXPECT_EQ(frLua::FromLuaState(co), h.lua.Get());
    lua_settop(L, 0);

    lua_State* other = luaL_newstate();  // not made by frLua
    EXPECT_EQ(frLua::FromLuaState(other), nullptr);
    EXPECT_EQ(frLua::FromLuaState(nullptr), nullptr);
    lua_close(other);
}

TEST(Host, ModuleNotFoundWithoutSymbolSource) {
    Host h;
    lua_State* L = h.L();
    ASSERT_EQ(h.Run("return select(2, pcall(require, 'x'))"), "");
    EXPECT_STREQ(lua_tostring(L, -1),
                 "module 'x' not found:\n\tLoad from class: Class \"x\" not registered."
                 "\n\tLoad from resource: No symbol source set.");
    lua_settop(L, 0);
    ASSERT_EQ(h.Run("return tryrequire('x'), x._REFCOUNT"), "");
    EXPECT_TRUE(lua_isnil(L, 1));
    EXPECT_EQ(lua_tointeger(L, 2), 2);
    lua_settop(L, 0);
}

// A state made elsewhere still gets the resource loader, which has no
// symbol source to look in.
TEST(Host, ForeignStateResourceLoaderHasNoSource) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    const char* code = "return select(2, pcall(require, 'q'))";
    ASSERT_EQ(luaL_loadstring(L, code), 0);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
    EXPECT_STREQ(lua_tostring(L, -1),
                 "module 'q' not found:\n\tLoad from class: Class \"q\" not registered."
                 "\n\tLoad from resource: No symbol source set.");
    lua_close(L);
}

// ---- Allocation -------------------------------------------------------------

// Makes a table reachable only through a weak table (the probe) and answers
// whether the probe still sees it.
void MakeProbe(lua_State* L) {
    lua_newtable(L);
    lua_newtable(L);
    lua_pushliteral(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_newtable(L);
    lua_rawseti(L, -2, 1);
    lua_setglobal(L, "probe");
}

bool ProbeAlive(lua_State* L) {
    lua_getglobal(L, "probe");
    lua_rawgeti(L, -1, 1);
    bool alive = !lua_isnil(L, -1);
    lua_pop(L, 2);
    return alive;
}

hosttest::FaultyAllocator* g_alloc = nullptr;

int AllocateAfterRefusals(lua_State* L) {
    g_alloc->refuse = static_cast<uint32_t>(lua_tointeger(L, lua_upvalueindex(1)));
    lua_createtable(L, 0, 0);   // a fresh block
    lua_pushliteral(L, "a string long enough to be a block of its own");
    return 2;
}

TEST(HostAllocate, OneRefusalRunsOneCollectionAndSucceeds) {
    Host h;
    lua_State* L = h.L();
    g_alloc = &h.alloc;
    MakeProbe(L);
    ASSERT_TRUE(ProbeAlive(L));
    lua_gc(L, LUA_GCSETPAUSE, 1000);  // no step of its own comes in between
    lua_pushinteger(L, 1);
    lua_pushcclosure(L, AllocateAfterRefusals, 1);
    ASSERT_EQ(lua_pcall(L, 0, 2, 0), 0) << lua_tostring(L, -1);
    EXPECT_EQ(h.alloc.refused, 1u);
    EXPECT_TRUE(lua_istable(L, -2));
    EXPECT_STREQ(lua_tostring(L, -1), "a string long enough to be a block of its own");
    EXPECT_FALSE(ProbeAlive(L));  // the collection ran
    lua_settop(L, 0);
}

int GrowAfterRefusal(lua_State* L) {
    lua_newtable(L);
    for (int i = 1; i <= 4; i++) {
        lua_pushinteger(L, i);
        lua_rawseti(L, -2, i);
    }
    g_alloc->refuse = 1;
    for (int i = 5; i <= 64; i++) {  // the array part is resized
        lua_pushinteger(L, i);
        lua_rawseti(L, -2, i);
    }
    return 1;
}

TEST(HostAllocate, RefusedResizeIsRetried) {
    Host h;
    lua_State* L = h.L();
    g_alloc = &h.alloc;
    lua_pushcfunction(L, GrowAfterRefusal);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << lua_tostring(L, -1);
    EXPECT_EQ(h.alloc.refused, 1u);
    EXPECT_EQ(lua_objlen(L, -1), 64u);
    lua_settop(L, 0);
}

TEST(HostAllocate, TwoRefusalsRaiseNotEnoughMemory) {
    Host h;
    lua_State* L = h.L();
    g_alloc = &h.alloc;
    lua_pushinteger(L, 2);
    lua_pushcclosure(L, AllocateAfterRefusals, 1);
    EXPECT_EQ(lua_pcall(L, 0, 2, 0), LUA_ERRMEM);
    EXPECT_STREQ(lua_tostring(L, -1), "not enough memory");
    EXPECT_EQ(h.alloc.refused, 2u);
    lua_settop(L, 0);
    EXPECT_EQ(h.Run("local t = {} for i = 1, 100 do t[i] = i end return #t"), "");  // still usable
    EXPECT_EQ(lua_tointeger(L, -1), 100);
}

struct BufferWatch {
    const char* begin;
    const char* end;
    int inside = 0;
};

void WatchFree(void* p, void* data) {
    auto* w = static_cast<BufferWatch*>(data);
    const char* c = static_cast<const char*>(p);
    if (c >= w->begin && c < w->end) ++w->inside;
}

// The code and line information of a chunk loaded in place stay in its
// buffer: collecting or closing never hands them to Free, and the buffer
// is left as it was.
TEST(HostAllocate, InPlaceChunkBufferIsNeverFreed) {
    using namespace chunktest;
    Function inner = MakeMain({ABx(OP_LOADK, 0, 0), RET(0, 2)}, {Constant::Num(4)});
    inner.lineinfo = {1, 1};
    Function main = MakeMain({ABx(OP_CLOSURE, 0, 0), RET(0, 2)});
    main.functions = {inner};
    main.lineinfo = {1, 1};
    AlignedChunk chunk(WriteChunk(main));
    std::string copy(chunk.data(), chunk.size());
    BufferWatch watch{chunk.data(), chunk.data() + chunk.size()};

    for (int close = 0; close < 2; close++) {
        Host h;
        lua_State* L = h.L();
        h.alloc.freeHook = WatchFree;
        h.alloc.freeHookData = &watch;
        ASSERT_EQ(luaU_loadinplace(L, chunk.data(), chunk.size(), "=c"), 0) << lua_tostring(L, -1);
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
        EXPECT_EQ(lua_tointeger(L, -1), 4);
        lua_settop(L, 0);
        uint64_t frees = h.alloc.frees;
        if (close == 0) {
            lua_gc(L, LUA_GCCOLLECT, 0);
            EXPECT_GT(h.alloc.frees, frees);  // the functions went
        } else {
            h.lua.Reset();
        }
        h.alloc.freeHook = nullptr;
        EXPECT_EQ(watch.inside, 0);
        EXPECT_EQ(std::string(chunk.data(), chunk.size()), copy);
    }
}

TEST(HostAllocate, BlocksItDoesNotOwnAreLeftAlone) {
    Host h;
    int outside[4] = {1, 2, 3, 4};
    uint64_t frees = h.alloc.frees, reallocs = h.alloc.reallocs;
    EXPECT_EQ(frLua::Allocate(h.lua.Get(), outside, 16, 0), nullptr);
    EXPECT_EQ(frLua::Allocate(h.lua.Get(), outside, 16, 64), nullptr);
    EXPECT_EQ(h.alloc.frees, frees);
    EXPECT_EQ(h.alloc.reallocs, reallocs);
    EXPECT_EQ(outside[3], 4);
    void* p = frLua::Allocate(h.lua.Get(), nullptr, 0, 40);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_TRUE(h.Heap().Contains(p));
    EXPECT_EQ(frLua::Allocate(h.lua.Get(), p, 40, 0), nullptr);
    EXPECT_EQ(h.alloc.frees, frees + 1);
}

int32_t AnswerOk(const ReportDialogRequest&) { return kReportAnswerOk; }

TEST(Host, CreateFailsCleanlyWhenMemoryRunsOut) {
    SetReportDialogProvider(AnswerOk);
    hosttest::Host h;
    for (uint32_t refuse : {1u, 2u, 200u}) {
        h.alloc.refuse = refuse;
        frLuaPtr lua = frLua::Create(&h.alloc);
        // one refusal is retried; more make the state or its libraries
        // fail to open, and no host comes back
        EXPECT_EQ(static_cast<bool>(lua), refuse == 1) << refuse;
        h.alloc.refuse = 0;
    }
    EXPECT_FALSE(frLua::Create(nullptr));
}

// ---- Buffers of functions loaded in place ------------------------------------

struct KeeperCount {
    int acquired = 0;
    int released = 0;
};

void Acquire(void* ud) { ++static_cast<KeeperCount*>(ud)->acquired; }
void ReleaseKeep(void* ud) { ++static_cast<KeeperCount*>(ud)->released; }

// A chunk of a main function with one nested function.
std::string NestedChunk() {
    using namespace chunktest;
    Function inner = MakeMain({ABx(OP_LOADK, 0, 0), RET(0, 2)}, {Constant::Num(4)});
    Function main = MakeMain({ABx(OP_CLOSURE, 0, 0), RET(0, 2)});
    main.functions = {inner};
    return WriteChunk(main);
}

// One acquire per keeper while any of its functions lives, however many
// chunks it loaded; the release comes with the last function's collection.
TEST(HostInPlace, KeeperHeldWhileItsFunctionsLive) {
    chunktest::AlignedChunk chunk(NestedChunk());
    Host h;
    lua_State* L = h.L();
    KeeperCount a, b;
    luaU_BufferKeeper ka{Acquire, ReleaseKeep, &a}, kb{Acquire, ReleaseKeep, &b};
    ASSERT_EQ(luaU_loadinplacekept(L, chunk.data(), chunk.size(), "=a1", &ka), 0);
    ASSERT_EQ(luaU_loadinplacekept(L, chunk.data(), chunk.size(), "=a2", &ka), 0);
    ASSERT_EQ(luaU_loadinplacekept(L, chunk.data(), chunk.size(), "=b", &kb), 0);
    EXPECT_EQ(a.acquired, 1);
    EXPECT_EQ(b.acquired, 1);
    // a source text points into nothing: no hold
    const char text[] = "return 1";
    KeeperCount c;
    luaU_BufferKeeper kc{Acquire, ReleaseKeep, &c};
    ASSERT_EQ(luaU_loadinplacekept(L, text, sizeof text - 1, "=t", &kc), 0);
    EXPECT_EQ(c.acquired, 0);

    lua_setglobal(L, "t");
    lua_setglobal(L, "b");
    lua_remove(L, -2);  // a1 goes, a2 stays
    lua_call(L, 0, 1);  // a2's inner function stays alive alone
    lua_setglobal(L, "inner");
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(a.released, 0);  // inner still points into the buffer
    ASSERT_EQ(h.Run("inner = nil"), "");
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(a.released, 1);
    EXPECT_EQ(b.released, 0);
    ASSERT_EQ(luaU_loadinplacekept(L, chunk.data(), chunk.size(), "=a3", &ka), 0);
    EXPECT_EQ(a.acquired, 2);  // held again
    h.lua.Reset();  // closing releases the rest
    EXPECT_EQ(a.released, 2);
    EXPECT_EQ(b.released, 1);
    EXPECT_EQ(c.released, 0);
}

// A chunk that fails to load releases what it held once collected.
TEST(HostInPlace, FailedLoadReleasesItsHold) {
    std::string bytes = NestedChunk();
    bytes.resize(bytes.size() - 3);  // truncated inside the main function
    chunktest::AlignedChunk chunk(bytes);
    Host h;
    lua_State* L = h.L();
    KeeperCount a;
    luaU_BufferKeeper ka{Acquire, ReleaseKeep, &a};
    EXPECT_NE(luaU_loadinplacekept(L, chunk.data(), chunk.size(), "=a", &ka), 0);
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(a.acquired, 1);
    EXPECT_EQ(a.released, 1);
}

// ---- Script debug module ------------------------------------------------------

TEST(HostDebugModule, InitTwiceMakesOneKindAndOneChannel) {
    const fString ns("OMBR"), name("LuaModule"), ext("lua");
    EXPECT_EQ(fResTypeInfo::FindType(ns, name, 3, ext), nullptr);
    EXPECT_EQ(LuaModule::GetResType(), nullptr);
    frLua::CreateDebugChannel();
    fResTypeInfo* type = LuaModule::GetResType();
    fReportChannel* channel = frLua::GetDebugChannel();
    ASSERT_NE(type, nullptr);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(fResTypeInfo::FindType(ns, name, 3, ext), type);
    EXPECT_STREQ(channel->GetName(), "LuaDebug");
    EXPECT_EQ(channel->GetDefaultResult(), kReportResultContinue);
    EXPECT_EQ(type->CreateLoader(nullptr), nullptr);  // used where it lies

    frLua::CreateDebugChannel();
    EXPECT_EQ(LuaModule::GetResType(), type);
    EXPECT_EQ(frLua::GetDebugChannel(), channel);
    frLua::DestroyDebugChannel();
    EXPECT_EQ(LuaModule::GetResType(), nullptr);
    EXPECT_EQ(frLua::GetDebugChannel(), nullptr);
    EXPECT_EQ(fResTypeInfo::FindType(ns, name, 3, ext), nullptr);  // there was only one
    frLua::DestroyDebugChannel();  // nothing left to do
}

// ---- Panic -------------------------------------------------------------------

void PanicWith(void (*push)(lua_State*)) {
    SetReportDialogProvider(AnswerOk);
    Host h;
    push(h.L());
    lua_error(h.L());  // outside every protected call
}

class HostPanic : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(HostPanic, StringNumberAndOtherValues) {
    EXPECT_EXIT(PanicWith([](lua_State* L) { lua_pushliteral(L, "boom"); }), ::testing::ExitedWithCode(EXIT_FAILURE),
                "\\[_frLua\\] Fatal Error: Lua fatal error: boom\\.  The application will now terminate\\.");
    EXPECT_EXIT(PanicWith([](lua_State* L) { lua_pushinteger(L, 3); }), ::testing::ExitedWithCode(EXIT_FAILURE),
                "Lua fatal error: 3\\.  The application");
    EXPECT_EXIT(PanicWith([](lua_State* L) { lua_newtable(L); }), ::testing::ExitedWithCode(EXIT_FAILURE),
                "Lua fatal error: Unknown error\\.\\.  The application");
}

TEST_F(HostPanic, ErrorInScriptOutsideProtectedCall) {
    EXPECT_EXIT(
        {
            SetReportDialogProvider(AnswerOk);
            Host h;
            luaL_loadstring(h.L(), "error('from script', 0)");
            lua_call(h.L(), 0, 0);
        },
        ::testing::ExitedWithCode(EXIT_FAILURE), "Lua fatal error: from script");
}

// The panic ends the program while other threads still work in kit memory
// (as the I/O thread may): it must end with status 1, not fault on memory
// that an orderly exit tears down under them. So no exit handler runs (one
// here would change the status to 2).
TEST_F(HostPanic, OtherThreadsKeepTheirMemoryToTheEnd) {
    EXPECT_EXIT(
        {
            SetReportDialogProvider(AnswerOk);
            std::atomic<uint32_t> running{0};
            for (uint32_t t = 0; t < 4; ++t) {
                std::thread([&running] {
                    void* kept = MemAlloc(1 << 20);
                    for (uint32_t n = 0;; ++n) {
                        void* blocks[8];
                        for (uint32_t i = 0; i < 8; ++i) {
                            blocks[i] = MemAlloc(64 + 4096 * ((n + i) % 5));
                            if (blocks[i]) memset(blocks[i], (int)n, 64);
                        }
                        if (kept) memset(kept, (int)n, 1 << 20);
                        if (n == 0) running.fetch_add(1);
                        for (void* b : blocks) MemFree(b);
                    }
                }).detach();
            }
            while (running.load() < 4) std::this_thread::yield();
            std::atexit([] { std::_Exit(2); });
            Host h;
            lua_pushliteral(h.L(), "boom");
            lua_error(h.L());
        },
        ::testing::ExitedWithCode(EXIT_FAILURE), "Lua fatal error: boom");
}

// A quit request stops a script that never returns, also one that started
// before the request; the request taken back, scripts run freely again. The
// request comes as a signal to the thread running the script, as the quit
// signal handler makes sure it does.
TEST(HostInterrupt, QuitRequestStopsAStuckScript) {
    Host h;
    lua_State* L = h.L();
    struct sigaction action = {}, old = {};
    action.sa_handler = [](int) { frLua::InterruptScripts(); };
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
    const pthread_t scriptThread = pthread_self();
    std::thread signaller([scriptThread] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pthread_kill(scriptThread, SIGUSR1);
    });
    ASSERT_EQ(luaL_loadstring(L, "local n = 0 while true do n = n + 1 end"), 0);
    EXPECT_NE(lua_pcall(L, 0, 0, 0), 0);
    signaller.join();
    EXPECT_TRUE(frLua::IsInterruptError(L, -1));
    EXPECT_STREQ(lua_tostring(L, -1), frLua::kInterruptMessage);
    lua_pop(L, 1);
    // Short scripts still finish while the request stands.
    EXPECT_EQ(h.Run("local s = 0 for i = 1, 1000 do s = s + i end return s"), "");
    EXPECT_EQ(lua_tonumber(L, -1), 500500);
    lua_settop(L, 0);
    // Coroutines made later stop too.
    EXPECT_EQ(h.Run("local co = coroutine.create(function() while true do end end) "
                    "local ok, e = coroutine.resume(co) error(e, 0)"),
              frLua::kInterruptMessage);
    frLua::ClearScriptInterrupt();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(h.Run("local n = 0 for i = 1, 3 * 1000 * 1000 do n = n + 1 end return n"), "");
    EXPECT_EQ(lua_tonumber(L, -1), 3000000);
}

// Every looping form a script can hide in is stopped by the request: a
// coroutine already running, a protected call (the interrupt is raised again
// past every pcall and xpcall, and coroutine.resume does not swallow it) and a
// finalizer.
TEST(HostInterrupt, QuitRequestReachesEveryLoopingForm) {
    const char* const forms[] = {
        "coroutine.wrap(function() while true do end end)()",
        "local co = coroutine.create(function() while true do end end) "
        "while true do coroutine.resume(co) end",
        "while true do pcall(function() while true do end end) end",
        "while true do xpcall(function() while true do end end, function() return 'caught' end) end",
        "while true do pcall(pcall, pcall, function() while true do end end) end",
        "local p = newproxy(true) getmetatable(p).__gc = function() while true do end end "
        "p = nil collectgarbage() while true do end",
    };
    struct sigaction action = {}, old = {};
    action.sa_handler = [](int) { frLua::InterruptScripts(); };
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
    for (const char* form : forms) {
        SCOPED_TRACE(form);
        Host h;
        lua_State* L = h.L();
        const pthread_t scriptThread = pthread_self();
        std::thread signaller([scriptThread] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            pthread_kill(scriptThread, SIGUSR1);
        });
        ASSERT_EQ(luaL_loadstring(L, form), 0);
        EXPECT_NE(lua_pcall(L, 0, 0, 0), 0);
        signaller.join();
        EXPECT_TRUE(frLua::IsInterruptError(L, -1));
        EXPECT_TRUE(frLua::IsScriptRunStopped(L));
        lua_settop(L, 0);
        frLua::ClearScriptInterrupt();
        // Taken back: protected calls catch errors again.
        EXPECT_EQ(h.Run("local ok = pcall(error, 'x') assert(not ok)"), "");
        lua_settop(L, 0);
    }
    sigaction(SIGUSR1, &old, nullptr);
}

// A finalizer that never returns, run when the state is closed (an object
// the scripts still hold at shutdown), is stopped by the request as well:
// the close ends and later finalizers still run. A watchdog sends the
// request again and again, and after 10 s ends the test program, so a
// regression fails rather than hangs.
TEST(HostInterrupt, QuitRequestReachesFinalizersRunAtClose) {
    struct sigaction action = {}, old = {};
    action.sa_handler = [](int) { frLua::InterruptScripts(); };
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
    static std::atomic<bool> s_closed{false};
    s_closed = false;
    static std::atomic<int> s_later{0};
    s_later = 0;
    {
        Host h;
        lua_pushcfunction(h.L(), [](lua_State*) -> int {
            s_later.fetch_add(1);
            return 0;
        });
        lua_setglobal(h.L(), "note");
        // Whichever runs first, the one that returns runs to its end.
        ASSERT_EQ(h.Run("later = newproxy(true) getmetatable(later).__gc = function() note() end "
                        "held = newproxy(true) getmetatable(held).__gc = function() while true do end end"),
                  "");
        const pthread_t scriptThread = pthread_self();
        std::thread signaller([scriptThread] {
            for (int i = 0; i < 200 && !s_closed.load(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (!s_closed.load()) pthread_kill(scriptThread, SIGUSR1);
            }
            if (!s_closed.load()) {
                std::fprintf(stderr, "the finalizer run at close was never stopped\n");
                std::_Exit(3);
            }
        });
        h.lua.Reset();  // lua_close: the looping finalizer runs here
        s_closed = true;
        signaller.join();
    }
    EXPECT_EQ(s_later.load(), 1);
    frLua::ClearScriptInterrupt();
    sigaction(SIGUSR1, &old, nullptr);
}

}  // namespace
