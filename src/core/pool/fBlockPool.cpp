#include "core/pool/fBlockPool.h"

#include "core/pool/fAllocator.h"

#ifdef FE_SANITIZE
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Links the block's elements in address order; returns the first, and the
// last through *outLast. Null when the block holds none.
void* ThreadElements(fBlockPool* pool, fBlockPoolBlock* block, uint32_t bytes, void** outLast) {
    uint32_t count = PoolElementsPerBlock(pool, bytes);
    if (count == 0) return nullptr;
    char* first = reinterpret_cast<char*>(block) + sizeof(fBlockPoolBlock);
    char* e = first;
    for (uint32_t i = 1; i < count; ++i, e += pool->elementSize)
        fLockFreeStack::SetNext(e, 0, e + pool->elementSize);
    fLockFreeStack::SetNext(e, 0, nullptr);
    *outLast = e;
    return first;
}

fBlockPoolBlock* NewBlock(fBlockPool* pool, uint32_t bytes) {
    if (!pool->allocator || PoolElementsPerBlock(pool, bytes) == 0) return nullptr;
    auto* block = static_cast<fBlockPoolBlock*>(pool->allocator->Alloc(bytes));
    if (!block) return nullptr;
#ifdef FE_SANITIZE
    // The pool reaches its blocks only through tagged links, which the leak
    // checker cannot follow; a block lives as long as its pool.
    __lsan_ignore_object(block);
#endif
    block->size = bytes;
    block->unused = 0;
    return block;
}

}  // namespace

uint32_t PoolElementsPerBlock(const fBlockPool* pool, uint32_t blockBytes) {
    if (blockBytes <= sizeof(fBlockPoolBlock) || pool->elementSize == 0) return 0;
    return (blockBytes - uint32_t(sizeof(fBlockPoolBlock))) / pool->elementSize;
}

void PoolInit(fBlockPool* pool, fAllocator* allocator, uint32_t elementSize, uint32_t blockBytes) {
    pool->freeElements.Reset();
    pool->blocks.Reset();
    pool->allocator = allocator;
    uint64_t size = (uint64_t(elementSize) + 3) & ~uint64_t(3);
    if (size < sizeof(void*)) size = sizeof(void*);
    // A size beyond 32 bits fits no block: such a pool simply never grows.
    pool->elementSize = size > 0xFFFFFFFCu ? 0xFFFFFFFCu : uint32_t(size);
    pool->blockBytes = blockBytes;
}

bool PoolGrow(fBlockPool* pool, uint32_t bytes) {
    fBlockPoolBlock* block = NewBlock(pool, bytes);
    if (!block) return false;
    LockFreePush(&pool->blocks, block, block);
    void* last = nullptr;
    void* first = ThreadElements(pool, block, bytes, &last);
    LockFreePush(&pool->freeElements, first, last);
    return true;
}

void PoolClear(fBlockPool* pool) {
    auto* block = static_cast<fBlockPoolBlock*>(pool->blocks.TakeAll());
    pool->freeElements.Reset();
    pool->blocks.Reset();
    while (block) {
        fBlockPoolBlock* next = block->next;
        pool->allocator->Free(block);
        block = next;
    }
}

void* LockFreePop(fBlockPool* pool) {
    for (;;) {
        if (void* e = pool->freeElements.Pop()) return e;
        if (pool->blockBytes == 0 || !PoolGrow(pool, pool->blockBytes)) return nullptr;
    }
}

uint32_t ReturnSixteen() { return 16; }
