/*
 * Resolves which skeleton bone, flag and float channel each of a clip's slots drives, and caches
 * the answers. Get first tries the direct match, which is remembered on the clip together with the
 * skeleton and the cache generation. Otherwise, under the cache lock, it finds or makes the clip's
 * bone set: it reuses the first listed set that Matches, and Merge fills that set's unknown ids.
 * It then finds or builds the one binding of that set for the skeleton. Sets and bindings are
 * reference-counted but freed only by Sweep, which MakeRoom runs when an allocation would pass the
 * budget.
 */
#include "anim/bind/frAnimBinding.h"

#include <atomic>
#include <cstring>
#include <unordered_map>

#include "anim/module/frAnimReport.h"
#include "anim/module/frAnimStatics.h"
#include "anim/res/frAnimAnimation.h"
#include "core/mem/Ptr32.h"
#include "core/mem/fMemory.h"
#include "model/skeleton/frSkeletonData.h"

namespace {

// Set in a skeleton's groupWord once any clip has been bound to it, directly or through a binding;
// OnSkeletonReleased skips skeletons without it.
constexpr uint16_t kBoundBit = 0x8000;

// Every live bone set, newest first; each set heads its own list of bindings.
frAnimBoneSet* g_sets = nullptr;
// Bytes of every listed set and binding, counted by MemBlockSize so that frees subtract exactly
// what allocations added.
uint32_t g_byteTotal = 0;
// Rises whenever a bound skeleton is released, so a clip's remembered direct match (skeleton plus
// generation) goes stale even if a later skeleton reuses the same address.
std::atomic<uint32_t> g_generation{0};

// The clip-to-set side table; each entry holds one of its set's references until ReleaseClip.
std::unordered_map<const Animation*, frAnimBoneSet*>& ClipSets() {
    static std::unordered_map<const Animation*, frAnimBoneSet*> table;
    return table;
}

// Scoped hold on the module's binding cache lock, which must be recursive: Get holds it while
// calling Of, Matches and MakeRoom, and each of these takes it again.
struct CacheLock {
    CacheLock() { frAnimBindingCacheLock().Enter(); }
    ~CacheLock() { frAnimBindingCacheLock().Leave(); }
};

// Adds `by` atomically (a negative value subtracts through the unsigned wrap) and returns the new
// value, not the old one.
uint32_t AtomicAdd(uint32_t& word, int32_t by) {
    return std::atomic_ref<uint32_t>(word).fetch_add((uint32_t)by) + (uint32_t)by;
}

// Rounds up to a multiple of 16, e.g. 33 becomes 48 and 48 stays 48.
uint32_t BindingAlign16(uint64_t n) { return uint32_t((n + 15) & ~uint64_t(15)); }

void MarkBound(frSkeletonData* s) { std::atomic_ref<uint16_t>(s->groupWord).fetch_or(kBoundBit); }

// Header plus one uint16 id per bone and flag slot and two (group, channel) per float slot; e.g.
// 10 bones, 2 flags and 3 floats add 18 ids, 36 bytes, before rounding.
uint32_t BoneSetSize(uint32_t bones, uint32_t flags, uint32_t floats) {
    return BindingAlign16(sizeof(frAnimBoneSet) + (uint64_t(bones) + flags + 2ull * floats) * 2);
}
// Header plus four uint16 arrays in Get's layout order: slotToBone, flagMap, floatMap, then
// boneToSlot sized by the skeleton's bone count.
uint32_t BindingSize(const frAnimBoneSet* set, uint32_t skeletonBones) {
    return BindingAlign16(sizeof(frAnimBinding) +
                   2 * (uint64_t(set->boneSlots) + set->flagSlots + set->floatSlots + skeletonBones));
}

void FreeBinding(frAnimBinding* b) {
    g_byteTotal -= MemBlockSize(b);
    MemFree(b);
}

// Keeps room for `size` more bytes under the budget, sweeping if needed.
void MakeRoom(uint32_t size) {
    // The sum is taken in 64 bits so that a large size cannot wrap past the check. A sweep frees
    // only unreferenced entries, and Get allocates afterwards whether or not the total is back
    // under the budget.
    if (uint64_t(g_byteTotal) + size > frAnimBindingCache::kBudget) frAnimBindingCache::Sweep();
}

// Target of a float channel {group id, channel id} on the skeleton.
uint16_t FloatTarget(const frSkeletonData* s, uint16_t group, uint16_t channel) {
    // A missing group gives kNone; otherwise FindTarget's result is cut to 16 bits.
    const uint32_t g = s->FindGroup(group);
    return g == frSkeletonData::kNotFound ? frAnimBinding::kNone : uint16_t(s->FindTarget(g, channel));
}

void MapBoneSlot(frAnimBinding* b, uint32_t slot, uint16_t id) {
    // A bone id the skeleton lacks (an index not below skeletonBones) leaves the slot at kNoBone
    // and writes no reverse entry. A found bone is mapped both ways, so a later slot for the same
    // bone overwrites boneToSlot.
    const uint32_t bone = b->skeleton->FindBone(id);
    b->slotToBone[slot] = bone < b->skeletonBones ? uint16_t(bone) : frAnimBinding::kNoBone;
    if (bone < b->skeletonBones) b->boneToSlot[bone] = uint16_t(slot);
}

// Whether the clip's slots are the skeleton's indices.
bool DirectMatch(const Animation* a, const frSkeletonData* s) {
    for (uint32_t k = 0; k < kAnimBoneKindCount; ++k)
        if (a->slotRange[k][0] != Animation::kNoSlot && a->slotRange[k][1] >= s->boneCount) return false;
    // Every bone channel's slot must index the skeleton and hold the same bone id there. A missing
    // name array fails the match only when some channel actually has a slot.
    const uint16_t* bones = s->BoneNames();
    for (uint32_t k = 0; k < kAnimBoneKindCount; ++k) {
        const uint16_t* ids = a->ChannelNames(k);
        const uint8_t* slots = a->ChannelSlots(k);
        for (uint32_t i = 0; i < a->ChannelCount(k); ++i) {
            const uint8_t slot = slots[i];
            if (slot == Animation::kNoSlot) continue;
            if (slot >= s->boneCount || !bones || bones[slot] != ids[i]) return false;
        }
    }
    // Visibility flags and float pairs are checked the same way, against flag names and against
    // target and group names. Unlike bone channels, they have no no-slot escape.
    const uint16_t* flags = s->FlagNames();
    for (uint32_t i = 0; i < a->visibilityCount; ++i) {
        const uint8_t slot = a->visibilitySlots.Get()[i];
        if (slot >= s->flagCount || !flags || flags[slot] != a->visibilityNames.Get()[i]) return false;
    }
    const uint16_t* groups = s->GroupNames();
    const uint16_t* targets = s->TargetNames();
    for (uint32_t i = 0; i < a->floatCount; ++i) {
        // Each float channel is a pair: the group slot and channel slot come from floatSlotPairs,
        // and the ids from floatNames, both at 2i and 2i+1.
        const uint8_t groupSlot = a->floatSlotPairs.Get()[2 * i], channelSlot = a->floatSlotPairs.Get()[2 * i + 1];
        const uint16_t group = a->floatNames.Get()[2 * i], channel = a->floatNames.Get()[2 * i + 1];
        if (channelSlot >= s->targetCount || !targets || targets[channelSlot] != channel) return false;
        if (groupSlot >= s->GroupCount() || !groups || groups[groupSlot] != group) return false;
    }
    return true;
}

}  // namespace

