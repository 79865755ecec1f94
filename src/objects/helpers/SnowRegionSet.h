// The snowfield's regions of one kind (boxes or circles): the records, of
// which the first `count` are live, and a power-of-two slot table that maps
// an id's low bits to its record. An id is slot-table size x generation +
// slot, taken when the region is added.
#pragma once
#include <cstdint>

#include "core/cont/fArray.h"
#include "core/math/Vector4.h"

using Vector4Array = fArray<Vector4>;

struct SnowRegion {
    static constexpr uint32_t kSpareId = 0xFFFFFFFFu;
    static constexpr uint32_t kInitialPositions = 16;

    // A spare record whose culled-position array holds 16 entries.
    SnowRegion() { culledPositions.Resize(kInitialPositions); }

    uint32_t id = kSpareId;
    Vector4 centre;        // x, y, 0, 0
    float radius = 0.0f;   // circles; boxes use the half extents
    uint32_t cullMask = 0;
    // The k-th particle culled in the last pass is at index k (from 1).
    Vector4Array culledPositions;
    uint32_t culledCount = 0;
    bool ignoreParticleRadii = false;
    Vector4 halfExtents;   // boxes only
};

// The record owns its position storage through one pointer: byte moves
// neither lose nor double it.
template <>
struct fIsRelocatable<SnowRegion> : std::true_type {};

class SnowRegionSet {
public:
    static constexpr uint32_t kFreeSlot = 0xFFFFFFFFu;
    static constexpr uint32_t kInitialSlots = 16;

    // 16 spare records and 16 free slots; Init reports whether the storage
    // was had.
    bool Init();

    // Adds a region (growing the table to twice its size when every slot is
    // taken) and answers its id; -1 (as u32) when none can be given.
    uint32_t Add();
    // Removes the region the id's slot names; the last live record moves
    // into its place. A free slot removes nothing.
    void Remove(uint32_t id);
    // The live record the id's slot names, without comparing the stored id;
    // null for a free slot.
    SnowRegion* Lookup(uint32_t id);
    // The live record whose id is the given one; null when none is.
    SnowRegion* FindById(uint32_t id);

    uint32_t Count() const { return count; }
    uint32_t SlotTableSize() const { return slots.Count(); }
    uint16_t Generation() const { return generation; }
    SnowRegion& Record(uint32_t i) { return records[i]; }
    const SnowRegion& Record(uint32_t i) const { return records[i]; }
    uint32_t RecordCount() const { return records.Count(); }
    uint32_t Slot(uint32_t i) const { return slots[i]; }

private:
    bool Grow();

    fArray<SnowRegion> records;  // as many as slots
    fArray<uint32_t> slots;
    uint16_t count = 0;
    uint16_t generation = 0;
};
