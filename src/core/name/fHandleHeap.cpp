/*
 * Carves one memory range into aligned blocks named by 16-bit slot indices, with the slot table at
 * the top of the range growing downward. The base class hands over the range through OnRangeAdded.
 * Format then lays out the sentinels, one gap and four slots, and nothing can be allocated before
 * that. Alloc takes the first gap that fits and splits or consumes it, and Free merges the block
 * back into neighbouring gaps. Both keep the address list, gap chain, free-slot list and counters
 * in step, which Validate checks. With the virtual flag, two committed ends grow toward each other
 * and ReturnTopPages gives pages back.
 */
#include "core/name/fHandleHeap.h"
#include <cstring>

static inline uint32_t RoundUp(uint32_t v, uint32_t a) { return (v + a - 1) & ~(a - 1); }
static inline uintptr_t RoundUpPtr(uintptr_t v, uintptr_t a) { return (v + a - 1) & ~(a - 1); }

fHandleHeap::fHandleHeap(uint32_t reserveBytes, uint32_t alignment, void* memory, uint32_t flags,
                         fMemorySpace* owner)
    : fMemorySpace(flags | kMemSpaceSingleRange, &fHandleHeap::OnRangeAdded, owner),
      m_alignment(alignment < 4 ? 4 : alignment),
      m_slotSize((flags & kHandleHeapWideSlots) ? 28 : (flags & kHandleHeapTagSlots) ? 12 : 8) {
    // Masking needs a power of two: 24 shares bits with 23, so an alignment of 24 becomes 16.
    if (m_alignment & (m_alignment - 1)) m_alignment = 16;  // alignment must be a power of two
    Init(reserveBytes, memory);
}

fHandleHeap::~fHandleHeap() {
    if (m_slot0 && (m_flags & kMemSpaceVirtual)) {
        // Offset just past slot 0, the end of the formatted range; the committed top part runs
        // from m_committedHigh up to here.
        const uint32_t top = (uint32_t)(m_slot0 + m_slotSize - m_base);
        if (m_committedLow) Decommit(m_base, m_committedLow);
        if (m_committedHigh < top) Decommit(m_base + m_committedHigh, top - m_committedHigh);
    }
}

void fHandleHeap::OnRangeAdded(fMemorySpace* space, uintptr_t, uintptr_t start, uintptr_t end, uintptr_t) {
    static_cast<fHandleHeap*>(space)->Format(start, end);
}

void fHandleHeap::Format(uintptr_t start, uintptr_t end) {
    if (m_slot0) return;  // one range only
    const uintptr_t base = RoundUpPtr(start, m_alignment);
    const uintptr_t top = end & ~(uintptr_t)3;
    // Offsets are kept in 32 bits, so larger ranges are refused and m_slot0 stays 0, which
    // IsUsable reports. Rounding the top down to 4 keeps bit 0 clear in the end sentinel's offset.
    if (top <= base || top - base > 0xFFFFFFF0u) return;
    const uint32_t size = (uint32_t)(top - base);
    // Bottom sentinel, a gap of at least 8 bytes, and a table of four slots.
    if (size < m_alignment + 8 + 4 * m_slotSize) return;
    // Example: alignment 16, 8-byte slots and a 131072-byte range put slot 0 at offset 131064 and
    // the table bottom at 131040, so the first gap spans 16 to 131040.
    m_base = base;
    m_slot0 = top - m_slotSize;
    m_slotCount = 4;
    const uint32_t bottom = TableBottom();
    const uint32_t gapStart = m_alignment;

    if (m_flags & kMemSpaceVirtual) {
        const uint32_t page = (uint32_t)GetPageSize();
        m_committedLow = 0;
        m_committedHigh = size;
        // The low part must cover the gap's four-byte record at gapStart, and the top part the
        // four slots, before both are written below.
        Commit(0, RoundUp(gapStart + 4, page));
        CommitTop(bottom);
    }

    // The address list is circular: head, bottom sentinel, gap 3, end sentinel, back to head. The
    // gap chain starts at the head record, which lies in the bottom sentinel's bytes at offset 0,
    // and ends at the end sentinel, which has no record.
    Slot* head = SlotAt(kHeadSlot);
    Slot* endSentinel = SlotAt(kEndSlot);
    Slot* bottomSentinel = SlotAt(kBottomSlot);
    Slot* gap = SlotAt(3);
    // Slot 3 has the lowest address of the four, so this zeroes slots 3 down to 0 at once.
    memset(reinterpret_cast<void*>(m_slot0 + m_slotSize - (uintptr_t)4 * m_slotSize), 0, 4 * m_slotSize);
    *head = Slot{0, kEndSlot, kBottomSlot};
    *bottomSentinel = Slot{0, kHeadSlot, 3};
    *gap = Slot{gapStart | 1u, kBottomSlot, kEndSlot};
    *endSentinel = Slot{bottom, 3, kHeadSlot};
    *Record(kHeadSlot) = GapRecord{kNoHandle, 3};
    *Record(3) = GapRecord{kHeadSlot, kEndSlot};
    m_freeHead = kNoHandle;
    m_freeSlotCount = 0;
}

