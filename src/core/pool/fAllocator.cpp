/*
 * Adapts two memory sources to the fAllocator interface: fDefaultAllocator forwards to the general
 * Mem functions, and fHeapAllocator forwards to one fHeap, asking it for 16-byte alignment.
 */
#include "core/pool/fAllocator.h"

#include "core/mem/fHeap.h"
#include "core/mem/fMemory.h"

bool fDefaultAllocator::Owns(const void* p) { return MemBlockSize(p) != 0; }

void* fDefaultAllocator::Alloc(uint32_t size) { return MemAlloc(size); }

void* fDefaultAllocator::Realloc(void* p, uint32_t size) {
    // A null block becomes a fresh 16-byte-aligned allocation rather than a resize.
    if (!p) return MemAllocAligned(16, size, 0);
    return MemRealloc(p, 16, size, 0);
}

void* fDefaultAllocator::ResizeInPlace(void* p, uint32_t size) { return MemResizeInPlace(p, 16, size, 0); }

void fDefaultAllocator::Free(void* p) { MemFree(p); }

bool fHeapAllocator::Owns(const void* p) { return p && m_heap->Contains(p); }

void* fHeapAllocator::Alloc(uint32_t size) { return m_heap->Alloc(16, size, 0); }

void* fHeapAllocator::Realloc(void* p, uint32_t size) {
    if (!p) return Alloc(size);
    return m_heap->Realloc(p, 16, size, true, 0);
}

// Always null, so heap-backed blocks can only be resized through Realloc.
void* fHeapAllocator::ResizeInPlace(void*, uint32_t) { return nullptr; }

void fHeapAllocator::Free(void* p) {
    if (p) m_heap->Free(p);
}
