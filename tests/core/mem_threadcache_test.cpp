// The per-thread caches of the default heap (small pool elements and medium
// blocks): blocks cycle in a thread without the heap, cached blocks count as
// in use, a thread that ends gives its cache back, and blocks may be freed
// by any thread.
#include <gtest/gtest.h>
#include <atomic>
#include <cstdio>
#include <string>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"
#include "core/mem/fMemoryManager.h"
#include "core/mem/fThreadCache.h"

namespace {

fLockedHeap* DefaultHeap() { return GetMemoryManager()->GetDefaultHeap(); }

// The default heap's bytes in use once its empty pools are gone: back at an
// earlier figure only when every pool element taken since is back in its pool.
size_t SettledBytesInUse() {
    fLockedHeap* h = DefaultHeap();
    h->Lock();
    h->Heap().ReleaseEmptyPools();
    const size_t n = h->Heap().GetBytesInUse();
    h->Unlock();
    return n;
}

bool DefaultHeapValid() {
    fLockedHeap* h = DefaultHeap();
    h->Lock();
    const bool ok = h->Heap().Validate(0, true);
    h->Unlock();
    return ok;
}

// Runs body on a thread of its own, which ends before this returns.
template <class F>
void OnThread(F body) {
    std::thread(body).join();
}

#if !defined(FE_SANITIZE)
TEST(ThreadCache, SmallBlocksCycleWithoutTheHeap) {
    uint32_t countsBefore = 0, countsAfter = 0;
    bool sameBlock = false;
    OnThread([&] {
        void* blocks[256];
        for (int round = 0; round < 3; ++round) {
            if (round == 2) countsBefore = DefaultHeap()->GetAllocCount();
            for (void*& p : blocks) p = MemAlloc(16);
            for (void* p : blocks) MemFree(p);
        }
        countsAfter = DefaultHeap()->GetAllocCount();
        void* p = MemAlloc(40);
        MemFree(p);
        sameBlock = MemAlloc(40) == p;
        MemFree(p);
    });
    EXPECT_EQ(countsAfter, countsBefore);  // the third round never reached the heap
    EXPECT_TRUE(sameBlock);
}
#endif

// Requests map to the smallest class that holds them, freed blocks to the
// largest class they hold; blocks outside the classes are not kept.
TEST(ThreadCache, MediumClassBounds) {
    struct Row {
        uint32_t size;
        uint32_t classSize;
    };
    const Row requests[] = {{129, 160}, {160, 160}, {161, 192}, {256, 256}, {257, 320},
                            {1000, 1024}, {4097, 5120}, {65535, 65536}, {65536, 65536}};
    for (const Row& r : requests)
        EXPECT_EQ(fThreadCache::MediumClassSize(fThreadCache::MediumClassOf(r.size)), r.classSize) << r.size;
    const Row freed[] = {{159, 0}, {160, 160}, {191, 160}, {192, 192}, {1100, 1024},
                         {65536, 65536}, {81919, 65536}, {81920, 0}};
    for (const Row& r : freed) {
        const int idx = fThreadCache::MediumClassHolding(r.size);
        EXPECT_EQ(idx < 0 ? 0 : fThreadCache::MediumClassSize((uint32_t)idx), r.classSize) << r.size;
    }
    EXPECT_EQ(fThreadCache::MediumClassOf(65536), fThreadCache::kMediumClasses - 1);
}

#if !defined(FE_SANITIZE)
// Medium blocks: a freed block serves the next request of its class on the
// same thread, and the per-thread byte tracking sees each block as the heap
// would (header included) whether the cache or the heap served it.
TEST(ThreadCache, MediumBlocksCycleAndCount) {
    uint32_t countsBefore = 0, countsAfter = 0, firstBytes = 0, againBytes = 0, net = 1;
    uint32_t size = 0, alignedSize = 0;
    bool reused = false, registered = false;
    OnThread([&] {
        registered = RegisterThread(nullptr, nullptr, 0);
        uint32_t t = MemTrackBegin();
        void* p = MemAlloc(1000);
        firstBytes = MemTrackEnd(t);
        size = MemBlockSize(p);
        MemFree(p);
        t = MemTrackBegin();
        void* q = MemAlloc(900);  // same class
        againBytes = MemTrackEnd(t);
        reused = q == p;
        t = MemTrackBegin();
        MemFree(q);
        net = MemTrackEnd(t) + againBytes;
        // A block of a large alignment is kept by its usable size.
        void* a = MemAllocAligned(4096, 3000, 0);
        MemFree(a);
        void* b = MemAlloc(2500);
        alignedSize = MemBlockSize(b);
        MemFree(b);
        void* blocks[16];
        for (int round = 0; round < 3; ++round) {
            if (round == 2) countsBefore = DefaultHeap()->GetAllocCount();
            for (void*& x : blocks) x = MemAlloc(700);
            for (void* x : blocks) MemFree(x);
        }
        countsAfter = DefaultHeap()->GetAllocCount();
        UnregisterThread();
    });
    ASSERT_TRUE(registered);
    EXPECT_EQ(size, 1024u);
    EXPECT_TRUE(reused);
    EXPECT_GE(firstBytes, 1024u + 16u);
    EXPECT_EQ(againBytes, firstBytes);
    EXPECT_EQ(net, 0u);
    EXPECT_GE(alignedSize, 2500u);
    EXPECT_EQ(countsAfter, countsBefore);
}
#endif

// 112-byte blocks: a size the test's own machinery (threads, gtest) does not use.
TEST(ThreadCache, CachedBlocksCountAsInUseUntilTheThreadEnds) {
    constexpr int kBlocks = 60000;  // a hundred fresh pools
    const size_t before = SettledBytesInUse();
    std::mutex m;
    std::condition_variable cv;
    bool freed = false, finish = false;
    std::thread t([&] {
        std::vector<void*> blocks(kBlocks);
        for (void*& p : blocks) p = MemAlloc(112);
        for (void* p : blocks) MemFree(p);
        void* medium[64];
        for (uint32_t i = 0; i < 64; ++i) medium[i] = MemAlloc(200 + i * 500);
        for (void* p : medium) MemFree(p);
        std::unique_lock<std::mutex> lock(m);
        freed = true;
        cv.notify_all();
        cv.wait(lock, [&] { return finish; });
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return freed; });
    }
    // The thread's cache holds its last blocks: their pool stays, and the
    // heap is consistent.
    const size_t whileCached = SettledBytesInUse();
    EXPECT_TRUE(DefaultHeapValid());
#if !defined(FE_SANITIZE)
    EXPECT_GE(whileCached, before + fHeap::kPoolBytes - 16);
#else
    (void)whileCached;
#endif
    {
        std::lock_guard<std::mutex> lock(m);
        finish = true;
    }
    cv.notify_all();
    t.join();
    EXPECT_EQ(SettledBytesInUse(), before);
    EXPECT_TRUE(DefaultHeapValid());
}

