#include "core/mem/fHeap.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/mem/fHeapBlock.h"
#include "core/mem/fHeapPool.h"
#include "core/mem/fMemoryInternal.h"
#include "core/mem/fMemoryManager.h"
#include "platform/sys/PageMemory.h"

using namespace fHeapBlock;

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
        PoolMapView* map = reinterpret_cast<PoolMapView*>(m_poolMap) - 1;
        m_poolMap = nullptr;
        m_poolMapView.store(nullptr, std::memory_order_relaxed);
        Free(map);
    }
    while (m_retiredMaps) {
        PoolMapView* map = m_retiredMaps;
        m_retiredMaps = map->retired;
        Free(map);
    }
}

FE_HEAP_INTERNAL uint32_t fHeap::SizeClass(size_t n) {
    if (n < 16) return 0;
    if (n >= kClassLimit) return kClassCount - 1;
    if (n < 32) return 1;
    const uint32_t k = 63 - (uint32_t)__builtin_clzll((unsigned long long)n);
    return 2 * (k - 5) + 2 + (uint32_t)((n >> (k - 1)) & 1);
}

FE_HEAP_INTERNAL uint32_t fHeap::Sixteenth(uintptr_t b) const {
    const uintptr_t i = (b - m_firstStart) / m_chunkSize;
    return i < kSixteenths ? (uint32_t)i : kSixteenths - 1;
}

FE_HEAP_INTERNAL void fHeap::ListInsert(uintptr_t b) {
    ListLink(b);
    FE_POISON(b, NextOf(b) - b);
}