// One allocation holds the header, then boneIds, flagIds and floatIds back to back; the memset
// makes every id 0 (unknown). The reference of 1 belongs to the first clip. The caller links the
// set and counts its bytes.
frAnimBoneSet* frAnimBoneSet::Create(uint32_t boneSlots, uint32_t flagSlots, uint32_t floatSlots) {
    const uint32_t size = BoneSetSize(boneSlots, flagSlots, floatSlots);
    auto* set = static_cast<frAnimBoneSet*>(MemAllocAligned(16, size, 0));
    if (!set) frAnimFatal("Out of memory for a bone set", __FILE__, __LINE__, "frAnimBoneSet::Create");
    std::memset(set, 0, size);
    set->references = 1;
    set->boneSlots = set->boneIdCount = boneSlots;
    set->flagSlots = set->flagIdCount = flagSlots;
    set->floatSlots = floatSlots;
    set->floatIdCount = 2 * floatSlots;
    set->boneIds = reinterpret_cast<uint16_t*>(set + 1);
    set->flagIds = set->boneIds + boneSlots;
    set->floatIds = set->flagIds + flagSlots;
    return set;
}

// A clip already assigned to this set matches at once. Otherwise every clip slot range must lie
// within the set's bone slots.
bool frAnimBoneSet::Matches(const frAnimBoneSet* set, const Animation* a) {
    if (Of(a) == set) return true;
    for (uint32_t k = 0; k < kAnimBoneKindCount; ++k)
        if (a->slotRange[k][0] != Animation::kNoSlot && a->slotRange[k][1] >= set->boneSlots) return false;
    auto boneIdAnywhere = [set](uint16_t id) {
        for (uint32_t i = 0; i < set->boneSlots; ++i)
            if (set->boneIds[i] == id) return true;
        return false;
    };
    // A bone slot agrees when it holds the clip's id, or when it is still 0 and the id sits in no
    // other slot, so one id never lands in two slots. E.g. with set ids {5,0}, a clip with id 7 at
    // slot 1 matches, but id 5 at slot 1 does not.
    for (uint32_t k = 0; k < kAnimBoneKindCount; ++k) {
        const uint16_t* ids = a->ChannelNames(k);
        const uint8_t* slots = a->ChannelSlots(k);
        for (uint32_t i = 0; i < a->ChannelCount(k); ++i) {
            const uint8_t s = slots[i];
            if (s == Animation::kNoSlot) continue;
            if (s >= set->boneSlots) return false;
            if (set->boneIds[s] == ids[i]) continue;
            if (set->boneIds[s] != 0 || boneIdAnywhere(ids[i])) return false;
        }
    }
    // A flag slot must already hold the clip's flag id, and no other flag slot may hold it.
    for (uint32_t i = 0; i < a->visibilityCount; ++i) {
        const uint8_t s = a->visibilitySlots.Get()[i];
        const uint16_t id = a->visibilityNames.Get()[i];
        if (s >= set->flagSlots || set->flagIds[s] != id) return false;
        for (uint32_t j = 0; j < set->flagSlots; ++j)
            if (j != s && set->flagIds[j] == id) return false;
    }
    // Only the channel slot (the pair's second byte) indexes the set's float pairs. Group and
    // channel may each be equal or still 0; when either is 0, the clip's pair must not already sit
    // in any slot.
    for (uint32_t i = 0; i < a->floatCount; ++i) {
        const uint8_t s = a->floatSlotPairs.Get()[2 * i + 1];
        const uint16_t group = a->floatNames.Get()[2 * i], channel = a->floatNames.Get()[2 * i + 1];
        if (s >= set->floatSlots) return false;
        const uint16_t g = set->floatIds[2 * s], c = set->floatIds[2 * s + 1];
        if ((g != group && g != 0) || (c != channel && c != 0)) return false;
        if (g == 0 || c == 0)
            for (uint32_t j = 0; j < set->floatSlots; ++j)
                if (set->floatIds[2 * j] == group && set->floatIds[2 * j + 1] == channel) return false;
    }
    return true;
}

