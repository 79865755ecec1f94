// MemAlloc and friends: heap choice, foreign pointers, heap and tag stacks,
// tracking, the thread table and operator new.
#include <gtest/gtest.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"
#include "core/mem/fMemoryManager.h"

#if defined(FE_SANITIZE)
#include <sanitizer/asan_interface.h>
#endif

namespace {

uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// A locked heap pushed as the current heap for the scope.
struct ScopedHeap {
    explicit ScopedHeap(uint32_t flags = kMemSpaceVirtual | kMemSpaceSmallPools, size_t size = 16 << 20)
        : heap(size, nullptr, flags) {
        PushHeap(&heap);
    }
    ~ScopedHeap() { PopHeap(); }
    fLockedHeap heap;
};

TEST(MemApi, SystemIsUp) {
    ASSERT_NE(GetMemoryManager(), nullptr);
    fLockedHeap* def = GetMemoryManager()->GetDefaultHeap();
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(GetCurrentHeap(), def);
    EXPECT_EQ(def->GetFlags() & kMemSpaceSmallPools, kMemSpaceSmallPools);
    EXPECT_GE(def->Heap().GetRangeCount(), 1u);
    const fMemorySpace::Range& r = def->Heap().GetRange(0);
    EXPECT_GE(r.end - r.start, 0x8C00000u);
    EXPECT_NE(GetThreadSlot(), 0xFFFFFFFFu);  // the main thread registered at start-up
}

TEST(MemApi, AllocationEdgeRows) {
    void* z = MemAlloc(0);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(Addr(z) % 16, 0u);
    EXPECT_GT(MemBlockSize(z), 0u);
    MemFree(z);

    void* a = MemAllocAligned(4096, 100, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Addr(a) % 4096, 0u);
    EXPECT_GE(MemBlockSize(a), 100u);
    void* a2 = MemRealloc(a, 4096, 10000, 0);
    ASSERT_NE(a2, nullptr);
    EXPECT_EQ(Addr(a2) % 4096, 0u);
    MemFree(a2);

    EXPECT_EQ(MemAllocAligned(48, 16, 0), nullptr);  // not a power of two
    MemFree(nullptr);
}

// A request operator new cannot serve ends the program with a report that
// names the heap, its size, what is in use and its largest free block.
TEST(MemApi, OutOfMemoryReportDescribesTheHeap) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            volatile size_t huge = (size_t)1 << 33;
            ::operator delete(::operator new(huge));
        },
        "Out of memory: 8589934592 bytes could not be allocated\\.\n"
        "In the default heap: [0-9]+ bytes reserved in [0-9]+ ranges, [0-9]+ bytes in use in [0-9]+ blocks, "
        "largest free block [0-9]+ bytes\\.");
}

TEST(MemApi, ForeignPointers) {
    int onStack[4] = {1, 2, 3, 4};
    void* fromMalloc = malloc(64);
    memset(fromMalloc, 0x3C, 64);
    for (void* p : {static_cast<void*>(onStack), fromMalloc}) {
        EXPECT_EQ(MemRealloc(p, 16, 32, 0), nullptr);
        EXPECT_EQ(MemResizeInPlace(p, 16, 8, 0), nullptr);
        EXPECT_EQ(MemBlockSize(p), 0u);
        MemFree(p);  // ignored
    }
    EXPECT_EQ(onStack[3], 4);
    EXPECT_EQ(static_cast<uint8_t*>(fromMalloc)[63], 0x3C);
    free(fromMalloc);

    EXPECT_EQ(MemRealloc(nullptr, 16, 100, 0), nullptr);
    EXPECT_EQ(MemResizeInPlace(nullptr, 16, 100, 0), nullptr);
    EXPECT_EQ(MemBlockSize(nullptr), 0u);

    // A stale pointer into a heap that is gone.
    void* stale;
    {
        ScopedHeap h;
        stale = MemAlloc(1000);
        ASSERT_NE(stale, nullptr);
    }
    EXPECT_EQ(MemBlockSize(stale), 0u);
    EXPECT_EQ(MemRealloc(stale, 16, 2000, 0), nullptr);
    MemFree(stale);
}

TEST(MemApi, ReallocOfNullAllocatesNothing) {
    ScopedHeap h;
    const uint32_t before = h.heap.GetAllocCount();
    EXPECT_EQ(MemRealloc(nullptr, 16, 64, 0), nullptr);
    EXPECT_EQ(h.heap.GetAllocCount(), before);
}

