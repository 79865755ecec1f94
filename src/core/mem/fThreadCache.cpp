/*
 * Runs the slow paths of the per-thread caches: opening a cache, refilling and draining its lists
 * under the default heap's lock, and closing caches. Open caches are linked into a registry
 * guarded by g_registryLock. The thread-specific key set in Open makes OnThreadEnd close a cache
 * at thread exit, and ShutdownAll closes whatever remains. A cache goes from new to open on first
 * use; once closed it never reopens, so its thread's blocks take the heap's own path.
 */
#include "core/mem/fThreadCache.h"

#include <pthread.h>

#include <cstdio>

#include "core/debug/fReport.h"
#include "core/mem/fHeapPool.h"
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemoryInternal.h"
#include "core/mem/fMemoryManager.h"
#include "platform/sys/CritSec.h"

// Null until Enable and again after ShutdownAll; every Open checks it under the registry lock.
std::atomic<fLockedHeap*> fThreadCache::s_heap{nullptr};

namespace {
// The open caches, so that the shut-down can give back those of threads that
// never ended (the main thread's). Lock order: this lock, then the heap's.
constinit plat::CritSec g_registryLock{2048};
// Head of the doubly linked list of open caches.
fThreadCache* g_registry = nullptr;
pthread_key_t g_endKey;
bool          g_endKeyMade = false;
}  // namespace

void fThreadCache::Enable(fLockedHeap* heap) {
    g_registryLock.Enter();
    // The key is created once; without it no heap is installed and every cache stays unopened.
    if (!g_endKeyMade) g_endKeyMade = pthread_key_create(&g_endKey, &fThreadCache::OnThreadEnd) == 0;
    // Only a heap with small pools is cached; otherwise s_heap stays null.
    if (g_endKeyMade && (heap->Heap().GetFlags() & kMemSpaceSmallPools)) s_heap.store(heap, std::memory_order_release);
    g_registryLock.Leave();
}

void fThreadCache::ShutdownAll() {
    g_registryLock.Enter();
    // Clearing the heap first makes any later Open fail; each Close unlinks the head, so the loop
    // ends.
    fLockedHeap* heap = s_heap.exchange(nullptr, std::memory_order_acq_rel);
    while (g_registry) g_registry->Close(heap);
    g_registryLock.Leave();
}

void fThreadCache::OnThreadEnd(void* cache) {
    g_registryLock.Enter();
    fThreadCache* c = static_cast<fThreadCache*>(cache);
    // Runs through the key's destructor; the cache may already have been closed by ShutdownAll or
    // CloseForGood.
    if (c->m_state == kOpen) c->Close(s_heap.load(std::memory_order_acquire));
    g_registryLock.Leave();
}

bool fThreadCache::Open() {
    // A closed cache is refused without taking the lock.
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
    // With a heap, the lists go back to it; with none, after a shutdown without a cached heap,
    // they are only dropped.
    if (heap) {
        heap->Lock();
        for (void*& head : m_head) {
            heap->Heap().GivePoolElements(head);
            head = nullptr;
        }
        for (uint32_t i = 0; i < kMediumClasses; ++i) DrainMediumLocked(heap, i, 0);
        heap->Unlock();
    }
    for (uint32_t& n : m_count) n = 0;
    for (uint32_t i = 0; i < kMediumClasses; ++i) {
        m_mhead[i] = nullptr;
        m_mcount[i] = 0;
    }
    m_mbytes = 0;
    // Unlinks from the registry, which the caller's registry lock guards.
    if (m_prev) m_prev->m_next = m_next;
    else g_registry = m_next;
    if (m_next) m_next->m_prev = m_prev;
    m_next = m_prev = nullptr;
    m_state = kClosed;
}

void* fThreadCache::Refill(uint32_t idx) {
    fLockedHeap* heap = CachedHeap();
    // Serves only while the cached heap is still the default heap.
    if (!heap || heap != g_memDefaultHeap) return nullptr;
    if (m_state != kOpen && !Open()) return nullptr;
    void* chain = nullptr;
    heap->Lock();
    // Takes half the limit in one locked call: 512 elements for size index 0. The first is
    // returned and the other n - 1 become the list.
    const uint32_t n = heap->Heap().TakePoolElements(idx, Limit(idx) / 2, &chain);
    heap->Unlock();
    if (n == 0) return nullptr;
    m_head[idx] = *static_cast<void**>(chain);
    m_count[idx] = n - 1;
    // The returned element's second word is cleared, as Alloc does, so a later free does not take
    // it for cached.
    static_cast<uintptr_t*>(chain)[1] = 0;
    return chain;
}

// Reached when the cache is unopened or the list is full; a full list of limit 512 drains to 256,
// so p makes it 257.
bool fThreadCache::FreeSlow(void* p, uint32_t idx) {
    fLockedHeap* heap = CachedHeap();
    if (!heap) return false;
    if (m_state != kOpen) {
        if (!Open()) return false;
    } else {
        Drain(heap, idx, Limit(idx) / 2);
    }
    static_cast<void**>(p)[0] = m_head[idx];
    static_cast<uintptr_t*>(p)[1] = kCachedMark;
    m_head[idx] = p;
    ++m_count[idx];
    return true;
}

