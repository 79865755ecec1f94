// fHeap: block placement, pools, splitting, resizing, spans and validation.
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <random>
#include <vector>
#include "core/mem/fHeap.h"
#include "core/mem/fMemory.h"

namespace {

constexpr uint32_t kVirtualPools = kMemSpaceVirtual | kMemSpaceSmallPools;

uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// A heap on runtime-library memory: one committed range, one big free block,
// so consecutive requests are placed one after the other.
std::unique_ptr<fHeap> PlainHeap(size_t size = 1 << 20) {
    return std::make_unique<fHeap>(size, nullptr, kMemSpaceSingleRange);
}

TEST(Heap, SizeClasses) {
    struct Row { size_t n; uint32_t cls; } rows[] = {
        {0, 0}, {15, 0}, {16, 1}, {31, 1}, {32, 2}, {47, 2}, {48, 3}, {63, 3}, {64, 4}, {95, 4},
        {96, 5}, {128, 6}, {191, 6}, {192, 7}, {196607, 26}, {196608, 27}, {262143, 27}, {262144, 28},
        {1u << 30, 28},
    };
    for (const Row& r : rows) EXPECT_EQ(fHeap::SizeClass(r.n), r.cls) << r.n;
}

TEST(Heap, AlignmentAndBlockSize) {
    fHeap heap(8 << 20, nullptr, kVirtualPools);
    void* a = heap.Alloc(16, 16, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Addr(a) % 16, 0u);
    void* b = heap.Alloc(4096, 1000, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Addr(b) % 4096, 0u);
    EXPECT_GE(heap.BlockSize(b), 1000u);
    void* b2 = heap.Realloc(b, 4096, 20000, true, 0);
    ASSERT_NE(b2, nullptr);
    EXPECT_EQ(Addr(b2) % 4096, 0u);
    EXPECT_GE(heap.BlockSize(b2), 20000u);
    heap.Free(b2);
    void* z = heap.Alloc(16, 0, kMemFlagNoPool);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(Addr(z) % 16, 0u);
    EXPECT_GE(heap.BlockSize(z), 8u);
    heap.Free(z);
    heap.Free(a);
    EXPECT_EQ(heap.Alloc(24, 16, 0), nullptr);  // not a power of two
    EXPECT_TRUE(heap.Validate(0, true));
}

TEST(Heap, PoolBoundaryAndBypass) {
    fHeap heap(8 << 20, nullptr, kVirtualPools);
    struct Row { uint32_t size, align, flags; bool pooled; } rows[] = {
        {0, 16, 0, true},   {1, 16, 0, true},     {16, 16, 0, true}, {100, 0, 0, true},
        {128, 16, 0, true}, {129, 16, 0, false},  {128, 16, kMemFlagNoPool, false},
        {64, 32, 0, false}, {16, 16, 2, true},
    };
    for (const Row& r : rows) {
        void* p = heap.Alloc(r.align, r.size, r.flags);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(heap.IsPoolElement(p), r.pooled) << r.size << " " << r.flags;
        if (r.pooled) {
            EXPECT_EQ(heap.BlockSize(p), r.size ? (r.size + 15) & ~15u : 16u);
        }
        heap.Free(p);
    }
    fHeap noPools(8 << 20, nullptr, kMemSpaceVirtual);
    void* p = noPools.Alloc(16, 16, 0);
    EXPECT_FALSE(noPools.IsPoolElement(p));
    noPools.Free(p);
    EXPECT_TRUE(heap.Validate(0, true));
}

TEST(Heap, EmptyPoolIsReleasedLater) {
    fHeap heap(8 << 20, nullptr, kVirtualPools);
    const size_t overhead0 = heap.GetOverhead();
    void* e = heap.Alloc(16, 48, 0);
    ASSERT_TRUE(heap.IsPoolElement(e));
    EXPECT_GT(heap.GetOverhead(), overhead0);
    heap.Free(e);
    EXPECT_TRUE(heap.IsPoolElement(e));  // still a pool until the next release
    heap.ReleaseEmptyPools();
    EXPECT_FALSE(heap.IsPoolElement(e));
    EXPECT_EQ(heap.GetOverhead(), overhead0);

    // The release also runs on every 1000th free.
    void* keep = heap.Alloc(16, 2000, 0);
    void* e2 = heap.Alloc(16, 80, 0);
    ASSERT_TRUE(heap.IsPoolElement(e2));
    heap.Free(e2);
    for (int i = 0; i < 1000 && heap.IsPoolElement(e2); ++i) heap.Free(heap.Alloc(16, 3000, 0));
    EXPECT_FALSE(heap.IsPoolElement(e2));
    heap.Free(keep);
    EXPECT_TRUE(heap.Validate(0, true));
}

TEST(Heap, FreeBlocksCoalesce) {
    auto heap = PlainHeap();
    void* a = heap->Alloc(16, 1000, kMemFlagNoPool);
    void* b = heap->Alloc(16, 1000, kMemFlagNoPool);
    void* c = heap->Alloc(16, 1000, kMemFlagNoPool);
    void* d = heap->Alloc(16, 1000, kMemFlagNoPool);
    ASSERT_TRUE(a && b && c && d);
    ASSERT_LT(Addr(a), Addr(b));
    ASSERT_LT(Addr(b), Addr(c));
    // Two neighbours freed become one block: a can grow over b in place.
    heap->Free(b);
    EXPECT_EQ(heap->Realloc(a, 16, 2000, false, 0), a);
    EXPECT_TRUE(heap->Validate(0, true));
    // A block freed between two free blocks merges all three.
    heap->Free(a);
    void* x = heap->Alloc(16, 100, kMemFlagNoPool);  // lands in a's old place
    EXPECT_EQ(x, a);
    heap->Free(x);
    heap->Free(c);
    EXPECT_EQ(heap->Alloc(16, 3000, kMemFlagNoPool), a);
    EXPECT_TRUE(heap->Validate(0, true));
    heap->Free(d);
}

TEST(Heap, ResizePoolElement) {
    fHeap heap(8 << 20, nullptr, kVirtualPools);
    void* p = heap.Alloc(16, 40, 0);  // a 48-byte element
    ASSERT_TRUE(heap.IsPoolElement(p));
    memset(p, 0x5A, 40);
    EXPECT_EQ(heap.Realloc(p, 16, 48, false, 0), p);
    EXPECT_EQ(heap.Realloc(p, 16, 10, true, 0), p);
    EXPECT_EQ(heap.Realloc(p, 16, 49, false, 0), nullptr);
    void* q = heap.Realloc(p, 16, 200, true, 0);
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    EXPECT_FALSE(heap.IsPoolElement(q));
    for (int i = 0; i < 40; ++i) ASSERT_EQ(static_cast<uint8_t*>(q)[i], 0x5A);
    EXPECT_EQ(heap.SplitBlock(p, 16, nullptr), nullptr);  // p is free again; pool elements never split
    heap.Free(q);
    EXPECT_TRUE(heap.Validate(0, true));
}

TEST(Heap, ShrinkKeepsOrFreesTail) {
    auto heap = PlainHeap();
    struct Row { uint32_t from, to; bool shrinks; } rows[] = {
        {1024, 1000, false},  // 24 bytes less: too little for a block of its own
        {1024, 992, false},   // 32 bytes less
        {1024, 984, true},    // 40 bytes less: the tail becomes a free block
        {1024, 100, true},
    };
    for (const Row& r : rows) {
        void* p = heap->Alloc(16, r.from, kMemFlagNoPool);
        void* guard = heap->Alloc(16, 64, kMemFlagNoPool);
        const uint32_t before = heap->BlockSize(p);
        EXPECT_EQ(heap->Realloc(p, 16, r.to, false, 0), p);
        const uint32_t after = heap->BlockSize(p);
        EXPECT_GE(after, r.to);
        if (r.shrinks) {
            EXPECT_LT(after, before) << r.to;
        } else {
            EXPECT_EQ(after, before) << r.to;
        }
        // The freed tail is usable: growing back in place works.
        EXPECT_EQ(heap->Realloc(p, 16, r.from, false, 0), p);
        heap->Free(p);
        heap->Free(guard);
        EXPECT_TRUE(heap->Validate(0, true));
    }
}

TEST(Heap, GrowInPlace) {
    auto heap = PlainHeap();
    void* a = heap->Alloc(16, 500, kMemFlagNoPool);
    void* b = heap->Alloc(16, 500, kMemFlagNoPool);
    void* c = heap->Alloc(16, 500, kMemFlagNoPool);
    memset(a, 0x11, 500);
    EXPECT_EQ(heap->Realloc(a, 16, 600, false, 0), nullptr);  // b is in the way
    EXPECT_GE(heap->BlockSize(a), 500u);
    EXPECT_LT(heap->BlockSize(a), 600u);
    heap->Free(b);
    EXPECT_EQ(heap->Realloc(a, 16, 1000, false, 0), a);
    EXPECT_GE(heap->BlockSize(a), 1000u);
    EXPECT_EQ(static_cast<uint8_t*>(a)[499], 0x11);
    EXPECT_EQ(heap->Realloc(a, 16, 5000, false, 0), nullptr);  // c is in the way
    void* moved = heap->Realloc(a, 16, 5000, true, 0);
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, a);
    EXPECT_EQ(static_cast<uint8_t*>(moved)[499], 0x11);
    heap->Free(moved);
    heap->Free(c);
    EXPECT_TRUE(heap->Validate(0, true));
}

