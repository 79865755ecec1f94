// Per-thread caches in front of the default heap. Each thread keeps, per
// pool size (16 to 128 bytes), a list of free pool elements, and per medium
// class (160 bytes to 64 KiB, four classes to each doubling) a list of free
// heap blocks of at least the class's size. It hands them out and takes them
// back without the heap's lock; an empty list is refilled, and a full one
// half drained, in one batch under the lock. A medium request is served with
// a block of its class's size, so MemBlockSize reports that size (or a few
// bytes more, as for any heap block).
//
// To the heap, a cached block is an allocated block: it was counted as an
// allocation when the cache took it, its bytes are in use (for a pool
// element, its pool's used count includes it and the pool is not released
// while it is cached). The heap's statistics and fHeap::Validate therefore
// need no look into the caches, and stay right while caches hold blocks.
// The per-thread byte tracking (MemTrackBegin) counts a medium block to the
// thread the cache hands it to, as the heap would. A block freed by another
// thread than the one that allocated it goes to the freeing thread's cache.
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

    // Medium classes: class i of doubling d = 7 + i / 4 holds blocks of at
    // least 2^d + (i % 4 + 1) * 2^(d - 2) bytes (160, 192, 224, 256, 320, ...
    // 65536).
    static constexpr uint32_t kMediumClasses = 36;
    static constexpr uint32_t kMaxMediumRequest = 65536;
    static constexpr uint32_t MediumClassSize(uint32_t i) {
        const uint32_t d = 7 + i / 4;
        return (1u << d) + (i % 4 + 1) * (1u << (d - 2));
    }
    // The class that serves a request of size bytes (kMaxRequest < size <=
    // kMaxMediumRequest): the smallest whose size is at least size.
    static uint32_t MediumClassOf(uint32_t size) {
        const uint32_t d = 31 - (uint32_t)__builtin_clz(size - 1);
        return (d - 7) * 4 + ((size - 1 - (1u << d)) >> (d - 2));
    }
    // The class a freed block of usable bytes goes to: the largest whose
    // size it holds; -1 when it is too small or too large to keep.
    static int MediumClassHolding(uint32_t usable) {
        if (usable < MediumClassSize(0) || usable >= kMaxMediumRequest + kMaxMediumRequest / 4) return -1;
        const uint32_t d = 31 - (uint32_t)__builtin_clz(usable);
        const int i = (int)((d - 7) * 4 + ((usable - (1u << d)) >> (d - 2))) - 1;
        return i < (int)kMediumClasses ? i : (int)kMediumClasses - 1;
    }
    // The most blocks a medium list keeps: 64 KiB of its size, at least 2
    // and at most 32 blocks. All medium lists of a thread together keep at
    // most kMediumBytes; beyond that every list is half drained.
    static constexpr uint32_t kMediumListBytes = 65536;
    static constexpr uint32_t kMediumBytes = 1u << 20;
    static constexpr uint32_t MediumLimit(uint32_t i) {
        const uint32_t n = kMediumListBytes / MediumClassSize(i);
        return n < 2 ? 2 : n > 32 ? 32 : n;
    }

    // The second word of a cached block (of a medium block, its third): a
    // constant, so that neither the check nor the store needs the cache's
    // address; one that fits a sign-extended 32-bit operand, and is neither a
    // user-space address nor a likely number. A block whose own data holds it
    // only costs a look through the list.
    static constexpr uintptr_t kCachedMark = 0xFFFFFFFFD1CEF1EEull;

    constexpr fThreadCache() = default;

    // A block for a request of at most kMaxRequest bytes, or null when the
    // caller must ask the heap itself (no cached heap, a closed cache, or no
    // pool element to be had).
    void* Alloc(uint32_t size) {
        const uint32_t idx = size ? (size - 1) >> 4 : 0;
        if (void* p = m_head[idx]) {
            uintptr_t* w = static_cast<uintptr_t*>(p);
            m_head[idx] = reinterpret_cast<void*>(w[0]);
            w[1] = 0;  // no longer marked as cached
            --m_count[idx];
            return p;
        }
        return Refill(idx);
    }
    // Keeps p, an element of the cached heap's pools of size index idx
    // (PoolIndexOf); false when the caller must free it through the heap.
    // A cached element's second word holds kCachedMark, cleared when it is
    // handed out: an element freed with the mark is looked for in the list,
    // and one found there ends the program with a report naming its address.
    // So a free costs one compare with a constant and one store beside the
    // link's, and a hand-out one store into the line it has just read.
    bool Free(void* p, uint32_t idx) {
        uintptr_t* w = static_cast<uintptr_t*>(p);
        if (__builtin_expect(w[1] == kCachedMark, 0)) CheckNotCached(p, idx);
        if (m_state != kOpen || m_count[idx] >= Limit(idx)) return FreeSlow(p, idx);
        w[0] = reinterpret_cast<uintptr_t>(m_head[idx]);
        w[1] = kCachedMark;
        m_head[idx] = p;
        ++m_count[idx];
        return true;
    }

    // Gives every block this cache holds back to the heap; the cache stays
    // open. For checks that compare the heap's figures over time.
    void GiveBack();
    // Gives every block back and closes the cache for good: the thread's
    // blocks take the heap's locked path from then on.
    void CloseForGood();

    // The heap the caches front, or null.
    static fLockedHeap* CachedHeap() { return s_heap.load(std::memory_order_relaxed); }
    // Makes heap (the default heap, with small pools) the cached heap.
    static void Enable(fLockedHeap* heap);
    // Gives every cache back and closes it; no heap is cached afterwards.
    // Called by the memory shut-down, when no other thread allocates.
    static void ShutdownAll();

    // A block of the cached heap for a request of kMaxRequest < size <=
    // kMaxMediumRequest bytes (alignment 16), or null when the caller must
    // ask the heap itself.
    void* AllocMedium(uint32_t size) {
        const uint32_t idx = MediumClassOf(size);
        if (void* p = m_mhead[idx]) {
            MediumLink* l = static_cast<MediumLink*>(p);
            m_mhead[idx] = l->next;
            l->mark = 0;
            --m_mcount[idx];
            m_mbytes -= l->bytes;
            TrackBytes((intptr_t)l->bytes);
            return p;
        }
        return RefillMedium(idx);
    }
    // Keeps p, a block of the cached heap that is not a pool element, when
    // its size suits a medium class; false when the caller must free it
    // through the heap.
    bool FreeMedium(void* p);

    // Elements this cache holds of size index idx.
    uint32_t GetCount(uint32_t idx) const { return idx < kSizes ? m_count[idx] : 0; }
    // Blocks this cache holds of medium class idx, and the bytes of all of
    // them (headers included).
    uint32_t GetMediumCount(uint32_t idx) const { return idx < kMediumClasses ? m_mcount[idx] : 0; }
    size_t   GetMediumBytes() const { return m_mbytes; }