void fHandleHeap::Commit(uint32_t from, uint32_t to) {
    // Grows the committed low part up to `to`, never into the committed top.
    if (!(m_flags & kMemSpaceVirtual)) return;
    if (to > m_committedHigh) to = m_committedHigh;
    if (from < m_committedLow) from = m_committedLow;
    if (to <= from) return;
    SetCommitted(m_base + from, to - from, true);
    m_committed += to - from;
    m_committedLow = to;
}

void fHandleHeap::CommitTop(uint32_t from) {
    // Grows the committed top down to the page holding `from`, never into
    // the committed low part.
    if (!(m_flags & kMemSpaceVirtual)) return;
    // Example: with 4096-byte pages, a `from` of 131040 gives 126976, so the whole page that holds
    // the new table bottom is committed.
    uint32_t high = from & ~((uint32_t)GetPageSize() - 1);
    if (high < m_committedLow) high = m_committedLow;
    if (high >= m_committedHigh) return;
    SetCommitted(m_base + high, m_committedHigh - high, true);
    m_committed += m_committedHigh - high;
    m_committedHigh = high;
}

namespace {
// Slot offsets and links change under the owner's lock while IsBlock reads
// them without it (name look-ups test a handle lock-free): every change after
// construction is an atomic store, so no reader sees a torn or racing value.
inline void StoreOffset(uint32_t* field, uint32_t v) { __atomic_store_n(field, v, __ATOMIC_RELAXED); }
inline void StorePrev(uint16_t* field, uint16_t v) { __atomic_store_n(field, v, __ATOMIC_RELAXED); }
}  // namespace

uint16_t fHandleHeap::TakeFreeSlot() {
    uint16_t i = m_freeHead;
    if (i == kNoHandle) return kNoHandle;
    m_freeHead = SlotAt(i)->next;
    --m_freeSlotCount;
    return i;
}

void fHandleHeap::PutFreeSlot(uint16_t i) {
    Slot* s = SlotAt(i);
    // A prev of kNoHandle is what marks a slot free for IsBlock and Validate.
    StoreOffset(&s->offset, 0);
    StorePrev(&s->prev, kNoHandle);
    s->next = m_freeHead;
    m_freeHead = i;
    ++m_freeSlotCount;
}

bool fHandleHeap::GrowSlotTable() {
    // The table grows into the topmost gap, which keeps at least 8 bytes.
    const uint16_t top = SlotAt(kEndSlot)->prev;
    if (!IsGap(top)) return false;
    const uint32_t gapBytes = End(top) - Start(top);
    if (gapBytes < 8 + m_slotSize) return false;
    // Example: a 100-byte topmost gap with 8-byte slots gives (100 - 8) / 8 = 11 new slots and
    // leaves the gap 12 bytes.
    uint32_t add = (gapBytes - 8) / m_slotSize;
    if (add > 16) add = 16;
    // The cap keeps every index below kNoHandle.
    if (m_slotCount + add > kMaxSlots) add = kMaxSlots - m_slotCount;
    if (add == 0) return false;

    const uint32_t newBottom = TableBottom() - add * m_slotSize;
    CommitTop(newBottom);
    const uint32_t first = m_slotCount;
    // The highest new index has the lowest address, so this one call zeroes every new slot.
    memset(SlotAt((uint16_t)(first + add - 1)), 0, (size_t)add * m_slotSize);
    // Stored atomically because IsBlock bounds-checks handles against it without the lock.
    __atomic_store_n(&m_slotCount, first + add, __ATOMIC_RELAXED);
    // The topmost gap ends where the end sentinel starts, so moving the sentinel down shrinks that
    // gap.
    StoreOffset(&SlotAt(kEndSlot)->offset, newBottom);
    // Pushed from the highest index down, so the lowest new index ends at the head of the
    // free-slot list.
    for (uint32_t i = m_slotCount; i-- > first;) PutFreeSlot((uint16_t)i);
    return true;
}

