#include "core/mem/fHeap.h"
#include <cstdlib>
#include <cstring>
#include <new>
#include "core/mem/fMemoryInternal.h"
#include "core/mem/fMemoryManager.h"
#include "platform/sys/PageMemory.h"

// Small-block pool: one heap block whose payload starts on a 64 KiB boundary;
// the record below sits at its start, the equal elements follow.
struct fHeapPool {
    fHeapPool*  next;          // next pool of the same element size (ascending address)
    fHeapPool** prevLink;      // the word that points to this pool
    uint32_t    elementSize;
    uint32_t    usableBytes;
    uint8_t*    firstElement;
    void*       freeHead;      // each free element's first word points to the next
    uint32_t    elementCount;
    uint32_t    usedCount;
};

namespace {

constexpr uintptr_t kSentinel = 1;  // word 0
constexpr uintptr_t kAllocated = 2; // word 0
constexpr uintptr_t kSpan = 4;      // word 0
constexpr uintptr_t kFlagMask = 7;
constexpr uintptr_t kPayloadOffset = 2;  // word 1

constexpr size_t kHeader = 16;        // block header
constexpr size_t kSpanHeader = 32;    // header plus list links
constexpr size_t kMinSplit = 40;      // smallest block a split leaves behind
constexpr size_t kSentinelSize = 16;
constexpr size_t kPoolRecord = 48;    // sizeof(fHeapPool), rounded to 16
constexpr uint32_t kPoolBlockSize = 65520;  // leaves room for the next pool's header
constexpr size_t kGrowPreferred = 0x1000000;
constexpr uint32_t kPoolCountdown = 1000;
constexpr uint32_t kReleasing = 0xFFFFFFFFu;

static_assert(sizeof(fHeapPool) == kPoolRecord, "pool record layout");

FE_HEAP_INTERNAL inline uintptr_t& W0(uintptr_t b) { return *reinterpret_cast<uintptr_t*>(b); }
FE_HEAP_INTERNAL inline uintptr_t& W1(uintptr_t b) { return *reinterpret_cast<uintptr_t*>(b + 8); }
FE_HEAP_INTERNAL inline uintptr_t NextOf(uintptr_t b) { return W0(b) & ~kFlagMask; }
FE_HEAP_INTERNAL inline uintptr_t PrevOf(uintptr_t b) { return W1(b) & ~kFlagMask; }
FE_HEAP_INTERNAL inline uintptr_t FlagsOf(uintptr_t b) { return W0(b) & kFlagMask; }
FE_HEAP_INTERNAL inline bool IsCommittedFree(uintptr_t b) { return FlagsOf(b) == 0; }
FE_HEAP_INTERNAL inline bool IsSpan(uintptr_t b) { return FlagsOf(b) == kSpan; }
FE_HEAP_INTERNAL inline void SetPrev(uintptr_t b, uintptr_t prev) { W1(b) = prev | (W1(b) & kPayloadOffset); }
inline fHeap::Link* LinkOf(uintptr_t b) { return reinterpret_cast<fHeap::Link*>(b + kHeader); }
inline uintptr_t BlockOfLink(fHeap::Link* l) { return reinterpret_cast<uintptr_t>(l) - kHeader; }

inline uintptr_t AlignUp(uintptr_t x, uintptr_t a) { return (x + a - 1) & ~(a - 1); }
inline uintptr_t AlignDown(uintptr_t x, uintptr_t a) { return x & ~(a - 1); }
inline uintptr_t NaturalPayload(uintptr_t b) { return AlignUp(b + kHeader, 16); }
inline size_t NeedOf(uint32_t size) {
    const size_t n = AlignUp((size_t)size, 8);
    return n < 16 ? 16 : n;
}
inline bool IsPow2(uint32_t x) { return x != 0 && (x & (x - 1)) == 0; }

// The payload-offset word: (payload - block) shifted up by one with bit 0
// set, so that an odd offset (a split at an odd tail payload) survives too.
inline uintptr_t EncodeOffset(uintptr_t off) { return (off << 1) | 1; }
inline uintptr_t DecodeOffset(uintptr_t w) { return w >> 1; }
FE_HEAP_INTERNAL inline void WriteOffset(uintptr_t p, uintptr_t off) {
    const uintptr_t w = EncodeOffset(off);
    memcpy(reinterpret_cast<void*>(p - 8), &w, sizeof(w));
}

// The block of an allocated payload (see the layout in fHeap.h).
FE_HEAP_INTERNAL inline uintptr_t BlockOfPayload(uintptr_t p) {
    uintptr_t w;
    memcpy(&w, reinterpret_cast<const void*>(p - 8), sizeof(w));
    return (w & 1) ? p - DecodeOffset(w) : p - kHeader;
}

FE_HEAP_INTERNAL inline void ListUnlink(fHeap::Link* l) {
    l->prev->next = l->next;
    l->next->prev = l->prev;
}
FE_HEAP_INTERNAL inline void ListPushFront(fHeap::Link* head, fHeap::Link* l) {
    l->next = head->next;
    l->prev = head;
    head->next->prev = l;
    head->next = l;
}
// Puts l where old was in old's list.
FE_HEAP_INTERNAL inline void ListReplace(fHeap::Link* old, fHeap::Link* l) {
    l->next = old->next;
    l->prev = old->prev;
    l->prev->next = l;
    l->next->prev = l;
}

}  // namespace

// ---------------------------------------------------------------------------
// fMemorySpace

fMemorySpace::fMemorySpace(uint32_t flags, fRangeAddedFn onRangeAdded, fMemorySpace* owner)
    : m_flags(flags), m_onRangeAdded(onRangeAdded), m_owner(owner ? owner : this), m_pageSize(plat::PageSize()) {}

FE_HEAP_INTERNAL void fMemorySpace::Init(size_t size, void* memory) {
    if (!(m_flags & kMemSpaceUnlisted) && g_memManager) m_listed = g_memManager->RegisterHeap(this);
    m_rangeCapacity = 64;
    if (memory) {
        m_ownsMemory = 0;
        m_callerStart = reinterpret_cast<uintptr_t>(memory);
        AddRange(m_callerStart, size);
        return;
    }
    m_ownsMemory = 1;
    if (size <= 8) return;
    size_t reserved = 0;
    while (reserved + 8 < size) {
        const size_t got = Grow(40, size - reserved);
        if (got == 0) break;
        reserved += got;
        if (m_flags & kMemSpaceSingleRange) break;
    }
}

