// The per-thread small-block caches of the default heap: blocks cycle in a
// thread without the heap, cached blocks count as in use, a thread that ends
// gives its cache back, and blocks may be freed by any thread.
#include <gtest/gtest.h>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"
#include "core/mem/fMemoryManager.h"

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

}  // namespace
