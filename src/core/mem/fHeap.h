// The heap. An fHeap carves the ranges of its memory space into
// boundary-tagged blocks, keeps free blocks in lists by size class and
// address sixteenth, serves small requests from 64 KiB pools, commits pages
// only when blocks need them and can give whole free pages back.
//
// Block layout (addresses are 8-byte multiples; header words are native):
//   word 0: next block address | flags (bit 0 range-end sentinel,
//           bit 1 allocated, bit 2 decommitted span)
//   word 1: previous block address (0 for the first block of a range)
//           | bit 1 when the payload does not start right after the header
//   words 2, 3 (free blocks and spans): next/previous in their list.
// When the payload p is not block + 16, the word just before p holds
// ((p - block) << 1) | 1; otherwise that word is header word 1, whose bit 0
// is always clear.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/mem/fMemorySpace.h"

struct fHeapPool;

class fHeap : public fMemorySpace {
public:
    static constexpr uint32_t kClassCount = 29;
    static constexpr size_t   kClassLimit = 262144;  // lower bound of the top size class
    static constexpr uint32_t kSixteenths = 16;
    static constexpr uint32_t kPoolSizes = 8;
    static constexpr uint32_t kPoolBytes = 65536;
    static constexpr uint32_t kMaxAllocatedBlock = 0x4000000;

    // A list link: words 2 and 3 of free blocks and spans, and the list heads.
    struct Link {
        Link* next;
        Link* prev;
    };

    fHeap(size_t reserveSize, void* memory, uint32_t flags, fMemorySpace* owner = nullptr, uint8_t unused = 0);
    ~fHeap() override;

    void*    Alloc(uint32_t alignment, uint32_t size, uint32_t flags);
    void     Free(void* payload);
    void*    Realloc(void* payload, uint32_t alignment, uint32_t size, bool mayMove, uint32_t flags);
    void*    SplitBlock(void* payload, uint32_t keepSize, void* tailPayload);
    uint32_t BlockSize(const void* payload);
    bool     CanAllocate(uint32_t alignment, uint32_t size);
    bool     Validate(uint32_t unused, bool deep);
    void     ReleaseEmptyPools();

    uint32_t GetAllocCount() override { return m_allocCount; }
    virtual uint32_t GetPoolAllocCount() { return m_poolAllocCount; }

    size_t GetBytesInUse() const { return m_bytesInUse; }
    size_t GetPeak() const { return m_peak; }
    size_t GetOverhead() const { return m_overhead; }
    // True when payload is an element of one of the heap's small pools.
    bool   IsPoolElement(const void* payload) const;
    // True when payload is the payload of an allocated block or pool element
    // of this heap (a cheap plausibility check, not a full validation).
    bool   IsAllocatedPayload(const void* payload) const;
    bool   IsPoolElementStart(const void* payload) const;

    static uint32_t SizeClass(size_t n);

    // Small-pool batches for the per-thread caches (under the heap's lock).
    // TakePoolElements hands out up to count elements of pool size index
    // idx (element size (idx + 1) * 16) chained through their first words,
    // each counted as an allocation; it returns how many it chained (0 when
    // no pool can be made). GivePoolElements frees such a chain.
    uint32_t TakePoolElements(uint32_t idx, uint32_t count, void** chain);
    void     GivePoolElements(void* chain);
    // Without the heap's lock: the pool size index of payload when it is the
    // start of an element of one of the heap's pools, else -1. Reliable for
    // a block the caller holds (an element in use keeps its pool alive).
    inline int PoolIndexOf(const void* payload) const;
    // Without the heap's lock: for payload, a block of this heap that the
    // caller holds and that is not a pool element, its usable bytes (from
    // payload on) and its bytes (header included). False when the header
    // does not read as an allocated block's.
    static inline bool HeldBlockSizes(const void* payload, uint32_t* usable, size_t* bytes);

