// The kit arena, Ptr32 slots and heaps made inside the arena.
#include <gtest/gtest.h>
#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include "core/mem/Ptr32.h"
#include "core/mem/fArena.h"
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"
#include "core/mem/fMemoryManager.h"

#if defined(FE_SANITIZE)
#include <sanitizer/asan_interface.h>
#endif

namespace {

struct Node {
    uint32_t value;
    Ptr32<Node> next;
};

TEST(Arena, ReservesAtMost4GiB) {
    ASSERT_TRUE(fArena::Init());
    EXPECT_NE(fArena::Base(), 0u);
    EXPECT_LE(fArena::Size(), fArena::kMaxSize);
    EXPECT_GE(fArena::Size(), 64ull << 20);
    EXPECT_TRUE(fArena::Init());  // a second call keeps the arena
}

TEST(Arena, RangesAreDistinctAndReused) {
    const uint64_t free0 = fArena::FreeBytes();
    void* a = fArena::ReserveRange(1 << 20);
    void* b = fArena::ReserveRange(100);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(fArena::Contains(a));
    EXPECT_NE(reinterpret_cast<uintptr_t>(a) - fArena::Base(), 0u);  // offset 0 means null
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % fArena::kGranularity, 0u);
    EXPECT_GE(reinterpret_cast<uintptr_t>(b), reinterpret_cast<uintptr_t>(a) + (1 << 20));
    EXPECT_EQ(fArena::FreeBytes(), free0 - (1 << 20) - fArena::kGranularity);
    fArena::ReleaseRange(a, 1 << 20);
    void* c = fArena::ReserveRange(512 << 10);
    EXPECT_EQ(c, a);  // first fit in the released range
    fArena::ReleaseRange(c, 512 << 10);
    fArena::ReleaseRange(b, 100);
    EXPECT_EQ(fArena::FreeBytes(), free0);
    EXPECT_EQ(fArena::ReserveRange(0), nullptr);
    EXPECT_EQ(fArena::ReserveRange((size_t)fArena::Size()), nullptr);
}

TEST(Arena, Ptr32NamesArenaMemoryOnly) {
    Ptr32<Node> p = Ptr32<Node>::Null();
    EXPECT_FALSE(p);
    EXPECT_EQ(p.Get(), nullptr);
    Node onStack{1, {0}};
    EXPECT_FALSE(p.TrySet(&onStack));
    EXPECT_TRUE(p.IsNull());
    EXPECT_TRUE(p.TrySet(nullptr));

    void* range = fArena::ReserveRange(4 << 20);
    ASSERT_NE(range, nullptr);
    {
        // A locked heap over arena memory, committed page by page.
        fLockedHeap heap(4 << 20, range, kMemSpaceVirtual | kMemSpaceSmallPools);
        EXPECT_EQ(GetMemoryManager()->FindHeap(range), &heap);
        PushHeap(&heap);
        Node* a = static_cast<Node*>(MemAlloc(sizeof(Node)));
        Node* b = static_cast<Node*>(MemAllocAligned(64, 5000, 0));
        PopHeap();
        ASSERT_TRUE(a && b);
        EXPECT_TRUE(fArena::Contains(a));
        EXPECT_EQ(GetMemoryManager()->FindHeap(a), &heap);
        a->value = 10;
        b->value = 20;
        ASSERT_TRUE(a->next.TrySet(b));
        b->next = Ptr32<Node>::Null();
        Ptr32<Node> head = Ptr32<Node>::Make(a);
        EXPECT_EQ(head.offset, (uint32_t)(reinterpret_cast<uintptr_t>(a) - fArena::Base()));
        EXPECT_EQ(head->value, 10u);
        EXPECT_EQ((*head).next->value, 20u);
        EXPECT_FALSE(head->next->next);
        EXPECT_EQ(Ptr32<Node>::FromOffset(head.offset), head);
        EXPECT_NE(head, a->next);
        Ptr32<void> raw = Ptr32<void>::Make(b);
        EXPECT_EQ(raw.Get(), static_cast<void*>(b));
#if defined(FE_SANITIZE)
        // Arena heaps stay in the arena in the sanitizer build and poison free blocks.
        EXPECT_EQ(__asan_address_is_poisoned(b), 0);
        MemFree(b);
        EXPECT_EQ(__asan_address_is_poisoned(b), 1);
#else
        MemFree(b);
#endif
        MemFree(a);
        heap.Lock();
        EXPECT_TRUE(heap.Heap().Validate(0, true));
        heap.Unlock();
    }
    fArena::ReleaseRange(range, 4 << 20);
}

