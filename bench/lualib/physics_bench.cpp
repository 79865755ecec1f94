// fpsLib.AdvanceSphereSweep from a script (six arguments) against the same
// sliding moves made from C++, on a level world with a floor and a wall.
#include <benchmark/benchmark.h>

#include <chrono>

#include <box2d/b2_body.h>
#include <box2d/b2_edge_shape.h>
#include <box2d/b2_fixture.h>

#include "luabind/LuaClass.h"
#include "lualib/LuaAppView.h"
#include "lualib/QuesselLib.h"
#include "lualib/fpsLib.h"
#include "lualib/physics.h"
#include "lualib/support/ScriptBenchHost.h"
#include "objects/physics/LuaPhyClasses.h"
#include "objects/physics/PhyFilter.h"
#include "objects/physics/PhysicsUtils.h"
#include "objects/physics/SharedPhyWorld.h"

namespace {

// A Level handle here is a SharedPhyWorld: LoadLevel allocates one, and ReleaseLevel and
// GetLevelWorld cast it back.
class BenchView final : public LuaAppView {
public:
    void UpdateFireLight(bool, const float*) override {}
    void SetSHLightingData(float) override {}
    Level* LoadLevel(const char*, SharedPhyWorld*, const float*, const char*) override {
        return reinterpret_cast<Level*>(new SharedPhyWorld());
    }
    void ReleaseLevel(Level* level) override { delete reinterpret_cast<SharedPhyWorld*>(level); }
    SharedPhyWorld* GetLevelWorld(Level* level) override { return reinterpret_cast<SharedPhyWorld*>(level); }
    void SetLevelSceneModel(Level*, const char*) override {}
};

// The edge is two-sided and attached to the world's ground body, and its fixture data carries
// kPhyLevelCategory in the filter's category bits.
void AddEdge(SharedPhyWorld* w, b2Vec2 a, b2Vec2 b) {
    b2EdgeShape edge;
    edge.SetTwoSided(a, b);
    b2FixtureDef def;
    def.shape = &edge;
    auto* side = new PhyFixtureData();
    side->filter.categoryBits = kPhyLevelCategory;
    def.userData.pointer = reinterpret_cast<uintptr_t>(side);
    w->GetGroundBody()->CreateFixture(&def);
}

constexpr int kCalls = 10000;

// The level made through the script library, with a floor and a wall.
struct BenchLevel {
    // Members are built before this body runs, so view and host exist when the view is installed
    // and the scripts run. In the destructor, Shutdown and uninstalling run before the host and
    // then the view are destroyed.
    BenchLevel() {
        LuaAppView::Install(&view);
        PreloadModule<QuesselLib>(host.L());
        PreloadModule<fpsLib>(host.L());
        PreloadModule<LuaPhyUserdata>(host.L());
        host.Run("require 'QuesselLib' require 'fpsLib' require 'LuaPhyUserdata' QuesselLib.Create('lvl', '')");
        world = QuesselLib::GetCurrentWorld();
        // The floor is the line y = 0 from x = -100 to 100; the wall is the line x = 5.
        AddEdge(world, {-100, 0}, {100, 0});
        AddEdge(world, {5, -100}, {5, 100});
    }
    ~BenchLevel() {
        QuesselLib::Shutdown();
        LuaAppView::Install(nullptr);
    }
    BenchView view;
    ScriptBenchHost host;
    SharedPhyWorld* world = nullptr;
};

void BM_ScriptAdvanceSphereSweep(benchmark::State& state) {
    BenchLevel level;
    lua_State* L = level.host.L();
    // From the start (3, 0.5) to the target (7, 0.4) with radius 0.5, the sphere rests on the
    // floor and its path crosses the wall at x = 5.
    lua_pushvector2(L, 7.0f, 0.4f);
    lua_setglobal(L, "target");
    lua_pushvector2(L, 3.0f, 0.5f);
    lua_setglobal(L, "start");
    // Both globals are copied into locals once, so the loop body is only the six-argument call.
    luaL_loadstring(L,
                    "local n = ... local f = fpsLib.AdvanceSphereSweep local t, s = target, start "
                    "for i = 1, n do f(t, s, 0.5, nil, nil, 1) end");
    lua_setglobal(L, "loop");
    double ns = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        lua_getglobal(L, "loop");
        lua_pushinteger(L, kCalls);
        lua_call(L, 1, 0);
        ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["ns_per_call"] = ns / (static_cast<double>(state.iterations()) * kCalls);
}
BENCHMARK(BM_ScriptAdvanceSphereSweep)->Unit(benchmark::kMillisecond);

void BM_NativeAdvanceSphereSweep(benchmark::State& state) {
    BenchLevel level;
    double ns = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kCalls; ++i) {
            // The target is passed by pointer, so it is rebuilt on each pass to make every sweep
            // start from the same request.
            Vector4 target(7.0f, 0.4f, 0.0f), velocity, normal(0.0f, 1.0f, 0.0f);
            uint32_t category = 0;
            uint32_t* user = nullptr;
            benchmark::DoNotOptimize(PhysicsUtils::AdvanceSphereSweep(
                &target, Vector4(3.0f, 0.5f, 0.0f), 0.5f, physics::kDefaultInclude, 0, level.world, 1.0f, &velocity,
                &normal, &category, &user));
            benchmark::DoNotOptimize(target);
        }
        ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    }
    // Unlike the script version, this time covers only the C++ loop, with no fetch of the chunk.
    state.counters["ns_per_call"] = ns / (static_cast<double>(state.iterations()) * kCalls);
}
BENCHMARK(BM_NativeAdvanceSphereSweep)->Unit(benchmark::kMillisecond);

}  // namespace
