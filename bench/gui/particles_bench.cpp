// Particle manager update: 40 effects of 500 live particles, one
// ParticleManager::Update per iteration, against structure-of-arrays loops
// doing the same steps in the same order over the same 20,000 particles.
//
// Plain (every effect on the plain variant: age, angle, velocity with the
// gravity step and drag factor, position, fade, alpha byte) against
// BM_PlainArrays; General (colour change, growth, wobble, animation) against
// BM_GeneralArrays, which runs the general variant's nine steps with the same
// random generator. net_bytes_per_update is the heap bytes an update leaves
// allocated (0 expected). Compare the ratios of each pair.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/math/fRandom.h"
#include "core/mem/fMemory.h"
#include "core/str/fHash.h"
#include "gui/particles/ParticleEffect.h"
#include "gui/particles/ParticleManager.h"
#include "render/f3d/f3dColour.h"

namespace {

constexpr int kEffects = 40;
constexpr int kPerEffect = 500;
constexpr int kTotal = kEffects * kPerEffect;
constexpr float kStep = 1.0f / 30.0f;
// Lifetime is set far beyond any run's total of steps, so the ages added per update never reach it
// and no particle in either the manager or the array loops expires mid-benchmark.
constexpr float kLifetime = 1.0e6f;

// Packs up to three floats into the parameter's vector value; a scalar such as Drag fills only
// v[0] and leaves the rest zero.
ParticleParam P(const char* name, float x, float y = 0.0f, float z = 0.0f) {
    ParticleParam p{};
    p.hash = HashStringNoCase(name);
    p.value.v[0] = x, p.value.v[1] = y, p.value.v[2] = z;
    return p;
}
ParticleParam I(const char* name, int32_t v) {
    ParticleParam p{};
    p.hash = HashStringNoCase(name);
    p.value.i = v;
    return p;
}

// Effects pre-warmed full and stopped, so every update runs the variant over
// 500 particles and neither expires nor emits.
struct Scene {
    std::vector<ParticleEffectHandle*> handles;
    std::unique_ptr<ParticleManager> manager;