// Four threads in a ring: each allocates blocks of mixed sizes (mostly
// small, some general) and passes them in batches to the next, which frees them.
TEST(ThreadCache, CrossThreadFreeOfAMillionBlocks) {
    constexpr int kThreads = 4, kBatch = 1000;
#if defined(FE_SANITIZE) || defined(FE_TSAN)
    constexpr int kPerThread = 25000;
#else
    constexpr int kPerThread = 250000;
#endif
    // The batch lists are reserved up front, so that the test's own
    // bookkeeping holds no other heap block at the end than at the start.
    struct Queue {
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::vector<void*>> batches;
        size_t next = 0;
        int closed = 0;
    };
    Queue queues[kThreads];
    for (Queue& q : queues) q.batches.reserve(kPerThread / kBatch + 1);
    std::atomic<int> ready{0}, bad{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Queue& out = queues[(t + 1) % kThreads];
            Queue& in = queues[t];
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            std::vector<void*> batch;
            auto drainIn = [&](bool wait) {
                std::unique_lock<std::mutex> lock(in.m);
                for (;;) {
                    while (in.next < in.batches.size()) {
                        std::vector<void*> got = std::move(in.batches[in.next++]);
                        lock.unlock();
                        for (void* p : got) {
                            if (static_cast<uint8_t*>(p)[0] != (uint8_t)((t + kThreads - 1) % kThreads + 1))
                                bad.fetch_add(1);
                            MemFree(p);
                        }
                        lock.lock();
                    }
                    if (!wait || in.closed) return;
                    in.cv.wait(lock);
                }
            };
            for (int i = 0; i < kPerThread; ++i) {
                const uint32_t size = (i % 16 == 15) ? 200 + (uint32_t)(i % 2800) : 1 + (uint32_t)(i * 7 % 128);
                uint8_t* p = static_cast<uint8_t*>(MemAlloc(size));
                if (!p) {
                    bad.fetch_add(1);
                    continue;
                }
                p[0] = (uint8_t)(t + 1);
                p[size - 1] = (uint8_t)(t + 1);
                batch.push_back(p);
                if (batch.size() == kBatch) {
                    {
                        std::lock_guard<std::mutex> lock(out.m);
                        out.batches.push_back(std::move(batch));
                    }
                    out.cv.notify_one();
                    batch = std::vector<void*>();
                    drainIn(false);
                }
            }
            {
                std::lock_guard<std::mutex> lock(out.m);
                if (!batch.empty()) out.batches.push_back(std::move(batch));
                out.closed = 1;
            }
            out.cv.notify_one();
            drainIn(true);
        });
    }
    while (ready.load() < kThreads) std::this_thread::yield();
    const size_t before = SettledBytesInUse();
    go.store(true);
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(SettledBytesInUse(), before);
    EXPECT_TRUE(DefaultHeapValid());
}