private:
    enum : uint32_t { kNew = 0, kOpen = 1, kClosed = 2 };

    // A cached medium block's first words.
    struct MediumLink {
        void*               next;
        size_t              bytes;  // the heap block's bytes (header included)
        uintptr_t           mark;   // kCachedMark while a cache holds it
    };
    // The calling thread's byte tracking.
    static void TrackBytes(intptr_t delta);

    void* Refill(uint32_t idx);
    void* RefillMedium(uint32_t idx);
    // Puts p, a heap block of bytes bytes (header included), at the head of
    // the medium list idx; its bytes leave the thread's count.
    void KeepMedium(void* p, uint32_t idx, size_t bytes) {
        MediumLink* l = static_cast<MediumLink*>(p);
        l->next = m_mhead[idx];
        l->bytes = bytes;
        l->mark = kCachedMark;
        m_mhead[idx] = p;
        ++m_mcount[idx];
        m_mbytes += bytes;
        TrackBytes(-(intptr_t)bytes);
    }
    // Gives the medium list's blocks beyond the first keep back (heap lock held).
    void  DrainMediumLocked(fLockedHeap* heap, uint32_t idx, uint32_t keep);
    bool  FreeSlow(void* p, uint32_t idx);
    // Ends the program when p is on the element list idx (or, for
    // CheckMediumNotCached, the medium list idx): a double free.
    void  CheckNotCached(void* p, uint32_t idx) const;
    void  CheckMediumNotCached(void* p, uint32_t idx) const;
    bool  Open();
    // Gives the list's elements beyond the first keep back to the heap (under its lock).
    void  Drain(fLockedHeap* heap, uint32_t idx, uint32_t keep);
    // Gives everything back to heap (when not null), leaves the registry and
    // closes. The registry lock is held.
    void  Close(fLockedHeap* heap);
    static void OnThreadEnd(void* cache);

    void*         m_head[kSizes] = {};
    uint32_t      m_count[kSizes] = {};
    void*         m_mhead[kMediumClasses] = {};
    uint32_t      m_mcount[kMediumClasses] = {};
    size_t        m_mbytes = 0;
    uint32_t      m_state = kNew;
    fThreadCache* m_next = nullptr;  // registry of open caches
    fThreadCache* m_prev = nullptr;

    static std::atomic<fLockedHeap*> s_heap;
};

// The calling thread's cache given back (fThreadCache::GiveBack).
void MemGiveBackThreadCache();
// The calling thread's cache given back and closed (fThreadCache::CloseForGood):
// for service threads that mostly free what other threads allocated, whose
// cache would only hold those blocks back from the heap.
void MemCloseThreadCache();
