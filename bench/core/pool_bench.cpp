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

struct PoolElements {
    static void* Alloc() { return PoolAlloc(&g_pool); }
    static void Free(void* p) { PoolFree(&g_pool, p); }
};
struct KitAlloc {
    static void* Alloc() { return MemAlloc(kElementSize); }
    static void Free(void* p) { MemFree(p); }
};
struct LibcAlloc {
    static void* Alloc() { return malloc(kElementSize); }
    static void Free(void* p) { free(p); }
};

// Each round takes kBatch elements and gives them all back.
template <class A>
void AllocFree(benchmark::State& state) {
    void* held[kBatch];
    for (auto _ : state) {
        for (void*& p : held) p = A::Alloc();
        benchmark::DoNotOptimize(held);
        for (void* p : held) A::Free(p);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK_TEMPLATE(AllocFree, PoolElements)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(AllocFree, KitAlloc)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(AllocFree, LibcAlloc)->Threads(1)->Threads(4)->UseRealTime();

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
