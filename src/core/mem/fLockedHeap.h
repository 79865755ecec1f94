// A heap with its own lock: an fLockedHeap pairs an fHeap with an
// fCriticalSection and runs each heap operation under it. The memory system
// hands out locked heaps.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/mem/fHeap.h"
#include "core/sync/fCriticalSection.h"

class fLockedHeap : public fMemorySpace {
public:
    fLockedHeap(size_t reserveSize, void* memory, uint32_t flags, fMemorySpace* owner = nullptr, uint8_t unused = 0);
    ~fLockedHeap() override;

    uint32_t GetAllocCount() override;
    virtual uint32_t GetPoolAllocCount();

    void Lock() {
        m_lock.Enter();
        ++m_lock.m_depth;
    }
    void Unlock() {
        --m_self->m_lock.m_depth;
        m_self->m_lock.Leave();
    }
    // The heap operations under the lock.
    void*    Alloc(uint32_t alignment, uint32_t size, uint32_t flags);
    void     Free(void* payload);
    void*    Realloc(void* payload, uint32_t alignment, uint32_t size, bool mayMove, uint32_t flags);
    uint32_t BlockSize(const void* payload);

    fHeap& Heap() { return m_heap; }
    fCriticalSection& GetLock() { return m_lock; }

private:
    fHeap            m_heap;
    fLockedHeap*     m_self;
    fCriticalSection m_lock;
};
