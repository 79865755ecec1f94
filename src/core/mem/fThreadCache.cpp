#include "core/mem/fThreadCache.h"

#include <pthread.h>

#include <cstdio>

#include "core/debug/fReport.h"
#include "core/mem/fHeapPool.h"
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemoryInternal.h"
#include "core/mem/fMemoryManager.h"
#include "platform/sys/CritSec.h"

std::atomic<fLockedHeap*> fThreadCache::s_heap{nullptr};

namespace {
// The open caches, so that the shut-down can give back those of threads that
// never ended (the main thread's). Lock order: this lock, then the heap's.
constinit plat::CritSec g_registryLock{2048};
fThreadCache* g_registry = nullptr;
pthread_key_t g_endKey;
bool          g_endKeyMade = false;
}  // namespace

void fThreadCache::Enable(fLockedHeap* heap) {
    g_registryLock.Enter();
    if (!g_endKeyMade) g_endKeyMade = pthread_key_create(&g_endKey, &fThreadCache::OnThreadEnd) == 0;
    if (g_endKeyMade && (heap->Heap().GetFlags() & kMemSpaceSmallPools)) s_heap.store(heap, std::memory_order_release);
    g_registryLock.Leave();
}

void fThreadCache::ShutdownAll() {
    g_registryLock.Enter();
    fLockedHeap* heap = s_heap.exchange(nullptr, std::memory_order_acq_rel);
    while (g_registry) g_registry->Close(heap);
    g_registryLock.Leave();
}

void fThreadCache::OnThreadEnd(void* cache) {
    g_registryLock.Enter();
    fThreadCache* c = static_cast<fThreadCache*>(cache);
    if (c->m_state == kOpen) c->Close(s_heap.load(std::memory_order_acquire));
    g_registryLock.Leave();
}

bool fThreadCache::Open() {
    if (m_state == kClosed) return false;
    g_registryLock.Enter();
    // Checked under the registry lock: a shut-down in progress closes
    // everything it finds registered.
    const bool ok = s_heap.load(std::memory_order_acquire) != nullptr && pthread_setspecific(g_endKey, this) == 0;
    if (ok) {
        m_prev = nullptr;
        m_next = g_registry;
        if (g_registry) g_registry->m_prev = this;
        g_registry = this;
        m_state = kOpen;
    }
    g_registryLock.Leave();
    return ok;
}

// Registry lock held.
void fThreadCache::Close(fLockedHeap* heap) {
    if (heap) {
        void* chains[kSizes];
        for (uint32_t i = 0; i < kSizes; ++i) chains[i] = Unlist(i, 0, m_count[i]);
        heap->Lock();
        for (void* chain : chains) heap->Heap().GivePoolElements(chain);
        for (uint32_t i = 0; i < kMediumClasses; ++i) DrainMediumLocked(heap, i, 0);
        heap->Unlock();
    }
    for (uint32_t& n : m_count) n = 0;
    for (uint32_t& n : m_mcount) n = 0;
    m_mbytes = 0;
    if (m_prev) m_prev->m_next = m_next;
    else g_registry = m_next;
    if (m_next) m_next->m_prev = m_prev;
    m_next = m_prev = nullptr;
    m_state = kClosed;
}

void* fThreadCache::Refill(uint32_t idx) {
    fLockedHeap* heap = CachedHeap();
    if (!heap || heap != g_memDefaultHeap) return nullptr;
    if (m_state != kOpen && !Open()) return nullptr;
    void* chain = nullptr;
    heap->Lock();
    const uint32_t n = heap->Heap().TakePoolElements(idx, Limit(idx) / 2, &chain);
    heap->Unlock();
    if (n == 0) return nullptr;
    // The first element is handed out, the rest are kept.
    for (void* p = *static_cast<void**>(chain); p;) {
        void* next = *static_cast<void**>(p);
        Push(p, idx);
        p = next;
    }
    return chain;
}

bool fThreadCache::FreeSlow(void* p, uint32_t idx) {
    fLockedHeap* heap = CachedHeap();
    if (!heap) return false;
    if (m_state != kOpen) {
        if (!Open()) return false;
    } else {
        Drain(heap, idx, Limit(idx) / 2);
    }
    Push(p, idx);
    return true;
}

__attribute__((noinline, cold)) void fThreadCache::DoubleFree(void* p) {
    char text[96];
    std::snprintf(text, sizeof text, "Double free: the block at %p was freed twice.", p);
    std::fprintf(stderr, "%s\n", text);
    ReportMessage(kReportFatalError, nullptr, text, "Memory", 0, __FILE__, __LINE__, "MemFree");
    ExitAfterFatalError();
}

void* fThreadCache::Unlist(uint32_t idx, uint32_t from, uint32_t to) {
    void** slots = m_slots + kBases[idx];
    void* chain = nullptr;
    for (uint32_t i = to; i-- > from;) {
        *static_cast<void**>(slots[i]) = chain;
        chain = slots[i];
    }
    return chain;
}

