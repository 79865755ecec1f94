// A single-range memory space whose blocks are named by 16-bit handles: the
// handle is the index of a slot that holds the block's address, so a block's
// owner can keep two bytes instead of a pointer. Used by the name table.
//
// Layout of the range: a bottom sentinel at the range start (rounded up to
// the alignment), then blocks and gaps (free stretches) tiling the range up
// to the slot table, which sits at the top and grows downward into the
// topmost gap: slot i lies at (slot 0's address - i x slot size). A slot is
// {u32 offset of its block from the range base (bit 0 set for a gap),
// u16 previous, u16 next} in address order of blocks and gaps, followed by a
// tag word with kHandleHeapTagSlots and by four more words with
// kHandleHeapWideSlots. A free slot has 0xFFFF as its previous link and
// chains the free-slot list through its next link. Slot 0 heads the address
// list (and names the gap-chain head record inside the bottom sentinel),
// slot 1 is the end sentinel directly below the slot table, slot 2 the
// bottom sentinel, and slot 3 the gap that formatting leaves between them.
// The first four bytes of every gap hold the u16 slots of the previous and
// the next gap, from the head record up to the end sentinel.
// The heap has no lock: its owner serialises calls.
#pragma once
#include <cstdint>
#include "core/mem/fMemorySpace.h"

enum : uint32_t {
    kHandleHeapWideSlots = 4,       // 28-byte slots
    kHandleHeapTagSlots = 0x10000,  // 12-byte slots with a tag word
};

class fHandleHeap : public fMemorySpace {
public:
    static constexpr uint16_t kNoHandle = 0xFFFF;
    static constexpr uint16_t kHeadSlot = 0, kEndSlot = 1, kBottomSlot = 2;
    static constexpr uint32_t kMaxSlots = 65534;

    // Reserves (or takes) the range and formats it; IsUsable tells whether
    // the range could be formatted.
    fHandleHeap(uint32_t reserveBytes, uint32_t alignment, void* memory, uint32_t flags, fMemorySpace* owner);
    ~fHandleHeap() override;

    uint32_t GetAllocCount() override { return m_allocCount; }
    bool IsUsable() const { return m_slot0 != 0; }

    // Room for max(size, 4) bytes rounded up to the alignment, from the first
    // gap (in address order) that holds it. Returns the block's handle, or
    // kNoHandle when no gap fits or no slot can be had.
    uint16_t Alloc(uint32_t size, uint32_t tag = 0);
    // Gives the block back, merging it with neighbouring gaps; the slot goes
    // to the free-slot list. Handles that name no block are ignored.
    void Free(uint16_t handle);

    // True when the handle names an allocated block (not a free slot, a gap
    // or a sentinel). Reads the slot with relaxed atomic loads, so a caller
    // may check a handle it does not own without the owner's lock.
    bool IsBlock(uint16_t handle) const;
    void* Block(uint16_t handle) const { return reinterpret_cast<void*>(m_base + (SlotAt(handle)->offset & ~1u)); }
    uint32_t BlockBytes(uint16_t handle) const;
    uint32_t Tag(uint16_t handle) const;

    uint32_t GetSlotCount() const { return m_slotCount; }
    uint32_t GetBytesInUse() const { return m_bytesInUse; }
    uint32_t GetBlockCount() const { return m_blockCount; }
    uint32_t GetFreeSlotCount() const { return m_freeSlotCount; }
    uint32_t GetAlignment() const { return m_alignment; }

    // Walks the address list, the gap chain and the free-slot list and checks
    // that they agree; false at the first fault.
    bool Validate() const;

private:
    struct Slot {
        uint32_t offset;
        uint16_t prev;
        uint16_t next;
    };
    struct GapRecord {
        uint16_t prev;
        uint16_t next;
    };

    static void OnRangeAdded(fMemorySpace* space, uintptr_t prevEnd, uintptr_t start, uintptr_t end,
                             uintptr_t nextStart);
    void Format(uintptr_t start, uintptr_t end);

    Slot* SlotAt(uint32_t i) const { return reinterpret_cast<Slot*>(m_slot0 - (uintptr_t)i * m_slotSize); }
    bool IsGap(uint16_t i) const { return (SlotAt(i)->offset & 1u) != 0; }
    uint32_t Start(uint16_t i) const { return SlotAt(i)->offset & ~1u; }
    uint32_t End(uint16_t i) const { return Start(SlotAt(i)->next); }
    GapRecord* Record(uint16_t gap) const { return reinterpret_cast<GapRecord*>(m_base + Start(gap)); }
    uint32_t TableBottom() const { return (uint32_t)(m_slot0 + m_slotSize - m_base) - m_slotCount * m_slotSize; }

    uint16_t TakeFreeSlot();
    void PutFreeSlot(uint16_t i);
    bool GrowSlotTable();
    void UnlinkGap(uint16_t gap);
    void Commit(uint32_t from, uint32_t to);
    void CommitTop(uint32_t from);
    void ReturnTopPages(uint16_t gap);

    uint32_t m_alignment;
    uint32_t m_slotSize;
    uintptr_t m_base = 0;   // start of the formatted range (bottom sentinel)
    uintptr_t m_slot0 = 0;  // address of slot 0; 0 until formatted
    uint32_t m_committedLow = 0;   // offsets below are committed (virtual flag)
    uint32_t m_committedHigh = 0;  // offsets from here to the top are committed
    uint16_t m_freeHead = kNoHandle;
    uint32_t m_slotCount = 0;
    uint32_t m_bytesInUse = 0;
    uint32_t m_blockCount = 0;
    uint32_t m_freeSlotCount = 0;
    uint32_t m_allocCount = 0;
};
