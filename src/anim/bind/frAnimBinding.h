// Channel-to-bone binding. A clip names its channels' targets by name id
// and carries the slot each target had on the skeleton it was made for.
// On that skeleton (the direct match) the slots are used as indices; on any
// other, a binding maps slots to the skeleton's bones, flags and float
// channels. Bindings are made from bone sets (the slot ids of every clip
// whose ids agree), one binding per bone set and skeleton, kept in a cache
// of at most 32768 bytes that the module's recursive lock guards.
//
// These are in-memory records (native pointers). A clip's bone set is kept
// in a side table keyed by the clip, under the cache lock.
#pragma once
#include <cstdint>

struct Animation;
struct frSkeletonData;
struct frAnimBinding;

struct frAnimBoneSet {
    uint32_t references;  // clips pointing at the set (atomic); 1 when made
    uint32_t boneSlots;
    uint32_t flagSlots;
    uint32_t floatSlots;
    frAnimBinding* bindings;
    frAnimBoneSet* next;
    uint16_t* boneIds;  // per bone slot; 0 = not known yet
    uint32_t boneIdCount;
    uint16_t* flagIds;
    uint32_t flagIdCount;
    uint16_t* floatIds;  // {group id, channel id} per float slot
    uint32_t floatIdCount;

    // A set with every id 0 (fatal when it cannot be allocated). Not listed.
    static frAnimBoneSet* Create(uint32_t boneSlots, uint32_t flagSlots, uint32_t floatSlots);
    // Whether the clip's ids agree with the set's.
    static bool Matches(const frAnimBoneSet* set, const Animation* clip);
    // Stores the clip's ids in the set's unknown slots and updates every
    // binding of the set for them.
    static void Merge(frAnimBoneSet* set, const Animation* clip);

    // The clip's bone set, or null (under the cache lock).
    static frAnimBoneSet* Of(const Animation* clip);
    // The clip goes away (its set's headers are released): drops the set's
    // reference it held and forgets the clip.
    static void ReleaseClip(const Animation* clip);
};

struct frAnimBinding {
    frAnimBoneSet* boneSet;
    const frSkeletonData* skeleton;
    frAnimBinding* next;  // next binding of the same set
    uint32_t references;  // leaves using it (atomic); 1 when made
    uint16_t* slotToBone;  // per bone slot: skeleton bone, 255 = none
    uint32_t boneSlots;
    uint16_t* flagMap;  // per flag slot: skeleton flag, 0xFFFF = none
    uint32_t flagSlots;
    uint16_t* floatMap;  // per float slot: skeleton float channel, 0xFFFF = none
    uint32_t floatSlots;
    uint16_t* boneToSlot;  // per skeleton bone: bone slot, 255 = none
    uint32_t skeletonBones;

    static constexpr uint16_t kNoBone = 255;
    static constexpr uint16_t kNone = 0xFFFF;

    // Null when the clip's slots are the skeleton's indices; otherwise the
    // binding for the clip's bone set and the skeleton, with one more
    // reference for the caller.
    static frAnimBinding* Get(Animation* clip, frSkeletonData* skeleton);
    // Fills a binding's maps from the set for the skeleton.
    static void Build(frAnimBinding* binding, frAnimBoneSet* set, frSkeletonData* skeleton);
    // A leaf drops its reference (no lock).
    static void Release(frAnimBinding* binding);
};

// The channel of `kind` (kAnimKindTranslation/Rotation/Scale) of the clip
// that drives skeleton bone `bone`: through the binding's bone-to-slot map,
// or the bone itself as the slot without one; 0xff when none.
uint32_t frAnimChannelOfBone(const Animation* clip, const frAnimBinding* binding, uint32_t kind, uint32_t bone);

namespace frAnimBindingCache {

constexpr uint32_t kBudget = 32768;

// Frees every binding without references, then every set left without
// bindings and references.
void Sweep();
// The skeleton goes away: when it was ever bound, the generation rises and
// its bindings are freed.
void OnSkeletonReleased(const frSkeletonData* skeleton);

uint32_t GetByteTotal();
uint32_t GetGeneration();
frAnimBoneSet* GetSets();

}  // namespace frAnimBindingCache
