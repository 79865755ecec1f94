// Parameter writes through effect handles against a plain store: 1M
// SetValue writes of a 4x4 float parameter, 1M SetMatrix writes of it, and
// a loop storing the same 16 words into a plain array. Each benchmark
// repeats 5 times; compare the medians.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "effect/EffectWriter.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectFile.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/support/BenchDevice.h"

namespace {

constexpr int kWrites = 1 << 20;
constexpr int kSources = 64;

// The matrices written, read from memory in turn by every loop.
struct Sources {
    alignas(16) float m[kSources][16];
    Sources() {
        for (int i = 0; i < kSources; ++i)
            for (int j = 0; j < 16; ++j) m[i][j] = (j % 5 == 0 ? 1.0f : 0.0f) + (j >= 12 ? static_cast<float>(i) : 0.0f);
    }
};
const Sources g_sources;

struct Setup {
    f3dDirect3D* direct3D = nullptr;
    f3dDevice* device = nullptr;
    f3dxEffectPool* pool = nullptr;
    f3dxEffect* effect = nullptr;
    const f3dxParameter* matrix = nullptr;

    Setup() {
        device = benchsupport::CreateBenchDevice(&direct3D);
        pool = device ? f3dxEffectPool::Create(device, 65536) : nullptr;
        effectwriter::Description d;
        d.params = {effectwriter::Leaf("world", 3, 4, 4)};
        const effectwriter::Result r = effectwriter::BuildEffect(d);
        effect = pool ? f3dxEffectFile::Load(pool, r.bytes.data(), static_cast<uint32_t>(r.bytes.size()), false,
                                             nullptr)
                      : nullptr;
        matrix = effect ? effect->FindParameter(nullptr, "world", false) : nullptr;
    }
};

Setup& Get() {
    static Setup setup;
    return setup;
}

void BM_PlainStore(benchmark::State& state) {
    alignas(16) float destination[16];
    for (auto _ : state) {
        for (int i = 0; i < kWrites; ++i) {
            std::memcpy(destination, g_sources.m[i & (kSources - 1)], sizeof(destination));
            benchmark::DoNotOptimize(destination);
        }
    }
}

void BM_SetValue(benchmark::State& state) {
    Setup& s = Get();
    if (!s.matrix) return state.SkipWithError("no effect");
    // What a caller does: the effect and the handle are held, resolved once.
    f3dxEffect* const effect = s.effect;
    const f3dxParameter* const matrix = s.matrix;
    for (auto _ : state) {
        for (int i = 0; i < kWrites; ++i) {
            effect->SetValue(matrix, g_sources.m[i & (kSources - 1)]);
            benchmark::DoNotOptimize(effect);
        }
    }
}

void BM_SetMatrix(benchmark::State& state) {
    Setup& s = Get();
    if (!s.matrix) return state.SkipWithError("no effect");
    // What a caller does: the effect and the handle are held, resolved once.
    f3dxEffect* const effect = s.effect;
    const f3dxParameter* const matrix = s.matrix;
    for (auto _ : state) {
        for (int i = 0; i < kWrites; ++i) {
            effect->SetMatrix(matrix, g_sources.m[i & (kSources - 1)]);
            benchmark::DoNotOptimize(effect);
        }
    }
}

BENCHMARK(BM_PlainStore)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetValue)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetMatrix)->Repetitions(5)->Unit(benchmark::kMillisecond);

}  // namespace
