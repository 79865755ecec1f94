// fHeap's consistency check and its statistics walk.
#include "core/mem/fHeap.h"

#include "core/mem/fHeapBlock.h"

using namespace fHeapBlock;

// Returns false at the first broken rule; the first parameter is ignored. The deep pass walks
// every free list. Each block on the list must carry no flags, and its NextOf must not be below
// its NaturalPayload. Its size must map back to the list's class, and its links must point back at
// it. The length of each list must match m_freeCounts.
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
                    // Stopping as soon as n passes the recorded count bounds the walk even if a
                    // list loops without ever reaching its head.
                    if (++n > m_freeCounts[c][s]) return false;
                }
                if (n != m_freeCounts[c][s]) return false;
                // Bit s of m_classMasks[c] must be set exactly when that list is non-empty.
                if (((m_classMasks[c] >> s) & 1) != (n != 0)) return false;
            }
        }
    }
    // Walk every block from the first range start.
    uintptr_t x = m_ranges[0].start, expectPrev = 0, total = 0;
    // Word 0 of each block holds its end (the next block's address) with the flags in its low
    // bits. A sentinel closes a range, and the walk goes on into the next range until a sentinel
    // ends at m_end.
    for (;;) {
        const uintptr_t w0 = W0(x);
        const uintptr_t e = w0 & ~kFlagMask, f = w0 & kFlagMask;
        // An end at or below the block itself would stop the walk from advancing.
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
            // The first block after a sentinel has no previous block, so its PrevOf must read 0.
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
        // The span list must hold only spans in strictly ascending address order; s <= last also
        // rejects a span listed twice.
        if (!IsSpan(s) || s <= last) return false;
        last = s;
    }
    if (deep) {
        for (uint32_t i = 0; i < kPoolSizes; ++i) {
            for (fHeapPool* pool = m_poolLists[i]; pool; pool = pool->next) {
                // List i holds pools of (i + 1) * 16-byte elements, so list 2 holds 48-byte ones.
                if (pool->elementSize != (i + 1) * 16 || !IsPoolElement(pool->firstElement)) return false;
                const uintptr_t first = reinterpret_cast<uintptr_t>(pool->firstElement);
                uint32_t freeCount = 0;
                for (void* el = pool->freeHead; el; el = *static_cast<void**>(el)) {
                    const uintptr_t a = reinterpret_cast<uintptr_t>(el);
                    // Take first = 0x1000, a size of 32 and a count of 4. Then 0x1040 is index 2
                    // and passes, 0x1048 fails the modulo test and 0x1080 is index 4, which fails
                    // the range test.
                    if (a < first || (a - first) % pool->elementSize != 0 ||
                        (a - first) / pool->elementSize >= pool->elementCount)
                        return false;
                    if (++freeCount > pool->elementCount) return false;
                }
                // Every element is either on the free chain or counted as used.
                if (freeCount + pool->usedCount != pool->elementCount) return false;
            }
        }
    }
    return true;
}

FE_HEAP_INTERNAL fHeap::Stats fHeap::GetStats() const {
    // The walk also finds the largest free run and counts the allocated blocks.
    Stats st{0, m_bytesInUse, 0, 0, 0};
    for (uint32_t i = 0; i < m_rangeCount; ++i) st.reserved += m_ranges[i].end - m_ranges[i].start;
    if (m_rangeCount == 0) return st;
    // A pool is one allocated block of the walk below: it is counted by its
    // elements in use instead.
    uint32_t pools = 0, elements = 0;
    for (uint32_t i = 0; i < kPoolSizes; ++i)
        for (const fHeapPool* pool = m_poolLists[i]; pool; pool = pool->next) {
            ++pools;
            elements += pool->usedCount;
        }
    // Neighbouring free blocks and spans form one run that an allocation
    // can take whole (up to the next allocated block or range end).
    uintptr_t x = m_ranges[0].start, runStart = 0;
    for (;;) {
        const uintptr_t e = NextOf(x), f = FlagsOf(x);
        if (f == 0 || f == kSpan) {
            if (!runStart) runStart = x;
            // A run of adjacent free blocks from 0x1000 to 0x1400 with a 16-byte kHeader gives
            // 1008 usable bytes. A run no longer than one header counts as 0.
            const size_t run = e - runStart > kHeader ? e - runStart - kHeader : 0;
            if (run > st.largestFree) st.largestFree = run;
        } else {
            // Any allocated block or sentinel ends the run, so a run never crosses a range
            // boundary.
            runStart = 0;
            if (f == kAllocated) ++st.blockCount;
        }
        if (f == kSentinel && e == m_end) break;
        x = e;
    }
    // Take 10 allocated blocks, 2 of them pools with 5 and 3 elements in use: 10 - 2 + 8 = 16
    // allocations.
    st.allocationCount = st.blockCount - pools + elements;
    return st;
}
