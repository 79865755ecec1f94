// Pool of fixed-size objects with per-block free lists and a release policy.
// Reserve blocks feed one pool-wide free stack and stay until Clear;
// on-demand blocks (at most the maximum) keep their own free stacks and can
// be released when they are empty again. The element stacks are lock-free,
// but block selection and the counts are plain fields: the owner serialises
// calls with its own lock.
#pragma once
#include <cstdint>

#include "core/pool/fLockFreeStack.h"

class fAllocator;

// Header at the start of every object-pool block; elements follow it.
struct fObjectPoolBlock {
    fLockFreeStack    freeStack;  // this block's free elements (on-demand blocks)
    fObjectPoolBlock* next;       // link of the reserve list or the block list
    uint32_t          blockSize;
    uint32_t          freeCount;
    uint32_t          capacity;
    uint32_t          unused;
};
static_assert(sizeof(fObjectPoolBlock) == 32, "an object-pool block header is 32 bytes");

class fObjectPool {
public:
    enum ReleasePolicy : uint32_t {
        kKeepEmptyBlocks = 0,
        kReleaseBelowThreshold = 1,  // when in use / element total < threshold
        kReleaseAtOnce = 2,
    };

    fObjectPool(fAllocator* allocator, uint32_t elementSize, uint32_t blockBytes, uint32_t maxBlocks,
                uint32_t releasePolicy, double threshold);
    ~fObjectPool() { Clear(); }
    fObjectPool(const fObjectPool&) = delete;
    fObjectPool& operator=(const fObjectPool&) = delete;

    // Takes a block of the given size from the allocator and splits it into
    // elements. Reserve blocks do not count towards the maximum; an
    // on-demand block is refused once the maximum is reached. False when
    // refused, when the block would hold no element or the allocator fails.
    bool AddBlock(uint32_t bytes, bool reserve);
    // An element, or null when the reserve is used up and no on-demand block
    // has room or can be added.
    void* Alloc();
    // Returns an element to the stack it came from; a pointer inside no
    // block of this pool is ignored.
    void Free(void* element);
    // Frees every on-demand block whose elements are all free; returns how many.
    uint32_t ReleaseEmptyBlocks();
    // Frees every block through the allocator and resets all stacks and counts.
    void Clear();

    uint32_t GetElementSize() const { return m_elementSize; }
    uint32_t GetBlockCount() const { return m_blockCount; }
    uint32_t GetElementTotal() const { return m_elementTotal; }
    uint32_t GetInUse() const { return m_inUse; }

private:
    fObjectPoolBlock* FindBlock(const fLockFreeStack& list, const void* element) const;
    void* TakeFrom(fObjectPoolBlock* block);
    void ReleaseIfPolicySays();

    fLockFreeStack    m_reserveFree;
    fLockFreeStack    m_reserveBlocks;
    fLockFreeStack    m_blocks;
    fObjectPoolBlock* m_current = nullptr;
    fAllocator*       m_allocator;
    uint32_t          m_elementSize;
    uint32_t          m_blockBytes;
    uint32_t          m_maxBlocks;
    uint32_t          m_blockCount = 0;
    uint32_t          m_elementTotal = 0;
    uint32_t          m_inUse = 0;
    uint32_t          m_releasePolicy;
    double            m_threshold;
};
