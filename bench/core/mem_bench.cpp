// The kit allocator against the C library's malloc: small blocks, a mixed
// 16 B - 64 KiB load and realloc growth, on one thread and on two.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>
#include "core/mem/fMemory.h"

namespace {

struct KitAlloc {
    static void* Alloc(size_t n) { return MemAlloc((uint32_t)n); }
    static void Free(void* p) { MemFree(p); }
    static void* Realloc(void* p, size_t n) { return p ? MemRealloc(p, 16, (uint32_t)n, 0) : MemAlloc((uint32_t)n); }
};
struct LibcAlloc {
    static void* Alloc(size_t n) { return malloc(n); }
    static void Free(void* p) { free(p); }
    static void* Realloc(void* p, size_t n) { return realloc(p, n); }
};

// Small blocks: a burst of 256 allocations of one size, then their frees.
template <class A>
void SmallBlocks(benchmark::State& state) {
    const size_t size = (size_t)state.range(0);
    void* blocks[256];
    for (auto _ : state) {
        for (void*& p : blocks) {
            p = A::Alloc(size);
            benchmark::DoNotOptimize(p);
        }
        for (void* p : blocks) A::Free(p);
    }
    state.SetItemsProcessed(state.iterations() * 256);
}

// Mixed load: 4096 live blocks of 16 B to 64 KiB (log-uniform sizes); each
// step frees one at random and allocates a replacement.
template <class A>
void MixedLoad(benchmark::State& state) {
    constexpr size_t kLive = 4096, kSteps = 4096;
    std::mt19937 rng(1234 + (unsigned)state.thread_index());
    std::vector<uint32_t> sizes(kSteps), slots(kSteps);
    for (size_t i = 0; i < kSteps; ++i) {
        const int bits = 4 + (int)(rng() % 13);  // 16 .. 65536
        sizes[i] = (uint32_t)(16 + rng() % ((1u << bits) - 15));
        slots[i] = rng() % kLive;
    }
    std::vector<void*> live(kLive);
    for (size_t i = 0; i < kLive; ++i) live[i] = A::Alloc(sizes[i % kSteps]);
    for (auto _ : state) {
        for (size_t i = 0; i < kSteps; ++i) {
            void*& p = live[slots[i]];
            A::Free(p);
            p = A::Alloc(sizes[i]);
            static_cast<char*>(p)[0] = 1;
        }
    }
    for (void* p : live) A::Free(p);
    state.SetItemsProcessed(state.iterations() * kSteps);
}

// Realloc growth: a buffer grown from 16 bytes to 1 MiB by half again each
// step, with small blocks allocated in between as a real program would.
template <class A>
void ReallocGrowth(benchmark::State& state) {
    for (auto _ : state) {
        void* p = nullptr;
        void* side[16];
        int k = 0;
        for (size_t n = 16; n <= (1u << 20); n += n / 2) {
            p = A::Realloc(p, n);
            static_cast<char*>(p)[n - 1] = 1;
            side[k++ & 15] = A::Alloc(48);
            if (k % 16 == 0)
                for (void* s : side) A::Free(s);
        }
        for (int i = 0; i < (k & 15); ++i) A::Free(side[i]);
        A::Free(p);
    }
}

}  // namespace

// Single-threaded runs first: once a second thread has existed, both
// allocators take their multi-threaded paths for the rest of the process.
BENCHMARK_TEMPLATE(SmallBlocks, KitAlloc)->Arg(16)->Arg(32)->Arg(64)->Arg(128);
BENCHMARK_TEMPLATE(SmallBlocks, LibcAlloc)->Arg(16)->Arg(32)->Arg(64)->Arg(128);
BENCHMARK_TEMPLATE(MixedLoad, KitAlloc);
BENCHMARK_TEMPLATE(MixedLoad, LibcAlloc);
BENCHMARK_TEMPLATE(ReallocGrowth, KitAlloc);
BENCHMARK_TEMPLATE(ReallocGrowth, LibcAlloc);
BENCHMARK_TEMPLATE(SmallBlocks, KitAlloc)->Arg(16)->Arg(64)->Arg(128)->Threads(2)->UseRealTime();
BENCHMARK_TEMPLATE(SmallBlocks, LibcAlloc)->Arg(16)->Arg(64)->Arg(128)->Threads(2)->UseRealTime();
BENCHMARK_TEMPLATE(MixedLoad, KitAlloc)->Threads(2)->UseRealTime();
BENCHMARK_TEMPLATE(MixedLoad, LibcAlloc)->Threads(2)->UseRealTime();
BENCHMARK_TEMPLATE(ReallocGrowth, KitAlloc)->Threads(2)->UseRealTime();
BENCHMARK_TEMPLATE(ReallocGrowth, LibcAlloc)->Threads(2)->UseRealTime();
