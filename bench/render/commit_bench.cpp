// Effect commits against setting the device directly: 1M commits of a
// typical effect (two shaders, blend, depth-stencil and raster objects, two
// texture bindings, a 4x4 matrix and four float constants) with no
// parameter change; the same with a write to a parameter of flag 0x1000
// every 100 commits; and a baseline that sets the same device slots and
// uploads the same constants directly. Each benchmark repeats 5 times;
// compare the medians.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "effect/EffectWriter.h"
#include "platform/gpu/record/RecordDriver.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectFile.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/support/BenchDevice.h"

namespace {

namespace ew = effectwriter;
using ew::L;
using ew::S;
using ew::W;

// Commits in one timed iteration: 1 << 20 = 1048576, the same count in all three benchmarks.
constexpr int kCommits = 1 << 20;

// Makes a parameter from a leaf with the ew::Leaf arguments 2, 1, 1 and the given flags,
// initialised with one word; the state parameters below and gFogMode are made this way.
ew::Param Int(const char* name, uint32_t value, uint16_t flags = 0) {
    return ew::WithInit(ew::Leaf(name, 2, 1, 1, flags), {value});
}

// The effect under test, built from this description by the effect writer and loaded in Setup.
ew::Description Typical() {
    ew::Description d;
    // c_colour starts as {1, 0, 0, 1}, the same four floats the baseline uploads as its colour;
    // gFogMode, placed in the global table with flag 0x1000, is the parameter the global-write
    // benchmark sets.
    d.params = {ew::Leaf("c_world", 3, 4, 4),
                ew::WithInit(ew::Leaf("c_colour", 3, 1, 4), {ew::FloatWord(1), 0, 0, ew::FloatWord(1)}),
                ew::Array("t_maps", 2, ew::Texture("map")),
                Int("blendOn", 1),
                Int("srcBlend", kf3dBlendSrcAlpha),
                Int("depthOn", 1),
                Int("cull", kf3dCullClockwise),
                Int("filter", kf3dFilterLinear),
                ew::InTable(Int("gFogMode", 0, 0x1000), ew::kGlobal)};
    d.listGlobals = true;
    d.shaders = {{"vs_2_0\ndcl_position v0\nmov oPos, v0\n", 2, false, {"position0"}, 0},
                 {"ps_2_0\nmov oC0, c0\n", 1, false, {}, 0}};
    // Four state objects, each taking its values from the named integer parameters above through
    // L().
    d.stateObjects = {{ew::kEffect, 1, {{3, L("blendOn")}, {7, L("srcBlend")}}},
                      {ew::kEffect, 2, {{0, L("depthOn")}}},
                      {ew::kEffect, 3, {{1, L("cull")}}},
                      {ew::kEffect, 4, {{0, L("filter")}}}};
    // Both entries of the t_maps array are bound with S(0, 3); Setup fills them with two textures.
    d.bindings = {{ew::kEffect, L("t_maps.0"), S(0, 3)}, {ew::kEffect, L("t_maps.1"), S(0, 3)}};
    // Positions: the technique table takes words 0-1, the program starts at 2.
    d.techniques = {{"main",
                     {W(7), W(1), W(2), W(0), S(0, 0), W(1), S(0, 1), W(2), S(0, 2),  // 2-10
                      W(9), W(2), W(0), S(2, 0), W(1), S(2, 1),                        // 11-16
                      W(12), W(0), W(4), W(26),                                        // 17-20
                      W(15), W(0), W(1), W(29),                                        // 21-24
                      W(18),                                                           // 25
                      W(9), L("c_world"), W(0xFFFF),                                   // 26-28
                      W(6), L("c_colour"), W(0xFFFF)}}};                               // 29-31
    return d;
}

// The device, pool, effect and objects shared by all benchmarks, built once through Get(); any
// failure leaves effect null, and every benchmark then skips.
struct Setup {
    f3dDirect3D* direct3D = nullptr;
    f3dDevice* device = nullptr;
    f3dxEffectPool* pool = nullptr;
    f3dxEffect* effect = nullptr;
    f3dTexture* textures[2] = {};
    const f3dxParameter* global = nullptr;
    // The identity matrix with 5, 6, 7 in the last four floats; c_world is set from it, and the
    // baseline uploads its transpose.
    alignas(16) float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};

