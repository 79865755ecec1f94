// The block layout of fHeap (see fHeap.h) as code: flag bits, sizes and the
// helpers that read and write block headers and list links. Internal to the
// heap's own files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/mem/fHeap.h"
#include "core/mem/fMemoryInternal.h"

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

namespace fHeapBlock {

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
// Word 1 of an allocated block changes under the heap's lock when the block
// before it is split or merged, while the block's holder may be reading the
// word without the lock (fHeap::HeldBlockSizes): the store is atomic.
FE_HEAP_INTERNAL inline void SetPrev(uintptr_t b, uintptr_t prev) {
    __atomic_store_n(&W1(b), prev | (W1(b) & kPayloadOffset), __ATOMIC_RELAXED);
}
inline fHeap::Link* LinkOf(uintptr_t b) { return reinterpret_cast<fHeap::Link*>(b + kHeader); }
inline uintptr_t BlockOfLink(fHeap::Link* l) { return reinterpret_cast<uintptr_t>(l) - kHeader; }

inline uintptr_t AlignUp(uintptr_t x, uintptr_t a) { return (x + a - 1) & ~(a - 1); }
inline uintptr_t AlignDown(uintptr_t x, uintptr_t a) { return x & ~(a - 1); }
inline uintptr_t NaturalPayload(uintptr_t b) { return AlignUp(b + kHeader, 16); }
// The whole pages (of pg bytes) of the free block [b, e) that a decommitted
// span can take: its first page starts after room for the span's header at
// b or leaves a free block of at least kMinSplit before it, and its end
// leaves none or at least kMinSplit after it. No pages when the result's
// first is not below its end.
inline uintptr_t SpanFirstPage(uintptr_t b, uintptr_t pg) {
    uintptr_t p0 = AlignUp(b + kSpanHeader, pg);
    if (p0 - kSpanHeader - b > 0 && p0 - kSpanHeader - b < kMinSplit) p0 += pg;
    return p0;
}
inline uintptr_t SpanEndPage(uintptr_t e, uintptr_t pg) {
    uintptr_t p1 = AlignDown(e, pg);
    if (e - p1 > 0 && e - p1 < kMinSplit) p1 -= pg;
    return p1;
}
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

FE_HEAP_INTERNAL inline size_t FreeClassSize(uintptr_t b) {
    const uintptr_t e = NextOf(b), n = NaturalPayload(b);
    return e > n ? e - n : 0;
}

}  // namespace fHeapBlock