TEST(MemApi, PushedHeapServesAndOwns) {
    ScopedHeap h;
    EXPECT_EQ(GetCurrentHeap(), &h.heap);
    void* p = MemAlloc(300);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(h.heap.Heap().Contains(p));
    EXPECT_EQ(GetMemoryManager()->FindHeap(p), &h.heap);
    PopHeap();
    // Freed through the registry even when another heap is current.
    const size_t inUse = h.heap.Heap().GetBytesInUse();
    MemFree(p);
    EXPECT_LT(h.heap.Heap().GetBytesInUse(), inUse);
    PushHeap(&h.heap);
    h.heap.Lock();
    EXPECT_TRUE(h.heap.Heap().Validate(0, true));
    h.heap.Unlock();
}

TEST(MemApi, ResizeInPlaceRows) {
    ScopedHeap h(kMemSpaceVirtual);
    void* a = MemAlloc(1000);
    void* b = MemAlloc(1000);
    ASSERT_TRUE(a && b);
    ASSERT_LT(Addr(a), Addr(b));
    EXPECT_EQ(MemResizeInPlace(a, 16, 1500, 0), nullptr);  // followed by an allocated block
    EXPECT_LT(MemBlockSize(a), 1500u);
    EXPECT_EQ(MemResizeInPlace(b, 16, 100000, 0), b);      // followed by free space
    EXPECT_GE(MemBlockSize(b), 100000u);
    EXPECT_EQ(MemResizeInPlace(b, 16, 50, 0), b);          // shrinking always fits
    MemFree(a);
    MemFree(b);
}

TEST(MemApi, FreesIgnoredHeap) {
    ScopedHeap h(kMemSpaceVirtual | kMemSpaceFreesIgnored);
    void* p = MemAlloc(500);
    const size_t inUse = h.heap.Heap().GetBytesInUse();
    MemFree(p);
    EXPECT_EQ(h.heap.Heap().GetBytesInUse(), inUse);
    EXPECT_GE(MemBlockSize(p), 500u);
}

TEST(MemApi, HeapStackOverflowKeepsFirst64) {
    fLockedHeap heaps[2] = {{1 << 20, nullptr, kMemSpaceVirtual}, {1 << 20, nullptr, kMemSpaceVirtual}};
    const uint32_t depth0 = GetHeapDepth();
    for (int i = 0; i < 64; ++i) PushHeap(&heaps[0]);
    PushHeap(&heaps[1]);  // the 65th push is ignored
    EXPECT_EQ(GetHeapDepth(), depth0 + 64);
    EXPECT_EQ(GetCurrentHeap(), &heaps[0]);
    for (int i = 0; i < 65; ++i) PopHeap();
    EXPECT_EQ(GetHeapDepth(), 0u);
    EXPECT_EQ(GetCurrentHeap(), GetMemoryManager()->GetDefaultHeap());

    for (uint32_t i = 1; i <= 65; ++i) PushMemTag(i);
    EXPECT_EQ(GetMemTagDepth(), 64u);
    EXPECT_EQ(GetCurrentMemTag(), 64u);
    for (int i = 0; i < 66; ++i) PopMemTag();
    EXPECT_EQ(GetMemTagDepth(), 0u);
    EXPECT_EQ(GetCurrentMemTag(), 0u);
}

TEST(MemApi, TrackingCounts) {
    ScopedHeap h;
    // Alloc and free: nothing net.
    uint32_t t = MemTrackBegin();
    MemFree(MemAlloc(1000));
    EXPECT_EQ(MemTrackEnd(t), 0u);
    // Kept: the whole block, header included.
    t = MemTrackBegin();
    void* kept = MemAlloc(1000);
    const uint32_t kept1 = MemTrackEnd(t);
    EXPECT_GE(kept1, 1008u);
    EXPECT_LE(kept1, 1100u);
    // Small-pool elements of an existing pool count nothing.
    void* warm = MemAlloc(100);
    t = MemTrackBegin();
    void* smalls[10];
    for (void*& s : smalls) s = MemAlloc(100);
    EXPECT_EQ(MemTrackEnd(t), 0u);
    for (void* s : smalls) MemFree(s);
    MemFree(warm);
    // Nested: the inner begin does not reset; the outer end measures from its start.
    const uint32_t outer = MemTrackBegin();
    void* x = MemAlloc(2000);
    const uint32_t inner = MemTrackBegin();
    void* y = MemAlloc(3000);
    const uint32_t innerBytes = MemTrackEnd(inner);
    const uint32_t outerBytes = MemTrackEnd(outer);
    EXPECT_GE(innerBytes, 3008u);
    EXPECT_GE(outerBytes, innerBytes + 2008u);
    MemFree(x);
    MemFree(y);
    MemFree(kept);
}