TEST(ThreadCache, FreeOfAnotherHeapsBlockAndOfNull) {
    fLockedHeap other(16 << 20, nullptr, kMemSpaceVirtual | kMemSpaceSmallPools);
    PushHeap(&other);
    void* p = MemAlloc(32);
    PopHeap();
    ASSERT_TRUE(other.Heap().Contains(p));
    // Freed to its own heap, not into this thread's cache of the default heap.
    MemFree(p);
    std::vector<void*> fromDefault;
    for (int i = 0; i < 600; ++i) {
        fromDefault.push_back(MemAlloc(32));
        EXPECT_NE(fromDefault.back(), p);
    }
    for (void* q : fromDefault) MemFree(q);
    PushHeap(&other);
    EXPECT_EQ(MemAlloc(32), p);  // the element went back to its pool
    MemFree(p);
    PopHeap();
    MemFree(nullptr);
    other.Lock();
    EXPECT_TRUE(other.Heap().Validate(0, true));
    other.Unlock();
}

#if !defined(FE_SANITIZE)  // the sanitizer build has no thread caches
// A block freed a second time while the first free still holds it ends the
// program with a report naming its address: small and medium blocks, freed
// again at once, after other frees, under many later frees, and after its
// full list was half given back.
TEST(ThreadCache, ADoubleFreeIsAFatalErrorNamingTheBlock) {
    GTEST_FLAG_SET(death_test_style, "fast");  // forked: the child has the parent's addresses
    enum How { kAtOnce, kBetween, kUnderOthers, kAfterHalfGivenBack };
    for (const uint32_t size : {24u, 1000u}) {
        const uint32_t limit = size <= fThreadCache::kMaxRequest
                                   ? fThreadCache::Limit((size - 1) >> 4)
                                   : fThreadCache::MediumLimit(fThreadCache::MediumClassOf(size));
        for (const How how : {kAtOnce, kBetween, kUnderOthers, kAfterHalfGivenBack}) {
            void* p = MemAlloc(size);
            std::vector<void*> others(how == kUnderOthers ? 20 : how == kAfterHalfGivenBack ? limit : 0);
            for (void*& q : others) q = MemAlloc(size);
            char address[32];
            std::snprintf(address, sizeof address, "%p", p);
            EXPECT_DEATH(
                {
                    switch (how) {
                    case kAtOnce:
                        MemFree(p);
                        break;
                    case kBetween: {
                        MemFree(p);
                        void* q = MemAlloc(size);  // p again
                        void* r = MemAlloc(size);
                        MemFree(q);
                        MemFree(r);
                        break;
                    }
                    case kUnderOthers:
                        MemFree(p);
                        for (void* q : others) MemFree(q);
                        break;
                    case kAfterHalfGivenBack:
                        // An empty list filled to its limit with p last;
                        // one more free gives the older half back.
                        MemGiveBackThreadCache();
                        for (uint32_t i = 0; i + 1 < limit; ++i) MemFree(others[i]);
                        MemFree(p);
                        MemFree(others[limit - 1]);
                        break;
                    }
                    MemFree(p);
                },
                std::string("ouble.free[^\n]*") + address)
                << size << " " << how;
            for (void* q : others) MemFree(q);
            MemFree(p);
        }
    }
    // Freed, taken again and freed once more is no double free, also when
    // the list changed in between; nor is a block whose own data holds the
    // cached mark: it is looked for, not found, and kept.
    void* p = MemAlloc(24);
    MemFree(p);
    void* again = MemAlloc(24);
    MemFree(again);
    MemGiveBackThreadCache();
    void* a = MemAlloc(24);
    void* b = MemAlloc(24);
    MemFree(a);
    void* a2 = MemAlloc(24);
    EXPECT_EQ(a2, a);
    MemFree(b);
    MemFree(a2);
    EXPECT_EQ(MemAlloc(24), a2);
    EXPECT_EQ(MemAlloc(24), b);
    MemFree(a2);
    MemFree(b);
    void* marked = MemAlloc(24);
    static_cast<uintptr_t*>(marked)[1] = fThreadCache::kCachedMark;
    MemFree(marked);
    EXPECT_EQ(MemAlloc(24), marked);
    MemFree(marked);
}
#endif

}  // namespace