// Only the gap chain changes; the address list keeps the gap's slot. The end sentinel's offset
// points into the slot table and it has no record, so its prev link is never written.
void fHandleHeap::UnlinkGap(uint16_t gap) {
    GapRecord r = *Record(gap);
    Record(r.prev)->next = r.next;
    if (r.next != kEndSlot) Record(r.next)->prev = r.prev;
}

uint16_t fHandleHeap::Alloc(uint32_t size, uint32_t tag) {
    // Also refuses sizes near 2 GiB, so the rounding below cannot overflow.
    if (!m_slot0 || size > 0x7FFFFFF0u) return kNoHandle;
    // Example: with alignment 16, a size of 10 becomes 16, and so does a size of 0.
    size = RoundUp(size < 4 ? 4 : size, m_alignment);
    for (int attempt = 0; attempt < 2; ++attempt) {
        uint16_t g = Record(kHeadSlot)->next;
        while (g != kEndSlot && End(g) - Start(g) < size) g = Record(g)->next;
        if (g == kEndSlot) return kNoHandle;
        const uint32_t start = Start(g);
        const uint32_t gapBytes = End(g) - start;
        uint16_t s;
        // A rest under four bytes could not hold a gap record, so the block takes the whole gap
        // and m_bytesInUse counts the gap's full length.
        if (gapBytes - size < 4) {
            // The gap is used up: its own slot becomes the block's.
            UnlinkGap(g);
            StoreOffset(&SlotAt(g)->offset, start);
            s = g;
        } else {
            if (m_freeHead == kNoHandle) {
                // A second growth in the same call leaves the loop, and the call returns
                // kNoHandle.
                if (!GrowSlotTable()) return kNoHandle;
                continue;  // the table may have taken room from this gap: search again
            }
            s = TakeFreeSlot();
            // The gap's record lies in its first four bytes, which the block is about to cover, so
            // it is saved and written again at the gap's new start.
            const GapRecord record = *Record(g);
            // Commits the block and the moved record's four bytes before either is written.
            Commit(start, start + size + 4);
            Slot* gs = SlotAt(g);
            Slot* bs = SlotAt(s);
            // The block takes the lower part, and its slot is linked just before the gap. Its prev
            // link is stored only after its offset and next link, so until then a lock-free
            // IsBlock still sees a free slot.
            StoreOffset(&bs->offset, start);
            bs->next = g;
            SlotAt(gs->prev)->next = s;
            StorePrev(&bs->prev, gs->prev);
            StorePrev(&gs->prev, s);
            StoreOffset(&gs->offset, (start + size) | 1u);
            *Record(g) = record;
        }
        Commit(start, start + size);
        if (m_slotSize >= 12) reinterpret_cast<uint32_t*>(SlotAt(s))[2] = tag;
        m_bytesInUse += End(s) - start;
        ++m_blockCount;
        // Counts successful allocations; Free never lowers it.
        ++m_allocCount;
        return s;
    }
    return kNoHandle;
}

void fHandleHeap::Free(uint16_t h) {
    if (!IsBlock(h)) return;
    Slot* bs = SlotAt(h);
    const uint16_t p = bs->prev, n = bs->next;
    m_bytesInUse -= End(h) - Start(h);
    --m_blockCount;
    // Two gaps are never adjacent, so at most both neighbours merge. The sentinels' offsets have
    // bit 0 clear, so they never count as gaps.
    const bool prevGap = IsGap(p), nextGap = IsGap(n);
    uint16_t result;
    if (prevGap) {
        // The gap before grows over the block (and over the gap after).
        uint16_t after = n;
        if (nextGap) {
            after = SlotAt(n)->next;
            UnlinkGap(n);
            PutFreeSlot(n);
        }
        // The gap keeps its start and record; only its end moves, through the address link.
        SlotAt(p)->next = after;
        StorePrev(&SlotAt(after)->prev, p);
        PutFreeSlot(h);
        result = p;
    } else if (nextGap) {
        // The gap after moves down to the block's start.
        const GapRecord record = *Record(n);
        Slot* ns = SlotAt(n);
        StoreOffset(&ns->offset, Start(h) | 1u);
        StorePrev(&ns->prev, p);
        SlotAt(p)->next = n;
        *Record(n) = record;
        PutFreeSlot(h);
        result = n;
    } else {
        // The block becomes a gap, linked after the nearest gap below it.
        uint16_t below = p;
        while (below != kBottomSlot && !IsGap(below)) below = SlotAt(below)->prev;
        // Reaching the bottom sentinel means no gap lies below, so the new gap goes right after
        // the head record in the chain.
        if (below == kBottomSlot) below = kHeadSlot;
        const uint16_t above = Record(below)->next;
        // Blocks are at least four bytes, so the record fits in the freed bytes.
        StoreOffset(&bs->offset, Start(h) | 1u);
        *Record(h) = GapRecord{below, above};
        Record(below)->next = h;
        if (above != kEndSlot) Record(above)->prev = h;
        result = h;
    }
    // Only a gap whose next item is the end sentinel reaches the slot table and can give pages
    // back.
    if ((m_flags & kMemSpaceReturnPages) && SlotAt(result)->next == kEndSlot) ReturnTopPages(result);
}

