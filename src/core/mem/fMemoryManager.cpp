#include "core/mem/fMemoryManager.h"
#include <new>
#include "core/debug/fReport.h"
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"
#include "core/mem/fMemoryInternal.h"
#include "core/mem/fThreadCache.h"
#include "core/time/fTime.h"
#include "platform/sys/PageMemory.h"

namespace {
alignas(fMemoryManager) unsigned char g_managerStorage[sizeof(fMemoryManager)];
alignas(fLockedHeap) unsigned char g_defaultHeapStorage[sizeof(fLockedHeap)];
}  // namespace

fMemoryManager::fMemoryManager() {}

fMemoryManager::~fMemoryManager() {
    // Later heaps may live in the storage of earlier ones: destroy from the end.
    m_heapListLock.Enter();
    while (m_heapCount > 0) {
        fMemorySpace* space = m_heaps[m_heapCount - 1];
        const uint32_t before = m_heapCount;
        m_heapListLock.Leave();
        space->~fMemorySpace();
        m_heapListLock.Enter();
        if (m_heapCount == before && m_heaps[m_heapCount - 1] == space) --m_heapCount;
    }
    m_heapListLock.Leave();
}

bool fMemoryManager::RegisterHeap(fMemorySpace* space) {
    m_heapListLock.Enter();
    const bool ok = m_heapCount < kMaxHeaps;
    if (ok) m_heaps[m_heapCount++] = space;
    m_heapListLock.Leave();
    return ok;
}

void fMemoryManager::UnregisterHeap(fMemorySpace* space) {
    m_heapListLock.Enter();
    for (uint32_t i = 0; i < m_heapCount; ++i) {
        if (m_heaps[i] != space) continue;
        for (uint32_t j = i + 1; j < m_heapCount; ++j) m_heaps[j - 1] = m_heaps[j];
        --m_heapCount;
        break;
    }
    m_heapListLock.Leave();
}

bool fMemoryManager::AddRange(fMemorySpace* owner, uintptr_t start, uintptr_t end) {
    m_registryLock.Enter();
    if (m_rangeCount >= kMaxRanges) {
        m_registryLock.Leave();
        return false;
    }
    m_version.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    uint32_t pos = 0;
    while (pos < m_rangeCount && m_ranges[pos].start <= start) ++pos;
    for (uint32_t i = m_rangeCount; i > pos; --i) m_ranges[i] = m_ranges[i - 1];
    m_ranges[pos] = RangeEntry{owner, (owner->GetFlags() & kMemSpaceRegistry) ? owner : nullptr, start, end};
    ++m_rangeCount;
    m_version.fetch_add(1, std::memory_order_release);
    m_registryLock.Leave();
    return true;
}

void fMemoryManager::RemoveRange(fMemorySpace* owner, uintptr_t start, uintptr_t end) {
    m_registryLock.Enter();
    for (uint32_t i = 0; i < m_rangeCount; ++i) {
        const RangeEntry& r = m_ranges[i];
        if (r.owner != owner || r.start != start || r.end != end) continue;
        m_version.fetch_add(1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        for (uint32_t j = i + 1; j < m_rangeCount; ++j) m_ranges[j - 1] = m_ranges[j];
        --m_rangeCount;
        m_version.fetch_add(1, std::memory_order_release);
        break;
    }
    m_registryLock.Leave();
}

// The range table is a sequence lock: writers change it under the registry
// lock between two version steps, and this reader scans it without the lock
// and repeats the scan when the version moved. A scan that overlaps a write
// is thrown away, but ThreadSanitizer cannot see that through the fences and
// would report the plain reads of the table, so they are not instrumented.
__attribute__((no_sanitize("thread")))
fMemorySpace* fMemoryManager::FindHeap(const void* address, fMemorySpace** lockedOut) {
    // Read without the lock; a change made meanwhile shows in the version and
    // the scan is repeated.
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    for (;;) {
        const uint32_t v = m_version.load(std::memory_order_acquire);
        if (v & 1) {
            __builtin_ia32_pause();
            continue;
        }
        fMemorySpace* owner = nullptr;
        fMemorySpace* locked = nullptr;
        const uint32_t count = m_rangeCount;
        for (uint32_t i = 0; i < count && i < kMaxRanges; ++i) {
            const RangeEntry& r = m_ranges[i];
            if (r.start > a) break;
            if (r.end > a) {
                owner = r.owner;
                locked = r.lockedOwner;
            } else {
                owner = locked = nullptr;
            }
        }
        std::atomic_thread_fence(std::memory_order_acquire);
        if (m_version.load(std::memory_order_relaxed) != v) continue;
        if (lockedOut) *lockedOut = locked;
        return owner;
    }
}

fLockedHeap* fMemoryManager::GetCurrentHeap() { return ::GetCurrentHeap(); }

fMemoryManager* GetMemoryManager() { return g_memManager; }

void MemSystemInit() {
    uint32_t id, slot;
    RegisterThread(&id, &slot, 0);
    g_memManager = new (g_managerStorage) fMemoryManager();
    ReportSystemStartup();
    plat::PageSize();
    InitTimeSystem();
    // The system timer needs no resolution change here: sleeps and waits
    // already have millisecond (or finer) granularity.
}

void MemSystemShutdown() {
    ReportSystemShutdown();
    fMemoryManager* m = g_memManager;
    if (!m) return;
    fThreadCache::ShutdownAll();
    g_memDefaultLo = g_memDefaultSpan = 0;
    m->~fMemoryManager();
    g_memDefaultHeap = nullptr;
    g_memManager = nullptr;
}

fLockedHeap* CreateDefaultHeap(size_t reserveSize, void* memory, uint32_t flags, uint8_t poolsOff) {
    flags |= kMemSpaceSmallPools | 0x2000000;
    if (poolsOff == 1) flags &= ~kMemSpaceSmallPools;
    fLockedHeap* heap = new (g_defaultHeapStorage) fLockedHeap(reserveSize, memory, flags, nullptr, 0);
    if (g_memManager) g_memManager->SetDefaultHeap(heap);
    g_memDefaultHeap = heap;
#if !defined(FE_SANITIZE)
    fThreadCache::Enable(heap);
#endif
    if (heap->Heap().GetRangeCount() > 0) {
        const fMemorySpace::Range& r = heap->Heap().GetRange(0);
        g_memDefaultLo = r.start;
        g_memDefaultSpan = r.end - r.start;
    }
    return heap;
}
