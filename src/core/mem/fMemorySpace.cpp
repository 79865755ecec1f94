/*
 * Gives a memory space its address ranges and keeps them registered with the global manager under
 * m_owner, so that an address can be traced back to it. Init either adopts one caller block or
 * reserves ranges through Grow, which takes memory from the arena, from reserved pages or from
 * malloc and hands it to AddRange. The first AddRange places the space's own range array at the
 * top of that range. Each later call inserts by start, merges touching ranges into one manager
 * entry and reports the usable part to m_onRangeAdded. The destructor removes the same runs and
 * returns the reserved ranges, the array's range last.
 */
#include "core/mem/fMemorySpace.h"

#include <cstdlib>

#include "core/mem/fArena.h"
#include "core/mem/fHeapBlock.h"
#include "core/mem/fMemoryInternal.h"
#include "core/mem/fMemoryManager.h"
#include "platform/sys/PageMemory.h"

using namespace fHeapBlock;

#if defined(FE_ADDRESS_SANITIZER)
#include <sys/mman.h>

// Rather than write shadow bytes for the whole range, drops the shadow pages that lie wholly
// inside it with MADV_DONTNEED, so they read back as zero, and writes the shadow only for the two
// partial edges.
void MemUnpoisonRange(uintptr_t start, size_t n) {
    size_t scale = 0, offset = 0;
    __asan_get_shadow_mapping(&scale, &offset);
    const uintptr_t page = plat::PageSize();
    // Shadow pages that map whole 8-byte granules of the range only.
    const uintptr_t first = ((start + ((uintptr_t)1 << scale) - 1) >> scale) + offset;
    const uintptr_t last = ((start + n) >> scale) + offset;
    // Shadow span shrunk inward to whole pages; p0 rounds up and p1 rounds down.
    const uintptr_t p0 = (first + page - 1) & ~(page - 1);
    const uintptr_t p1 = last & ~(page - 1);
    // No whole shadow page in range, or madvise refused: unpoison the whole range the ordinary
    // way.
    if (p1 <= p0 || madvise(reinterpret_cast<void*>(p0), p1 - p0, MADV_DONTNEED) != 0) {
        FE_UNPOISON(start, n);
        return;
    }
    // Page-aligned shadow bounds mapped back to application addresses; only the edges outside them
    // still need unpoisoning.
    const uintptr_t a0 = (p0 - offset) << scale, a1 = (p1 - offset) << scale;
    FE_UNPOISON(start, a0 - start);
    FE_UNPOISON(a1, start + n - a1);
}
#endif

// With no owner the space owns itself, so the registry entries name this object.
fMemorySpace::fMemorySpace(uint32_t flags, fRangeAddedFn onRangeAdded, fMemorySpace* owner)
    : m_flags(flags), m_onRangeAdded(onRangeAdded), m_owner(owner ? owner : this), m_pageSize(plat::PageSize()) {}

FE_HEAP_INTERNAL void fMemorySpace::Init(size_t size, void* memory) {
    // m_listed records whether RegisterHeap succeeded, so the destructor unregisters only a listed
    // space.
    if (!(m_flags & kMemSpaceUnlisted) && g_memManager) m_listed = g_memManager->RegisterHeap(this);
    // First AddRange sizes the range array from this capacity.
    m_rangeCapacity = 64;
    if (memory) {
        m_ownsMemory = 0;
        // Remembered so the destructor leaves this range to the caller.
        m_callerStart = reinterpret_cast<uintptr_t>(memory);
        AddRange(m_callerStart, size);
        return;
    }
    m_ownsMemory = 1;
    // Eight bytes or fewer: nothing is reserved until a later Grow.
    if (size <= 8) return;
    size_t reserved = 0;
    // Grow may return less than asked, after halving, so this repeats for the remainder: a 1 MiB
    // request that gets 512 KiB asks again for 512 KiB. It stops at the first failure, or after
    // one range for single-range spaces.
    while (reserved + 8 < size) {
        const size_t got = Grow(40, size - reserved);
        if (got == 0) break;
        reserved += got;
        if (m_flags & kMemSpaceSingleRange) break;
    }
}