// Fills only slots that are in range and still 0; a slot that already holds an id keeps it. Each
// filled slot is pushed at once into every existing binding of the set, so bindings built before
// this clip joined stay complete.
void frAnimBoneSet::Merge(frAnimBoneSet* set, const Animation* a) {
    for (uint32_t k = 0; k < kAnimBoneKindCount; ++k) {
        const uint16_t* ids = a->ChannelNames(k);
        const uint8_t* slots = a->ChannelSlots(k);
        for (uint32_t i = 0; i < a->ChannelCount(k); ++i) {
            const uint8_t s = slots[i];
            if (s == Animation::kNoSlot || s >= set->boneSlots || set->boneIds[s] != 0) continue;
            set->boneIds[s] = ids[i];
            for (frAnimBinding* b = set->bindings; b; b = b->next) MapBoneSlot(b, s, ids[i]);
        }
    }
    for (uint32_t i = 0; i < a->visibilityCount; ++i) {
        const uint8_t s = a->visibilitySlots.Get()[i];
        if (s >= set->flagSlots || set->flagIds[s] != 0) continue;
        const uint16_t id = a->visibilityNames.Get()[i];
        set->flagIds[s] = id;
        for (frAnimBinding* b = set->bindings; b; b = b->next) b->flagMap[s] = uint16_t(b->skeleton->FindFlag(id));
    }
    for (uint32_t i = 0; i < a->floatCount; ++i) {
        const uint8_t s = a->floatSlotPairs.Get()[2 * i + 1];
        if (s >= set->floatSlots || set->floatIds[2 * s] != 0) continue;
        const uint16_t group = a->floatNames.Get()[2 * i], channel = a->floatNames.Get()[2 * i + 1];
        set->floatIds[2 * s] = group;
        set->floatIds[2 * s + 1] = channel;
        for (frAnimBinding* b = set->bindings; b; b = b->next) b->floatMap[s] = FloatTarget(b->skeleton, group, channel);
    }
}

