// fString against std::string: copying (a shared buffer against a deep copy)
// and appending.
#include <benchmark/benchmark.h>
#include <string>
#include "core/str/fString.h"

// Over seventy characters, longer than the in-place buffer of common std::string implementations,
// so each std::string copy goes to the heap.
static const char kText[] = "textures/characters/hero/hero_diffuse_with_a_longish_resource_name.tex";

static void BM_fString_Copy(benchmark::State& state) {
    fString s(kText);
    for (auto _ : state) {
        fString c(s);
        benchmark::DoNotOptimize(c.CStr());
    }
}
BENCHMARK(BM_fString_Copy);

static void BM_stdString_Copy(benchmark::State& state) {
    std::string s(kText);
    for (auto _ : state) {
        std::string c(s);
        benchmark::DoNotOptimize(c.data());
    }
}
BENCHMARK(BM_stdString_Copy);

static void BM_fString_AppendChar(benchmark::State& state) {
    for (auto _ : state) {
        // Made anew in each iteration, so each run measures growth from empty: 16 characters for
        // the short case, 1000 for the long one.
        fString s;
        // i & 15 cycles through the sixteen letters a to p.
        for (int i = 0; i < state.range(0); ++i) s.AppendChar((char)('a' + (i & 15)));
        benchmark::DoNotOptimize(s.CStr());
    }
    // One item per appended character.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_fString_AppendChar)->Arg(16)->Arg(1000);

static void BM_stdString_AppendChar(benchmark::State& state) {
    for (auto _ : state) {
        std::string s;
        for (int i = 0; i < state.range(0); ++i) s.push_back((char)('a' + (i & 15)));
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_stdString_AppendChar)->Arg(16)->Arg(1000);

static void BM_fString_AppendText(benchmark::State& state) {
    for (auto _ : state) {
        // 32 appends of the eight-character segment give a 256-character result per iteration.
        fString s;
        for (int i = 0; i < 32; ++i) s.AppendCStr("/segment");
        benchmark::DoNotOptimize(s.CStr());
    }
}
BENCHMARK(BM_fString_AppendText);

static void BM_stdString_AppendText(benchmark::State& state) {
    for (auto _ : state) {
        std::string s;
        // Same 32 appends, so both sides build the same 256 characters.
        for (int i = 0; i < 32; ++i) s.append("/segment");
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(BM_stdString_AppendText);