FE_HEAP_INTERNAL size_t fMemorySpace::Grow(size_t minimum, size_t preferred) {
    // Only a placed array can be full; before placement AddRange creates it.
    if (m_ranges && m_rangeCount >= m_rangeCapacity) return 0;
    const bool virt = (m_flags & kMemSpaceVirtual) != 0;
    const bool arena = virt && (m_flags & kMemSpaceArena);
    const size_t granule = arena ? fArena::kGranularity : m_pageSize;
    const size_t minRounded = AlignUp(minimum, granule);
    // Preferred size, but never below the rounded minimum; only reserved memory is rounded to the
    // granule, malloc sizes stay as computed.
    size_t size = preferred > minRounded ? preferred : minRounded;
    if (virt) size = AlignUp(size, granule);
    void* mem = nullptr;
    // On failure the size halves toward minRounded: with 4 KiB pages and minimum 40 it tries
    // preferred, half of it and so on down to 4096, then gives up with 0.
    for (;;) {
        mem = arena ? fArena::ReserveRange(size) : virt ? plat::Reserve(size) : malloc(size);
        if (mem) break;
        if (size <= minRounded) return 0;
        size = AlignUp(size / 2, granule);
        if (size < minRounded) size = minRounded;
    }
    // Malloc memory counts as committed at once; reserved pages count only as they are committed.
    if (!virt) m_committed += size;
    // A range the space cannot record is given back at once and the committed count restored.
    if (!AddRange(reinterpret_cast<uintptr_t>(mem), size)) {
        if (virt) {
            ReleaseReserved(mem, size);
        } else {
            m_committed -= size;
            free(mem);
        }
        return 0;
    }
    return size;
}

// Gives back a range this space reserved: to the arena for arena spaces.
FE_HEAP_INTERNAL void fMemorySpace::ReleaseReserved(void* start, size_t size) {
    if (m_flags & kMemSpaceArena)
        fArena::ReleaseRange(start, size);
    else
        plat::Release(start, size);
}

// The range array lives at the top of one range, so that range's blocks end where the array
// begins.
FE_HEAP_INTERNAL uintptr_t fMemorySpace::UsableEnd(uint32_t i) const {
    const uintptr_t array = reinterpret_cast<uintptr_t>(m_ranges);
    const Range& r = m_ranges[i];
    return (array >= r.start && array < r.end) ? array : r.end;
}

FE_HEAP_INTERNAL bool fMemorySpace::AddRange(uintptr_t start, size_t size) {
    const uintptr_t end = start + size;
    // Rejects ranges under 64 bytes and ones whose end wraps past the address space.
    if (size < 64 || end < start) return false;
    if (m_ranges && m_rangeCount >= m_rangeCapacity) return false;
    const bool virt = (m_flags & kMemSpaceVirtual) != 0;
    bool placedArray = false;
    if (!m_ranges) {
        // The range array goes at the top of the space's first range.
        uint32_t capacity = m_rangeCapacity ? m_rangeCapacity : 64;
        size_t bytes = (size_t)capacity * sizeof(Range);
        // The array may take at most a quarter of the range: 64 entries of 16 bytes need 1024, so
        // a 2048-byte range gets 32 entries.
        if (bytes > size / 4) {
            capacity = (uint32_t)(size / 4 / sizeof(Range));
            if (capacity == 0) return false;
            bytes = (size_t)capacity * sizeof(Range);
        }
        uintptr_t array;
        if (virt) {
            // Reserved memory commits the array on whole pages and then uses all of them: 1024
            // bytes round to one 4 KiB page, raising the capacity to 256.
            array = AlignDown(end - bytes, m_pageSize);
            // At least 64 bytes must stay below the array.
            if (array < start + 64) return false;
            if (!SetCommitted(array, end - array, true)) return false;
            m_committed += end - array;
            capacity = (uint32_t)((end - array) / sizeof(Range));
        } else {
            array = AlignDown(end - bytes, 16);
        }
        m_ranges = reinterpret_cast<Range*>(array);
        FE_UNPOISON(array, end - array);  // read by inline accessors
        m_rangeCapacity = capacity;
        // Kept so the failure path below can decommit the array.
        m_arrayBytes = end - array;
        placedArray = true;
    }

    // Registry: one entry for the whole run of this space's touching ranges.
    uintptr_t runStart = start, runEnd = end;
    // pos is the insertion point by start; the two walks extend the new range over neighbours that
    // end exactly at its start or begin exactly at its end. The manager holds one entry per
    // contiguous run, so [A,B) and [C,D) plus a new [B,C) become one entry [A,D).
    uint32_t pos = 0;
    while (pos < m_rangeCount && m_ranges[pos].start < start) ++pos;
    for (int32_t i = (int32_t)pos - 1; i >= 0 && m_ranges[i].end == runStart; --i) runStart = m_ranges[i].start;
    for (uint32_t i = pos; i < m_rangeCount && m_ranges[i].start == runEnd; ++i) runEnd = m_ranges[i].end;
    if (g_memManager) {
        // The neighbours' old run entries go before the merged one is added.
        if (runStart != start) g_memManager->RemoveRange(m_owner, runStart, start);
        if (runEnd != end) g_memManager->RemoveRange(m_owner, end, runEnd);
        // The manager is full: restore the neighbours' entries and undo the array placement,
        // leaving the space as it was.
        if (!g_memManager->AddRange(m_owner, runStart, runEnd)) {
            if (runStart != start) g_memManager->AddRange(m_owner, runStart, start);
            if (runEnd != end) g_memManager->AddRange(m_owner, end, runEnd);
            if (placedArray) {
                if (virt) {
                    SetCommitted(reinterpret_cast<uintptr_t>(m_ranges), m_arrayBytes, false);
                    m_committed -= m_arrayBytes;
                }
                m_ranges = nullptr;
                m_arrayBytes = 0;
            }
            return false;
        }
    }

    // Capacity was checked above, so the shift stays inside the array.
    for (uint32_t i = m_rangeCount; i > pos; --i) m_ranges[i] = m_ranges[i - 1];
    m_ranges[pos] = Range{start, end};
    ++m_rangeCount;

    // The callback fires only when at least 64 bytes lie below the array; prevEnd and nextStart
    // give it the adjacent ranges, 0 when there are none.
    const uintptr_t usable = UsableEnd(pos);
    if (usable - start >= 64) {
        if (usable > m_end) m_end = usable;
        const uintptr_t prevEnd = pos > 0 ? UsableEnd(pos - 1) : 0;
        const uintptr_t nextStart = pos + 1 < m_rangeCount ? m_ranges[pos + 1].start : 0;
        if (m_onRangeAdded) m_onRangeAdded(this, prevEnd, start, usable, nextStart);
    }
    return true;
}