FE_HEAP_INTERNAL size_t fMemorySpace::Grow(size_t minimum, size_t preferred) {
    if (m_ranges && m_rangeCount >= m_rangeCapacity) return 0;
    const bool virt = (m_flags & kMemSpaceVirtual) != 0;
    const size_t minRounded = AlignUp(minimum, m_pageSize);
    size_t size = preferred > minRounded ? preferred : minRounded;
    if (virt) size = AlignUp(size, m_pageSize);
    void* mem = nullptr;
    for (;;) {
        mem = virt ? plat::Reserve(size) : malloc(size);
        if (mem) break;
        if (size <= minRounded) return 0;
        size = AlignUp(size / 2, m_pageSize);
        if (size < minRounded) size = minRounded;
    }
    if (!virt) m_committed += size;
    if (!AddRange(reinterpret_cast<uintptr_t>(mem), size)) {
        if (virt) {
            plat::Release(mem, size);
        } else {
            m_committed -= size;
            free(mem);
        }
        return 0;
    }
    return size;
}

FE_HEAP_INTERNAL uintptr_t fMemorySpace::UsableEnd(uint32_t i) const {
    const uintptr_t array = reinterpret_cast<uintptr_t>(m_ranges);
    const Range& r = m_ranges[i];
    return (array >= r.start && array < r.end) ? array : r.end;
}

