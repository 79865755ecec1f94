// A locked heap in the kit arena, pushed as the current heap while it
// lives: what resource data is allocated from, so Ptr32 fields can name it.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/mem/fArena.h"
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"
#include "core/mem/fMemorySpace.h"

namespace render_test {

struct ArenaHeap {
    explicit ArenaHeap(size_t size = 16u << 20) : heap(size, fArena::ReserveRange(size), kMemSpaceVirtual) {
        PushHeap(&heap);
    }
    ~ArenaHeap() { PopHeap(); }
    // A 16-byte aligned copy of the bytes with `extra` zero bytes after them.
    uint8_t* Copy(const std::vector<uint8_t>& bytes, uint32_t extra = 0) {
        auto* p = static_cast<uint8_t*>(MemAllocAligned(16, uint32_t(bytes.size()) + extra, 0));
        if (p) {
            std::memcpy(p, bytes.data(), bytes.size());
            std::memset(p + bytes.size(), 0, extra);
        }
        return p;
    }
    fLockedHeap heap;
};

}  // namespace render_test