TEST(MemApi, ThreadTable) {
    const uint32_t mainSlot = GetThreadSlot();
    ASSERT_LT(mainSlot, 32u);
    const uint32_t mainId = GetThreadIdOfSlot(mainSlot);
    EXPECT_NE(mainId, 0u);
    EXPECT_EQ(GetThreadIdOfSlot(32), 0u);

    // Fill the table from threads that hold their slots until all have tried.
    constexpr int kThreads = 40;
    std::atomic<int> registered{0}, withSlot{0};
    std::atomic<bool> release{false};
    std::vector<uint32_t> ids(kThreads), slots(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            EXPECT_EQ(GetThreadSlot(), 0xFFFFFFFFu);
            const bool ok = RegisterThread(&ids[i], &slots[i], 7);
            EXPECT_EQ(ok, slots[i] != 0xFFFFFFFFu);
            EXPECT_EQ(GetThreadSlot(), slots[i]);
            if (ok) {
                withSlot.fetch_add(1);
                EXPECT_EQ(GetThreadIdOfSlot(slots[i]), ids[i]);
                const uint32_t t = MemTrackBegin();
                void* p = MemAllocAligned(16, 500, kMemFlagNoPool);
                EXPECT_GE(MemTrackEnd(t), 500u);
                MemFree(p);
            } else {
                EXPECT_EQ(ids[i], 0xFFFFFFFFu);
                EXPECT_EQ(MemTrackBegin(), 0u);
                EXPECT_EQ(MemTrackEnd(0), 0u);
                void* p = MemAlloc(64);  // memory works without a slot
                EXPECT_NE(p, nullptr);
                MemFree(p);
            }
            registered.fetch_add(1);
            while (!release.load()) std::this_thread::yield();
            UnregisterThread();
            EXPECT_EQ(GetThreadSlot(), 0xFFFFFFFFu);
        });
    }
    while (registered.load() < kThreads) std::this_thread::yield();
    // Every free entry was taken: 32 minus the slots already in use.
    uint32_t used = 0;
    for (uint32_t s = 0; s < 32; ++s) used += GetThreadIdOfSlot(s) != 0;
    EXPECT_EQ(used, 32u);
    EXPECT_LT(withSlot.load(), kThreads);
    release.store(true);
    for (auto& th : threads) th.join();
    EXPECT_EQ(GetThreadIdOfSlot(mainSlot), mainId);
    // Ids are unique.
    for (int i = 0; i < kThreads; ++i)
        for (int j = i + 1; j < kThreads; ++j)
            if (slots[i] != 0xFFFFFFFFu && slots[j] != 0xFFFFFFFFu) {
                EXPECT_NE(ids[i], ids[j]);
            }
}

struct alignas(64) Wide {
    char bytes[64];
};

TEST(MemApi, OperatorNewGoesThroughTheKit) {
    int* p = new int(5);
    EXPECT_GE(MemBlockSize(p), sizeof(int));
    delete p;
    int* arr = new int[1000];
    EXPECT_GE(MemBlockSize(arr), 4000u);
    delete[] arr;
    Wide* w = new Wide;
    EXPECT_EQ(Addr(w) % 64, 0u);
    EXPECT_GE(MemBlockSize(w), sizeof(Wide));
    delete w;
    std::vector<double> v(10000, 1.5);
    EXPECT_GE(MemBlockSize(v.data()), 80000u);
    // Objects made while a heap is pushed come from that heap.
    ScopedHeap h;
    std::string* s = new std::string(200, 'x');
    EXPECT_TRUE(h.heap.Heap().Contains(s));
    EXPECT_TRUE(h.heap.Heap().Contains(s->data()));
    delete s;
}

