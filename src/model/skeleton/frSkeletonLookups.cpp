// Skeleton lookups: a bone, visibility flag, morph group or morph target by
// interned name. Layout has refused records whose name arrays are missing
// for a non-zero count, so the arrays read here exist whenever their count
// is above zero.
#include <cstdint>

#include "core/name/fName.h"
#include "model/skeleton/frSkeletonData.h"

namespace {

uint32_t FindIn(const uint16_t* ids, uint32_t first, uint32_t end, uint16_t id, uint32_t notFound) {
    if (!ids) return notFound;
    for (uint32_t i = first; i < end; ++i)
        if (ids[i] == id) return i;
    return notFound;
}

}  // namespace

uint32_t frSkeletonData::FindBone(uint16_t id) const { return FindIn(BoneNames(), 0, boneCount, id, kNoBone); }

uint32_t frSkeletonData::FindFlag(uint16_t id) const { return FindIn(FlagNames(), 0, flagCount, id, kNotFound); }

uint32_t frSkeletonData::FindGroup(uint16_t id) const { return FindIn(GroupNames(), 0, GroupCount(), id, kNotFound); }

uint32_t frSkeletonData::FindTarget(uint32_t group, uint16_t id) const {
    const uint16_t* ranges = GroupRanges();
    if (group >= GroupCount() || !ranges) return kNotFound;
    const uint32_t first = ranges[2 * group], end = ranges[2 * group + 1];
    if (first >= end) return kNotFound;
    return FindIn(TargetNames(), first, end, id, kNotFound);
}

uint32_t frSkeletonData::FindBoneByName(const char* text) const {
    const fName name = fName::Find(text);
    return name.IsEmpty() ? kNoBone : FindBone(name.Handle());
}

uint32_t frSkeletonData::FindFlagByName(const char* text) const {
    const fName name = fName::Find(text);
    return name.IsEmpty() ? kNotFound : FindFlag(name.Handle());
}
