// Fixed-size element pool on lock-free stacks. Blocks come from an
// fAllocator; each block starts with a 16-byte header and holds
// (block size - 16) / element size elements. Allocation and release are
// lock-free from any thread; PoolGrow and PoolClear are for single-threaded
// set-up and tear-down. Blocks go back to the allocator only in PoolClear.
#pragma once
#include <cstdint>

#include "core/pool/fLockFreeStack.h"

class fAllocator;

// Header at the start of every pool block.
struct fBlockPoolBlock {
    fBlockPoolBlock* next;  // the block list's link
    uint32_t         size;  // bytes asked from the allocator
    uint32_t         unused;
};
static_assert(sizeof(fBlockPoolBlock) == 16, "a pool block header is 16 bytes");

struct fBlockPool {
    fLockFreeStack freeElements;  // linked through each element's first word
    fLockFreeStack blocks;        // linked through each block's first word
    fAllocator*    allocator;
    uint32_t       elementSize;   // multiple of 4, at least a pointer
    uint32_t       blockBytes;    // 0: the pool never grows by itself
};

// Empty stacks; the element size is rounded up to a multiple of 4 and to at
// least 8 bytes, since a free element holds a 64-bit link.
void PoolInit(fBlockPool* pool, fAllocator* allocator, uint32_t elementSize, uint32_t blockBytes);
// Non-atomic growth for set-up code: one block of the given size, its
// elements threaded in address order in front of the free stack. False when
// the block would hold no element or the allocator fails.
bool PoolGrow(fBlockPool* pool, uint32_t bytes);
// Gives every block back to the allocator and empties both stacks; elements
// still in use become invalid.
void PoolClear(fBlockPool* pool);
// Elements per block of the given size.
uint32_t PoolElementsPerBlock(const fBlockPool* pool, uint32_t blockBytes);

// Pops a free element; when none is left and the pool has block bytes, adds
// one block from the allocator and tries again. Null when the pool cannot
// grow or the allocator fails.
void* LockFreePop(fBlockPool* pool);

inline void* PoolAlloc(fBlockPool* pool) { return LockFreePop(pool); }
inline void PoolFree(fBlockPool* pool, void* element) { LockFreePush(&pool->freeElements, element, element); }

// The alignment that static pool set-up code passes on.
uint32_t ReturnSixteen();