    // A walk of every block, for reports and soak checks (not a fast path).
    struct Stats {
        size_t   reserved;        // bytes of all ranges
        size_t   bytesInUse;
        uint32_t blockCount;      // allocated blocks (a pool counts as one)
        size_t   largestFree;     // largest run of free blocks and spans
        // Allocations in use: blocks outside the pools and the pools'
        // elements in use (a thread cache's elements count as in use).
        uint32_t allocationCount;
    };
    Stats GetStats() const;

private:
    // The pool map's allocation: this record, then the bits. The current map
    // is published for PoolIndexOf; a replaced map is kept (retired) until
    // the heap is destroyed, since a reader may still be looking at it.
    struct PoolMapView {
        uintptr_t    base;
        PoolMapView* retired;
        uint32_t     bytes;
        uint32_t     unused;
    };

    static void OnRangeAdded(fMemorySpace* space, uintptr_t prevEnd, uintptr_t start, uintptr_t end,
                             uintptr_t nextStart);
    void  FormatRange(uintptr_t prevEnd, uintptr_t start, uintptr_t end, uintptr_t nextStart);
    void  RebuildFreeLists();
    void  ResizePoolMap();

    friend class fLockedHeap;
    void* AllocSmall(uint32_t size);
    fHeapPool* PoolWithFreeElement(uint32_t idx);
    inline void* AllocFast(uint32_t alignment, uint32_t size, uint32_t flags);
    inline void  FreeFast(void* payload);
    void* AllocGeneral(uint32_t alignment, uint32_t size, uint32_t flags);
    fHeapPool* NewPool(uint32_t elementSize);
    inline void FreePoolElement(void* payload);
    // The bodies of IsPoolElement and IsPoolElementStart, for the hot paths.
    inline bool InPoolMap(const void* payload) const;
    inline bool AtPoolElementStart(const void* payload) const;

    static constexpr size_t kMaxPoolMapBytes = 1u << 20;  // larger maps are not made
    size_t    GrowFor(uintptr_t alignment, size_t need);
    uintptr_t FindFit(uintptr_t alignment, size_t need);
    uintptr_t FindFitWithin(uintptr_t alignment, size_t need, uint32_t tries);
    uintptr_t FindSpanRun(uintptr_t alignment, size_t need);
    uintptr_t TakeRun(uintptr_t start, uintptr_t limitEnd);
    uintptr_t CommitSpanTo(uintptr_t span, uintptr_t limit);
    void  Place(uintptr_t b, uintptr_t p, size_t need);
    void  MakeFreeTail(uintptr_t t, uintptr_t end, uintptr_t prev);
    void  ReleaseBlock(uintptr_t b, bool fresh);
    bool  ReleasePages(uintptr_t b);
    void  LaySpan(uintptr_t b, uintptr_t e, uintptr_t pv, uintptr_t h, uintptr_t p1);

    void  ListInsert(uintptr_t b);
    void  ListLink(uintptr_t b);  // ListInsert without poisoning the block
    void  ListRemove(uintptr_t b);
    void  SpanInsert(uintptr_t s);
    uint32_t Sixteenth(uintptr_t b) const;
    void  Account(intptr_t delta);

    size_t    m_bytesInUse = 0;
    Link      m_spanList;  // circular; spans in ascending address order
    uint32_t  m_allocCount = 0;
    size_t    m_peak = 0;
    size_t    m_chunkSize = 1;
    uintptr_t m_firstStart = 0;
    Link      m_freeLists[kClassCount][kSixteenths];
    uint32_t  m_classBounds[kClassCount - 1];
    uint32_t  m_freeCounts[kClassCount][kSixteenths];
    uint32_t  m_classMasks[kClassCount];
    fHeapPool* m_poolLists[kPoolSizes];
    uint32_t  m_poolAllocCount = 0;
    fHeapPool* m_currentPool[kPoolSizes];
    uint8_t*  m_poolMap = nullptr;  // the bits of the current map
    uint32_t  m_poolMapBytes = 0;
    uintptr_t m_poolMapBase = 0;
    uint32_t  m_poolFreeCountdown = 1000;
    size_t    m_overhead = 0;
    std::atomic<const PoolMapView*> m_poolMapView{nullptr};
    PoolMapView* m_retiredMaps = nullptr;
};
