// The fast functions against libm over arrays of arguments in their useful
// ranges, scalar and four lanes at a time.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>
#include "core/math/fFastMath.h"

namespace {
// A multiple of four, so Lanes reads whole groups of four with no leftover tail.
constexpr int kCount = 4096;

// The fixed seed makes every call with the same range return the same arguments, so each fast
// function and its libm counterpart are timed on identical inputs.
std::vector<float> Args(float lo, float hi) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<float> v(kCount);
    for (auto& x : v) x = d(rng);
    return v;
}

template <float (*F)(float)>
void Scalar(benchmark::State& state, float lo, float hi) {
    auto in = Args(lo, hi);
    for (auto _ : state) {
        float sum = 0;
        for (float x : in) sum += F(x);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

template <__m128 (*F)(__m128)>
void Lanes(benchmark::State& state, float lo, float hi) {
    auto in = Args(lo, hi);
    for (auto _ : state) {
        __m128 sum = _mm_setzero_ps();
        for (int i = 0; i < kCount; i += 4) sum = _mm_add_ps(sum, F(_mm_loadu_ps(&in[i])));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

// These wrappers give a single float(float) function whose address can be a template argument,
// which the overloaded standard functions do not.
float LibSin(float x) { return std::sin(x); }
float LibAcos(float x) { return std::acos(x); }
float LibLog2(float x) { return std::log2(x); }
float LibExp2(float x) { return std::exp2(x); }
float LibTan(float x) { return std::tan(x); }
}  // namespace

#define FE_SCALAR_BENCH(name, fn, lo, hi) \
    static void BM_##name(benchmark::State& state) { Scalar<fn>(state, lo, hi); } \
    BENCHMARK(BM_##name);
#define FE_LANES_BENCH(name, fn, lo, hi) \
    static void BM_##name(benchmark::State& state) { Lanes<fn>(state, lo, hi); } \
    BENCHMARK(BM_##name);

FE_SCALAR_BENCH(FastSin, FastSin, -10.0f, 10.0f)
FE_LANES_BENCH(FastSin4, FastSin4, -10.0f, 10.0f)
FE_SCALAR_BENCH(libm_sinf, LibSin, -10.0f, 10.0f)
FE_SCALAR_BENCH(FastTan, FastTan, -1.5f, 1.5f)
FE_SCALAR_BENCH(libm_tanf, LibTan, -1.5f, 1.5f)
FE_SCALAR_BENCH(FastAcos, FastAcos, -1.0f, 1.0f)
FE_SCALAR_BENCH(libm_acosf, LibAcos, -1.0f, 1.0f)
FE_SCALAR_BENCH(FastLog2, FastLog2, 0.001f, 1000.0f)
FE_SCALAR_BENCH(libm_log2f, LibLog2, 0.001f, 1000.0f)
FE_SCALAR_BENCH(FastExp2, FastExp2, -20.0f, 20.0f)
FE_SCALAR_BENCH(libm_exp2f, LibExp2, -20.0f, 20.0f)

static void BM_FastAtan2(benchmark::State& state) {
    auto y = Args(-5, 5), x = Args(-5, 5);
    // Both vectors come from the same seed and range, so y[i] would equal x[i] and every result
    // would be pi/4 or -3pi/4; reversing x pairs each y with an unrelated x.
    std::reverse(x.begin(), x.end());
    for (auto _ : state) {
        float sum = 0;
        for (int i = 0; i < kCount; ++i) sum += FastAtan2(y[i], x[i]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_FastAtan2);

static void BM_libm_atan2f(benchmark::State& state) {
    // Built exactly as in BM_FastAtan2, so both sides see the same pairs.
    auto y = Args(-5, 5), x = Args(-5, 5);
    std::reverse(x.begin(), x.end());
    for (auto _ : state) {
        float sum = 0;
        for (int i = 0; i < kCount; ++i) sum += std::atan2(y[i], x[i]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_libm_atan2f);
