// fMemoryManager: the process-wide registry of memory spaces. It keeps the
// address ranges of every space sorted by start, so any address is traced to
// the object that answers for it, and the list of registered heaps, which it
// destroys at memory shut-down. Also here: the per-thread heap and tag
// stacks, the thread table and the per-slot allocation counters.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include "core/sync/fCriticalSection.h"

class fMemorySpace;
class fLockedHeap;

class fMemoryManager {
public:
    static constexpr uint32_t kMaxRanges = 1280;
    static constexpr uint32_t kMaxHeaps = 128;

    struct RangeEntry {
        fMemorySpace* owner;
        fMemorySpace* lockedOwner;  // the owner again when it carries the registry flag, else null
        uintptr_t     start;
        uintptr_t     end;  // exclusive
    };

    fMemoryManager();
    ~fMemoryManager();  // destroys every space still in the heap list
    fMemoryManager(const fMemoryManager&) = delete;
    fMemoryManager& operator=(const fMemoryManager&) = delete;

    bool RegisterHeap(fMemorySpace* space);
    void UnregisterHeap(fMemorySpace* space);
    bool AddRange(fMemorySpace* owner, uintptr_t start, uintptr_t end);
    void RemoveRange(fMemorySpace* owner, uintptr_t start, uintptr_t end);
    // The owner of the registered range that contains address, or null.
    // When lockedOut is given it receives the entry's second word.
    fMemorySpace* FindHeap(const void* address, fMemorySpace** lockedOut = nullptr);

    fLockedHeap* GetCurrentHeap();
    fLockedHeap* GetDefaultHeap() const { return m_defaultHeap; }
    void SetDefaultHeap(fLockedHeap* heap) { m_defaultHeap = heap; }

    uint32_t GetRangeCount() const { return m_rangeCount; }
    uint32_t GetHeapCount() const { return m_heapCount; }
    fMemorySpace* GetHeap(uint32_t i) const { return i < m_heapCount ? m_heaps[i] : nullptr; }

private:
    RangeEntry    m_ranges[kMaxRanges];
    uint32_t      m_rangeCount = 0;
    fMemorySpace* m_heaps[kMaxHeaps];
    uint32_t      m_heapCount = 0;
    fLockedHeap*  m_defaultHeap = nullptr;
    fCriticalSection m_heapListLock;
    fCriticalSection m_registryLock;
    // Odd while the registry is being changed: FindHeap reads without the
    // lock and retries when the version moved under it.
    std::atomic<uint32_t> m_version{0};
};

// The manager; null before memory start-up and after shut-down.
fMemoryManager* GetMemoryManager();

// Memory system start-up and shut-down (called by the start-up hooks).
void MemSystemInit();
void MemSystemShutdown();
// Creates the default heap in static storage over reserveSize bytes and
// makes it the manager's default heap; poolsOff = 1 leaves out the small pools.
fLockedHeap* CreateDefaultHeap(size_t reserveSize, void* memory, uint32_t flags, uint8_t poolsOff);

// Adds a change of block size to the calling thread's slot counter.
void MemCountBytes(intptr_t delta);