void fHandleHeap::ReturnTopPages(uint16_t gap) {
    if (!(m_flags & kMemSpaceVirtual)) return;
    const uint32_t page = (uint32_t)GetPageSize();
    // The gap's first four bytes stay committed for its record. Example: 4096-byte pages and a gap
    // from 5000 to 20000 give back 8192 to 16384.
    const uint32_t from = RoundUp(Start(gap) + 4, page);
    const uint32_t to = End(gap) & ~(page - 1);
    if (from >= to) return;
    // Only pages that are actually committed are given back.
    uint32_t a = from, b = to;
    // Pages between the two committed ends are not committed and are skipped.
    if (a < m_committedLow) {
        uint32_t e = b < m_committedLow ? b : m_committedLow;
        Decommit(m_base + a, e - a);
    }
    if (b > m_committedHigh) {
        uint32_t s = a > m_committedHigh ? a : m_committedHigh;
        Decommit(m_base + s, b - s);
    }
    // The committed ends move to the edges of the pages given back.
    if (m_committedLow > from) m_committedLow = from;
    if (m_committedHigh < to) m_committedHigh = to;
}

bool fHandleHeap::IsBlock(uint16_t h) const {
    // Handles 0 to 2 are sentinels, and the count is read atomically because GrowSlotTable may
    // raise it meanwhile.
    if (!m_slot0 || h < 3 || h >= __atomic_load_n(&m_slotCount, __ATOMIC_RELAXED)) return false;
    const Slot* s = SlotAt(h);
    // Free slots carry kNoHandle as prev, and gaps set bit 0 of their offset.
    if (__atomic_load_n(&s->prev, __ATOMIC_RELAXED) == kNoHandle) return false;
    return (__atomic_load_n(&s->offset, __ATOMIC_RELAXED) & 1u) == 0;
}

uint32_t fHandleHeap::BlockBytes(uint16_t h) const { return IsBlock(h) ? End(h) - Start(h) : 0; }

uint32_t fHandleHeap::Tag(uint16_t h) const {
    return (m_slotSize >= 12 && IsBlock(h)) ? reinterpret_cast<const uint32_t*>(SlotAt(h))[2] : 0;
}

bool fHandleHeap::Validate() const {
    if (!m_slot0) return false;
    // Format links the head to the bottom sentinel at offset 0, and the end sentinel always sits
    // at the table bottom.
    if (SlotAt(kHeadSlot)->next != kBottomSlot || Start(kBottomSlot) != 0) return false;
    if (Start(kEndSlot) != TableBottom()) return false;
    uint32_t items = 0, blocks = 0, bytes = 0, gaps = 0;
    uint16_t expectGap = Record(kHeadSlot)->next, prevGap = kHeadSlot;
    for (uint16_t i = kBottomSlot; i != kEndSlot; i = SlotAt(i)->next) {
        // Counting items bounds the walk, so a cycle fails instead of looping forever.
        if (++items > m_slotCount) return false;
        const uint16_t n = SlotAt(i)->next;
        if (n >= m_slotCount || SlotAt(n)->prev != i || Start(n) <= Start(i)) return false;
        if (IsGap(i)) {
            // Gaps appear in the chain in address order, never two in a row.
            if (i != expectGap || Record(i)->prev != prevGap || IsGap(n)) return false;
            prevGap = i;
            expectGap = Record(i)->next;
            ++gaps;
        } else if (i != kBottomSlot) {
            ++blocks;
            bytes += End(i) - Start(i);
        }
    }
    // Every gap in the chain must have been met on the walk.
    if (expectGap != kEndSlot) return false;
    uint32_t freeSlots = 0;
    for (uint16_t f = m_freeHead; f != kNoHandle; f = SlotAt(f)->next) {
        if (f >= m_slotCount || SlotAt(f)->prev != kNoHandle || ++freeSlots > m_slotCount) return false;
    }
    // Each slot must be exactly one of these: an item on the walk (the bottom sentinel, blocks and
    // gaps), the head, the end sentinel or a free slot.
    return blocks == m_blockCount && bytes == m_bytesInUse && freeSlots == m_freeSlotCount &&
           items + 1 /* head */ + 1 /* end */ + freeSlots == m_slotCount;
}
