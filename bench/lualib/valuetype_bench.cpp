// Script calls that make value copies, against making the three-field table
// {1, 0, 0} as often in the same run: o:rotateX(0.01) (changes o and
// returns a new orientation) and colour.new(1, 0, 0), 10^6 of each.
//
// The ratio compares the loops as the game runs them: on a script heap like
// the game's, the collector working as it goes. The collector's share is
// measured in a state over malloc, whose free lists take a batch's blocks
// back at no search cost: the loop runs in batches with the collector
// stopped, each followed by a timed full collection; the first batch,
// which takes fresh pages from the system, is not counted. (On the script
// heap, batches measure its search through the many small free blocks that
// a large collection leaves, not the collector.)
#include <benchmark/benchmark.h>

#include <chrono>

#include "luabind/LuaClass.h"
#include "luabind/ColourClass.h"
#include "lualib/orientation.h"
#include "lualib/support/ScriptBenchHost.h"

namespace {

constexpr int kCalls = 1000000;

const char kTables[] = "local n = ... for i = 1, n do local t = {1, 0, 0} end";

// A host with the two value-type modules and the loops as globals.
class ValueTypeHost : public ScriptBenchHost {
public:
    ValueTypeHost(const char* subject, Memory memory) : ScriptBenchHost(memory) {
        luabind::SetPreload(L(), "orientation", &orientation::luaopen);
        luabind::SetPreload(L(), "colour", &colour::luaopen);
        ok = Run("orientation = require 'orientation' colour = require 'colour'");
        luaL_loadstring(L(), subject);
        lua_setglobal(L(), "subject");
        luaL_loadstring(L(), kTables);
        lua_setglobal(L(), "tables");
    }
    // The time of `calls` rounds of the global loop `name`, in nanoseconds.
    double Time(const char* name, int calls = kCalls) {
        auto t0 = std::chrono::steady_clock::now();
        lua_getglobal(L(), name);
        lua_pushinteger(L(), calls);
        lua_call(L(), 1, 0);
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    }
    // kCalls rounds in batches with the collector stopped, each followed by
    // a full collection: the loops' and the collections' times.
    void TimeBatches(const char* name, double* loopNs, double* collectNs) {
        constexpr int kBatch = 50000;
        for (int b = 0; b <= kCalls / kBatch; ++b) {
            lua_gc(L(), LUA_GCSTOP, 0);
            const double loop = Time(name, kBatch);
            lua_gc(L(), LUA_GCRESTART, 0);
            auto t0 = std::chrono::steady_clock::now();
            lua_gc(L(), LUA_GCCOLLECT, 0);
            const double collect =
                std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
            if (b == 0) continue;
            *loopNs += loop;
            *collectNs += collect;
        }
    }
    bool ok = false;
};

void RunAgainstTables(benchmark::State& state, const char* loop) {
    double subjectNs = 0, tableNs = 0, loopNs = 0, collectNs = 0;
    for (auto _ : state) {
        // Each loop in a fresh state, so neither finds the other's garbage.
        ValueTypeHost subjectHost(loop, ScriptBenchHost::Memory::kLockedHeap);
        if (!subjectHost.ok) {
            state.SkipWithError("the value-type modules did not load");
            return;
        }
        subjectNs += subjectHost.Time("subject");
        ValueTypeHost tableHost(loop, ScriptBenchHost::Memory::kLockedHeap);
        tableNs += tableHost.Time("tables");
        ValueTypeHost overMalloc(loop, ScriptBenchHost::Memory::kMalloc);
        overMalloc.TimeBatches("subject", &loopNs, &collectNs);
    }
    const double calls = static_cast<double>(state.iterations()) * kCalls;
    state.counters["ns_per_call"] = subjectNs / calls;
    state.counters["table_ns"] = tableNs / calls;
    state.counters["ratio"] = subjectNs / tableNs;
    state.counters["collector_share"] = collectNs / (loopNs + collectNs);
}

void BM_OrientationRotateX(benchmark::State& state) {
    RunAgainstTables(state, "local n = ... local o = orientation.new() for i = 1, n do o:rotateX(0.01) end");
}
BENCHMARK(BM_OrientationRotateX)->Unit(benchmark::kMillisecond);

void BM_ColourNew(benchmark::State& state) {
    RunAgainstTables(state, "local n = ... local new = colour.new for i = 1, n do new(1, 0, 0) end");
}
BENCHMARK(BM_ColourNew)->Unit(benchmark::kMillisecond);

}  // namespace
