/*
 * Builds skeleton records byte by byte for the tests, without using the library's layout code.
 * BuildSkeleton places each present slot of the fourteen after an 80-byte header, aligning it by
 * its own rule. It then writes the header counts and one presence word per slot, and copies the
 * description's arrays into the present slots. ChainSkeleton fills in a description for a simple
 * bone chain. PlaceSkeleton copies a finished block into memory from a heap inside the arena and
 * lets frSkeletonData::Layout accept it or refuse it.
 */
#include "model/support/SkeletonBuilder.h"
#include "core/mem/fArena.h"
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"

namespace test {

namespace {

// Copies `count` elements to byte offset `at`; with a count of zero nothing is written, so an
// empty vector's data pointer is never used.
template <class T>
void Put(std::vector<uint8_t>& out, uint32_t at, const T* data, size_t count) {
    if (count) std::memcpy(out.data() + at, data, count * sizeof(T));
}

// One 16 MiB heap over a range reserved in the arena, created on first use and kept for the rest
// of the process.
fLockedHeap* ArenaHeap() {
    static constexpr size_t kSize = 16 << 20;
    static fLockedHeap* heap = new fLockedHeap(kSize, fArena::ReserveRange(kSize), kMemSpaceVirtual);
    return heap;
}

}  // namespace

SkeletonBlock BuildSkeleton(const SkeletonDesc& d) {
    // Start alignment for each slot; a slot's offset is rounded up to its entry here.
    static const uint32_t kAlign[14] = {1, 1, 1, 1, 16, 16, 1, 2, 1, 4, 2, 4, 4, 16};
    const uint32_t n = d.bones;
    // Byte size of each slot: for example 64 per bone in slot 4, 32 per bone (the 8 bind floats)
    // in slot 5, and 8 plus 36 per entry in slot 12.
    const uint32_t sizes[14] = {n * 2u, d.groups * 2u, d.targets * 2u, d.flags * 2u, n * 64u, n * 32u, n,
                                d.groups * 4u, n, BitBytes(n), n * 2u, BitBytes(n), 8 + d.entries * 36u, BlobBytes(d.blobTrailing)};
    SkeletonBlock b;
    // Arrays begin after the header: six 16-bit counts, then one 32-bit presence word per slot at
    // 12 + 4k.
    uint32_t at = 80;
    for (uint32_t k = 0; k < 14; ++k) {
        // Taken before slot 13 is placed, whether or not it is present, so it marks the end of
        // slots 0 to 12.
        if (k == 13) b.sizeWithoutBlob = at;
        if (!(d.slotMask & (1u << k))) continue;
        // Worked example with 4 bones and slots 0, 5 and 6: slot 0 at 80 with 8 bytes, slot 5
        // rounded from 88 to 96 with 128 bytes, slot 6 at 224 with 4 bytes, for 228 bytes in all.
        at = (at + kAlign[k] - 1) / kAlign[k] * kAlign[k];
        b.offsets[k] = at;
        at += sizes[k];
    }
    // Zero-filled, so absent slots, unwritten entries and padding read as zero.
    b.bytes.assign(at, 0);
    uint16_t header[6] = {d.bones, d.groups, d.targets, d.flags, d.designated, 0};
    Put(b.bytes, 0, header, 6);
    for (uint32_t k = 0; k < 14; ++k) {
        // Each slot gets a presence word of 1 or 0 taken from its bit in slotMask.
        const uint32_t present = (d.slotMask >> k) & 1u;
        Put(b.bytes, 12 + 4 * k, &present, 1);
    }
    // An offset of 0 means the slot is absent, since no slot can start before 80; present slots
    // get their vector copied as is.
    auto put16 = [&](uint32_t k, const std::vector<uint16_t>& v) {
        if (b.offsets[k]) Put(b.bytes, b.offsets[k], v.data(), v.size());
    };
    auto put8 = [&](uint32_t k, const std::vector<uint8_t>& v) {
        if (b.offsets[k]) Put(b.bytes, b.offsets[k], v.data(), v.size());
    };
    put16(0, d.boneNames);
    put16(1, d.groupNames);
    put16(2, d.targetNames);
    put16(3, d.flagNames);
    if (b.offsets[5]) Put(b.bytes, b.offsets[5], d.bind.data(), d.bind.size());
    put8(6, d.parents);
    put16(7, d.ranges);
    put8(8, d.mirror);
    // Only the entry count at the start of slot 12 is written; the entries stay zero.
    if (b.offsets[12]) Put(b.bytes, b.offsets[12], &d.entries, 1);
    // The other bytes of the 76-byte shape-set header stay zero.
    if (b.offsets[13]) Put(b.bytes, b.offsets[13] + 20, &d.blobTrailing, 1);  // shape-set trailing byte count
    return b;
}

// Slots 0, 5 and 6 are always present; flags add slot 3, and groups add slots 1, 2 and 7. Group g
// covers targets 2g to 2g + 2, so group 1 gets the range 2, 4 and target names 802 and 803.
SkeletonDesc ChainSkeleton(uint16_t bones, uint16_t flags, uint16_t groups) {
    SkeletonDesc d;
    d.bones = bones;
    d.flags = flags;
    d.groups = groups;
    d.targets = (uint16_t)(groups * 2);
    d.slotMask = (1u << 0) | (1u << 5) | (1u << 6);
    if (flags) d.slotMask |= 1u << 3;
    if (groups) d.slotMask |= (1u << 1) | (1u << 2) | (1u << 7);
    for (uint16_t i = 0; i < bones; ++i) {
        d.boneNames.push_back((uint16_t)(100 + i));
        // The root's parent is 255; every other bone hangs from the one before it.
        d.parents.push_back(i == 0 ? 255 : (uint8_t)(i - 1));
        const float rec[8] = {float(i), 0.5f, -1.0f, 1.0f, 0, 0, 0, 1};
        d.bind.insert(d.bind.end(), rec, rec + 8);
    }
    for (uint16_t j = 0; j < flags; ++j) d.flagNames.push_back((uint16_t)(500 + j));
    for (uint16_t g = 0; g < groups; ++g) {
        d.groupNames.push_back((uint16_t)(700 + g));
        d.ranges.push_back((uint16_t)(2 * g));
        d.ranges.push_back((uint16_t)(2 * g + 2));
        d.targetNames.push_back((uint16_t)(800 + 2 * g));
        d.targetNames.push_back((uint16_t)(801 + 2 * g));
    }
    return d;
}

// Makes the arena heap current for this single allocation, 16-byte aligned; a size of zero asks
// for 16 bytes instead.
void* ArenaAlloc(uint32_t size) {
    PushHeap(ArenaHeap());
    void* p = MemAllocAligned(16, size ? size : 16, 0);
    PopHeap();
    return p;
}

void ArenaFree(void* p) { MemFree(p); }

// On refusal the copy is freed here and null is returned; the total that Layout reports is not
// used.
frSkeletonData* PlaceSkeleton(const SkeletonBlock& block, bool withoutBlob) {
    const uint32_t size = (uint32_t)block.bytes.size();
    void* p = ArenaAlloc(size);
    std::memcpy(p, block.bytes.data(), size);
    auto* s = static_cast<frSkeletonData*>(p);
    uint32_t total = 0;
    if (!frSkeletonData::Layout(s, withoutBlob, size, &total)) {
        ArenaFree(p);
        return nullptr;
    }
    return s;
}

}  // namespace test