void fThreadCache::Drain(fLockedHeap* heap, uint32_t idx, uint32_t keep) {
    const uint32_t n = m_count[idx];
    if (n <= keep) return;
    // The most recently freed elements stay: they are the likeliest to be in
    // the processor's cache. They move to the list's first slots, with their
    // marks.
    void* rest = Unlist(idx, 0, n - keep);
    void** slots = m_slots + kBases[idx];
    m_count[idx] = 0;
    for (uint32_t i = n - keep; i < n; ++i) Push(slots[i], idx);
    heap->Lock();
    heap->Heap().GivePoolElements(rest);
    heap->Unlock();
}

void fThreadCache::TrackBytes(intptr_t delta) { MemCountBytes(delta); }

// The heap counts the blocks it hands to the cache, and those the cache
// gives back, to the calling thread's byte tracking; the cache counts a
// block when it hands it out or takes it in instead, so those counts are
// taken back here.
void* fThreadCache::RefillMedium(uint32_t idx) {
    fLockedHeap* heap = CachedHeap();
    if (!heap || heap != g_memDefaultHeap) return nullptr;
    if (m_state != kOpen && !Open()) return nullptr;
    const uint32_t size = MediumClassSize(idx);
    const uint32_t want = MediumLimit(idx) / 2 > 0 ? MediumLimit(idx) / 2 : 1;
    void* first = nullptr;
    heap->Lock();
    for (uint32_t n = 0; n < want; ++n) {
        void* p = heap->Heap().Alloc(16, size, 0);
        if (!p) break;
        uint32_t usable;
        size_t bytes = 0;
        fHeap::HeldBlockSizes(p, &usable, &bytes);
        if (!first) {
            first = p;  // handed out: the heap's count stands
            continue;
        }
        PushMedium(p, idx, bytes);
        TrackBytes(-(intptr_t)bytes);
    }
    if (!first) {
        // Room may be held in this thread's own lists: give them back and
        // let the caller ask the heap for the exact size.
        for (uint32_t i = 0; i < kMediumClasses; ++i) DrainMediumLocked(heap, i, 0);
    }
    heap->Unlock();
    return first;
}

bool fThreadCache::FreeMedium(void* p) {
    uint32_t usable;
    size_t bytes;
    if (!fHeap::HeldBlockSizes(p, &usable, &bytes)) return false;
    const int idx = MediumClassHolding(usable);
    if (idx < 0) return false;
    if (m_state != kOpen) {
        if (!CachedHeap() || !Open()) return false;
    }
    const uint32_t i = (uint32_t)idx;
    const uintptr_t at = static_cast<uintptr_t*>(p)[1] - Mark();
    if (__builtin_expect(at < m_mcount[i] && m_mslots[kMediumBases[i] + at] == p, 0)) DoubleFree(p);
    if (m_mcount[i] >= MediumLimit(i) || m_mbytes + bytes > kMediumBytes) {
        fLockedHeap* heap = CachedHeap();
        if (!heap) return false;
        heap->Lock();
        if (m_mbytes + bytes > kMediumBytes) {
            for (uint32_t c = 0; c < kMediumClasses; ++c) DrainMediumLocked(heap, c, m_mcount[c] / 2);
        }
        DrainMediumLocked(heap, i, MediumLimit(i) / 2);
        heap->Unlock();
    }
    PushMedium(p, i, bytes);
    TrackBytes(-(intptr_t)bytes);
    return true;
}

void fThreadCache::DrainMediumLocked(fLockedHeap* heap, uint32_t idx, uint32_t keep) {
    const uint32_t n = m_mcount[idx];
    if (n <= keep) return;
    // The most recently freed blocks stay, moved to the list's first slots
    // with their marks.
    void** slots = m_mslots + kMediumBases[idx];
    for (uint32_t i = 0; i < n - keep; ++i) {
        const size_t bytes = static_cast<size_t*>(slots[i])[0];
        m_mbytes -= bytes;
        heap->Heap().Free(slots[i]);
        TrackBytes((intptr_t)bytes);
    }
    m_mcount[idx] = 0;
    for (uint32_t i = n - keep; i < n; ++i) {
        const size_t bytes = static_cast<size_t*>(slots[i])[0];
        m_mbytes -= bytes;  // counted again by the push
        PushMedium(slots[i], idx, bytes);
    }
}

void fThreadCache::CloseForGood() {
    g_registryLock.Enter();
    if (m_state == kOpen) Close(s_heap.load(std::memory_order_acquire));
    m_state = kClosed;
    g_registryLock.Leave();
}

void fThreadCache::GiveBack() {
    fLockedHeap* heap = CachedHeap();
    if (!heap || m_state != kOpen) return;
    void* chains[kSizes];
    for (uint32_t i = 0; i < kSizes; ++i) {
        chains[i] = Unlist(i, 0, m_count[i]);
        m_count[i] = 0;
    }
    heap->Lock();
    for (void* chain : chains) heap->Heap().GivePoolElements(chain);
    for (uint32_t i = 0; i < kMediumClasses; ++i) DrainMediumLocked(heap, i, 0);
    heap->Unlock();
}
