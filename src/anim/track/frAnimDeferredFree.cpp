#include "anim/track/frAnimDeferredFree.h"

#include "anim/module/frAnimModule.h"
#include "core/mem/fHeap.h"
#include "core/sync/fSpinLock.h"

namespace {

std::atomic<frAnimDeferredFree*> g_scheduler{nullptr};

constexpr uint64_t Align16(uint64_t n) { return (n + 15) & ~uint64_t(15); }

inline uint32_t LoadState(frAnimTrackBlock* b) {
    return std::atomic_ref<uint32_t>(b->state).load(std::memory_order_acquire);
}
inline void ClearState(frAnimTrackBlock* b, uint32_t bits) {
    std::atomic_ref<uint32_t>(b->state).fetch_and(~bits, std::memory_order_acq_rel);
}
inline void SetState(frAnimTrackBlock* b, uint32_t bits) {
    std::atomic_ref<uint32_t>(b->state).fetch_or(bits, std::memory_order_acq_rel);
}
inline uint32_t References(frAnimTrackBlock* b) {
    return std::atomic_ref<uint32_t>(b->references).load(std::memory_order_acquire);
}

// The output slots in the buffer's layout order.
inline Ptr32<int16_t>* LayoutSlots(frAnimTrackBlock* b, Ptr32<int16_t>* out[5]) {
    out[0] = &b->translationFrames;
    out[1] = &b->rotationFrames;
    out[2] = &b->floatFrames;
    out[3] = &b->scaleFrames;
    out[4] = &b->scaleOrientationFrames;
    return out[0];
}

// The first set slot in layout order: the start of the block's buffer.
inline uint32_t BufferSlot(frAnimTrackBlock* b) {
    Ptr32<int16_t>* slots[5];
    LayoutSlots(b, slots);
    for (Ptr32<int16_t>* s : slots)
        if (s->offset) return s->offset;
    return 0;
}

// The scheduler heap and the fall-back heap both take their ranges from the
// arena, so the output slots can name their memory.
constexpr uint32_t kSchedulerHeapFlags = kMemSpaceVirtual | kMemSpaceArena | kMemSpaceNoGrowth;
constexpr uint32_t kFallbackHeapFlags = kMemSpaceVirtual | kMemSpaceArena;

}  // namespace

frAnimDeferredFree* frAnimDeferredFree::Create() {
    frAnimDeferredFree* s = g_scheduler.load(std::memory_order_acquire);
    if (s) return s;
    s = new frAnimDeferredFree();
    g_scheduler.store(s, std::memory_order_release);
    return s;
}

frAnimDeferredFree* frAnimDeferredFree::Get() { return g_scheduler.load(std::memory_order_acquire); }

bool frAnimDeferredFree::InitHeap(uint32_t bytes) {
    if (m_heap) return false;
    fHeap* heap = new fHeap(bytes, nullptr, kSchedulerHeapFlags, nullptr, 1);
    if (heap->GetRangeCount() == 0) {
        delete heap;
        return false;
    }
    m_heap = heap;
    return true;
}

frAnimTrackBlock* frAnimDeferredFree::PendingHead() const {
    return Ptr32<frAnimTrackBlock>::FromOffset(m_pendingHead.load(std::memory_order_acquire)).Get();
}

void frAnimDeferredFree::PushPending(frAnimTrackBlock* block) {
    const uint32_t self = Ptr32<frAnimTrackBlock>::Make(block).offset;
    if (self == 0) {  // not in the arena: it cannot be listed
        ClearState(block, kAnimBlockPending);
        return;
    }
    std::atomic_ref<uint32_t> next(block->next.offset);
    uint32_t head = m_pendingHead.load(std::memory_order_relaxed);
    for (;;) {
        next.store(head, std::memory_order_relaxed);
        if (m_pendingHead.compare_exchange_weak(head, self, std::memory_order_release, std::memory_order_relaxed))
            return;
        CpuPause();
        CpuPause();
    }
}

uint32_t frAnimDeferredFree::BufferSize(const frAnimCompressedTracks* tracks, uint32_t blockIndex) {
    const uint64_t f = AnimBlockFrames(tracks, blockIndex);
    const uint64_t total = Align16(tracks->translationCount * f * 8) + Align16(tracks->rotationCount * f * 8) +
                           Align16(tracks->floatCount * f * 2) + 2 * Align16(tracks->scaleCount * f * 8);
    // No heap serves more than 64 MiB in one block; larger sizes come from
    // damaged counts and are answered with a size nothing can serve.
    return total > 0xFFFFFFF0ull ? 0xFFFFFFF0u : (uint32_t)total;
}

void frAnimDeferredFree::AppendIdle(frAnimTrackBlock* block) {
    block->next = Ptr32<frAnimTrackBlock>::Null();
    *m_idleTail = Ptr32<frAnimTrackBlock>::Make(block);
    m_idleTail = &block->next;
    SetState(block, kAnimBlockIdle);
}