    // The general scene adds end colour, growth, wobble and animation to the plain parameter list,
    // so both scenes share the same motion and fade settings.
    explicit Scene(bool general) {
        manager = std::make_unique<ParticleManager>();
        std::vector<ParticleParam> params = {
            I("NumParticles", kPerEffect), P("Lifetime", kLifetime), P("InitialAge", kLifetime), I("Stopped", 1),
            P("Gravity", 0.0f, -1.0f, 0.0f), P("Drag", 0.9f), P("AlphaInTime", 1.0f), P("AlphaOutTime", 1.0f)};
        if (general) {
            ParticleParam end{};
            end.hash = HashStringNoCase("EndColour");
            end.value.colour = 0x80FF8000u;
            params.push_back(end);
            params.push_back(P("GrowInTime", 1.0f));
            params.push_back(P("GrowOutTime", 1.0f));
            params.push_back(P("WobbleSize", 0.01f));
            params.push_back(I("AnimationFrames", 4));
        }
        for (int i = 0; i < kEffects; ++i) {
            // The handles are raw pointers owned by the scene; the manager only receives each
            // handle's effect pointer.
            ParticleEffectHandle* h = ParticleEffect::Create(0, (uint32_t)params.size(), params.data());
            handles.push_back(h);
            manager->AddEffect(h->effect);
        }
    }
    // The manager goes first because it holds the effects' pointers; deleting the handles before
    // it would leave it pointing at freed effects.
    ~Scene() {
        manager.reset();
        for (ParticleEffectHandle* h : handles) delete h;
    }
};

void RunManager(benchmark::State& state, bool general) {
    Scene scene(general);
    uint64_t updates = 0;
    uint32_t track = 0;
    for (auto _ : state) {
        // Tracking starts at the second update, so allocations made by the first update are not
        // counted; with 1000 iterations the tracked bytes are divided over 999 updates.
        if (updates == 1) track = MemTrackBegin();
        scene.manager->Update(kStep);
        ++updates;
    }
    // A run of one iteration never starts tracking, so the counter is reported as 0 rather than
    // divided by zero.
    const uint32_t bytes = updates > 1 ? MemTrackEnd(track) : 0;
    state.counters["net_bytes_per_update"] = updates > 1 ? double(bytes) / double(updates - 1) : 0.0;
    state.SetItemsProcessed(int64_t(updates) * kTotal);
}

void BM_ManagerPlain(benchmark::State& state) { RunManager(state, false); }
void BM_ManagerGeneral(benchmark::State& state) { RunManager(state, true); }

// One vector per particle field, kTotal entries each, so every step of the loops walks contiguous
// memory.
struct Arrays {
    std::vector<float> age, angle, spin, vx, vy, vz, px, py, pz, base, size;
    std::vector<uint32_t> colour;
    std::vector<uint8_t> frame, sequence;
    Arrays() {
        for (auto* v : {&age, &angle, &spin, &vx, &vy, &vz, &px, &py, &pz, &base, &size}) v->assign(kTotal, 0.0f);
        // Ages are staggered by index: particle 0 starts at kLifetime with nothing left to live
        // (alpha 0), particle 19,999 has 19,999 s left; every value is exact in float.
        for (int i = 0; i < kTotal; ++i) age[(size_t)i] = kLifetime - (float)i;
        base.assign(kTotal, 1.0f);
        colour.assign(kTotal, 0xFFFFFFFFu);
        frame.assign(kTotal, 0);
        sequence.assign(kTotal, 0);
    }
};

inline float Min(float a, float b) { return a < b ? a : b; }
inline float Max(float a, float b) { return a > b ? a : b; }
inline float Clamp01(float v) { return Min(Max(v, 0.0f), 1.0f); }

void BM_PlainArrays(benchmark::State& state) {
    Arrays a;
    // Drag is the per-step factor 0.9^(1/30) ≈ 0.9965 and gy the velocity gravity adds per step,
    // both worked out once outside the loop.
    const float s = kStep, gy = -1.0f * kStep, drag = std::pow(0.9f, kStep);
    // Reciprocals worked out once, so the fade in the loop multiplies instead of dividing.
    const float invIn = 1.0f / 1.001f, invOut = 1.0f / 1.001f;
    for (auto _ : state) {
        for (int i = 0; i < kTotal; ++i) {
            a.age[i] += s;
            a.angle[i] += s * a.spin[i];
            a.vx[i] = a.vx[i] * drag;
            a.vy[i] = (a.vy[i] + gy) * drag;
            a.vz[i] = a.vz[i] * drag;
            a.px[i] += s * a.vx[i];
            a.py[i] += s * a.vy[i];
            a.pz[i] += s * a.vz[i];
            const float rem = Max(kLifetime - a.age[i], 0.0f);
            const float alpha = Clamp01(Min(a.age[i] * invIn, rem * invOut));
            // Only the top byte is replaced with the alpha scaled to 0..255 and truncated; alpha 1
            // gives 255, the colour's lower 24 bits are kept.
            a.colour[i] = (a.colour[i] & 0x00FFFFFFu) | ((uint32_t)(int32_t)(alpha * 255.0f) << 24);
        }
        benchmark::DoNotOptimize(a.colour.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kTotal);
}

void BM_GeneralArrays(benchmark::State& state) {
    Arrays a;
    const float s = kStep, gy = -1.0f * kStep, drag = std::pow(0.9f, kStep);
    const float invIn = 1.0f / 1.001f, invOut = 1.0f / 1.001f, invGrow = 1.0f / 1.001f, invLife = 1.0f / kLifetime;
    const float start[4] = {1, 1, 1, 1}, end[4] = {1.0f, 0.5f, 0.0f, 0.5f};
    const float w = 0.01f;
    for (auto _ : state) {
        for (int i = 0; i < kTotal; ++i) {
            a.age[i] += s;
            a.angle[i] += s * a.spin[i];
            a.vx[i] = a.vx[i] * drag;
            a.vy[i] = (a.vy[i] + gy) * drag;
            a.vz[i] = a.vz[i] * drag;
            a.px[i] += s * a.vx[i];
            a.py[i] += s * a.vy[i];
            a.pz[i] += s * a.vz[i];
            // The animation frame is the whole seconds of age plus the particle's sequence, taken
            // mod 4: age 2.7 with sequence 0 gives frame 2.
            const float v = std::floor(a.age[i] * 1.0f) + (float)a.sequence[i];
            a.frame[i] = (uint8_t)((uint8_t)(uint32_t)(int32_t)v % 4u);
            // Two draws per particle from the shared generator, scaled to ±w, nudge both velocity
            // and position.
            const float wx = RandomFloat() * 2 * w - w, wy = RandomFloat() * 2 * w - w;
            a.vx[i] += wx, a.vy[i] += wy;
            a.px[i] += s * wx, a.py[i] += s * wy;
            const float rem = Max(kLifetime - a.age[i], 0.0f);
            // Size ramps up over the first 1.001 s of age and down over the last; gIn + gOut - 1
            // is 1 in between and clamped at 0, and s0 is 0 with these constants.
            const float gIn = Min(1.0f, a.age[i] * invGrow), gOut = Min(1.0f, rem * invGrow);
            const float s0 = 0.0f * (1 - gIn) + 0.0f * (1 - gOut);
            a.size[i] = a.base[i] * Max(0.0f, gIn + gOut - 1.0f) + s0;
            const float alpha = Clamp01(Min(a.age[i] * invIn, rem * invOut));
            // t runs from 0 to 1 over the lifetime and blends each channel from start to end; the
            // blended alpha is then scaled by the fade.
            const float t = Clamp01(a.age[i] * invLife);
            a.colour[i] = f3dColour::FromRGBA(start[0] + t * (end[0] - start[0]), start[1] + t * (end[1] - start[1]),
                                              start[2] + t * (end[2] - start[2]),
                                              (start[3] + t * (end[3] - start[3])) * alpha)
                              .value;
        }
        // Keeps the loop's writes observable so the compiler cannot drop the work.
        benchmark::DoNotOptimize(a.colour.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kTotal);
}

}  // namespace

// Each manager benchmark is registered beside its array counterpart, five repetitions each, so the
// pairs' ratios can be read off together.
BENCHMARK(BM_ManagerPlain)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_PlainArrays)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_ManagerGeneral)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_GeneralArrays)->Unit(benchmark::kMicrosecond)->Repetitions(5);