TEST(Heap, GrowInPlaceOverDecommittedSpan) {
    fHeap heap(4 << 20, nullptr, kMemSpaceVirtual | kMemSpaceSingleRange);
    void* a = heap.Alloc(16, 1000, 0);
    ASSERT_NE(a, nullptr);
    const size_t committed = heap.GetCommitted();
    void* grown = heap.Realloc(a, 16, 1 << 20, false, 0);
    EXPECT_EQ(grown, a);
    EXPECT_GT(heap.GetCommitted(), committed + (1 << 19));
    memset(a, 0x77, 1 << 20);  // the pages are committed
    heap.Free(a);
    EXPECT_TRUE(heap.Validate(0, true));
}

TEST(Heap, ReturnPagesDecommitsFreedPages) {
    fHeap heap(8 << 20, nullptr, kMemSpaceVirtual | kMemSpaceReturnPages);
    const size_t base = heap.GetCommitted();
    void* a = heap.Alloc(16, 1 << 20, 0);
    void* b = heap.Alloc(16, 100, 0);
    memset(a, 1, 1 << 20);
    EXPECT_GE(heap.GetCommitted(), base + (1 << 20));
    heap.Free(a);
    EXPECT_LT(heap.GetCommitted(), base + 16384);
    EXPECT_TRUE(heap.Validate(0, true));
    heap.Free(b);
    EXPECT_EQ(heap.GetCommitted(), base);
    EXPECT_TRUE(heap.Validate(0, true));
}

