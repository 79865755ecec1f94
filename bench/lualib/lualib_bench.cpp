// Script calls of a bound library function against the same C function
// pushed with lua_pushcfunction, and value pushes with their collection.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "luabind/LuaClass.h"
#include "luabind/LuaStubs.h"
#include "lualib/LuaLib.h"
#include "lualib/support/ScriptBenchHost.h"
#include "script/frLua.h"

namespace {

// A plain four-float value type, pushed by value in BM_ValuePushWithCollection.
struct BenchVec {
    float v[4];
};
int OpenBenchVec(lua_State* L);

}  // namespace

// The class is registered as "benchvec" with no base, the default collector hook, instance
// equality and OpenBenchVec as its opener.
template <>
struct LuaClassPolicy<BenchVec> {
    static constexpr const char* kName = "benchvec";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = &LuaClass<BenchVec>::DefaultGc;
    static constexpr lua_CFunction kEq = &frLua::InstanceEq;
    static constexpr lua_CFunction kOpen = &OpenBenchVec;
};

namespace {

// The class table is left on the stack as the one result.
int OpenBenchVec(lua_State* L) {
    LuaClass<BenchVec>::CreateClassTable(L);
    return 1;
}

// The host with LuaLib required.
class BenchHost : public ScriptBenchHost {
public:
    // The module is preloaded first so that require can find it; Run then empties the stack.
    BenchHost() {
        PreloadModule<LuaLib>(L());
        Run("require 'LuaLib'");
    }
};

constexpr int kCalls = 1000000;

// Plain is a table whose GetNumPlayers is the bare stub, so both loops do the same local-table
// field lookup and differ only in what they call. The chunk is compiled once and stored as a
// global; each iteration fetches it, passes n and calls it. For example, 2 iterations taking 40 ms
// in total give 40e6 / (2 × 10^6) = 20 ns per call.
void RunCalls(benchmark::State& state, const char* loop) {
    BenchHost host;
    lua_newtable(host.L());
    lua_pushcfunction(host.L(), &LuaStubReturnOne);
    lua_setfield(host.L(), -2, "GetNumPlayers");
    lua_setglobal(host.L(), "Plain");
    luaL_loadstring(host.L(), loop);
    lua_setglobal(host.L(), "loop");
    double ns = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        lua_getglobal(host.L(), "loop");
        lua_pushinteger(host.L(), kCalls);
        lua_call(host.L(), 1, 0);
        ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["ns_per_call"] = ns / (static_cast<double>(state.iterations()) * kCalls);
}

void BM_BoundLibraryCall(benchmark::State& state) {
    RunCalls(state, "local n = ... local lib = LuaLib for i = 1, n do lib.GetNumPlayers() end");
}
BENCHMARK(BM_BoundLibraryCall)->Unit(benchmark::kMillisecond);

void BM_PlainCFunctionCall(benchmark::State& state) {
    RunCalls(state, "local n = ... local lib = Plain for i = 1, n do lib.GetNumPlayers() end");
}
BENCHMARK(BM_PlainCFunctionCall)->Unit(benchmark::kMillisecond);

// 10^6 value pushes in batches; the collector is stopped during a batch and
// the batch's full collection is timed apart, giving its share.
void BM_ValuePushWithCollection(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    BenchHost host;
    lua_State* L = host.L();
    BenchVec v{{1, 2, 3, 0}};
    constexpr int kBatch = 10000;
    double pushNs = 0, gcNs = 0;
    for (auto _ : state) {
        // 10^6 / 10,000 gives 100 batches per iteration.
        for (int b = 0; b < kCalls / kBatch; ++b) {
            // With the collector stopped, a batch's pushes run without collection steps, and all
            // the garbage they leave is reclaimed by the timed full collection.
            lua_gc(L, LUA_GCSTOP, 0);
            auto t0 = Clock::now();
            for (int i = 0; i < kBatch; ++i) {
                LuaClass<BenchVec>::PushValue(L, v);
                lua_pop(L, 1);
            }
            auto t1 = Clock::now();
            lua_gc(L, LUA_GCRESTART, 0);
            lua_gc(L, LUA_GCCOLLECT, 0);
            auto t2 = Clock::now();
            pushNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
            gcNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        }
    }
    double pushes = static_cast<double>(state.iterations()) * kCalls;
    state.counters["ns_per_push"] = (pushNs + gcNs) / pushes;
    // collector_share is the fraction of total time spent in the full collections, between 0 and
    // 1.
    state.counters["collector_share"] = gcNs / (pushNs + gcNs);
}
BENCHMARK(BM_ValuePushWithCollection)->Unit(benchmark::kMillisecond);

}  // namespace