frAnimBoneSet* frAnimBoneSet::Of(const Animation* clip) {
    CacheLock lock;
    auto it = ClipSets().find(clip);
    return it == ClipSets().end() ? nullptr : it->second;
}

// Only the reference is dropped. The set waits for Sweep, which frees it once no clip and no
// binding holds it.
void frAnimBoneSet::ReleaseClip(const Animation* clip) {
    CacheLock lock;
    auto it = ClipSets().find(clip);
    if (it == ClipSets().end()) return;
    AtomicAdd(it->second->references, -1);
    ClipSets().erase(it);
}

frAnimBinding* frAnimBinding::Get(Animation* a, frSkeletonData* s) {
    // The generation is read before the direct-match test, so a skeleton released after this point
    // still invalidates what gets stored below.
    const uint32_t generation = g_generation.load(std::memory_order_acquire);
    const Ptr32<frSkeletonData> key = Ptr32<frSkeletonData>::Make(s);
    // Fast path: this clip already direct-matched this skeleton in the current generation. A null
    // key never takes this path.
    if (!key.IsNull() && a->matchSkeleton == key && a->matchGeneration == generation) return nullptr;
    // A direct match is remembered on the clip and marks the skeleton bound, so its later release
    // bumps the generation.
    if (DirectMatch(a, s)) {
        a->matchSkeleton = key;
        a->matchGeneration = generation;
        MarkBound(s);
        return nullptr;
    }
    CacheLock lock;
    frAnimBoneSet* set = frAnimBoneSet::Of(a);
    // The first listed set that Matches is shared and gains a reference for this clip. If none
    // matches, a new set sized by the clip's slot counts starts with that reference.
    if (!set) {
        for (frAnimBoneSet* it = g_sets; it && !set; it = it->next)
            if (frAnimBoneSet::Matches(it, a)) set = it;
        if (set) {
            AtomicAdd(set->references, 1);
        } else {
            MakeRoom(BoneSetSize(a->boneSlots, a->flagSlots, a->floatSlots));
            set = frAnimBoneSet::Create(a->boneSlots, a->flagSlots, a->floatSlots);
            set->next = g_sets;
            g_sets = set;
            g_byteTotal += MemBlockSize(set);
        }
        // Merge runs for shared sets too, filling slots this clip knows but earlier clips left at
        // 0.
        frAnimBoneSet::Merge(set, a);
        ClipSets()[a] = set;
    }
    // There is one binding per set and skeleton; an existing one is returned with a reference
    // added for the caller.
    for (frAnimBinding* b = set->bindings; b; b = b->next)
        if (b->skeleton == s) {
            AtomicAdd(b->references, 1);
            return b;
        }
    // The set already holds the clip's reference, so the sweep that MakeRoom may run here cannot
    // free it.
    const uint32_t size = BindingSize(set, s->boneCount);
    MakeRoom(size);
    auto* b = static_cast<frAnimBinding*>(MemAllocAligned(16, size, 0));
    if (!b) frAnimFatal("Out of memory for a binding", __FILE__, __LINE__, "frAnimBinding::Get");
    std::memset(b, 0, size);
    // The arrays follow the header in the order BindingSize counts them: slotToBone, flagMap,
    // floatMap, boneToSlot.
    b->slotToBone = reinterpret_cast<uint16_t*>(b + 1);
    b->boneSlots = set->boneSlots;
    b->flagMap = b->slotToBone + set->boneSlots;
    b->flagSlots = set->flagSlots;
    b->floatMap = b->flagMap + set->flagSlots;
    b->floatSlots = set->floatSlots;
    b->boneToSlot = b->floatMap + set->floatSlots;
    b->skeletonBones = s->boneCount;
    Build(b, set, s);
    b->references = 1;
    // The binding is linked into the set only after Build has filled its maps.
    b->next = set->bindings;
    set->bindings = b;
    g_byteTotal += MemBlockSize(b);
    return b;
}

