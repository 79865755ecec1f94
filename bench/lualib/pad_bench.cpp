// A consuming pad query (the running player's record found through the
// subgame view) against the inert LuaLib.Debug, 10^6 script calls each.
#include <benchmark/benchmark.h>

#include <chrono>

#include "core/mem/fHeap.h"
#include "core/mem/fLockedHeap.h"
#include "core/pool/fAllocator.h"
#include "gui/subgame/SubgameView.h"
#include "input/ControllerDeviceState.h"
#include "lauxlib.h"
#include "lualib/LuaLib.h"
#include "script/frLua.h"

namespace {

// The running context 1 maps to player index 0, and a record is returned only for n == 1; every
// other query returns a fixed value or null.
class BenchView : public SubgameView {
public:
    int32_t GetRunningContext() const override { return 1; }
    int32_t GetPlayerIndexOfContext(int32_t c) const override { return c - 1; }
    int32_t GetCurrentPlayerIndex() const override { return 0; }
    int32_t GetSplitMode() const override { return 0; }
    int32_t GetPlayerCount() const override { return 1; }
    ControllerDeviceState* GetPlayerRecord(int32_t n) const override { return n == 1 ? record : nullptr; }
    bool IsCancelHeldOff() const override { return false; }
    CameraSlaveRecord* GetSlaveRecord(uint32_t) override { return nullptr; }
    SubgameWorldTransform* GetWorldTransform() override { return nullptr; }
    ControllerDeviceState* record = nullptr;
};

constexpr int kPadCalls = 1000000;

void RunPadCalls(benchmark::State& state, const char* loop) {
    // A 256 MiB heap (256 << 20 bytes) is locked for the run; the Lua state lives in the inner
    // scope so it is destroyed before Unlock.
    fLockedHeap heap(256u << 20, nullptr, kMemSpaceVirtual);
    heap.Lock();
    fHeapAllocator alloc(&heap.Heap());
    {
        frLuaPtr lua = frLua::Create(&alloc);
        lua_State* L = lua->GetState();
        PreloadModule<LuaLib>(L);
        luaL_dostring(L, "require 'LuaLib'");
        lua_settop(L, 0);
        // The record and view are locals in the inner scope; the view is uninstalled again before
        // they go out of scope.
        ControllerDeviceState record;
        BenchView view;
        view.record = &record;
        SubgameView::Install(&view);
        luaL_loadstring(L, loop);
        lua_setglobal(L, "loop");
        double ns = 0;
        for (auto _ : state) {
            *record.PressedPtr(kButtonCross) = 1;
            auto t0 = std::chrono::steady_clock::now();
            lua_getglobal(L, "loop");
            lua_pushinteger(L, kPadCalls);
            lua_call(L, 1, 0);
            ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        }
        SubgameView::Install(nullptr);
        // ns_per_call divides the total time by iterations × 10^6 calls.
        state.counters["ns_per_call"] = ns / (static_cast<double>(state.iterations()) * kPadCalls);
    }
    heap.Unlock();
}

void BM_PadPressedQuery(benchmark::State& state) {
    RunPadCalls(state, "local n = ... local lib = LuaLib for i = 1, n do lib.IsCrossPressed() end");
}
BENCHMARK(BM_PadPressedQuery)->Unit(benchmark::kMillisecond);

void BM_InertDebugCall(benchmark::State& state) {
    RunPadCalls(state, "local n = ... local lib = LuaLib for i = 1, n do lib.Debug() end");
}
BENCHMARK(BM_InertDebugCall)->Unit(benchmark::kMillisecond);

}  // namespace
