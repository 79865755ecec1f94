// TEMPORARY stand-in until the heaps land: malloc-backed, no heap stacks.
#include "core/mem/fMemory.h"
#include <cstdlib>
#include <malloc.h>

void* MemAlloc(uint32_t size) { return MemAllocAligned(16, size, 0); }
void* MemAllocAligned(uint32_t alignment, uint32_t size, uint32_t) {
    if (alignment < 16) alignment = 16;
    void* p = nullptr;
    if (posix_memalign(&p, alignment, size ? size : 1) != 0) return nullptr;
    return p;
}
void MemFree(void* p) { free(p); }
void* MemRealloc(void* p, uint32_t alignment, uint32_t size, uint32_t flags) {
    if (!p) return nullptr;
    void* q = MemAllocAligned(alignment, size, flags);
    if (!q) return nullptr;
    size_t old = malloc_usable_size(p);
    __builtin_memcpy(q, p, old < size ? old : size);
    free(p);
    return q;
}
void* MemResizeInPlace(void* p, uint32_t, uint32_t size, uint32_t) {
    return (p && malloc_usable_size(p) >= size) ? p : nullptr;
}
uint32_t MemBlockSize(const void* p) { return p ? (uint32_t)malloc_usable_size(const_cast<void*>(p)) : 0; }
void OperatorDelete(void* p) { MemFree(p); }
fLockedHeap* GetCurrentHeap() { return nullptr; }
void PushHeap(fLockedHeap*) {}
void PopHeap() {}
void PushMemTag(uint32_t) {}
void PopMemTag() {}
uint32_t MemTrackBegin() { return 0; }
uint32_t MemTrackEnd(uint32_t) { return 0; }
bool RegisterThread(uint32_t* id, uint32_t* slot, uint32_t) { *id = *slot = 0xFFFFFFFF; return false; }
void UnregisterThread() {}
uint32_t GetThreadSlot() { return 0xFFFFFFFF; }
uint32_t GetThreadIdOfSlot(uint32_t) { return 0; }