FE_HEAP_INTERNAL void fHeap::ListLink(uintptr_t b) {
    const uint32_t c = SizeClass(FreeClassSize(b));
    const uint32_t s = Sixteenth(b);
    ListPushFront(&m_freeLists[c][s], LinkOf(b));
    ++m_freeCounts[c][s];
    m_classMasks[c] |= 1u << s;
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
        p0 = SpanFirstPage(b, pg);
        p1 = SpanEndPage(s, pg);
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
        if (h > b) W1(b) = prevOfB;
        LaySpan(b, s, prevOfB, h, p1);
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
    if (bytes > kMaxPoolMapBytes) return;
    PoolMapView* view = static_cast<PoolMapView*>(Alloc(16, (uint32_t)(sizeof(PoolMapView) + bytes), 3));
    if (!view) return;
    view->base = base;
    view->retired = nullptr;
    view->bytes = (uint32_t)bytes;
    view->unused = 0;
    uint8_t* map = reinterpret_cast<uint8_t*>(view + 1);
    memset(map, 0, bytes);
    m_overhead += BlockSize(view);
    if (m_poolMap) {
        const size_t shift = (m_poolMapBase - base) / kPoolBytes;
        for (size_t i = 0; i < (size_t)m_poolMapBytes * 8; ++i)
            if (m_poolMap[i >> 3] & (1u << (i & 7))) map[(i + shift) >> 3] |= (uint8_t)(1u << ((i + shift) & 7));
        // The old map stays allocated (and in the overhead) until the heap
        // goes: PoolIndexOf may be reading it on another thread.
        PoolMapView* old = reinterpret_cast<PoolMapView*>(m_poolMap) - 1;
        old->retired = m_retiredMaps;
        m_retiredMaps = old;
    }
    m_poolMap = map;
    m_poolMapBytes = (uint32_t)bytes;
    m_poolMapBase = base;
    m_poolMapView.store(view, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Finding space

// The lists of a request's own class hold blocks smaller than the request
// too, and with a large alignment blocks of higher classes may not fit
// either: walking each list whole could visit every free block of the heap
// on every request. So the first pass tries only the first few blocks of
// each list, and the lists are walked to their ends only when that finds
// nothing (a heap close to full for the request).
FE_HEAP_INTERNAL uintptr_t fHeap::FindFit(uintptr_t alignment, size_t need) {
    constexpr uint32_t kFirstTries = 8;
    if (const uintptr_t b = FindFitWithin(alignment, need, kFirstTries)) return b;
    return FindFitWithin(alignment, need, UINT32_MAX);
}

FE_HEAP_INTERNAL uintptr_t fHeap::FindFitWithin(uintptr_t alignment, size_t need, uint32_t tries) {
    for (uint32_t c = SizeClass(need); c < kClassCount; ++c) {
        uint32_t mask = m_classMasks[c];
        while (mask) {
            const uint32_t s = (uint32_t)__builtin_ctz(mask);
            mask &= mask - 1;
            Link* head = &m_freeLists[c][s];
            uint32_t n = 0;
            for (Link* l = head->next; l != head && n < tries; l = l->next, ++n) {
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

FE_HEAP_INTERNAL inline fHeapPool* fHeap::PoolWithFreeElement(uint32_t idx) {
    fHeapPool* pool = m_currentPool[idx];
    if (!pool || !pool->freeHead) {
        pool = m_poolLists[idx];
        while (pool && !pool->freeHead) pool = pool->next;
        if (!pool) pool = NewPool((idx + 1) * 16);
        if (!pool) return nullptr;
        m_currentPool[idx] = pool;
    }
    return pool;
}

FE_HEAP_INTERNAL inline void* fHeap::AllocSmall(uint32_t size) {
    const uint32_t es = size ? (size + 15) & ~15u : 16;
    fHeapPool* pool = PoolWithFreeElement(es / 16 - 1);
    if (!pool) return nullptr;
    void* e = pool->freeHead;
    pool->freeHead = *static_cast<void**>(e);
    ++pool->usedCount;
    ++m_allocCount;
    ++m_poolAllocCount;
    FE_UNPOISON(e, es);
    return e;
}

// Runs of each pool's free list are taken whole: one walk to find where
// the run ends, then the run is put in front of the chain.
FE_HEAP_INTERNAL uint32_t fHeap::TakePoolElements(uint32_t idx, uint32_t count, void** chain) {
    if (!(m_flags & kMemSpaceSmallPools) || idx >= kPoolSizes) return 0;
    void* head = nullptr;
    uint32_t n = 0;
    while (n < count) {
        fHeapPool* pool = PoolWithFreeElement(idx);
        if (!pool) break;
        void* first = pool->freeHead;
        void* last = first;
        uint32_t k = 1;
        FE_UNPOISON(first, pool->elementSize);
        for (; k < count - n; ++k) {
            void* next = *static_cast<void**>(last);
            if (!next) break;
            last = next;
            FE_UNPOISON(last, pool->elementSize);
        }
        pool->freeHead = *static_cast<void**>(last);
        *static_cast<void**>(last) = head;
        head = first;
        pool->usedCount += k;
        m_allocCount += k;
        m_poolAllocCount += k;
        n += k;
    }
    *chain = head;
    return n;
}

// The chain holds only elements that TakePoolElements handed out, so they
// go straight back to their pools; each counts as a free for the pool-free
// countdown.
FE_HEAP_INTERNAL void fHeap::GivePoolElements(void* chain) {
    while (chain) {
        void* next = *static_cast<void**>(chain);
        FreePoolElement(chain);
        // Elements still in the chain keep their pools' used counts up.
        if (--m_poolFreeCountdown == 0) ReleaseEmptyPools();
        chain = next;
    }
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
    __atomic_fetch_or(&m_poolMap[page >> 3], (uint8_t)(1u << (page & 7)), __ATOMIC_RELAXED);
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
            if (GrowFor(a, need) == 0) return nullptr;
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

// A new range for a block of need bytes at alignment a. Formatting a range
// keeps a committed page at each end of it (the rest is a decommitted span),
// and when the range lies below the others the pool map grows and is
// allocated from the new range's free space, possibly from the middle of
// the run the request needs. The range therefore gets those pages and the
// largest pool map on top of the block, or the block would not fit in the
// range grown for it.
FE_HEAP_INTERNAL size_t fHeap::GrowFor(uintptr_t a, size_t need) {
    size_t slack = 128 + 2 * m_pageSize;
    if (m_flags & kMemSpaceSmallPools) slack += sizeof(PoolMapView) + kMaxPoolMapBytes + kSpanHeader;
    return Grow((need + a + slack) & ~size_t(7), kGrowPreferred);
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
    if (GrowFor(a, need) == 0) return false;
    return FindFit(a, need) || FindSpanRun(a, need);
}

// ---------------------------------------------------------------------------
// Freeing

FE_HEAP_INTERNAL bool fHeap::IsPoolElement(const void* payload) const { return InPoolMap(payload); }

FE_HEAP_INTERNAL bool fHeap::IsPoolElementStart(const void* payload) const { return AtPoolElementStart(payload); }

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

// b: a free block (flags cleared) in no list. Merges it with committed free
// neighbours, then gives its whole pages back when releasePages is set, or
// puts it in its list.
FE_HEAP_INTERNAL void fHeap::ReleaseBlock(uintptr_t b, bool releasePages) {
    [[maybe_unused]] const uintptr_t freed = b;
    const uintptr_t freedEnd = NextOf(b);
    uintptr_t e = freedEnd;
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
    // The free neighbours joined to it are poisoned already: only the block
    // given back is. (Poisoning the whole joined block would write the
    // shadow of a heap's whole free reserve again on every such free.)
    ListLink(b);
    FE_POISON(freed, freedEnd - freed);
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
        const uintptr_t p1 = SpanEndPage(e, pg);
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
    const uintptr_t p0 = SpanFirstPage(b, pg);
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
    const uintptr_t p1 = SpanEndPage(e, pg);
    if (p0 >= p1) return false;
    const uintptr_t h = p0 - kSpanHeader;
    Decommit(p0, p1 - p0);
    LaySpan(b, e, pv, h, p1);
    if (h > b) ListInsert(b);
    if (p1 < e) ListInsert(p1);
    return true;
}

// Lays the decommitted span [h, p1) over the free block [b, e), whose
// previous block is pv, and puts it in the span list. The free blocks left
// before it ([b, h)) and after it ([p1, e)), where not empty, are in no
// list: the caller puts them in theirs.
FE_HEAP_INTERNAL void fHeap::LaySpan(uintptr_t b, uintptr_t e, uintptr_t pv, uintptr_t h, uintptr_t p1) {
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
                __atomic_fetch_and(&m_poolMap[page >> 3], (uint8_t)~(1u << (page & 7)), __ATOMIC_RELAXED);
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