// Unlinks block (whose predecessor on the idle list is prev, null for the
// head) and clears its bit 0.
void frAnimDeferredFree::UnlinkIdle(frAnimTrackBlock* block, frAnimTrackBlock* prev) {
    Ptr32<frAnimTrackBlock>* link = prev ? &prev->next : &m_idleHead;
    *link = block->next;
    if (m_idleTail == &block->next) m_idleTail = link;
    block->next = Ptr32<frAnimTrackBlock>::Null();
    ClearState(block, kAnimBlockIdle);
}

// Frees the block's buffer to the heap it came from, zeroes the slots and
// clears bit 2.
void frAnimDeferredFree::ReleaseBuffer(frAnimTrackBlock* block) {
    const uint32_t slot = BufferSlot(block);
    if (slot) {
        void* p = Ptr32<uint8_t>::FromOffset(slot & ~kAnimOutputFallbackTag).Get();
        fHeap* heap = (slot & kAnimOutputFallbackTag) ? m_fallback : m_heap;
        if (heap) heap->Free(p);
    }
    Ptr32<int16_t>* slots[5];
    LayoutSlots(block, slots);
    for (Ptr32<int16_t>* s : slots) *s = Ptr32<int16_t>::Null();
    ClearState(block, kAnimBlockDecoded);
}

void* frAnimDeferredFree::AllocFromHeap(uint32_t bytes) {
    if (!m_heap) return nullptr;
    if (m_heap->CanAllocate(16, bytes)) return m_heap->Alloc(16, bytes, 0);
    // Take the memory of the oldest unreferenced idle blocks until it fits.
    frAnimTrackBlock* prev = nullptr;
    for (frAnimTrackBlock* b = m_idleHead.Get(); b;) {
        frAnimTrackBlock* next = b->next.Get();
        if (References(b) != 0) {
            prev = b;
            b = next;
            continue;
        }
        UnlinkIdle(b, prev);
        ReleaseBuffer(b);
        if (m_heap->CanAllocate(16, bytes)) return m_heap->Alloc(16, bytes, 0);
        b = next;
    }
    return nullptr;
}

bool frAnimDeferredFree::GiveBuffer(frAnimTrackBlock* block) {
    const frAnimCompressedTracks* tracks = block->tracks.Get();
    if (!tracks) return true;  // nothing to decode into
    const uint32_t index = AnimBlockIndex(block, tracks);
    const uint32_t bytes = BufferSize(tracks, index);
    if (bytes == 0) return true;
    uint32_t tag = 0;
    uint8_t* p = static_cast<uint8_t*>(AllocFromHeap(bytes));
    if (!p) {
        if (!m_fallback) m_fallback = new fHeap(0, nullptr, kFallbackHeapFlags, nullptr, 1);
        p = static_cast<uint8_t*>(m_fallback->Alloc(16, bytes, 0));
        tag = kAnimOutputFallbackTag;
    }
    const uint32_t base = Ptr32<uint8_t>::Make(p).offset;
    if (base == 0) {
        if (p) (tag ? m_fallback : m_heap)->Free(p);
        return false;
    }
    const uint64_t f = AnimBlockFrames(tracks, index);
    const uint64_t parts[5] = {Align16(tracks->translationCount * f * 8), Align16(tracks->rotationCount * f * 8),
                               Align16(tracks->floatCount * f * 2), Align16(tracks->scaleCount * f * 8),
                               Align16(tracks->scaleCount * f * 8)};
    Ptr32<int16_t>* slots[5];
    LayoutSlots(block, slots);
    uint32_t at = base;
    for (int i = 0; i < 5; ++i) {
        if (parts[i] == 0) continue;
        *slots[i] = Ptr32<int16_t>::FromOffset(at | tag);
        at += (uint32_t)parts[i];
    }
    return true;
}

