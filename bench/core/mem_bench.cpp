// The kit allocator against the C library's malloc and, when it is
// installed, mimalloc: small blocks, a mixed 16 B - 64 KiB load and realloc
// growth, on one thread and on several, and small blocks freed by another
// thread than the one that allocated them.
#include <benchmark/benchmark.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include "core/mem/fMemory.h"
#if defined(FE_BENCH_MIMALLOC)
#include <dlfcn.h>
#endif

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

// mimalloc's own entry points, loaded with local symbols so that the C
// library's malloc stays the program's malloc.
struct MiFunctions {
    void* (*alloc)(size_t) = nullptr;
    void (*free)(void*) = nullptr;
    void* (*realloc)(void*, size_t) = nullptr;
};
MiFunctions g_mi;
bool LoadMimalloc() {
#if defined(FE_BENCH_MIMALLOC)
    void* lib = dlopen(FE_BENCH_MIMALLOC, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    g_mi.alloc = reinterpret_cast<void* (*)(size_t)>(dlsym(lib, "mi_malloc"));
    g_mi.free = reinterpret_cast<void (*)(void*)>(dlsym(lib, "mi_free"));
    g_mi.realloc = reinterpret_cast<void* (*)(void*, size_t)>(dlsym(lib, "mi_realloc"));
    return g_mi.alloc && g_mi.free && g_mi.realloc;
#else
    return false;
#endif
}
struct MiAlloc {
    static void* Alloc(size_t n) { return g_mi.alloc(n); }
    static void Free(void* p) { g_mi.free(p); }
    static void* Realloc(void* p, size_t n) { return g_mi.realloc(p, n); }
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

// Blocks handed from one thread to another: a ring with one producer and
// one consumer.
struct Mailbox {
    static constexpr uint32_t kSize = 1024;
    alignas(64) std::atomic<uint32_t> head{0};  // consumer
    alignas(64) std::atomic<uint32_t> tail{0};  // producer
    void* slots[kSize];

    bool Push(void* p) {
        const uint32_t t = tail.load(std::memory_order_relaxed);
        if (t - head.load(std::memory_order_acquire) == kSize) return false;
        slots[t % kSize] = p;
        tail.store(t + 1, std::memory_order_release);
        return true;
    }
    void* Pop() {
        const uint32_t h = head.load(std::memory_order_relaxed);
        if (h == tail.load(std::memory_order_acquire)) return nullptr;
        void* p = slots[h % kSize];
        head.store(h + 1, std::memory_order_release);
        return p;
    }
};

// A ring of threads: each allocates 256 blocks per step and passes them to
// the previous thread, then frees what the next thread passed to it.
template <class A>
void PassedBlocks(benchmark::State& state) {
    static Mailbox boxes[8];
    const size_t size = (size_t)state.range(0);
    const int n = state.threads(), t = state.thread_index();
    Mailbox& mine = boxes[t];
    Mailbox& previous = boxes[(t + n - 1) % n];
    for (auto _ : state) {
        for (int i = 0; i < 256; ++i) {
            void* p = A::Alloc(size);
            benchmark::DoNotOptimize(p);
            if (!previous.Push(p)) A::Free(p);
        }
        for (int i = 0; i < 256; ++i) {
            void* p = mine.Pop();
            if (!p) break;
            A::Free(p);
        }
    }
    // Every thread has stopped pushing once the loop is over.
    while (void* p = mine.Pop()) A::Free(p);
    state.SetItemsProcessed(state.iterations() * 256);
}

// Single-threaded runs first: once a second thread has existed, the
// allocators take their multi-threaded paths for the rest of the process.
template <class A>
void RegisterFor(const char* name) {
    using benchmark::RegisterBenchmark;
    const std::string n = name;
    RegisterBenchmark(("SmallBlocks<" + n + ">").c_str(), SmallBlocks<A>)->Arg(16)->Arg(32)->Arg(64)->Arg(128);
    RegisterBenchmark(("MixedLoad<" + n + ">").c_str(), MixedLoad<A>);
    RegisterBenchmark(("ReallocGrowth<" + n + ">").c_str(), ReallocGrowth<A>);
}
template <class A>
void RegisterThreadedFor(const char* name) {
    using benchmark::RegisterBenchmark;
    const std::string n = name;
    RegisterBenchmark(("SmallBlocks<" + n + ">").c_str(), SmallBlocks<A>)
        ->Arg(16)->Arg(32)->Arg(64)->Arg(128)->Threads(2)->Threads(4)->UseRealTime();
    RegisterBenchmark(("MixedLoad<" + n + ">").c_str(), MixedLoad<A>)->Threads(2)->UseRealTime();
    RegisterBenchmark(("ReallocGrowth<" + n + ">").c_str(), ReallocGrowth<A>)->Threads(2)->UseRealTime();
    RegisterBenchmark(("PassedBlocks<" + n + ">").c_str(), PassedBlocks<A>)
        ->Arg(16)->Arg(64)->Arg(128)->Threads(4)->UseRealTime();
}

const bool g_registered = [] {
    const bool mi = LoadMimalloc();
    RegisterFor<KitAlloc>("KitAlloc");
    RegisterFor<LibcAlloc>("LibcAlloc");
    if (mi) RegisterFor<MiAlloc>("MiAlloc");
    RegisterThreadedFor<KitAlloc>("KitAlloc");
    RegisterThreadedFor<LibcAlloc>("LibcAlloc");
    if (mi) RegisterThreadedFor<MiAlloc>("MiAlloc");
    return true;
}();

}  // namespace