FE_HEAP_INTERNAL bool fMemorySpace::AddRange(uintptr_t start, size_t size) {
    const uintptr_t end = start + size;
    if (size < 64 || end < start) return false;
    if (m_ranges && m_rangeCount >= m_rangeCapacity) return false;
    const bool virt = (m_flags & kMemSpaceVirtual) != 0;
    bool placedArray = false;
    if (!m_ranges) {
        // The range array goes at the top of the space's first range.
        uint32_t capacity = m_rangeCapacity ? m_rangeCapacity : 64;
        size_t bytes = (size_t)capacity * sizeof(Range);
        if (bytes > size / 4) {
            capacity = (uint32_t)(size / 4 / sizeof(Range));
            if (capacity == 0) return false;
            bytes = (size_t)capacity * sizeof(Range);
        }
        uintptr_t array;
        if (virt) {
            array = AlignDown(end - bytes, m_pageSize);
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
        m_arrayBytes = end - array;
        placedArray = true;
    }

    // Registry: one entry for the whole run of this space's touching ranges.
    uintptr_t runStart = start, runEnd = end;
    uint32_t pos = 0;
    while (pos < m_rangeCount && m_ranges[pos].start < start) ++pos;
    for (int32_t i = (int32_t)pos - 1; i >= 0 && m_ranges[i].end == runStart; --i) runStart = m_ranges[i].start;
    for (uint32_t i = pos; i < m_rangeCount && m_ranges[i].start == runEnd; ++i) runEnd = m_ranges[i].end;
    if (g_memManager) {
        if (runStart != start) g_memManager->RemoveRange(m_owner, runStart, start);
        if (runEnd != end) g_memManager->RemoveRange(m_owner, end, runEnd);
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

    for (uint32_t i = m_rangeCount; i > pos; --i) m_ranges[i] = m_ranges[i - 1];
    m_ranges[pos] = Range{start, end};
    ++m_rangeCount;

    const uintptr_t usable = UsableEnd(pos);
    if (usable - start >= 64) {
        if (usable > m_end) m_end = usable;
        const uintptr_t prevEnd = pos > 0 ? UsableEnd(pos - 1) : 0;
        const uintptr_t nextStart = pos + 1 < m_rangeCount ? m_ranges[pos + 1].start : 0;
        if (m_onRangeAdded) m_onRangeAdded(this, prevEnd, start, usable, nextStart);
    }
    return true;
}

FE_HEAP_INTERNAL bool fMemorySpace::SetCommitted(uintptr_t address, size_t size, bool commit) {
    if (!(m_flags & kMemSpaceVirtual) || size == 0) return true;
    const uintptr_t a = AlignDown(address, m_pageSize);
    const uintptr_t e = AlignUp(address + size, m_pageSize);
    return commit ? plat::Commit(reinterpret_cast<void*>(a), e - a) : plat::Decommit(reinterpret_cast<void*>(a), e - a);
}

FE_HEAP_INTERNAL void fMemorySpace::Decommit(uintptr_t address, size_t size) {
    SetCommitted(address, size, false);
    m_committed -= size;
}

FE_HEAP_INTERNAL bool fMemorySpace::Contains(const void* address) const {
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    for (uint32_t i = 0; i < m_rangeCount; ++i)
        if (a >= m_ranges[i].start && a < m_ranges[i].end) return true;
    return false;
}

FE_HEAP_INTERNAL fMemorySpace::~fMemorySpace() {
    if (m_listed && g_memManager) g_memManager->UnregisterHeap(this);
    m_listed = false;
    if (!m_ranges) return;
    if (g_memManager) {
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
    for (uint32_t i = 0; i < m_rangeCount; ++i) FE_UNPOISON(m_ranges[i].start, m_ranges[i].end - m_ranges[i].start);
    // Ranges the space reserved itself go back to the system; a range the
    // caller handed in stays the caller's (ranges a caller-memory heap grew
    // by are its own all the same).
    if (m_ownsMemory || m_rangeCount > 1) {
        const bool virt = (m_flags & kMemSpaceVirtual) != 0;
        const uintptr_t array = reinterpret_cast<uintptr_t>(m_ranges);
        Range arrayRange{0, 0};
        const uint32_t count = m_rangeCount;
        for (uint32_t i = 0; i < count; ++i) {
            const Range r = m_ranges[i];
            if (!m_ownsMemory && r.start == m_callerStart) continue;
            if (array >= r.start && array < r.end) {
                arrayRange = r;
                continue;
            }
            if (virt) plat::Release(reinterpret_cast<void*>(r.start), r.end - r.start);
            else free(reinterpret_cast<void*>(r.start));
        }
        if (arrayRange.end) {
            if (virt) plat::Release(reinterpret_cast<void*>(arrayRange.start), arrayRange.end - arrayRange.start);
            else free(reinterpret_cast<void*>(arrayRange.start));
        }
    }
    m_ranges = nullptr;
    m_rangeCount = 0;
}

// ---------------------------------------------------------------------------
// fHeap: construction, size classes, lists

fHeap::fHeap(size_t reserveSize, void* memory, uint32_t flags, fMemorySpace* owner, uint8_t)
    : fMemorySpace(flags, &fHeap::OnRangeAdded, owner) {
    m_spanList.next = m_spanList.prev = &m_spanList;
    for (uint32_t c = 0; c < kClassCount; ++c) {
        m_classMasks[c] = 0;
        for (uint32_t s = 0; s < kSixteenths; ++s) {
            m_freeLists[c][s].next = m_freeLists[c][s].prev = &m_freeLists[c][s];
            m_freeCounts[c][s] = 0;
        }
    }
    // Bounds of classes 1..28: 16, 32, 48, then two classes per power of two.
    m_classBounds[0] = 16;
    for (uint32_t i = 1; i < kClassCount - 1; ++i) {
        const uint32_t k = 5 + (i - 1) / 2;
        m_classBounds[i] = ((i - 1) & 1) ? (3u << (k - 1)) : (1u << k);
    }
    for (uint32_t i = 0; i < kPoolSizes; ++i) {
        m_poolLists[i] = nullptr;
        m_currentPool[i] = nullptr;
    }
    m_poolFreeCountdown = kPoolCountdown;
    Init(reserveSize, memory);
}

FE_HEAP_INTERNAL fHeap::~fHeap() {
    if (m_flags & kMemSpaceSmallPools) ReleaseEmptyPools();
    if (m_poolMap) {
        uint8_t* map = m_poolMap;
        m_poolMap = nullptr;
        Free(map);
    }
}

FE_HEAP_INTERNAL uint32_t fHeap::SizeClass(size_t n) {
    if (n < 16) return 0;
    if (n >= 262144) return kClassCount - 1;
    if (n < 32) return 1;
    const uint32_t k = 63 - (uint32_t)__builtin_clzll((unsigned long long)n);
    return 2 * (k - 5) + 2 + (uint32_t)((n >> (k - 1)) & 1);
}

FE_HEAP_INTERNAL uint32_t fHeap::Sixteenth(uintptr_t b) const {
    const uintptr_t i = (b - m_firstStart) / m_chunkSize;
    return i < kSixteenths ? (uint32_t)i : kSixteenths - 1;
}

FE_HEAP_INTERNAL static size_t FreeClassSize(uintptr_t b) {
    const uintptr_t e = NextOf(b), n = NaturalPayload(b);
    return e > n ? e - n : 0;
}

FE_HEAP_INTERNAL void fHeap::ListInsert(uintptr_t b) {
    const uint32_t c = SizeClass(FreeClassSize(b));
    const uint32_t s = Sixteenth(b);
    ListPushFront(&m_freeLists[c][s], LinkOf(b));
    ++m_freeCounts[c][s];
    m_classMasks[c] |= 1u << s;
    FE_POISON(b, NextOf(b) - b);
}

FE_HEAP_INTERNAL void fHeap::ListRemove(uintptr_t b) {
    const uint32_t c = SizeClass(FreeClassSize(b));
    const uint32_t s = Sixteenth(b);
    ListUnlink(LinkOf(b));
    if (--m_freeCounts[c][s] == 0) m_classMasks[c] &= ~(1u << s);
}

FE_HEAP_INTERNAL void fHeap::SpanInsert(uintptr_t s) {
    Link* at = m_spanList.next;
    while (at != &m_spanList && BlockOfLink(at) < s) at = at->next;
    Link* l = LinkOf(s);
    l->next = at;
    l->prev = at->prev;
    at->prev->next = l;
    at->prev = l;
}

FE_HEAP_INTERNAL void fHeap::Account(intptr_t delta) {
    m_bytesInUse += (size_t)delta;
    if (m_bytesInUse > m_peak) m_peak = m_bytesInUse;
    MemCountBytes(delta);
}

FE_HEAP_INTERNAL void fHeap::RebuildFreeLists() {
    // Take every free block out and put it back under the new sixteenths.
    Link all;
    all.next = all.prev = &all;
    for (uint32_t c = 0; c < kClassCount; ++c) {
        for (uint32_t s = 0; s < kSixteenths; ++s) {
            Link* head = &m_freeLists[c][s];
            while (head->next != head) {
                Link* l = head->next;
                ListUnlink(l);
                ListPushFront(&all, l);
            }
            m_freeCounts[c][s] = 0;
        }
        m_classMasks[c] = 0;
    }
    while (all.next != &all) {
        Link* l = all.next;
        ListUnlink(l);
        ListInsert(BlockOfLink(l));
    }
}

// ---------------------------------------------------------------------------
// Ranges

FE_HEAP_INTERNAL void fHeap::OnRangeAdded(fMemorySpace* space, uintptr_t prevEnd, uintptr_t start, uintptr_t end,
                         uintptr_t nextStart) {
    static_cast<fHeap*>(space)->FormatRange(prevEnd, start, end, nextStart);
}

FE_HEAP_INTERNAL void fHeap::FormatRange(uintptr_t prevEnd, uintptr_t start, uintptr_t end, uintptr_t nextStart) {
    const uintptr_t firstStart = m_ranges[0].start;
    const uintptr_t lastEnd = m_ranges[m_rangeCount - 1].end;
    size_t chunk = (lastEnd - firstStart) / kSixteenths;
    if (chunk == 0) chunk = 1;
    if (chunk != m_chunkSize || firstStart != m_firstStart) {
        m_chunkSize = chunk;
        m_firstStart = firstStart;
        RebuildFreeLists();
    }

    const bool virt = (m_flags & kMemSpaceVirtual) != 0;
    const bool touching = prevEnd != 0 && prevEnd == start;
    const uintptr_t b = touching ? prevEnd - kSentinelSize : start;
    const uintptr_t s = end - kSentinelSize;
    const size_t pg = m_pageSize;

    // The previous range's sentinel now leads to this range.
    if (prevEnd && !touching) W0(prevEnd - kSentinelSize) = start | kSentinel;

    // Which pages stay committed: the first block's head and the sentinel's
    // page; the interior becomes a decommitted span when whole pages remain.
    uintptr_t p0 = 0, p1 = 0;
    bool span = false;
    if (virt) {
        p0 = AlignUp(b + kSpanHeader, pg);
        if (p0 - kSpanHeader - b > 0 && p0 - kSpanHeader - b < kMinSplit) p0 += pg;
        p1 = AlignDown(s, pg);
        if (s - p1 > 0 && s - p1 < kMinSplit) p1 -= pg;
        span = p0 < p1;
        const uintptr_t commitFrom = AlignUp(touching ? start : b, pg);
        if (span) {
            if (p0 > commitFrom) {
                SetCommitted(commitFrom, p0 - commitFrom, true);
                m_committed += p0 - commitFrom;
            }
            const uintptr_t top = AlignUp(end, pg);
            SetCommitted(p1, top - p1, true);
            m_committed += top - p1;
        } else {
            const uintptr_t top = AlignUp(end, pg);
            if (top > commitFrom) {
                SetCommitted(commitFrom, top - commitFrom, true);
                m_committed += top - commitFrom;
            }
        }
    }

    const uintptr_t prevOfB = touching ? PrevOf(b) : 0;
    W0(s) = (nextStart ? nextStart : m_end) | kSentinel;
    W1(s) = 0;
    if (span) {
        const uintptr_t h = p0 - kSpanHeader;
        uintptr_t before = prevOfB;
        if (h > b) {
            W0(b) = h;
            W1(b) = prevOfB;
            before = b;
        }
        W0(h) = p1 | kSpan;
        W1(h) = before;
        if (p1 < s) {
            W0(p1) = s;
            W1(p1) = h;
            SetPrev(s, p1);
        } else {
            SetPrev(s, h);
        }
        SpanInsert(h);
        if (h > b) ReleaseBlock(b, false);
        if (p1 < s) ListInsert(p1);
    } else {
        W0(b) = s;
        W1(b) = prevOfB;
        SetPrev(s, b);
        ReleaseBlock(b, false);
    }
    if (m_flags & kMemSpaceSmallPools) ResizePoolMap();
}

FE_HEAP_INTERNAL void fHeap::ResizePoolMap() {
    const uintptr_t base = AlignDown(m_ranges[0].start, kPoolBytes);
    const uintptr_t top = AlignUp(m_ranges[m_rangeCount - 1].end, kPoolBytes);
    const size_t bytes = ((top - base) / kPoolBytes + 7) / 8;
    if (bytes == m_poolMapBytes && base == m_poolMapBase) return;
    // Ranges scattered far apart would need a huge map: keep the old one
    // then (pools outside it are simply not made).
    if (bytes > (1u << 20)) return;
    uint8_t* map = static_cast<uint8_t*>(Alloc(16, (uint32_t)bytes, 3));
    if (!map) return;
    memset(map, 0, bytes);
    m_overhead += BlockSize(map);
    if (m_poolMap) {
        const size_t shift = (m_poolMapBase - base) / kPoolBytes;
        for (size_t i = 0; i < (size_t)m_poolMapBytes * 8; ++i)
            if (m_poolMap[i >> 3] & (1u << (i & 7))) map[(i + shift) >> 3] |= (uint8_t)(1u << ((i + shift) & 7));
        uint8_t* old = m_poolMap;
        m_poolMap = nullptr;  // the old map is a plain block from here on
        m_overhead -= BlockSize(old);
        Free(old);
    }
    m_poolMap = map;
    m_poolMapBytes = (uint32_t)bytes;
    m_poolMapBase = base;
}

// ---------------------------------------------------------------------------
// Finding space

FE_HEAP_INTERNAL uintptr_t fHeap::FindFit(uintptr_t alignment, size_t need) {
    for (uint32_t c = SizeClass(need); c < kClassCount; ++c) {
        uint32_t mask = m_classMasks[c];
        while (mask) {
            const uint32_t s = (uint32_t)__builtin_ctz(mask);
            mask &= mask - 1;
            Link* head = &m_freeLists[c][s];
            for (Link* l = head->next; l != head; l = l->next) {
                const uintptr_t b = BlockOfLink(l);
                if (AlignUp(b + kHeader, alignment) + need <= NextOf(b)) return b;
            }
        }
    }
    return 0;
}

FE_HEAP_INTERNAL uintptr_t fHeap::FindSpanRun(uintptr_t alignment, size_t need) {
    for (Link* l = m_spanList.next; l != &m_spanList; l = l->next) {
        const uintptr_t sp = BlockOfLink(l);
        uintptr_t start = sp;
        const uintptr_t pv = PrevOf(sp);
        if (pv && IsCommittedFree(pv)) start = pv;
        const uintptr_t needEnd = AlignUp(start + kHeader, alignment) + need;
        uintptr_t x = start, lastSpan = sp;
        for (;;) {
            const uintptr_t f = FlagsOf(x);
            if (f != 0 && f != kSpan) break;
            if (f == kSpan) lastSpan = x;
            const uintptr_t e = NextOf(x);
            if (e >= needEnd) return start;
            x = e;
        }
        l = LinkOf(lastSpan);
    }
    return 0;
}

// Commits a span's pages up to limit; a span reaching further keeps its
// remainder as a span (same place in the span list). Returns the end of
// the committed part.
FE_HEAP_INTERNAL uintptr_t fHeap::CommitSpanTo(uintptr_t sp, uintptr_t limit) {
    const uintptr_t e = NextOf(sp);
    if (e > limit) {
        const uintptr_t h = limit - kSpanHeader;
        SetCommitted(sp + kSpanHeader, limit - (sp + kSpanHeader), true);
        m_committed += limit - (sp + kSpanHeader);
        W0(h) = e | kSpan;
        W1(h) = sp;
        SetPrev(e, h);
        ListReplace(LinkOf(sp), LinkOf(h));
        W0(sp) = h;
        return h;
    }
    ListUnlink(LinkOf(sp));
    SetCommitted(sp + kSpanHeader, e - (sp + kSpanHeader), true);
    m_committed += e - (sp + kSpanHeader);
    W0(sp) = e;
    return e;
}

// Turns the run of free blocks and spans from start into one committed free
// block that reaches at least target (not in any list).
FE_HEAP_INTERNAL uintptr_t fHeap::TakeRun(uintptr_t start, uintptr_t target) {
    const uintptr_t limit = AlignUp(target + kSpanHeader, m_pageSize);
    uintptr_t x = start, runEnd = 0;
    for (;;) {
        uintptr_t e;
        if (IsSpan(x)) {
            e = CommitSpanTo(x, limit);
        } else {
            ListRemove(x);
            e = NextOf(x);
        }
        if (e >= target) {
            runEnd = e;
            break;
        }
        x = e;
    }
    W0(start) = runEnd;
    SetPrev(runEnd, start);
    FE_POISON(start, runEnd - start);
    return start;
}

// Makes [t, end) a free block whose previous block is prev, merged with a
// following committed free block.
FE_HEAP_INTERNAL void fHeap::MakeFreeTail(uintptr_t t, uintptr_t end, uintptr_t prev) {
    uintptr_t e = end;
    if (IsCommittedFree(e)) {
        ListRemove(e);
        e = NextOf(e);
    }
    W0(t) = e;
    W1(t) = prev;
    SetPrev(e, t);
    ListInsert(t);
}

// b: a committed free block in no list that holds [p, p + need).
FE_HEAP_INTERNAL void fHeap::Place(uintptr_t b, uintptr_t p, size_t need) {
    uintptr_t e = NextOf(b);
    const uintptr_t h = p - kHeader;
    if (h > b && h - b >= kMinSplit) {
        W0(h) = e;
        W1(h) = b;
        SetPrev(e, h);
        W0(b) = h;
        ListInsert(b);
        b = h;
    }
    const uintptr_t t = p + need;
    if (e - t >= kMinSplit) {
        MakeFreeTail(t, e, b);
        e = t;
    }
    W0(b) = e | kAllocated;
    if (p != b + kHeader) {
        W1(b) = PrevOf(b) | kPayloadOffset;
        WriteOffset(p, p - b);
    } else {
        W1(b) = PrevOf(b);
    }
    ++m_allocCount;
    Account((intptr_t)(e - b));
    FE_UNPOISON(p, e - p);
}

// ---------------------------------------------------------------------------
// Allocation

FE_HEAP_INTERNAL void* fHeap::Alloc(uint32_t alignment, uint32_t size, uint32_t flags) {
    if (alignment != 0 && !IsPow2(alignment)) return nullptr;
    if ((m_flags & kMemSpaceSmallPools) && alignment <= 16 && size <= 128 && !(flags & 1)) {
        if (void* p = AllocSmall(size)) return p;
    }
    return AllocGeneral(alignment, size, flags);
}

FE_HEAP_INTERNAL inline void* fHeap::AllocSmall(uint32_t size) {
    const uint32_t es = size ? (size + 15) & ~15u : 16;
    const uint32_t idx = es / 16 - 1;
    fHeapPool* pool = m_currentPool[idx];
    if (!pool || !pool->freeHead) {
        pool = m_poolLists[idx];
        while (pool && !pool->freeHead) pool = pool->next;
        if (!pool) pool = NewPool(es);
        if (!pool) return nullptr;
        m_currentPool[idx] = pool;
    }
    void* e = pool->freeHead;
    pool->freeHead = *static_cast<void**>(e);
    ++pool->usedCount;
    ++m_allocCount;
    ++m_poolAllocCount;
    FE_UNPOISON(e, es);
    return e;
}

FE_HEAP_INTERNAL fHeapPool* fHeap::NewPool(uint32_t elementSize) {
    if (!m_poolMap) return nullptr;
    void* block = AllocGeneral(kPoolBytes, kPoolBlockSize, 3);
    if (!block) return nullptr;
    const uintptr_t P = reinterpret_cast<uintptr_t>(block);
    const uintptr_t page = (P - m_poolMapBase) / kPoolBytes;
    if (P < m_poolMapBase || page >= (uintptr_t)m_poolMapBytes * 8) {
        Free(block);
        return nullptr;
    }
    fHeapPool* pool = static_cast<fHeapPool*>(block);
    pool->elementSize = elementSize;
    pool->usableBytes = kPoolBlockSize - kPoolRecord;
    pool->firstElement = reinterpret_cast<uint8_t*>(P + kPoolRecord);
    pool->elementCount = pool->usableBytes / elementSize;
    pool->usedCount = 0;
    uint8_t* el = pool->firstElement;
    for (uint32_t i = 0; i + 1 < pool->elementCount; ++i, el += elementSize)
        *reinterpret_cast<void**>(el) = el + elementSize;
    *reinterpret_cast<void**>(el) = nullptr;
    pool->freeHead = pool->firstElement;
    fHeapPool** link = &m_poolLists[elementSize / 16 - 1];
    while (*link && *link < pool) link = &(*link)->next;
    pool->next = *link;
    pool->prevLink = link;
    if (pool->next) pool->next->prevLink = &pool->next;
    *link = pool;
    m_poolMap[page >> 3] |= (uint8_t)(1u << (page & 7));
    m_overhead += kPoolRecord;
    FE_POISON(P, kPoolBlockSize);
    return pool;
}

FE_HEAP_INTERNAL void* fHeap::AllocGeneral(uint32_t alignment, uint32_t size, uint32_t flags) {
    (void)flags;
    if (size > 0xFFFFFFFFu - 65536u * 2) return nullptr;
    const uintptr_t a = alignment < 16 ? 16 : alignment;
    const size_t need = NeedOf(size);
    uintptr_t b = FindFit(a, need);
    if (!b && (m_flags & kMemSpaceSmallPools)) {
        ReleaseEmptyPools();
        b = FindFit(a, need);
    }
    if (b) {
        ListRemove(b);
    } else {
        uintptr_t run = FindSpanRun(a, need);
        if (!run) {
            if (m_flags & (kMemSpaceSingleRange | kMemSpaceNoGrowth)) return nullptr;
            const size_t minimum = (need + a + 128) & ~size_t(7);
            if (Grow(minimum, kGrowPreferred) == 0) return nullptr;
            b = FindFit(a, need);
            if (b) ListRemove(b);
            else run = FindSpanRun(a, need);
            if (!b && !run) return nullptr;
        }
        if (!b) b = TakeRun(run, AlignUp(run + kHeader, a) + need);
    }
    const uintptr_t p = AlignUp(b + kHeader, a);
    Place(b, p, need);
    return reinterpret_cast<void*>(p);
}

FE_HEAP_INTERNAL bool fHeap::CanAllocate(uint32_t alignment, uint32_t size) {
    if (alignment != 0 && !IsPow2(alignment)) return false;
    const uintptr_t a = alignment < 16 ? 16 : alignment;
    if ((m_flags & kMemSpaceSmallPools) && a <= 16 && size <= 128) {
        const uint32_t es = size ? (size + 15) & ~15u : 16;
        for (fHeapPool* pool = m_poolLists[es / 16 - 1]; pool; pool = pool->next)
            if (pool->freeHead) return true;
    }
    const size_t need = NeedOf(size);
    if (FindFit(a, need) || FindSpanRun(a, need)) return true;
    if (m_flags & (kMemSpaceSingleRange | kMemSpaceNoGrowth)) return false;
    if (Grow((need + a + 128) & ~size_t(7), kGrowPreferred) == 0) return false;
    return FindFit(a, need) || FindSpanRun(a, need);
}

// ---------------------------------------------------------------------------
// Freeing

FE_HEAP_INTERNAL bool fHeap::IsPoolElement(const void* payload) const {
    if (!m_poolMap) return false;
    const uintptr_t p = reinterpret_cast<uintptr_t>(payload);
    if (p < m_poolMapBase) return false;
    const uintptr_t page = (p - m_poolMapBase) / kPoolBytes;
    if (page >= (uintptr_t)m_poolMapBytes * 8) return false;
    return (m_poolMap[page >> 3] >> (page & 7)) & 1;
}

// A pool element's address: inside the element area on a 16-byte boundary
// (a cheap check; the element size itself is not divided out).
FE_HEAP_INTERNAL bool fHeap::IsPoolElementStart(const void* payload) const {
    const uintptr_t p = reinterpret_cast<uintptr_t>(payload);
    const fHeapPool* pool = reinterpret_cast<const fHeapPool*>(AlignDown(p, kPoolBytes));
    const uintptr_t first = reinterpret_cast<uintptr_t>(pool->firstElement);
    return p >= first && ((p - first) & 15) == 0 && p - first < (uintptr_t)pool->elementCount * pool->elementSize;
}

FE_HEAP_INTERNAL bool fHeap::IsAllocatedPayload(const void* payload) const {
    const uintptr_t p = reinterpret_cast<uintptr_t>(payload);
    if (IsPoolElement(payload)) return IsPoolElementStart(payload);
    if (m_rangeCount == 0 || p < m_ranges[0].start + kHeader || p >= m_end) return false;
    uintptr_t w;
    memcpy(&w, reinterpret_cast<const void*>(p - 8), sizeof(w));
    if ((w & 1) && DecodeOffset(w) > p - m_ranges[0].start) return false;
    const uintptr_t b = BlockOfPayload(p);
    if (b < m_ranges[0].start || b + kHeader > p) return false;
    if ((b & 7) != 0) return false;
    const uintptr_t w0 = W0(b);
    return (w0 & kFlagMask) == kAllocated && (w0 & ~kFlagMask) > p;
}

FE_HEAP_INTERNAL void fHeap::Free(void* payload) {
    if (!payload) return;
    const bool pooled = IsPoolElement(payload);
    if (pooled ? !IsPoolElementStart(payload) : !IsAllocatedPayload(payload)) return;
    if ((m_flags & kMemSpaceSmallPools) && m_poolFreeCountdown != kReleasing && --m_poolFreeCountdown == 0)
        ReleaseEmptyPools();
    if (pooled) {
        FreePoolElement(payload);
        return;
    }
    const uintptr_t b = BlockOfPayload(reinterpret_cast<uintptr_t>(payload));
    const uintptr_t e = NextOf(b);
    Account(-(intptr_t)(e - b));
    W0(b) = e;
    W1(b) = PrevOf(b);
    ReleaseBlock(b, (m_flags & kMemSpaceReturnPages) != 0);
}

FE_HEAP_INTERNAL void fHeap::FreePoolElement(void* payload) {
    fHeapPool* pool = reinterpret_cast<fHeapPool*>(AlignDown(reinterpret_cast<uintptr_t>(payload), kPoolBytes));
    *static_cast<void**>(payload) = pool->freeHead;
    pool->freeHead = payload;
    --pool->usedCount;
    m_currentPool[pool->elementSize / 16 - 1] = pool->usedCount ? pool : nullptr;
    FE_POISON(payload, pool->elementSize);
}

// b: a free block (flags cleared) in no list. Merges it with committed free
// neighbours, then gives its whole pages back when releasePages is set, or
// puts it in its list.
FE_HEAP_INTERNAL void fHeap::ReleaseBlock(uintptr_t b, bool releasePages) {
    uintptr_t e = NextOf(b);
    if (IsCommittedFree(e)) {
        ListRemove(e);
        e = NextOf(e);
        W0(b) = e;
        SetPrev(e, b);
    }
    const uintptr_t pv = PrevOf(b);
    if (pv && IsCommittedFree(pv)) {
        ListRemove(pv);
        W0(pv) = e;
        SetPrev(e, pv);
        b = pv;
    }
    if (releasePages && (m_flags & kMemSpaceVirtual) && ReleasePages(b)) return;
    ListInsert(b);
}

// Turns the whole pages of the committed free block b (in no list) into a
// decommitted span, joining neighbouring spans. False when no page could go.
FE_HEAP_INTERNAL bool fHeap::ReleasePages(uintptr_t b) {
    const size_t pg = m_pageSize;
    const uintptr_t e = NextOf(b);
    const uintptr_t pv = PrevOf(b);
    const bool prevSpan = pv && IsSpan(pv);
    const bool nextSpan = IsSpan(e);
    if (prevSpan && nextSpan) {
        const uintptr_t after = NextOf(e);
        ListUnlink(LinkOf(e));
        Decommit(b, e + kSpanHeader - b);
        W0(pv) = after | kSpan;
        SetPrev(after, pv);
        return true;
    }
    if (prevSpan) {
        uintptr_t p1 = AlignDown(e, pg);
        if (e - p1 > 0 && e - p1 < kMinSplit) p1 -= pg;
        if (p1 <= b) return false;
        Decommit(b, p1 - b);
        W0(pv) = p1 | kSpan;
        if (p1 < e) {
            W0(p1) = e;
            W1(p1) = pv;
            SetPrev(e, p1);
            ListInsert(p1);
        } else {
            SetPrev(e, pv);
        }
        return true;
    }
    uintptr_t p0 = AlignUp(b + kSpanHeader, pg);
    if (p0 - kSpanHeader - b > 0 && p0 - kSpanHeader - b < kMinSplit) p0 += pg;
    if (nextSpan) {
        if (p0 >= e + kSpanHeader) return false;
        const uintptr_t h = p0 - kSpanHeader;
        const uintptr_t after = NextOf(e);
        Link* old = LinkOf(e);
        Link saved = *old;  // the decommit below drops the old header's page
        Decommit(p0, e + kSpanHeader - p0);
        W0(h) = after | kSpan;
        W1(h) = h > b ? b : pv;
        SetPrev(after, h);
        Link* l = LinkOf(h);
        l->next = saved.next;
        l->prev = saved.prev;
        l->prev->next = l;
        l->next->prev = l;
        if (h > b) {
            W0(b) = h;
            ListInsert(b);
        }
        return true;
    }
    uintptr_t p1 = AlignDown(e, pg);
    if (e - p1 > 0 && e - p1 < kMinSplit) p1 -= pg;
    if (p0 >= p1) return false;
    const uintptr_t h = p0 - kSpanHeader;
    Decommit(p0, p1 - p0);
    W0(h) = p1 | kSpan;
    W1(h) = h > b ? b : pv;
    if (h > b) W0(b) = h;
    if (p1 < e) {
        W0(p1) = e;
        W1(p1) = h;
        SetPrev(e, p1);
    } else {
        SetPrev(e, h);
    }
    SpanInsert(h);
    if (h > b) ListInsert(b);
    if (p1 < e) ListInsert(p1);
    return true;
}

FE_HEAP_INTERNAL void fHeap::ReleaseEmptyPools() {
    if (m_poolFreeCountdown == kReleasing) return;
    m_poolFreeCountdown = kReleasing;
    for (uint32_t i = 0; i < kPoolSizes; ++i) {
        m_currentPool[i] = nullptr;
        fHeapPool* pool = m_poolLists[i];
        while (pool) {
            fHeapPool* next = pool->next;
            if (pool->usedCount == 0) {
                const uintptr_t P = reinterpret_cast<uintptr_t>(pool);
                const uintptr_t page = (P - m_poolMapBase) / kPoolBytes;
                m_poolMap[page >> 3] &= (uint8_t)~(1u << (page & 7));
                *pool->prevLink = next;
                if (next) next->prevLink = pool->prevLink;
                m_overhead -= kPoolRecord;
                FE_UNPOISON(P, kPoolBlockSize);
                Free(pool);
            } else if (!m_currentPool[i] && pool->freeHead) {
                m_currentPool[i] = pool;
            }
            pool = next;
        }
    }
    m_poolFreeCountdown = kPoolCountdown;
}

// ---------------------------------------------------------------------------
// Resizing

FE_HEAP_INTERNAL uint32_t fHeap::BlockSize(const void* payload) {
    if (!payload || !IsAllocatedPayload(payload)) return 0;
    if (IsPoolElement(payload))
        return reinterpret_cast<const fHeapPool*>(AlignDown(reinterpret_cast<uintptr_t>(payload), kPoolBytes))->elementSize;
    const uintptr_t p = reinterpret_cast<uintptr_t>(payload);
    const size_t n = NextOf(BlockOfPayload(p)) - p;
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)n;
}

FE_HEAP_INTERNAL void* fHeap::SplitBlock(void* payload, uint32_t keepSize, void* tailPayload) {
    if (!payload || IsPoolElement(payload) || !IsAllocatedPayload(payload)) return nullptr;
    const uintptr_t p = reinterpret_cast<uintptr_t>(payload);
    const uintptr_t b = BlockOfPayload(p);
    const uintptr_t e = NextOf(b);
    // Either half must be able to become a free block later (header and
    // list links), so neither may be smaller than kSpanHeader.
    uintptr_t h, tp;
    if (tailPayload) {
        tp = reinterpret_cast<uintptr_t>(tailPayload);
        // The header sits 16 bytes below an 8-byte aligned payload; other
        // payloads get their offset word in the 8 bytes before them.
        h = (tp & 7) == 0 ? tp - kHeader : AlignDown(tp - kHeader - 8, 8);
        if (tp < p || tp >= e || h < p + keepSize || h < b + kSpanHeader || e - h < kSpanHeader) return nullptr;
    } else {
        h = AlignUp(p + keepSize, 8);
        if (h < b + kSpanHeader) h = b + kSpanHeader;
        if (h < p + keepSize || h >= e || e - h < kMinSplit) return nullptr;
        tp = AlignUp(h + kHeader, 16);
    }
    W0(h) = e | kAllocated;
    W1(h) = b | (tp != h + kHeader ? kPayloadOffset : 0);
    if (tp != h + kHeader) WriteOffset(tp, tp - h);
    SetPrev(e, h);
    W0(b) = h | kAllocated;
    ++m_allocCount;
    FE_POISON(h, tp - h);
    return reinterpret_cast<void*>(tp);
}

FE_HEAP_INTERNAL void* fHeap::Realloc(void* payload, uint32_t alignment, uint32_t size, bool mayMove, uint32_t flags) {
    if (!payload || (alignment != 0 && !IsPow2(alignment))) return nullptr;
    if (!IsAllocatedPayload(payload)) return nullptr;
    if (size > 0xFFFFFFFFu - 65536u * 2) return nullptr;
    const uintptr_t a = alignment < 16 ? 16 : alignment;
    const uintptr_t p = reinterpret_cast<uintptr_t>(payload);
    const bool aligned = (p & (a - 1)) == 0;

    if (IsPoolElement(payload)) {
        const uint32_t es = reinterpret_cast<fHeapPool*>(AlignDown(p, kPoolBytes))->elementSize;
        if (aligned && size <= es) {
            ++m_allocCount;
            ++m_poolAllocCount;
            return payload;
        }
        if (!mayMove) return nullptr;
        void* q = Alloc(alignment, size, flags);
        if (!q) return nullptr;
        memcpy(q, payload, es < size ? es : size);
        Free(payload);
        return q;
    }

    const uintptr_t b = BlockOfPayload(p);
    const uintptr_t e = NextOf(b);
    const uintptr_t newEnd = p + NeedOf(size);
    if (aligned && e >= newEnd) {
        // Shrink (or keep): split off a tail of at least kMinSplit bytes.
        if (void* tail = SplitBlock(payload, (uint32_t)(newEnd - p), nullptr)) {
            const uintptr_t h = BlockOfPayload(reinterpret_cast<uintptr_t>(tail));
            // The tail was allocated by the split; give it back as free space.
            Account((intptr_t)(h - e));
            W0(h) = NextOf(h);
            W1(h) = PrevOf(h);
            ReleaseBlock(h, (m_flags & kMemSpaceReturnPages) != 0);
        }
        ++m_allocCount;
        return payload;
    }

    if (aligned) {
        // Grow in place over following committed free blocks and spans.
        uintptr_t x = e;
        bool fits = false;
        for (;;) {
            const uintptr_t f = FlagsOf(x);
            if (f != 0 && f != kSpan) break;
            if (NextOf(x) >= newEnd) {
                fits = true;
                break;
            }
            x = NextOf(x);
        }
        if (fits) {
            const uintptr_t merged = NextOf(TakeRun(e, newEnd));
            uintptr_t end = merged;
            if (merged - newEnd >= kMinSplit) {
                MakeFreeTail(newEnd, merged, b);
                end = newEnd;
            } else {
                SetPrev(merged, b);
            }
            W0(b) = end | kAllocated;
            ++m_allocCount;
            Account((intptr_t)(end - e));
            FE_UNPOISON(p, end - p);
            return payload;
        }
    }

    if (!mayMove) return nullptr;
    void* q = Alloc(alignment, size, flags);
    if (!q) return nullptr;
    const size_t old = e - p;
    memcpy(q, payload, old < size ? old : size);
    Free(payload);
    return q;
}

// ---------------------------------------------------------------------------
// Validation

FE_HEAP_INTERNAL bool fHeap::Validate(uint32_t, bool deep) {
    if (m_rangeCount == 0) return true;
    if (deep) {
        for (uint32_t c = 0; c < kClassCount; ++c) {
            for (uint32_t s = 0; s < kSixteenths; ++s) {
                Link* head = &m_freeLists[c][s];
                uint32_t n = 0;
                for (Link* l = head->next; l != head; l = l->next) {
                    const uintptr_t b = BlockOfLink(l);
                    if (FlagsOf(b) != 0) return false;
                    if (NextOf(b) < NaturalPayload(b)) return false;
                    if (SizeClass(FreeClassSize(b)) != c) return false;
                    if (l->prev->next != l || l->next->prev != l) return false;
                    if (++n > m_freeCounts[c][s]) return false;
                }
                if (n != m_freeCounts[c][s]) return false;
                if (((m_classMasks[c] >> s) & 1) != (n != 0)) return false;
            }
        }
    }
    // Walk every block from the first range start.
    uintptr_t x = m_ranges[0].start, expectPrev = 0, total = 0;
    for (;;) {
        const uintptr_t w0 = W0(x);
        const uintptr_t e = w0 & ~kFlagMask, f = w0 & kFlagMask;
        if (e <= x) return false;
        if (PrevOf(x) != expectPrev) return false;
        if (f == 0 || f == kSpan) {
            Link* l = LinkOf(x);
            if (l->next->prev != l || l->prev->next != l) return false;
        } else if (f == kAllocated) {
            if (e - x > kMaxAllocatedBlock) return false;
        } else if (f != kSentinel) {
            return false;
        }
        total += e - x;
        if (f == kSentinel) {
            if (e == m_end) break;
            expectPrev = 0;
        } else {
            expectPrev = x;
        }
        x = e;
    }
    if (m_ranges[0].start + total != m_end) return false;
    // Spans in ascending order.
    uintptr_t last = 0;
    for (Link* l = m_spanList.next; l != &m_spanList; l = l->next) {
        const uintptr_t s = BlockOfLink(l);
        if (!IsSpan(s) || s <= last) return false;
        last = s;
    }
    if (deep) {
        for (uint32_t i = 0; i < kPoolSizes; ++i) {
            for (fHeapPool* pool = m_poolLists[i]; pool; pool = pool->next) {
                if (pool->elementSize != (i + 1) * 16 || !IsPoolElement(pool->firstElement)) return false;
                const uintptr_t first = reinterpret_cast<uintptr_t>(pool->firstElement);
                uint32_t freeCount = 0;
                for (void* el = pool->freeHead; el; el = *static_cast<void**>(el)) {
                    const uintptr_t a = reinterpret_cast<uintptr_t>(el);
                    if (a < first || (a - first) % pool->elementSize != 0 ||
                        (a - first) / pool->elementSize >= pool->elementCount)
                        return false;
                    if (++freeCount > pool->elementCount) return false;
                }
                if (freeCount + pool->usedCount != pool->elementCount) return false;
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// fLockedHeap

fLockedHeap::fLockedHeap(size_t reserveSize, void* memory, uint32_t flags, fMemorySpace* owner, uint8_t unused)
    : fMemorySpace(flags | kMemSpaceRegistry, nullptr, owner),
      m_heap(reserveSize, memory, flags | kMemSpaceUnlisted, this, unused),
      m_self(this) {
    if (!(flags & kMemSpaceUnlisted) && g_memManager) m_listed = g_memManager->RegisterHeap(this);
}

fLockedHeap::~fLockedHeap() {
    if (m_listed && g_memManager) g_memManager->UnregisterHeap(this);
    m_listed = false;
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
    if (m_poolFreeCountdown > 1 && m_poolFreeCountdown != kReleasing && IsPoolElement(payload) &&
        IsPoolElementStart(payload)) {
        --m_poolFreeCountdown;
        FreePoolElement(payload);
        return;
    }
    Free(payload);
}

FE_HEAP_INTERNAL void* fLockedHeap::Alloc(uint32_t alignment, uint32_t size, uint32_t flags) {
    Lock();
    void* p = m_heap.AllocFast(alignment, size, flags);
    Unlock();
    return p;
}

FE_HEAP_INTERNAL void fLockedHeap::Free(void* payload) {
    Lock();
    m_heap.FreeFast(payload);
    Unlock();
}

FE_HEAP_INTERNAL void* fLockedHeap::Realloc(void* payload, uint32_t alignment, uint32_t size, bool mayMove, uint32_t flags) {
    Lock();
    void* p = m_heap.Realloc(payload, alignment, size, mayMove, flags);
    Unlock();
    return p;
}

FE_HEAP_INTERNAL uint32_t fLockedHeap::BlockSize(const void* payload) {
    Lock();
    const uint32_t n = m_heap.BlockSize(payload);
    Unlock();
    return n;
}

uint32_t fLockedHeap::GetAllocCount() {
    Lock();
    const uint32_t n = m_heap.GetAllocCount();
    Unlock();
    return n;
}

uint32_t fLockedHeap::GetPoolAllocCount() {
    Lock();
    const uint32_t n = m_heap.GetPoolAllocCount();
    Unlock();
    return n;
}
