// An address-range owner: an fMemorySpace owns address ranges and keeps them
// registered with fMemoryManager so that any address can be traced to its
// owner. The heaps derive from it.
#pragma once
#include <cstddef>
#include <cstdint>

// Memory-space flags.
enum : uint32_t {
    kMemSpaceUnlisted    = 0x10000,    // not put in the manager's heap list
    kMemSpaceRegistry    = 0x20000,    // registry entries repeat the owner (locked heaps)
    kMemSpaceVirtual     = 0x40000,    // reserved address space, pages committed on demand
    kMemSpaceReturnPages = 0x80000,    // every free gives whole free pages back
    kMemSpaceArena       = 0x100000,   // with kMemSpaceVirtual: every range comes from the kit arena (resource heaps)
    kMemSpaceSingleRange = 0x800000,   // one range, reserved at construction
    kMemSpaceNoGrowth    = 0x1000000,  // never adds a range after construction
    kMemSpaceSmallPools  = 0x4000000,  // requests up to 128 bytes come from pools
    kMemSpaceFreesIgnored = 0x8000000, // MemFree leaves blocks allocated
};

class fMemorySpace;
using fRangeAddedFn = void (*)(fMemorySpace* space, uintptr_t prevEnd, uintptr_t start, uintptr_t end,
                               uintptr_t nextStart);

class fMemorySpace {
public:
    struct Range {
        uintptr_t start;
        uintptr_t end;
    };

    fMemorySpace(uint32_t flags, fRangeAddedFn onRangeAdded, fMemorySpace* owner);
    virtual ~fMemorySpace();
    virtual uint32_t GetAllocCount() = 0;
    fMemorySpace(const fMemorySpace&) = delete;
    fMemorySpace& operator=(const fMemorySpace&) = delete;

    void   Init(size_t size, void* memory);
    // Reserves one new range of at least minimum bytes (preferred if the
    // system allows) and adds it; its size, or 0.
    size_t Grow(size_t minimum, size_t preferred);
    bool   AddRange(uintptr_t start, size_t size);
    bool   SetCommitted(uintptr_t address, size_t size, bool commit);
    void   Decommit(uintptr_t address, size_t size);
    bool   Contains(const void* address) const;

    uint32_t GetFlags() const { return m_flags; }
    fMemorySpace* GetOwner() const { return m_owner; }
    uint32_t GetRangeCount() const { return m_rangeCount; }
    const Range& GetRange(uint32_t i) const { return m_ranges[i]; }
    size_t GetCommitted() const { return m_committed; }
    size_t GetPageSize() const { return m_pageSize; }
    // The end of a range's blocks (below the range array in the range that holds it).
    uintptr_t UsableEnd(uint32_t i) const;

protected:
    // Gives back a range the space reserved (to the arena for arena spaces).
    void ReleaseReserved(void* start, size_t size);

    uint32_t      m_flags;
    Range*        m_ranges = nullptr;
    uintptr_t     m_end = 0;
    fRangeAddedFn m_onRangeAdded;
    fMemorySpace* m_owner;
    uint8_t       m_ownsMemory = 0;
    uintptr_t     m_callerStart = 0;  // the range the caller handed in, 0 when none
    bool          m_listed = false;  // in the manager's heap list
    size_t        m_committed = 0;
    uint32_t      m_rangeCount = 0;
    uint32_t      m_rangeCapacity = 0;
    size_t        m_pageSize;
    size_t        m_arrayBytes = 0;  // bytes of the range array block
};
