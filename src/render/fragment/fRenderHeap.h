// fRenderHeap: the allocator of the render layer's shared objects (pass
// states and pass-state sets): 16-byte aligned blocks from the kit heap.
#pragma once
#include <cstdint>

class fRenderHeap {
public:
    // Null when memory runs out.
    static void* Alloc(uint32_t size);
    // Null is ignored.
    static void Free(void* block);
};
