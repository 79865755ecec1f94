/*
 * Both calls pass straight to the kit heap, allocating at 16-byte alignment.
 */
#include "render/fragment/fRenderHeap.h"

#include "core/mem/fMemory.h"

void* fRenderHeap::Alloc(uint32_t size) { return MemAllocAligned(16, size, 0); }

void fRenderHeap::Free(void* block) { MemFree(block); }
