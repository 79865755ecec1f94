// Pool allocation against the general allocators, and the lock-free stack
// under contention.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "core/mem/fMemory.h"
#include "core/pool/fAllocator.h"
#include "core/pool/fBlockPool.h"
#include "core/pool/fLockFreeStack.h"

namespace {

constexpr int kBatch = 256;  // elements held at once per round
constexpr uint32_t kElementSize = 48;

// One pool shared by every benchmark thread; it grows on first use and keeps
// its blocks for the whole run.
fDefaultAllocator g_allocator;
fBlockPool g_pool;
const bool g_poolReady = (PoolInit(&g_pool, &g_allocator, kElementSize, 16400), true);

void BM_PoolAllocFree(benchmark::State& state) {
    void* held[kBatch];
    for (auto _ : state) {
        for (void*& p : held) p = PoolAlloc(&g_pool);
        benchmark::DoNotOptimize(held);
        for (void* p : held) PoolFree(&g_pool, p);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PoolAllocFree)->Threads(1)->Threads(4)->UseRealTime();

void BM_MemAllocFree(benchmark::State& state) {
    void* held[kBatch];
    for (auto _ : state) {
        for (void*& p : held) p = MemAlloc(kElementSize);
        benchmark::DoNotOptimize(held);
        for (void* p : held) MemFree(p);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_MemAllocFree)->Threads(1)->Threads(4)->UseRealTime();

void BM_MallocFree(benchmark::State& state) {
    void* held[kBatch];
    for (auto _ : state) {
        for (void*& p : held) p = malloc(kElementSize);
        benchmark::DoNotOptimize(held);
        for (void* p : held) free(p);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_MallocFree)->Threads(1)->Threads(4)->UseRealTime();

// One stack shared by every benchmark thread, filled once.
struct alignas(64) SharedStack {
    fLockFreeStack stack;
    struct alignas(16) Node { void* next; char payload[8]; } nodes[1024];
    SharedStack() {
        for (auto& n : nodes) stack.Push(&n);
    }
};
SharedStack g_shared;

void BM_LockFreeStackPushPop(benchmark::State& state) {
    for (auto _ : state) {
        void* n = g_shared.stack.Pop();
        benchmark::DoNotOptimize(n);
        g_shared.stack.Push(n);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LockFreeStackPushPop)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

}  // namespace