// Every map starts at none; then each set slot with a known id is looked up on the skeleton. Ids
// still 0 stay unmapped until Merge fills them.
void frAnimBinding::Build(frAnimBinding* b, frAnimBoneSet* set, frSkeletonData* s) {
    MarkBound(s);
    b->boneSet = set;
    b->skeleton = s;
    for (uint32_t i = 0; i < b->boneSlots; ++i) b->slotToBone[i] = kNoBone;
    for (uint32_t i = 0; i < b->skeletonBones; ++i) b->boneToSlot[i] = kNoBone;
    for (uint32_t i = 0; i < b->flagSlots; ++i) b->flagMap[i] = kNone;
    for (uint32_t i = 0; i < b->floatSlots; ++i) b->floatMap[i] = kNone;
    for (uint32_t i = 0; i < set->boneSlots && i < b->boneSlots; ++i)
        if (set->boneIds[i]) MapBoneSlot(b, i, set->boneIds[i]);
    for (uint32_t i = 0; i < set->flagSlots && i < b->flagSlots; ++i)
        if (set->flagIds[i]) b->flagMap[i] = uint16_t(s->FindFlag(set->flagIds[i]));
    for (uint32_t i = 0; i < set->floatSlots && i < b->floatSlots; ++i)
        if (set->floatIds[2 * i]) b->floatMap[i] = FloatTarget(s, set->floatIds[2 * i], set->floatIds[2 * i + 1]);
}

// Only the count drops; Sweep frees the binding once it reaches 0. A null binding is ignored.
void frAnimBinding::Release(frAnimBinding* binding) {
    if (binding) AtomicAdd(binding->references, -1);
}

// A kind out of range gives kNoSlot. Without a binding the bone index is itself the slot; with
// one, boneToSlot gives the slot, and a bone past the skeleton's count becomes kNoBone. E.g.
// boneToSlot[3] = 7 means bone 3 asks the clip for slot 7.
uint32_t frAnimChannelOfBone(const Animation* clip, const frAnimBinding* binding, uint32_t kind, uint32_t bone) {
    if (kind >= kAnimBoneKindCount) return Animation::kNoSlot;
    uint32_t slot = bone;
    if (binding) slot = bone < binding->skeletonBones ? binding->boneToSlot[bone] : frAnimBinding::kNoBone;
    return clip->ChannelOfSlot(kind, slot);
}

namespace frAnimBindingCache {

// Bindings go first, so a set whose last binding is freed here can also go in the same sweep. Both
// loops keep a pointer to the incoming link, so unlinking needs no previous node.
void Sweep() {
    CacheLock lock;
    for (frAnimBoneSet* set = g_sets; set; set = set->next)
        for (frAnimBinding** link = &set->bindings; *link;) {
            frAnimBinding* b = *link;
            if (std::atomic_ref<uint32_t>(b->references).load() == 0) {
                *link = b->next;
                FreeBinding(b);
            } else {
                link = &b->next;
            }
        }
    for (frAnimBoneSet** link = &g_sets; *link;) {
        frAnimBoneSet* set = *link;
        if (!set->bindings && std::atomic_ref<uint32_t>(set->references).load() == 0) {
            *link = set->next;
            g_byteTotal -= MemBlockSize(set);
            MemFree(set);
        } else {
            link = &set->next;
        }
    }
}

void OnSkeletonReleased(const frSkeletonData* skeleton) {
    // A skeleton never marked bound has no bindings and no direct match to invalidate.
    if (!skeleton || !(skeleton->groupWord & kBoundBit)) return;
    // The generation rises before the lock is taken; Get reads it without the lock.
    g_generation.fetch_add(1, std::memory_order_acq_rel);
    CacheLock lock;
    // Each set holds at most one binding per skeleton (Get reuses an existing one), so each set's
    // scan stops at the first one found.
    for (frAnimBoneSet* set = g_sets; set; set = set->next)
        for (frAnimBinding** link = &set->bindings; *link; link = &(*link)->next)
            if ((*link)->skeleton == skeleton) {
                frAnimBinding* b = *link;
                *link = b->next;
                FreeBinding(b);
                break;
            }
}

uint32_t GetByteTotal() { return g_byteTotal; }
uint32_t GetGeneration() { return g_generation.load(); }
frAnimBoneSet* GetSets() { return g_sets; }

}  // namespace frAnimBindingCache
