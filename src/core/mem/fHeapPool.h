// The small-block pools' hot paths: whether a payload is a pool element,
// giving one back, and the common cases of Alloc and Free that the locked
// heap inlines into its entry points. Internal to the heap's own files.
#pragma once
#include "core/mem/fHeapBlock.h"

FE_HEAP_INTERNAL inline bool fHeap::InPoolMap(const void* payload) const {
    if (!m_poolMap) return false;
    const uintptr_t p = reinterpret_cast<uintptr_t>(payload);
    if (p < m_poolMapBase) return false;
    const uintptr_t page = (p - m_poolMapBase) / kPoolBytes;
    if (page >= (uintptr_t)m_poolMapBytes * 8) return false;
    return (__atomic_load_n(&m_poolMap[page >> 3], __ATOMIC_RELAXED) >> (page & 7)) & 1;
}

// A pool element's address: inside the element area on a 16-byte boundary
// (a cheap check; the element size itself is not divided out).
FE_HEAP_INTERNAL inline bool fHeap::AtPoolElementStart(const void* payload) const {
    const uintptr_t p = reinterpret_cast<uintptr_t>(payload);
    const fHeapPool* pool = reinterpret_cast<const fHeapPool*>(fHeapBlock::AlignDown(p, kPoolBytes));
    const uintptr_t first = reinterpret_cast<uintptr_t>(pool->firstElement);
    return p >= first && ((p - first) & 15) == 0 && p - first < (uintptr_t)pool->elementCount * pool->elementSize;
}

// The map bits are read and changed with atomic byte operations: the heap
// changes them under its lock while PoolIndexOf reads them without.
FE_HEAP_INTERNAL inline int fHeap::PoolIndexOf(const void* payload) const {
    const PoolMapView* map = m_poolMapView.load(std::memory_order_acquire);
    if (!map) return -1;
    const uintptr_t p = reinterpret_cast<uintptr_t>(payload);
    if (p < map->base) return -1;
    const uintptr_t page = (p - map->base) / kPoolBytes;
    if (page >= (uintptr_t)map->bytes * 8) return -1;
    const uint8_t* bits = reinterpret_cast<const uint8_t*>(map + 1);
    if (!((__atomic_load_n(&bits[page >> 3], __ATOMIC_RELAXED) >> (page & 7)) & 1)) return -1;
    if (!AtPoolElementStart(payload)) return -1;
    const fHeapPool* pool = reinterpret_cast<const fHeapPool*>(fHeapBlock::AlignDown(p, kPoolBytes));
    return (int)(pool->elementSize / 16) - 1;
}

FE_HEAP_INTERNAL inline bool fHeap::HeldBlockSizes(const void* payload, uint32_t* usable, size_t* bytes) {
    using namespace fHeapBlock;
    const uintptr_t p = reinterpret_cast<uintptr_t>(payload);
    if (p & 15) return false;
    // The word before the payload: header word 1, or the payload offset.
    const uintptr_t w = __atomic_load_n(reinterpret_cast<const uintptr_t*>(p - 8), __ATOMIC_RELAXED);
    uintptr_t b = p - kHeader;
    if (w & 1) {
        const uintptr_t off = DecodeOffset(w);
        if (off < kHeader || off > kPoolBytes || (off & 7)) return false;
        b = p - off;
    }
    const uintptr_t w0 = __atomic_load_n(reinterpret_cast<const uintptr_t*>(b), __ATOMIC_RELAXED);
    const uintptr_t e = w0 & ~kFlagMask;
    if ((w0 & kFlagMask) != kAllocated || e <= p || e - p > 0xFFFFFFFFu) return false;
    *usable = (uint32_t)(e - p);
    *bytes = e - b;
    return true;
}

FE_HEAP_INTERNAL inline void fHeap::FreePoolElement(void* payload) {
    fHeapPool* pool = reinterpret_cast<fHeapPool*>(fHeapBlock::AlignDown(reinterpret_cast<uintptr_t>(payload), kPoolBytes));
    *static_cast<void**>(payload) = pool->freeHead;
    pool->freeHead = payload;
    --pool->usedCount;
    m_currentPool[pool->elementSize / 16 - 1] = pool->usedCount ? pool : nullptr;
    FE_POISON(payload, pool->elementSize);
}

// The common cases of Alloc and Free, inlined into the locked entry points:
// a small request served by the current pool, an element given back to its pool.
FE_HEAP_INTERNAL __attribute__((always_inline)) inline void* fHeap::AllocFast(uint32_t alignment, uint32_t size,
                                                                              uint32_t flags) {
    if ((m_flags & kMemSpaceSmallPools) && alignment <= 16 && size <= 128 && !(flags & 1)) {
        const uint32_t idx = size ? (size - 1) >> 4 : 0;
        fHeapPool* pool = m_currentPool[idx];
        if (pool && pool->freeHead) {
            void* e = pool->freeHead;
            pool->freeHead = *static_cast<void**>(e);
            ++pool->usedCount;
            ++m_allocCount;
            ++m_poolAllocCount;
            FE_UNPOISON(e, pool->elementSize);
            return e;
        }
    }
    return Alloc(alignment, size, flags);
}

FE_HEAP_INTERNAL __attribute__((always_inline)) inline void fHeap::FreeFast(void* payload) {
    if (m_poolFreeCountdown > 1 && m_poolFreeCountdown != fHeapBlock::kReleasing && InPoolMap(payload) &&
        AtPoolElementStart(payload)) {
        --m_poolFreeCountdown;
        FreePoolElement(payload);
        return;
    }
    Free(payload);
}