// Non-virtual memory is always committed, so this succeeds without work. Otherwise the span is
// widened to pages: 0x1010 for 0x20 bytes with 4 KiB pages becomes 0x1000 to 0x2000.
FE_HEAP_INTERNAL bool fMemorySpace::SetCommitted(uintptr_t address, size_t size, bool commit) {
    if (!(m_flags & kMemSpaceVirtual) || size == 0) return true;
    const uintptr_t a = AlignDown(address, m_pageSize);
    const uintptr_t e = AlignUp(address + size, m_pageSize);
    return commit ? plat::Commit(reinterpret_cast<void*>(a), e - a) : plat::Decommit(reinterpret_cast<void*>(a), e - a);
}

FE_HEAP_INTERNAL void fMemorySpace::Decommit(uintptr_t address, size_t size) {
    SetCommitted(address, size, false);
    // The count drops by size as given, not by the page-rounded span.
    m_committed -= size;
}

// Scans only this space's own ranges, without the manager's registry.
FE_HEAP_INTERNAL bool fMemorySpace::Contains(const void* address) const {
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    for (uint32_t i = 0; i < m_rangeCount; ++i)
        if (a >= m_ranges[i].start && a < m_ranges[i].end) return true;
    return false;
}

FE_HEAP_INTERNAL fMemorySpace::~fMemorySpace() {
    if (m_listed && g_memManager) g_memManager->UnregisterHeap(this);
    m_listed = false;
    // Never given a range: nothing is registered or held.
    if (!m_ranges) return;
    if (g_memManager) {
        // Removes the same contiguous runs that AddRange registered as single entries.
        uint32_t i = 0;
        while (i < m_rangeCount) {
            const uintptr_t runStart = m_ranges[i].start;
            uintptr_t runEnd = m_ranges[i].end;
            ++i;
            while (i < m_rangeCount && m_ranges[i].start == runEnd) runEnd = m_ranges[i++].end;
            g_memManager->RemoveRange(m_owner, runStart, runEnd);
        }
    }
    // Leave the address space unpoisoned for whoever uses it next.
    for (uint32_t i = 0; i < m_rangeCount; ++i)
        FE_UNPOISON_RANGE(m_ranges[i].start, m_ranges[i].end - m_ranges[i].start);
    // Ranges the space reserved itself go back to the system; a range the
    // caller handed in stays the caller's (ranges a caller-memory heap grew
    // by are its own all the same).
    if (m_ownsMemory || m_rangeCount > 1) {
        // The array sits inside one of the ranges and is read through the loop, so that range is
        // released last; each entry is copied before its memory goes.
        const bool virt = (m_flags & kMemSpaceVirtual) != 0;
        const uintptr_t array = reinterpret_cast<uintptr_t>(m_ranges);
        Range arrayRange{0, 0};
        const uint32_t count = m_rangeCount;
        for (uint32_t i = 0; i < count; ++i) {
            const Range r = m_ranges[i];
            // The caller's range stays with the caller; only ranges this space reserved are
            // released.
            if (!m_ownsMemory && r.start == m_callerStart) continue;
            if (array >= r.start && array < r.end) {
                arrayRange = r;
                continue;
            }
            if (virt) ReleaseReserved(reinterpret_cast<void*>(r.start), r.end - r.start);
            else free(reinterpret_cast<void*>(r.start));
        }
        if (arrayRange.end) {
            if (virt) ReleaseReserved(reinterpret_cast<void*>(arrayRange.start), arrayRange.end - arrayRange.start);
            else free(reinterpret_cast<void*>(arrayRange.start));
        }
    }
    m_ranges = nullptr;
    m_rangeCount = 0;
}