void frAnimDeferredFree::Flush() {
    // 1. Idle blocks referenced again leave the idle list with their data.
    {
        Ptr32<frAnimTrackBlock>* link = &m_idleHead;
        for (frAnimTrackBlock* b = m_idleHead.Get(); b;) {
            frAnimTrackBlock* next = b->next.Get();
            if (References(b) != 0) {
                *link = b->next;
                b->next = Ptr32<frAnimTrackBlock>::Null();
                ClearState(b, kAnimBlockIdle);
            } else {
                link = &b->next;
            }
            b = next;
        }
        m_idleTail = link;
    }
    // 2. Sort the pending list: blocks with data or without references leave
    // it; released blocks with data are freed (fall-back) or parked. The
    // blocks that stay are chained through their next links in list order.
    Ptr32<frAnimTrackBlock> want = Ptr32<frAnimTrackBlock>::Null();
    Ptr32<frAnimTrackBlock>* wantTail = &want;
    frAnimTrackBlock* b =
        Ptr32<frAnimTrackBlock>::FromOffset(m_pendingHead.exchange(0, std::memory_order_acquire)).Get();
    while (b) {
        frAnimTrackBlock* next = b->next.Get();
        b->next = Ptr32<frAnimTrackBlock>::Null();
        const uint32_t s = LoadState(b);
        const uint32_t refs = References(b);
        if ((s & kAnimBlockDecoded) || refs == 0) {
            ClearState(b, kAnimBlockPending);
            if ((s & kAnimBlockDecoded) && refs == 0) {
                if (BufferSlot(b) & kAnimOutputFallbackTag)
                    ReleaseBuffer(b);
                else
                    AppendIdle(b);
            }
        } else {
            *wantTail = Ptr32<frAnimTrackBlock>::Make(b);
            wantTail = &b->next;
        }
        b = next;
    }
    // 3. Buffers. A block neither heap can serve stays pending (bit 1 kept)
    // for the next flush; the others form the list to post.
    Ptr32<frAnimTrackBlock> post = Ptr32<frAnimTrackBlock>::Null();
    Ptr32<frAnimTrackBlock>* postTail = &post;
    for (b = want.Get(); b;) {
        frAnimTrackBlock* next = b->next.Get();
        b->next = Ptr32<frAnimTrackBlock>::Null();
        if (GiveBuffer(b)) {
            *postTail = Ptr32<frAnimTrackBlock>::Make(b);
            postTail = &b->next;
        } else {
            PushPending(b);
        }
        b = next;
    }
    // 4. Post each block's decompression (at once when the module has no
    // stage handlers).
    frAnimStageHandlers* handlers = frAnimModule::GetStageHandlers();
    for (b = post.Get(); b;) {
        frAnimTrackBlock* next = b->next.Get();
        b->next = Ptr32<frAnimTrackBlock>::Null();
        ClearState(b, kAnimBlockPending);
        if (handlers)
            handlers->Decompress(b);
        else
            frAnimTrackBlock::Decompress(b);
        b = next;
    }
}

void frAnimDeferredFree::DropClipBlocks(frAnimCompressedTracks* tracks) {
    if (!tracks) return;
    frAnimTrackBlock* blocks = tracks->blocks.Get();
    if (!blocks) return;
    for (uint32_t i = 0; i < tracks->blockCount; ++i) {
        frAnimTrackBlock* block = &blocks[i];
        uint32_t s = LoadState(block);
        if (s & kAnimBlockPending) {
            const uint32_t self = Ptr32<frAnimTrackBlock>::Make(block).offset;
            uint32_t head = m_pendingHead.load(std::memory_order_acquire);
            if (head == self) {
                m_pendingHead.store(block->next.offset, std::memory_order_release);
            } else {
                for (frAnimTrackBlock* p = Ptr32<frAnimTrackBlock>::FromOffset(head).Get(); p; p = p->next.Get()) {
                    if (p->next.offset == self) {
                        p->next = block->next;
                        break;
                    }
                }
            }
            block->next = Ptr32<frAnimTrackBlock>::Null();
            ClearState(block, kAnimBlockPending);
        }
        if (s & kAnimBlockIdle) {
            frAnimTrackBlock* prev = nullptr;
            for (frAnimTrackBlock* p = m_idleHead.Get(); p && p != block; p = p->next.Get()) prev = p;
            UnlinkIdle(block, prev);
        }
        // Any buffer goes, also one posted whose decoding has not run: the
        // clip's data is going away with it.
        ReleaseBuffer(block);
        ClearState(block, kAnimBlockIdle | kAnimBlockPending | kAnimBlockDecoded);
    }
}

void frAnimDeferredFree::Destroy() {
    frAnimDeferredFree* s = g_scheduler.exchange(nullptr, std::memory_order_acq_rel);
    if (!s) return;
    // Pending blocks: fall-back buffers are freed, decoded scheduler-heap
    // blocks park on the idle list, whatever their references.
    frAnimTrackBlock* b =
        Ptr32<frAnimTrackBlock>::FromOffset(s->m_pendingHead.exchange(0, std::memory_order_acquire)).Get();
    while (b) {
        frAnimTrackBlock* next = b->next.Get();
        b->next = Ptr32<frAnimTrackBlock>::Null();
        ClearState(b, kAnimBlockPending);
        const uint32_t slot = BufferSlot(b);
        if (slot && !(slot & kAnimOutputFallbackTag) && (LoadState(b) & kAnimBlockDecoded))
            s->AppendIdle(b);
        else
            s->ReleaseBuffer(b);
        b = next;
    }
    for (b = s->m_idleHead.Get(); b;) {
        frAnimTrackBlock* next = b->next.Get();
        b->next = Ptr32<frAnimTrackBlock>::Null();
        s->ReleaseBuffer(b);
        ClearState(b, kAnimBlockIdle | kAnimBlockDecoded);
        b = next;
    }
    s->m_idleHead = Ptr32<frAnimTrackBlock>::Null();
    s->m_idleTail = &s->m_idleHead;
    delete s;
}

frAnimDeferredFree::~frAnimDeferredFree() {
    delete m_heap;
    delete m_fallback;
}
