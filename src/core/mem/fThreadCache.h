// Per-thread caches in front of the default heap. Each thread keeps, per
// pool size (16 to 128 bytes), a list of free pool elements, and per medium
// class (160 bytes to 64 KiB, four classes to each doubling) a list of free
// heap blocks of at least the class's size. It hands them out and takes them
// back without the heap's lock; an empty list is refilled, and a full one
// half drained, in one batch under the lock. A medium request is served with
// a block of its class's size, so MemBlockSize reports that size (or a few
// bytes more, as for any heap block). Each list is a stack of slots in the
// cache itself, so a block in a list is found from its slot number alone:
// that is how a block freed twice is caught (Free).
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
#include <array>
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
    // Where each list's slots start in the cache's slot array (the sum of
    // the limits before it), and the slots of all of them.
    static constexpr std::array<uint32_t, kSizes + 1> kBases = [] {
        std::array<uint32_t, kSizes + 1> at{};
        for (uint32_t i = 0; i < kSizes; ++i) at[i + 1] = at[i] + kLimits[i];
        return at;
    }();
    static constexpr uint32_t kSlotCount = kBases[kSizes];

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
    // Where each medium list's slots start in the cache's medium slot array
    // (the sum of the limits before it), and the slots of all of them.
    static const std::array<uint32_t, kMediumClasses + 1> kMediumBases;
    static constexpr uint32_t kMediumSlotCount = 667;

    constexpr fThreadCache() = default;

    // A block for a request of at most kMaxRequest bytes, or null when the
    // caller must ask the heap itself (no cached heap, a closed cache, or no
    // pool element to be had).
    void* Alloc(uint32_t size) {
        const uint32_t idx = size ? (size - 1) >> 4 : 0;
        const uint32_t n = m_count[idx];
        if (n) {
            m_count[idx] = n - 1;
            return m_slots[kBases[idx] + n - 1];
        }
        return Refill(idx);
    }
    // Keeps p, an element of the cached heap's pools of size index idx
    // (PoolIndexOf); false when the caller must free it through the heap.
    // A cached element's second word holds this cache's address plus the
    // element's slot in its list, and nothing clears it when the element is
    // handed out again: an element freed while its slot holds it is freed
    // twice, and the program ends with a report naming its address. A stale
    // mark only leads to a slot that holds another element, or to none.
    bool Free(void* p, uint32_t idx) {
        uintptr_t* w = static_cast<uintptr_t*>(p);
        void** slots = m_slots + kBases[idx];
        const uint32_t n = m_count[idx];
        const uintptr_t at = w[1] - Mark();
        if (__builtin_expect(at < n && slots[at] == p, 0)) DoubleFree(p);
        if (m_state != kOpen || n >= Limit(idx)) return FreeSlow(p, idx);
        slots[n] = p;
        w[1] = Mark() + n;
        m_count[idx] = n + 1;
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
        const uint32_t n = m_mcount[idx];
        if (n) {
            void* p = m_mslots[kMediumBases[idx] + n - 1];
            const size_t bytes = static_cast<size_t*>(p)[0];
            m_mcount[idx] = n - 1;
            m_mbytes -= bytes;
            TrackBytes((intptr_t)bytes);
            return p;
        }
        return RefillMedium(idx);
    }
    // Keeps p, a block of the cached heap that is not a pool element, when
    // its size suits a medium class; false when the caller must free it
    // through the heap. A kept block holds its heap block's bytes (header
    // included) in its first word and its mark, as an element does, in its
    // second: one freed again while its slot holds it ends the program.
    bool FreeMedium(void* p);

    // Elements this cache holds of size index idx.
    uint32_t GetCount(uint32_t idx) const { return idx < kSizes ? m_count[idx] : 0; }
    // Blocks this cache holds of medium class idx, and the bytes of all of
    // them (headers included).
    uint32_t GetMediumCount(uint32_t idx) const { return idx < kMediumClasses ? m_mcount[idx] : 0; }
    size_t   GetMediumBytes() const { return m_mbytes; }

private:
    enum : uint32_t { kNew = 0, kOpen = 1, kClosed = 2 };

    // The calling thread's byte tracking.
    static void TrackBytes(intptr_t delta);

    void* Refill(uint32_t idx);
    void* RefillMedium(uint32_t idx);
    // Gives the medium list's blocks beyond the last keep freed back (heap
    // lock held).
    void  DrainMediumLocked(fLockedHeap* heap, uint32_t idx, uint32_t keep);
    // Pushes a block of bytes heap bytes onto medium list idx, which has room.
    void  PushMedium(void* p, uint32_t idx, size_t bytes) {
        const uint32_t n = m_mcount[idx]++;
        m_mslots[kMediumBases[idx] + n] = p;
        static_cast<size_t*>(p)[0] = bytes;
        static_cast<uintptr_t*>(p)[1] = Mark() + n;
        m_mbytes += bytes;
    }
    bool  FreeSlow(void* p, uint32_t idx);
    // Ends the program with a report that p was freed twice.
    [[noreturn]] static void DoubleFree(void* p);
    // The base of the marks this cache writes into its elements.
    uintptr_t Mark() const { return reinterpret_cast<uintptr_t>(this); }
    // Pushes an element onto list idx, which has room, with its mark.
    void  Push(void* p, uint32_t idx) {
        const uint32_t n = m_count[idx]++;
        m_slots[kBases[idx] + n] = p;
        static_cast<uintptr_t*>(p)[1] = Mark() + n;
    }
    bool  Open();
    // Gives the list's elements beyond the last keep freed back to the heap
    // (under its lock).
    void  Drain(fLockedHeap* heap, uint32_t idx, uint32_t keep);
    // Links the elements in slots [from, to) of list idx into a chain for
    // the heap, and returns its head.
    void* Unlist(uint32_t idx, uint32_t from, uint32_t to);
    // Gives everything back to heap (when not null), leaves the registry and
    // closes. The registry lock is held.
    void  Close(fLockedHeap* heap);
    static void OnThreadEnd(void* cache);

    uint32_t      m_count[kSizes] = {};
    uint32_t      m_mcount[kMediumClasses] = {};
    size_t        m_mbytes = 0;
    uint32_t      m_state = kNew;
    fThreadCache* m_next = nullptr;  // registry of open caches
    fThreadCache* m_prev = nullptr;
    // The element lists, as stacks: list idx holds m_count[idx] elements
    // from m_slots[kBases[idx]] on, the most recently freed last.
    void*         m_slots[kSlotCount] = {};
    // The medium lists, likewise from m_mslots[kMediumBases[idx]] on.
    void*         m_mslots[kMediumSlotCount] = {};

    static std::atomic<fLockedHeap*> s_heap;
};

inline constexpr std::array<uint32_t, fThreadCache::kMediumClasses + 1> fThreadCache::kMediumBases = [] {
    std::array<uint32_t, kMediumClasses + 1> at{};
    for (uint32_t i = 0; i < kMediumClasses; ++i) at[i + 1] = at[i] + MediumLimit(i);
    return at;
}();
static_assert(fThreadCache::kMediumBases[fThreadCache::kMediumClasses] == fThreadCache::kMediumSlotCount);

// The calling thread's cache given back (fThreadCache::GiveBack).
void MemGiveBackThreadCache();
// The calling thread's cache given back and closed (fThreadCache::CloseForGood):
// for service threads that mostly free what other threads allocated, whose
// cache would only hold those blocks back from the heap.
void MemCloseThreadCache();
