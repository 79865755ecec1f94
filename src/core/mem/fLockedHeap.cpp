/*
 * Wraps every call on the inner fHeap in Lock and Unlock of the object's own critical section and
 * returns the result saved inside the lock. The wrapper, not the inner heap, is what the memory
 * manager registers. The destructor undoes that registration only if it succeeded.
 */
#include "core/mem/fLockedHeap.h"

#include "core/mem/fHeapPool.h"
#include "core/mem/fMemoryInternal.h"
#include "core/mem/fMemoryManager.h"

using namespace fHeapBlock;

// The registry flag lets FindOwner treat blocks found here as locked-heap blocks.
// kMemSpaceUnlisted on the inner heap keeps it from registering itself as well.
fLockedHeap::fLockedHeap(size_t reserveSize, void* memory, uint32_t flags, fMemorySpace* owner, uint8_t unused)
    : fMemorySpace(flags | kMemSpaceRegistry, nullptr, owner),
      m_heap(reserveSize, memory, flags | kMemSpaceUnlisted, this, unused),
      m_self(this) {
    // m_listed records whether registration succeeded.
    if (!(flags & kMemSpaceUnlisted) && g_memManager) m_listed = g_memManager->RegisterHeap(this);
}

fLockedHeap::~fLockedHeap() {
    // Checking g_memManager skips unregistering once the memory system has shut down and cleared
    // it.
    if (m_listed && g_memManager) g_memManager->UnregisterHeap(this);
    m_listed = false;
}

FE_HEAP_INTERNAL void* fLockedHeap::Alloc(uint32_t alignment, uint32_t size, uint32_t flags) {
    Lock();
    void* p = m_heap.AllocFast(alignment, size, flags);
    Unlock();
    return p;
}

FE_HEAP_INTERNAL void fLockedHeap::Free(void* payload) {
    Lock();
    m_heap.FreeFast(payload);
    Unlock();
}

FE_HEAP_INTERNAL void* fLockedHeap::Realloc(void* payload, uint32_t alignment, uint32_t size, bool mayMove, uint32_t flags) {
    Lock();
    void* p = m_heap.Realloc(payload, alignment, size, mayMove, flags);
    Unlock();
    return p;
}

FE_HEAP_INTERNAL uint32_t fLockedHeap::BlockSize(const void* payload) {
    Lock();
    const uint32_t n = m_heap.BlockSize(payload);
    Unlock();
    return n;
}

uint32_t fLockedHeap::GetAllocCount() {
    Lock();
    const uint32_t n = m_heap.GetAllocCount();
    Unlock();
    return n;
}

uint32_t fLockedHeap::GetPoolAllocCount() {
    Lock();
    const uint32_t n = m_heap.GetPoolAllocCount();
    Unlock();
    return n;
}