    Setup() {
        // Recording is off for everything that follows.
        platform::gpu::record::SetRecording(false);
        device = benchsupport::CreateBenchDevice(&direct3D);
        // Each step runs only if the one before succeeded, so a missing device leaves pool and
        // effect null.
        pool = device ? f3dxEffectPool::Create(device, 65536) : nullptr;
        const ew::Result r = ew::BuildEffect(Typical());
        effect = pool && r.ok ? f3dxEffectFile::Load(pool, r.bytes.data(), static_cast<uint32_t>(r.bytes.size()),
                                                     false, nullptr)
                              : nullptr;
        if (!effect) return;
        // Two 4 x 4 textures, handed to t_maps by their object-table handles rather than as
        // pointers.
        uint32_t handles[2];
        for (int i = 0; i < 2; ++i) {
            textures[i] = device->CreateTexture(f3dFormat_B8G8R8A8un_In8, 4, 4, 1, 0);
            handles[i] = device->GetObjectTable().GetHandle(textures[i], kf3dObjectTexture);
        }
        effect->SetObjects(effect->FindParameter(nullptr, "t_maps", false), handles, 2);
        effect->SetMatrix(effect->FindParameter(nullptr, "c_world", false), matrix);
        // Looked up with the last argument true; if it is not found it stays null, and only the
        // global-write benchmark skips.
        global = effect->FindParameter(nullptr, "gFogMode", true);
    }
};

// A function-local static, built on first use and shared by all benchmarks, so device slots set by
// one benchmark's commits are still set when the next one runs.
Setup& Get() {
    static Setup setup;
    return setup;
}

// Makes this effect and technique 0 current in the pool before each commit; the return value is
// the commit's success.
bool Commit(Setup& s) {
    s.pool->currentEffect = s.effect;
    s.pool->currentTechnique = 0;
    return s.effect->Commit(0);
}

// What the effect does, written by hand: the same slots compared and set,
// the same constants uploaded.
void BM_DirectBaseline(benchmark::State& state) {
    Setup& s = Get();
    // One commit runs first so the device slots hold the effect's objects, which are then read
    // back.
    if (!s.effect || !Commit(s)) return state.SkipWithError("no effect");
    f3dDevice* device = s.device;
    // The objects the effect made, held as a hand-written renderer would hold its own.
    f3dVertexShader* vertex = device->GetVertexShader();
    f3dPixelShader* pixel = device->GetPixelShader();
    f3dBlendState* blend = device->GetBlendState();
    f3dDepthStencilState* depth = device->GetDepthStencilState();
    f3dRasterState* raster = device->GetRasterState();
    f3dTextureBinding* bindings[2] = {device->GetTextureBinding(0), device->GetTextureBinding(1)};
    alignas(16) float world[16];
    // Transposes the effect's matrix, so world[3] = matrix[12] = 5; this is the order the baseline
    // uploads.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) world[4 * r + c] = s.matrix[4 * c + r];
    const float colour[4] = {1, 0, 0, 1};
    for (auto _ : state) {
        for (int i = 0; i < kCommits; ++i) {
            // The slots already hold these objects, so each compare finds them equal and no set is
            // made; only the two constant uploads, four registers and one, do work on every pass.
            if (device->GetVertexShader() != vertex) device->SetVertexShader(vertex);
            if (device->GetPixelShader() != pixel) device->SetPixelShader(pixel);
            if (device->GetBlendState() != blend) device->SetBlendState(blend);
            if (device->GetDepthStencilState() != depth) device->SetDepthStencilState(depth);
            if (device->GetRasterState() != raster) device->SetRasterState(raster);
            for (uint32_t b = 0; b < 2; ++b)
                if (device->GetTextureBinding(b) != bindings[b]) device->SetTextureBinding(b, bindings[b]);
            device->SetConstants(kf3dVertexConstantsF, 0, world, 4);
            device->SetConstants(kf3dPixelConstantsF, 0, colour, 1);
            // Makes pending memory writes count as observed, so the repeated device calls are not
            // merged away.
            benchmark::ClobberMemory();
        }
    }
}

void BM_CommitUnchanged(benchmark::State& state) {
    Setup& s = Get();
    if (!s.effect) return state.SkipWithError("no effect");
    bool ok = true;
    for (auto _ : state) {
        // Commit(s) comes first in the && so it runs every time, even after an earlier failure has
        // made ok false.
        for (int i = 0; i < kCommits; ++i) ok = Commit(s) && ok;
        benchmark::DoNotOptimize(ok);
    }
    if (!ok) state.SkipWithError("a commit failed");
}

void BM_CommitGlobalWriteEvery100(benchmark::State& state) {
    Setup& s = Get();
    if (!s.effect || !s.global) return state.SkipWithError("no effect");
    bool ok = true;
    const uint32_t value[16] = {0};
    for (auto _ : state) {
        for (int i = 0; i < kCommits; ++i) {
            // Writes at i = 0, 100, ... 1048500, which is 10486 writes an iteration, each writing
            // zero, the same as gFogMode's initial value.
            if (i % 100 == 0) s.effect->SetValue(s.global, value);
            ok = Commit(s) && ok;
        }
        benchmark::DoNotOptimize(ok);
    }
    // One failed commit in any iteration marks the whole run as skipped.
    if (!ok) state.SkipWithError("a commit failed");
}

}  // namespace

// All three share the one Setup and run in this order, so the baseline's first Commit runs before
// the commit benchmarks.
BENCHMARK(BM_DirectBaseline)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CommitUnchanged)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CommitGlobalWriteEvery100)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