TEST(Heap, NoGrowthHeapRunsOut) {
    fHeap heap(1 << 20, nullptr, kMemSpaceVirtual | kMemSpaceSmallPools | kMemSpaceNoGrowth);
    EXPECT_EQ(heap.GetRangeCount(), 1u);
    std::vector<void*> blocks;
    while (void* p = heap.Alloc(16, 64 * 1024, 0)) blocks.push_back(p);
    EXPECT_GE(blocks.size(), 12u);
    EXPECT_FALSE(heap.CanAllocate(16, 64 * 1024));
    EXPECT_EQ(heap.Alloc(16, 64 * 1024, 0), nullptr);
    EXPECT_EQ(heap.GetRangeCount(), 1u);
    heap.Free(blocks.back());
    blocks.pop_back();
    EXPECT_TRUE(heap.CanAllocate(16, 64 * 1024));
    for (void* p : blocks) heap.Free(p);
    EXPECT_TRUE(heap.Validate(0, true));
}

TEST(Heap, GrowsByNewRange) {
    fHeap heap(1 << 20, nullptr, kVirtualPools);
    void* big = heap.Alloc(16, 3 << 20, 0);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(heap.GetRangeCount(), 2u);
    EXPECT_TRUE(heap.Contains(big));
    void* small = heap.Alloc(16, 32, 0);
    EXPECT_TRUE(heap.Validate(0, true));
    heap.Free(big);
    heap.Free(small);
    EXPECT_TRUE(heap.Validate(0, true));
}

