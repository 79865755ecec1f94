// Skeleton records for the model tests: a description, the block it makes
// (laid out here independently of the library), and a copy of a block in
// resource memory where Layout can place it.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>
#include "model/skeleton/frSkeletonData.h"

namespace test {

struct SkeletonDesc {
    uint16_t bones = 0, groups = 0, targets = 0, flags = 0;
    uint16_t designated = 255;
    uint32_t slotMask = 0;                 // bit k: slot k present
    std::vector<uint16_t> boneNames, groupNames, targetNames, flagNames;
    std::vector<float> bind;               // 8 floats per bone
    std::vector<uint8_t> parents, mirror;
    std::vector<uint16_t> ranges;          // 2 per group
    uint32_t entries = 0;                  // slot 12's entry count
    uint32_t blobTrailing = 0;             // slot 13: an empty shape-set block with this many trailing bytes
};

struct SkeletonBlock {
    std::vector<uint8_t> bytes;
    uint32_t offsets[frSkeletonData::kSlotCount] = {};  // 0 when absent
    uint32_t sizeWithoutBlob = 0;                       // the end of slot 12's arrays
};

// Size of slot 13's blob: a 76-byte shape-set header and its trailing bytes, rounded up to 16.
inline uint32_t BlobBytes(uint32_t trailing) { return (76u + trailing + 15u) & ~15u; }

// B(N) by the rule the records follow, written out.
inline uint32_t BitBytes(uint32_t n) { return ((n + 31u) & ~(n - 1u)) / 8u; }

// Lays the block out on its own terms: the header, then the arrays from 80.
SkeletonBlock BuildSkeleton(const SkeletonDesc& d);

// A simple chain of named bones (names 100 + i), parents i - 1, with bind
// records and the given visibility flags and morph groups of two targets.
SkeletonDesc ChainSkeleton(uint16_t bones, uint16_t flags, uint16_t groups);

// Resource memory for records: a heap inside the kit arena.
void* ArenaAlloc(uint32_t size);
void ArenaFree(void* p);

// A copy of the block in resource memory, laid out; null when Layout refuses.
// Free with ArenaFree.
frSkeletonData* PlaceSkeleton(const SkeletonBlock& block, bool withoutBlob = false);

}  // namespace test