namespace {

// Writes the report to stderr and to the report system, then ends the program.
[[noreturn]] __attribute__((noinline, cold)) void DoubleFree(void* p) {
    char text[96];
    std::snprintf(text, sizeof text, "Double free: the block at %p was freed twice.", p);
    std::fprintf(stderr, "%s\n", text);
    ReportMessage(kReportFatalError, nullptr, text, "Memory", 0, __FILE__, __LINE__, "MemFree");
    ExitAfterFatalError();
}

}  // namespace

// Walked only when the mark matched, so ordinary frees never pay for it.
void fThreadCache::CheckNotCached(void* p, uint32_t idx) const {
    for (void* q = m_head[idx]; q; q = *static_cast<void**>(q))
        if (q == p) DoubleFree(p);
}

void fThreadCache::CheckMediumNotCached(void* p, uint32_t idx) const {
    for (void* q = m_mhead[idx]; q; q = static_cast<MediumLink*>(q)->next)
        if (q == p) DoubleFree(p);
}

void fThreadCache::Drain(fLockedHeap* heap, uint32_t idx, uint32_t keep) {
    if (m_count[idx] <= keep) return;
    void* rest;
    // keep 0 hands over the whole list; otherwise last stops on the keep-th element, so with keep
    // 256 the rest begins at the 257th.
    if (keep == 0) {
        rest = m_head[idx];
        m_head[idx] = nullptr;
    } else {
        // The most recently freed elements stay: they are the likeliest to
        // be in the processor's cache.
        void* last = m_head[idx];
        for (uint32_t i = 1; i < keep; ++i) last = *static_cast<void**>(last);
        rest = *static_cast<void**>(last);
        *static_cast<void**>(last) = nullptr;
    }
    m_count[idx] = keep;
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
    // At least one block: class 0 is 160 bytes, its limit is 32, so 16 are taken.
    const uint32_t want = MediumLimit(idx) / 2 > 0 ? MediumLimit(idx) / 2 : 1;
    void* first = nullptr;
    heap->Lock();
    for (uint32_t n = 0; n < want; ++n) {
        void* p = heap->Heap().Alloc(16, size, 0);
        if (!p) break;
        uint32_t usable;
        size_t bytes = 0;
        // bytes includes the header; the first block keeps the heap's count for its thread and
        // each kept one is taken off it by KeepMedium.
        fHeap::HeldBlockSizes(p, &usable, &bytes);
        if (!first) {
            first = p;  // handed out: the heap's count stands
            continue;
        }
        KeepMedium(p, idx, bytes);
    }
    // No block could be had at all.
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
    // Only blocks the heap reports as held, and sized for a class, are kept.
    if (!fHeap::HeldBlockSizes(p, &usable, &bytes)) return false;
    const int idx = MediumClassHolding(usable);
    if (idx < 0) return false;
    if (m_state != kOpen) {
        if (!CachedHeap() || !Open()) return false;
    }
    const uint32_t i = (uint32_t)idx;
    if (static_cast<MediumLink*>(p)->mark == kCachedMark) CheckMediumNotCached(p, i);
    // Drains when the list is at its limit or the thread's total would pass kMediumBytes; the
    // latter first halves every list, then the list itself drops to half its limit.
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
    KeepMedium(p, i, bytes);
    return true;
}

void fThreadCache::DrainMediumLocked(fLockedHeap* heap, uint32_t idx, uint32_t keep) {
    if (m_mcount[idx] <= keep) return;
    // The most recently freed blocks stay.
    void** link = &m_mhead[idx];
    // Walks keep links, so the first keep blocks, the most recently freed, stay.
    for (uint32_t n = 0; n < keep; ++n) link = &static_cast<MediumLink*>(*link)->next;
    void* rest = *link;
    *link = nullptr;
    m_mcount[idx] = keep;
    while (rest) {
        MediumLink* l = static_cast<MediumLink*>(rest);
        rest = l->next;
        const size_t bytes = l->bytes;
        m_mbytes -= bytes;
        heap->Heap().Free(l);
        // Adds the bytes back to offset the heap's own count for the free, the reverse of
        // KeepMedium.
        TrackBytes((intptr_t)bytes);
    }
}

void fThreadCache::CloseForGood() {
    g_registryLock.Enter();
    if (m_state == kOpen) Close(s_heap.load(std::memory_order_acquire));
    // Closed even if never opened, so Open refuses it from now on.
    m_state = kClosed;
    g_registryLock.Leave();
}

void fThreadCache::GiveBack() {
    fLockedHeap* heap = CachedHeap();
    if (!heap || m_state != kOpen) return;
    heap->Lock();
    // Pool lists are emptied completely; the cache stays open and registered.
    for (uint32_t i = 0; i < kSizes; ++i) {
        heap->Heap().GivePoolElements(m_head[i]);
        m_head[i] = nullptr;
        m_count[i] = 0;
    }
    for (uint32_t i = 0; i < kMediumClasses; ++i) DrainMediumLocked(heap, i, 0);
    heap->Unlock();
}