// A request the free space cannot hold grows the heap by a range of its
// own, and the request must then fit in it, wherever the system places the
// range. A range below the others moves the pool map's base, and the bigger
// map is allocated from the new range's free space: the range must leave
// room for it besides the request. Sizes of whole megabytes (the kit's
// preferred growth among them) fill their range most tightly.
TEST(Heap, RequestFitsTheRangeGrownForIt) {
    for (uint32_t flags : {kVirtualPools, (uint32_t)kMemSpaceVirtual}) {
        fHeap heap(1 << 20, nullptr, flags);
        std::vector<void*> kept;
        for (uint32_t mib : {16u, 16u, 4u, 17u, 16u, 32u, 16u, 1u}) {
            void* p = heap.Alloc(16, mib << 20, 0);
            ASSERT_NE(p, nullptr) << mib << " MiB, flags " << std::hex << flags;
            memset(p, 1, 64);
            kept.push_back(p);
        }
        EXPECT_TRUE(heap.Validate(0, true));
        // Freed, they leave one free run per range that takes them again.
        for (void* p : kept) heap.Free(p);
        const fHeap::Stats st = heap.GetStats();
        EXPECT_EQ(st.bytesInUse, heap.GetBytesInUse());
        EXPECT_GE(st.largestFree, (size_t)32 << 20);
        const uint32_t ranges = heap.GetRangeCount();
        void* again = heap.Alloc(16, 32 << 20, 0);
        EXPECT_NE(again, nullptr);
        EXPECT_EQ(heap.GetRangeCount(), ranges);
        heap.Free(again);
        EXPECT_TRUE(heap.Validate(0, true));
    }
}

TEST(Heap, SplitBlock) {
    auto heap = PlainHeap();
    uint8_t* p = static_cast<uint8_t*>(heap->Alloc(16, 4000, 0));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 4000; ++i) p[i] = (uint8_t)i;
    // With a tail payload: the second block's payload is exactly that address.
    uint8_t* tail = static_cast<uint8_t*>(heap->SplitBlock(p, 1000, p + 2004));
    ASSERT_EQ(tail, p + 2004);
    EXPECT_EQ(tail[0], (uint8_t)2004);
    EXPECT_EQ(tail[1995], (uint8_t)3999);
    EXPECT_GE(heap->BlockSize(tail), 1996u);
    EXPECT_GE(heap->BlockSize(p), 1000u);
    // Without: the second block follows the kept size.
    uint8_t* mid = static_cast<uint8_t*>(heap->SplitBlock(p, 500, nullptr));
    ASSERT_NE(mid, nullptr);
    EXPECT_GE(mid, p + 500);
    EXPECT_EQ(Addr(mid) % 16, 0u);
    EXPECT_EQ(heap->SplitBlock(p, 480, p + 100), nullptr);  // before the kept size
    EXPECT_EQ(heap->SplitBlock(p, 480, nullptr), nullptr);  // too little would remain
    EXPECT_TRUE(heap->Validate(0, true));
    heap->Free(mid);
    EXPECT_EQ(tail[1995], (uint8_t)3999);
    heap->Free(p);
    heap->Free(tail);
    EXPECT_TRUE(heap->Validate(0, true));
}

