// Per-thread caches in front of the default heap's small-block pools. Each
// thread keeps, per pool size (16 to 128 bytes), a list of free elements that
// it hands out and takes back without the heap's lock; an empty list is
// refilled, and a full one half drained, in one batch under the lock.
//
// To the heap, a cached element is an allocated pool element: it was counted
// as an allocation when the cache took it, its pool's used count includes it
// and the pool is not released while it is cached. The heap's statistics and
// fHeap::Validate therefore need no look into the caches, and stay right
// while caches hold blocks. A block freed by another thread than the one that
// allocated it goes to the freeing thread's cache.
//
// A cache is given back to the heap when its thread ends (a thread-specific
// key's destructor, which runs after the thread's C++ thread_local
// destructors), and every cache when the memory system shuts down; after
// that a thread's cache stays closed and its blocks take the locked path.
// The caches front only the default heap, in every build but the sanitizer
// one (whose default heap is the C library's malloc).
#pragma once
#include <atomic>
#include <cstdint>

#include "core/mem/fHeap.h"

class fLockedHeap;

class fThreadCache {
public:
    static constexpr uint32_t kSizes = fHeap::kPoolSizes;
    static constexpr uint32_t kMaxRequest = kSizes * 16;
    // The most elements a list keeps: 1024 of the smallest size, 512 of
    // the others (16 to 64 KiB a list, at most about 300 KiB a thread), so
    // that a burst of a few hundred blocks of one size is served and taken
    // back without the lock.
    static constexpr uint32_t kLimits[kSizes] = {1024, 512, 512, 512, 512, 512, 512, 512};
    static constexpr uint32_t Limit(uint32_t idx) { return kLimits[idx]; }

    constexpr fThreadCache() = default;

    // A block for a request of at most kMaxRequest bytes, or null when the
    // caller must ask the heap itself (no cached heap, a closed cache, or no
    // pool element to be had).
    void* Alloc(uint32_t size) {
        const uint32_t idx = size ? (size - 1) >> 4 : 0;
        if (void* p = m_head[idx]) {
            m_head[idx] = *static_cast<void**>(p);
            --m_count[idx];
            return p;
        }
        return Refill(idx);
    }
    // Keeps p, an element of the cached heap's pools of size index idx
    // (PoolIndexOf); false when the caller must free it through the heap.
    bool Free(void* p, uint32_t idx) {
        if (m_state != kOpen || m_count[idx] >= Limit(idx)) return FreeSlow(p, idx);
        *static_cast<void**>(p) = m_head[idx];
        m_head[idx] = p;
        ++m_count[idx];
        return true;
    }

    // The heap the caches front, or null.
    static fLockedHeap* CachedHeap() { return s_heap.load(std::memory_order_relaxed); }
    // Makes heap (the default heap, with small pools) the cached heap.
    static void Enable(fLockedHeap* heap);
    // Gives every cache back and closes it; no heap is cached afterwards.
    // Called by the memory shut-down, when no other thread allocates.
    static void ShutdownAll();

    // Elements this cache holds of size index idx.
    uint32_t GetCount(uint32_t idx) const { return idx < kSizes ? m_count[idx] : 0; }

private:
    enum : uint32_t { kNew = 0, kOpen = 1, kClosed = 2 };

    void* Refill(uint32_t idx);
    bool  FreeSlow(void* p, uint32_t idx);
    bool  Open();
    // Gives the list's elements beyond the first keep back to the heap (under its lock).
    void  Drain(fLockedHeap* heap, uint32_t idx, uint32_t keep);
    // Gives everything back to heap (when not null), leaves the registry and
    // closes. The registry lock is held.
    void  Close(fLockedHeap* heap);
    static void OnThreadEnd(void* cache);

    void*         m_head[kSizes] = {};
    uint32_t      m_count[kSizes] = {};
    uint32_t      m_state = kNew;
    fThreadCache* m_next = nullptr;  // registry of open caches
    fThreadCache* m_prev = nullptr;

    static std::atomic<fLockedHeap*> s_heap;
};
