// Block pools, object pools and the default allocator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"
#include "core/pool/fAllocator.h"
#include "core/pool/fBlockPool.h"
#include "core/pool/fObjectPool.h"

namespace {

// Counts the blocks it hands out; can be told to fail.
class CountingAllocator : public fAllocator {
public:
    bool Owns(const void* p) override { return live.count(const_cast<void*>(p)) != 0; }
    void* Alloc(uint32_t size) override {
        ++allocs;
        if (fail) return nullptr;
        void* p = aligned_alloc(16, (size + 15) & ~15u);
        live.insert(p);
        return p;
    }
    void* Realloc(void*, uint32_t) override { return nullptr; }
    void* ResizeInPlace(void*, uint32_t) override { return nullptr; }
    void Free(void* p) override {
        ++frees;
        EXPECT_EQ(live.erase(p), 1u) << "freed a block it did not hand out";
        free(p);
    }
    ~CountingAllocator() override { EXPECT_TRUE(live.empty()) << live.size() << " blocks leaked"; }

    std::set<void*> live;
    int allocs = 0, frees = 0;
    bool fail = false;
};

TEST(BlockPool, ElementSizeAndCountPerBlock) {
    struct Row { uint32_t asked, stored, blockBytes, perBlock; };
    const Row rows[] = {
        {10, 12, 16400, 1365},
        {12, 12, 16400, 1365},
        {1, 8, 1040, 128},  // a free element holds a 64-bit link
        {64, 64, 16, 0},
        {100, 100, 115, 0},
    };
    CountingAllocator alloc;
    for (const Row& r : rows) {
        fBlockPool pool;
        PoolInit(&pool, &alloc, r.asked, r.blockBytes);
        EXPECT_EQ(pool.elementSize, r.stored) << r.asked;
        EXPECT_EQ(PoolElementsPerBlock(&pool, r.blockBytes), r.perBlock) << r.asked;
    }
}

TEST(BlockPool, OneBlockServesItsElementsInAddressOrder) {
    CountingAllocator alloc;
    fBlockPool pool;
    PoolInit(&pool, &alloc, 10, 16400);
    std::vector<char*> got;
    for (int i = 0; i < 1365; ++i) got.push_back(static_cast<char*>(LockFreePop(&pool)));
    EXPECT_EQ(alloc.allocs, 1);
    ASSERT_EQ(alloc.live.size(), 1u);
    char* block = static_cast<char*>(*alloc.live.begin());
    EXPECT_EQ(reinterpret_cast<fBlockPoolBlock*>(block)->size, 16400u);
    for (int i = 0; i < 1365; ++i) ASSERT_EQ(got[i], block + 16 + 12 * i);

    void* extra = LockFreePop(&pool);  // the 1366th needs a second block
    EXPECT_NE(extra, nullptr);
    EXPECT_EQ(alloc.allocs, 2);

    PoolFree(&pool, got[5]);
    EXPECT_EQ(LockFreePop(&pool), got[5]);  // last released, first served
    PoolClear(&pool);
    EXPECT_EQ(alloc.frees, 2);
    EXPECT_TRUE(pool.freeElements.IsEmpty());
    EXPECT_TRUE(pool.blocks.IsEmpty());
}

TEST(BlockPool, WithoutBlockBytesOrAllocatorItDoesNotGrow) {
    CountingAllocator alloc;
    fBlockPool pool;
    PoolInit(&pool, &alloc, 32, 0);
    EXPECT_EQ(LockFreePop(&pool), nullptr);
    EXPECT_EQ(alloc.allocs, 0);

    // Growth by hand still works, and puts the new elements in front.
    ASSERT_TRUE(PoolGrow(&pool, 16 + 2 * 32));
    char* block = static_cast<char*>(*alloc.live.begin());
    EXPECT_EQ(LockFreePop(&pool), block + 16);
    EXPECT_EQ(LockFreePop(&pool), block + 48);
    EXPECT_EQ(LockFreePop(&pool), nullptr);

    EXPECT_FALSE(PoolGrow(&pool, 16 + 31));  // holds no element: not even asked
    EXPECT_EQ(alloc.allocs, 1);
    alloc.fail = true;
    EXPECT_FALSE(PoolGrow(&pool, 1024));
    PoolClear(&pool);

    PoolInit(&pool, &alloc, 32, 1024);
    EXPECT_EQ(LockFreePop(&pool), nullptr);  // the allocator fails
    alloc.fail = false;
    PoolInit(&pool, &alloc, 2048, 1024);     // no element fits a block
    EXPECT_EQ(LockFreePop(&pool), nullptr);
    EXPECT_EQ(alloc.allocs, 3);
    EXPECT_EQ(ReturnSixteen(), 16u);
}

constexpr uint32_t kBlock = 32 + 4 * 16;  // four 16-byte elements per block

TEST(ObjectPool, MaxBlocksZeroServesOnlyTheReserve) {
    CountingAllocator alloc;
    fObjectPool pool(&alloc, 16, kBlock, 0, fObjectPool::kKeepEmptyBlocks, 0.0);
    ASSERT_TRUE(pool.AddBlock(kBlock, true));
    std::set<void*> got;
    for (int i = 0; i < 4; ++i) got.insert(pool.Alloc());
    EXPECT_EQ(got.size(), 4u);
    EXPECT_EQ(got.count(nullptr), 0u);
    EXPECT_EQ(pool.Alloc(), nullptr);
    EXPECT_EQ(alloc.allocs, 1);
    EXPECT_FALSE(pool.AddBlock(kBlock, false));
    EXPECT_EQ(pool.GetInUse(), 4u);

    void* back = *got.begin();
    pool.Free(back);
    EXPECT_EQ(pool.GetInUse(), 3u);
    EXPECT_EQ(pool.Alloc(), back);  // a reserve element goes back to the reserve
}

TEST(ObjectPool, ReleasePolicies) {
    struct Row { uint32_t policy; double threshold; bool released; };
    const Row rows[] = {
        {fObjectPool::kKeepEmptyBlocks, 0.0, false},
        {fObjectPool::kReleaseAtOnce, 0.0, true},
        {fObjectPool::kReleaseBelowThreshold, 0.5, true},   // 1 of 8 in use
        {fObjectPool::kReleaseBelowThreshold, 0.125, false},  // 1/8 is not below 1/8
    };
    for (const Row& r : rows) {
        CountingAllocator alloc;
        fObjectPool pool(&alloc, 16, kBlock, 4, r.policy, r.threshold);
        ASSERT_TRUE(pool.AddBlock(kBlock, true));
        void* res[4];
        for (void*& p : res) p = pool.Alloc();
        void* od = pool.Alloc();  // first element of an on-demand block
        ASSERT_NE(od, nullptr);
        EXPECT_EQ(pool.GetBlockCount(), 1u);
        EXPECT_EQ(pool.GetElementTotal(), 8u);
        for (int i = 1; i < 4; ++i) pool.Free(res[i]);
        pool.Free(od);  // the on-demand block is empty again; 1 of 8 in use
        EXPECT_EQ(alloc.frees, r.released ? 1 : 0) << r.policy << " " << r.threshold;
        EXPECT_EQ(pool.GetBlockCount(), r.released ? 0u : 1u);
        EXPECT_EQ(pool.GetElementTotal(), r.released ? 4u : 8u);
        EXPECT_EQ(pool.GetInUse(), 1u);
        EXPECT_EQ(pool.ReleaseEmptyBlocks(), r.released ? 0u : 1u);
        EXPECT_NE(pool.Alloc(), nullptr);  // still serves after a release
        pool.Clear();
        EXPECT_EQ(alloc.frees, alloc.allocs);
        EXPECT_EQ(pool.GetInUse(), 0u);
    }
}

TEST(ObjectPool, FillsTheFullestBlockFirstAndRespectsTheMaximum) {
    CountingAllocator alloc;
    fObjectPool pool(&alloc, 16, kBlock, 3, fObjectPool::kKeepEmptyBlocks, 0.0);
    std::vector<void*> a, b, c;
    for (auto* v : {&a, &b, &c})
        for (int i = 0; i < 4; ++i) v->push_back(pool.Alloc());
    EXPECT_EQ(pool.GetBlockCount(), 3u);
    EXPECT_EQ(pool.Alloc(), nullptr);  // the maximum is reached
    EXPECT_EQ(alloc.allocs, 3);        // the refused fourth block was never asked for

    // A gets three elements back, B one; the current block C is full, so
    // the block with the fewest free elements (B) serves, then A.
    pool.Free(a[0]);
    pool.Free(a[1]);
    pool.Free(a[2]);
    pool.Free(b[3]);
    EXPECT_EQ(pool.Alloc(), b[3]);
    void* next = pool.Alloc();
    EXPECT_TRUE(next == a[0] || next == a[1] || next == a[2]);
    EXPECT_EQ(pool.GetInUse(), 10u);

    int x = 0;
    pool.Free(&x);  // not the pool's: ignored
    EXPECT_EQ(pool.GetInUse(), 10u);
}

TEST(ObjectPool, RefusesBlocksWithoutRoomOrAllocator) {
    CountingAllocator alloc;
    fObjectPool pool(&alloc, 16, 40, 4, fObjectPool::kKeepEmptyBlocks, 0.0);
    EXPECT_FALSE(pool.AddBlock(40, true));  // 8 bytes after the header: no element
    EXPECT_EQ(pool.Alloc(), nullptr);
    EXPECT_EQ(alloc.allocs, 0);
    alloc.fail = true;
    EXPECT_FALSE(pool.AddBlock(kBlock, true));
    fObjectPool none(nullptr, 16, kBlock, 4, fObjectPool::kKeepEmptyBlocks, 0.0);
    EXPECT_EQ(none.Alloc(), nullptr);
}

TEST(DefaultAllocator, MapsToTheMemoryInterface) {
    fDefaultAllocator a;
    fAllocator& base = a;
    void* p = base.Realloc(nullptr, 40);  // null allocates
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_TRUE(base.Owns(p));
    EXPECT_FALSE(base.Owns(nullptr));
    static_cast<char*>(p)[39] = 7;
    void* q = base.Realloc(p, 4000);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(static_cast<char*>(q)[39], 7);
    EXPECT_EQ(base.ResizeInPlace(q, 8), q);
    base.Free(q);
    void* r = base.Alloc(0);
    EXPECT_NE(r, nullptr);
    base.Free(r);
}

TEST(HeapAllocator, MapsToOneHeap) {
    fLockedHeap heap(1 << 20, nullptr, kMemSpaceVirtual);
    heap.Lock();  // the user of a heap allocator holds the heap's lock
    fHeapAllocator a(&heap.Heap());
    fAllocator& base = a;
    void* p = base.Realloc(nullptr, 40);  // null allocates
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_TRUE(base.Owns(p));
    int outside = 0;
    EXPECT_FALSE(base.Owns(&outside));
    EXPECT_EQ(base.ResizeInPlace(p, 8), nullptr);  // never in place
    static_cast<char*>(p)[39] = 9;
    void* blocker = base.Alloc(64);
    void* q = base.Realloc(p, 100000);  // may move
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(static_cast<char*>(q)[39], 9);
    EXPECT_TRUE(base.Owns(q));
    base.Free(q);
    base.Free(blocker);
    base.Free(nullptr);
    heap.Unlock();
}

}  // namespace