// Each half of a split must be a block of its own that can be filled and
// freed in either order: a tiny kept size or a tail payload at an odd
// address must not leave a half too small for the free-list links, nor lose
// its way back to its header.
TEST(Heap, SplitHalvesAreFreedInEitherOrder) {
    struct Row { uint32_t keep, tailOffset; } rows[] = {  // tailOffset 0: no tail payload
        {0, 0}, {1, 0}, {100, 0}, {8, 41}, {100, 203}, {100, 204}, {100, 212}, {3000, 3999},
    };
    auto heap = PlainHeap();
    for (const Row& r : rows) {
        for (int headFirst = 0; headFirst < 2; ++headFirst) {
            uint8_t* p = static_cast<uint8_t*>(heap->Alloc(16, 4000, kMemFlagNoPool));
            void* guard = heap->Alloc(16, 64, kMemFlagNoPool);
            ASSERT_TRUE(p && guard);
            uint8_t* tail = static_cast<uint8_t*>(heap->SplitBlock(p, r.keep, r.tailOffset ? p + r.tailOffset : nullptr));
            ASSERT_NE(tail, nullptr) << r.keep << " " << r.tailOffset;
            if (r.tailOffset) {
                EXPECT_EQ(tail, p + r.tailOffset);
            }
            const uint32_t headSize = heap->BlockSize(p), tailSize = heap->BlockSize(tail);
            EXPECT_GE(headSize, r.keep);
            EXPECT_GE(tailSize, 1u);
            EXPECT_LE(p + headSize, tail);
            memset(p, 0xA1, headSize);
            memset(tail, 0xB2, tailSize);
            ASSERT_TRUE(heap->Validate(0, true)) << r.keep << " " << r.tailOffset;
            heap->Free(headFirst ? p : tail);
            ASSERT_TRUE(heap->Validate(0, true)) << r.keep << " " << r.tailOffset;
            heap->Free(headFirst ? tail : p);
            heap->Free(guard);
            ASSERT_TRUE(heap->Validate(0, true)) << r.keep << " " << r.tailOffset;
        }
    }
    EXPECT_EQ(heap->GetBytesInUse(), 0u);
}

TEST(Heap, CountersAndForeignPointers) {
    fHeap heap(8 << 20, nullptr, kVirtualPools);
    const uint32_t allocs = heap.GetAllocCount(), pooled = heap.GetPoolAllocCount();
    void* s = heap.Alloc(16, 32, 0);
    void* g = heap.Alloc(16, 4000, 0);
    EXPECT_EQ(heap.GetPoolAllocCount(), pooled + 1);
    EXPECT_GE(heap.GetAllocCount(), allocs + 2);
    EXPECT_GE(heap.GetBytesInUse(), 4000u);
    EXPECT_GE(heap.GetPeak(), heap.GetBytesInUse());
    int local = 0;
    EXPECT_EQ(heap.BlockSize(&local), 0u);
    EXPECT_EQ(heap.Realloc(&local, 16, 8, true, 0), nullptr);
    heap.Free(&local);
    heap.Free(nullptr);
    EXPECT_FALSE(heap.IsAllocatedPayload(static_cast<uint8_t*>(g) + 16));
    heap.Free(s);
    heap.Free(g);
    heap.Free(g);  // a second free of a general block is recognised and ignored
    EXPECT_TRUE(heap.Validate(0, true));
}

#if !defined(FE_SANITIZE)
// (Writes into a block header, which the sanitizer build rightly forbids.)
TEST(Heap, ValidateSeesBrokenChain) {
    auto heap = PlainHeap();
    uint8_t* a = static_cast<uint8_t*>(heap->Alloc(16, 200, 0));
    void* b = heap->Alloc(16, 200, 0);
    ASSERT_TRUE(heap->Validate(0, true));
    uintptr_t saved;
    memcpy(&saved, a - 8, sizeof(saved));
    const uintptr_t bogus = saved + 64;
    memcpy(a - 8, &bogus, sizeof(bogus));  // the previous-block word
    EXPECT_FALSE(heap->Validate(0, false));
    memcpy(a - 8, &saved, sizeof(saved));
    EXPECT_TRUE(heap->Validate(0, true));
    heap->Free(a);
    heap->Free(b);
}
#endif