// Blocks for Ptr32 slots: served from the current heap when a slot can
// name them, refused (and given back) when the heap lies outside the arena.
TEST(Arena, AllocInArenaGivesOnlyBlocksASlotCanName) {
    void* range = fArena::ReserveRange(1 << 20);
    ASSERT_NE(range, nullptr);
    {
        fLockedHeap inside(1 << 20, range, kMemSpaceVirtual);
        PushHeap(&inside);
        for (uint32_t size : {0u, 100u, 70000u}) {
            void* p = MemAllocInArena(size);
            ASSERT_NE(p, nullptr) << size;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
            EXPECT_EQ(Ptr32<void>::Make(p).Get(), p) << size;
            EXPECT_GE(MemBlockSize(p), size);
            MemFree(p);
        }
        PopHeap();
        EXPECT_EQ(inside.Heap().GetBytesInUse(), 0u);
    }
    fArena::ReleaseRange(range, 1 << 20);

    // A heap over memory of the C library's, outside the arena.
    fLockedHeap outside(1 << 20, nullptr, 0);
    PushHeap(&outside);
    void* p = MemAllocInArena(100);
    PopHeap();
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(outside.Heap().GetBytesInUse(), 0u);  // the block it was given went back
}

TEST(Arena, PlainHeapInsideArena) {
    void* range = fArena::ReserveRange(2 << 20);
    ASSERT_NE(range, nullptr);
    {
        fHeap heap(2 << 20, range, kMemSpaceVirtual | kMemSpaceNoGrowth);
        void* p = heap.Alloc(16, 100000, 0);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(fArena::Contains(p));
        EXPECT_EQ(GetMemoryManager()->FindHeap(p), &heap);
        EXPECT_GE(MemBlockSize(p), 100000u);  // the entry points reach unlocked heaps too
        MemFree(p);
        EXPECT_TRUE(heap.Validate(0, true));
        EXPECT_FALSE(heap.CanAllocate(16, 4 << 20));
    }
    fArena::ReleaseRange(range, 2 << 20);
}

bool IsMapped(uintptr_t address) {
    const uintptr_t page = address & ~(uintptr_t)(sysconf(_SC_PAGESIZE) - 1);
    return msync(reinterpret_cast<void*>(page), 1, MS_ASYNC) == 0 || errno != ENOMEM;
}

// A heap over caller memory that may grow: the caller's range stays the
// caller's, but a range the heap reserved to grow goes back with the heap.
TEST(Arena, HeapOverCallerMemoryReleasesWhatItGrewBy) {
    void* range = fArena::ReserveRange(1 << 20);
    ASSERT_NE(range, nullptr);
    uintptr_t grown = 0;
    {
        fHeap heap(1 << 20, range, kMemSpaceVirtual);
        void* big = heap.Alloc(16, 4 << 20, 0);
        ASSERT_NE(big, nullptr);
        ASSERT_EQ(heap.GetRangeCount(), 2u);
        grown = reinterpret_cast<uintptr_t>(big);
        heap.Free(big);
    }
    EXPECT_FALSE(IsMapped(grown));
    EXPECT_TRUE(IsMapped(reinterpret_cast<uintptr_t>(range)));
    fArena::ReleaseRange(range, 1 << 20);
}

}  // namespace

// An arena heap takes its first and every later range from the arena and
// gives them back there.
TEST(Arena, ArenaHeapGrowsInsideTheArena) {
    ASSERT_TRUE(fArena::Init());
    const uint64_t free0 = fArena::FreeBytes();
    {
        fLockedHeap heap(512 << 10, nullptr, kMemSpaceVirtual | kMemSpaceArena);
        void* a = heap.Alloc(16, 400 << 10, 0);
        void* b = heap.Alloc(16, 3 << 20, 0);  // past the first range
        ASSERT_TRUE(a && b);
        EXPECT_GT(heap.Heap().GetRangeCount(), 1u);
        for (uint32_t i = 0; i < heap.Heap().GetRangeCount(); ++i)
            EXPECT_TRUE(fArena::Contains(reinterpret_cast<void*>(heap.Heap().GetRange(i).start)));
        EXPECT_TRUE(fArena::Contains(a));
        EXPECT_TRUE(fArena::Contains(b));
        EXPECT_LT(fArena::FreeBytes(), free0);
        heap.Free(a);
        heap.Free(b);
    }
    EXPECT_EQ(fArena::FreeBytes(), free0);
}
