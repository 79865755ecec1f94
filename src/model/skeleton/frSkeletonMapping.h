// Translates bone, morph-target and visibility-flag indices of one skeleton
// (the source) into another's (the target) by name. Made on first use and
// kept in both skeletons' mapping lists until either skeleton is released.
// An ordinary heap object; its tables sit right behind it in the order flag
// map, target map, bone map.
#pragma once
#include <cstdint>
#include "core/cont/fSentinelList.h"

struct frSkeletonData;

struct alignas(16) frSkeletonMapping {
    enum : uint8_t {
        kFoundFlag = 1,    // at least one visibility flag of the source is in the target
        kFoundTarget = 2,  // at least one morph target of the source is in the target
    };
    static constexpr uint16_t kMissing = 0xFFFF;  // target and flag maps
    static constexpr uint8_t kMissingBone = 255;

    fListNode targetLink;  // in the target skeleton's list of mappings
    fListNode sourceLink;  // in the source skeleton's list of mappings
    const frSkeletonData* source;
    const frSkeletonData* target;
    uint16_t* targetMap;  // T(source) entries, or null for the identity
    uint16_t* flagMap;    // V(source) entries, or null for the identity
    uint8_t* boneMap;     // N(source) entries, or null for the identity
    uint8_t flags;

    // The mapping from source to target: null for the identity (the same
    // skeleton, or every name at its own index with at least one flag and
    // one target found). Always true.
    static bool Get(frSkeletonMapping** out, const frSkeletonData* source, const frSkeletonData* target);

    // The number of target bones each of levelCount levels needs, given the
    // source's counts (non-increasing): a new table (free with MemFree) when
    // it differs from counts, else null; null for a null mapping. A source
    // bone missing from the target adds nothing to its levels. Always true.
    static bool LevelBoneCounts(const frSkeletonMapping* mapping, const uint8_t* counts, uint8_t** out,
                                uint32_t levelCount);

    // Mappings in which the skeleton is source (or target); for tests and tools.
    static uint32_t CountAsSource(const frSkeletonData* skeleton);
    static uint32_t CountAsTarget(const frSkeletonData* skeleton);
    // Whether the skeleton has a mapping-list block.
    static bool HasLists(const frSkeletonData* skeleton);
};