// The randomized run: allocations, frees, moves and in-place resizes of 0 to
// 300 KiB at alignments 16 to 4096 on a 64 MiB heap; every payload keeps its
// pattern and the heap validates every 1000 operations.
struct Live {
    uint8_t* p;
    uint32_t size;
    uint32_t align;
    uint8_t  seed;
};

void Fill(const Live& b) {
    for (uint32_t i = 0; i < b.size; ++i) b.p[i] = (uint8_t)(b.seed + i * 7);
}
bool Check(const Live& b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (b.p[i] != (uint8_t)(b.seed + i * 7)) return false;
    return true;
}

void RandomRun(uint32_t flags, uint32_t ops, uint32_t seed) {
    fHeap heap(64u << 20, nullptr, flags);
    std::mt19937 rng(seed);
    std::vector<Live> live;
    uint32_t failures = 0;
    auto randomSize = [&]() -> uint32_t {
        const uint32_t k = rng() % 100;
        if (k < 55) return rng() % 257;
        if (k < 90) return rng() % 8193;
        return rng() % (300 * 1024 + 1);
    };
    auto randomAlign = [&]() -> uint32_t { return (rng() % 4) ? 16u : 16u << (rng() % 9); };
    for (uint32_t op = 1; op <= ops; ++op) {
        const uint32_t k = rng() % 100;
        if (live.empty() || (k < 45 && live.size() < 1200)) {
            Live b{nullptr, randomSize(), randomAlign(), (uint8_t)rng()};
            b.p = static_cast<uint8_t*>(heap.Alloc(b.align, b.size, rng() % 8 == 0 ? (uint32_t)kMemFlagNoPool : 0u));
            if (!b.p) {
                ++failures;
                continue;
            }
            ASSERT_EQ(Addr(b.p) % b.align, 0u);
            ASSERT_GE(heap.BlockSize(b.p), b.size);
            Fill(b);
            live.push_back(b);
        } else {
            const size_t i = rng() % live.size();
            Live& b = live[i];
            if (k < 75) {
                ASSERT_TRUE(Check(b, b.size)) << "op " << op;
                heap.Free(b.p);
                live[i] = live.back();
                live.pop_back();
            } else {
                const uint32_t size = randomSize();
                const bool move = k < 88;
                void* q = heap.Realloc(b.p, b.align, size, move, 0);
                if (!q) {
                    ++failures;
                    ASSERT_TRUE(Check(b, b.size)) << "op " << op;  // unchanged on failure
                    continue;
                }
                if (!move) {
                    ASSERT_EQ(q, b.p);
                }
                b.p = static_cast<uint8_t*>(q);
                ASSERT_EQ(Addr(b.p) % b.align, 0u);
                ASSERT_GE(heap.BlockSize(b.p), size);
                ASSERT_TRUE(Check(b, size < b.size ? size : b.size)) << "op " << op;
                b.size = size;
                Fill(b);
            }
        }
        if (op % 1000 == 0) {
            ASSERT_TRUE(heap.Validate(0, true)) << "op " << op;
        }
    }
    for (const Live& b : live) {
        ASSERT_TRUE(Check(b, b.size));
        heap.Free(b.p);
    }
    EXPECT_TRUE(heap.Validate(0, true));
    EXPECT_LT(failures, ops / 4);
}

constexpr uint32_t kRandomOps = 200000;

TEST(HeapRandom, PoolsOnVirtualRange) {
    RandomRun(kVirtualPools | kMemSpaceSingleRange, kRandomOps, 1);
}

TEST(HeapRandom, ReturnPagesWithoutPools) {
    RandomRun(kMemSpaceVirtual | kMemSpaceReturnPages | kMemSpaceSingleRange, kRandomOps / 4, 2);
}

}  // namespace
