/*
 * Assigns ids to regions and resolves them through a slot table. Add takes the first free slot and
 * builds the id from table size, generation and slot. Remove keeps live records packed at the
 * front, and Grow rebuilds the table from the live ids.
 */
#include "objects/helpers/SnowRegionSet.h"

#include <utility>

bool SnowRegionSet::Init() {
    if (!records.Resize(kInitialSlots) || !slots.Resize(kInitialSlots)) return false;
    for (uint32_t& s : slots) s = kFreeSlot;
    return true;
}

bool SnowRegionSet::Grow() {
    // Grow runs only when every slot is taken, so twice the count doubles the table; above 65536
    // slots it refuses.
    const uint32_t size = 2u * count;
    if (size == 0 || size > 0x10000u) return false;
    fArray<uint32_t> fresh;
    if (!fresh.Resize(size)) return false;
    for (uint32_t& s : fresh) s = kFreeSlot;
    if (size > records.Count() && !records.Resize(size)) return false;
    // Each live record is entered at its id's low bits under the new size.
    for (uint32_t i = 0; i < count; ++i) fresh[records[i].id & (size - 1)] = i;
    slots = std::move(fresh);
    return true;
}

uint32_t SnowRegionSet::Add() {
    // The count is 16 bits wide: the 65536th live region is refused.
    if (count == 0xFFFFu) return kFreeSlot;
    if (count == slots.Count() && !Grow()) return kFreeSlot;
    const uint32_t size = slots.Count();
    if (size == 0) return kFreeSlot;
    uint32_t slot = 0;
    while (slot < size && slots[slot] != kFreeSlot) ++slot;
    if (slot == size) return kFreeSlot;
    // Example: table size 16, generation 3 and slot 5 give id 53, and 53 & 15 is 5 again. The
    // generation rises with every add and wraps at 16 bits.
    const uint32_t id = size * generation + slot;
    ++generation;
    slots[slot] = count;
    records[count].id = id;
    ++count;
    return id;
}

void SnowRegionSet::Remove(uint32_t id) {
    const uint32_t size = slots.Count();
    if (size == 0) return;
    const uint32_t slot = id & (size - 1);
    const uint32_t index = slots[slot];
    if (index == kFreeSlot || index >= count) return;
    records[index].id = SnowRegion::kSpareId;
    slots[slot] = kFreeSlot;
    --count;
    // Example: with 3 live records, removing index 0 swaps it with index 2 and points the slot
    // that held 2 at 0. The removed record keeps its position storage past the count.
    std::swap(records[index], records[count]);
    for (uint32_t& s : slots)
        if (s == count) {
            s = index;
            break;
        }
}

SnowRegion* SnowRegionSet::Lookup(uint32_t id) {
    const uint32_t size = slots.Count();
    if (size == 0) return nullptr;
    const uint32_t index = slots[id & (size - 1)];
    return index < count ? &records[index] : nullptr;
}

SnowRegion* SnowRegionSet::FindById(uint32_t id) {
    for (uint32_t i = 0; i < count; ++i)
        if (records[i].id == id) return &records[i];
    return nullptr;
}