TEST(MemApi, ThreadsShareTheDefaultHeap) {
    constexpr int kThreads = 4;
#if defined(FE_SANITIZE)
    constexpr int kRounds = 5000;
#else
    constexpr int kRounds = 50000;
#endif
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::pair<uint8_t*, uint32_t>> mine;
            for (int i = 0; i < kRounds; ++i) {
                const uint32_t size = (uint32_t)((i * 37 + t * 11) % 3000) + 1;
                uint8_t* p = static_cast<uint8_t*>(MemAlloc(size));
                if (!p) {
                    bad.fetch_add(1);
                    continue;
                }
                memset(p, t + 1, size);
                mine.emplace_back(p, size);
                if (mine.size() > 64) {
                    const size_t k = (size_t)i % mine.size();
                    auto [q, n] = mine[k];
                    if (q[0] != t + 1 || q[n - 1] != t + 1 || MemBlockSize(q) < n) bad.fetch_add(1);
                    MemFree(q);
                    mine[k] = mine.back();
                    mine.pop_back();
                }
            }
            for (auto& e : mine) MemFree(e.first);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    fLockedHeap* def = GetMemoryManager()->GetDefaultHeap();
    def->Lock();
    EXPECT_TRUE(def->Heap().Validate(0, true));
    def->Unlock();
}

#if defined(FE_SANITIZE)
TEST(MemApi, SanitizerSeesHeapBlocks) {
    // General allocations are the C library's, so the sanitizer tracks them.
    void* m = MemAlloc(100);
    EXPECT_EQ(__asan_address_is_poisoned(static_cast<char*>(m) + 100), 1);
    MemFree(m);
    // Heap blocks made outside the default heap are poisoned while free.
    ScopedHeap h;
    char* p = static_cast<char*>(MemAlloc(1000));
    char* s = static_cast<char*>(MemAlloc(32));
    EXPECT_EQ(__asan_address_is_poisoned(p), 0);
    EXPECT_EQ(__asan_address_is_poisoned(p + 999), 0);
    EXPECT_EQ(__asan_address_is_poisoned(p - 1), 1);
    MemFree(p);
    MemFree(s);
    EXPECT_EQ(__asan_address_is_poisoned(p), 1);
    EXPECT_EQ(__asan_address_is_poisoned(s), 1);
}

// A freed block joins its free neighbours; the joined block stays poisoned
// from end to end, in whatever order three neighbouring blocks are freed,
// while a block still in use beside them stays readable.
TEST(MemApi, JoinedFreeBlocksStayPoisoned) {
    const int orders[][3] = {{0, 1, 2}, {2, 1, 0}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}};
    for (const auto& order : orders) {
        SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2]);
        ScopedHeap h(kMemSpaceVirtual);
        char* b[3];
        for (char*& x : b) x = static_cast<char*>(MemAlloc(3000));
        char* live = static_cast<char*>(MemAlloc(3000));
        bool freed[3] = {};
        for (int i : order) {
            MemFree(b[i]);
            freed[i] = true;
            for (int k = 0; k < 3; ++k)
                for (size_t at : {size_t(0), size_t(1500), size_t(2999)})
                    EXPECT_EQ(__asan_address_is_poisoned(b[k] + at), freed[k] ? 1 : 0) << "block " << k << "+" << at;
            EXPECT_EQ(__asan_address_is_poisoned(live), 0);
            EXPECT_EQ(__asan_address_is_poisoned(live + 2999), 0);
        }
        MemFree(live);
        EXPECT_EQ(__asan_address_is_poisoned(live + 1500), 1);
    }
}

// A heap on the caller's memory leaves all of it unpoisoned when it goes,
// small or large (a large one's shadow pages are given back whole), however
// its poisoned free blocks lay, and the memory around it untouched.
TEST(MemApi, HeapOnCallerMemoryLeavesItUnpoisoned) {
    for (size_t size : {size_t(16384), size_t(3 << 20) + 4096 + 24}) {
        SCOPED_TRACE(size);
        std::vector<char> memory(size + 64);
        char* base = memory.data() + 24;  // a start that is not page-aligned
        __asan_poison_memory_region(memory.data() + 8, 8);
        {
            fLockedHeap heap(size, base, 0);
            PushHeap(&heap);
            std::vector<void*> blocks;
            for (int i = 0; i < 40; ++i) blocks.push_back(MemAlloc(64 + 40 * (i % 5)));
            for (size_t i = 0; i < blocks.size(); i += 2) MemFree(blocks[i]);
            for (size_t i = 1; i < blocks.size(); i += 2) MemFree(blocks[i]);
            PopHeap();
        }
        EXPECT_EQ(__asan_region_is_poisoned(base, size), nullptr);
        EXPECT_EQ(__asan_address_is_poisoned(memory.data() + 8), 1);
        __asan_unpoison_memory_region(memory.data() + 8, 8);
    }
}
#endif

}  // namespace
