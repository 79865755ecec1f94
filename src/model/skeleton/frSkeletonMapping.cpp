/*
 * Builds and caches name-based index mappings between pairs of skeletons. A static tree map keys
 * each skeleton pointer to a heap MappingLists block. Each mapping is linked into its source's
 * asSource list and its target's asTarget list, so Get finds a cached mapping through the source
 * and Release reaches every mapping that touches a skeleton. Get matches bones and flags by name,
 * and morph targets by group name then target name. It stores only the tables that differ from the
 * identity, in the same aligned block as the mapping.
 */
#include "model/skeleton/frSkeletonMapping.h"
#include <new>
#include "core/cont/fTreeMap.h"
#include "core/mem/fMemory.h"
#include "model/skeleton/frSkeletonData.h"
#include "model/skeleton/frSkeletonListener.h"

namespace {

// One block per skeleton: the mappings it is the target of and those it is
// the source of. Kept beside the record, which lives in resource memory.
struct MappingLists {
    fSentinelList asTarget;
    fSentinelList asSource;
};

// A function-local static, so the table is built on first use; only frSkeletonData::Release
// removes entries.
fTreeMap<const frSkeletonData*, MappingLists*>& ListTable() {
    static fTreeMap<const frSkeletonData*, MappingLists*> table;
    return table;
}

MappingLists* FindLists(const frSkeletonData* s) {
    auto& table = ListTable();
    auto it = table.Find(s);
    return it == table.End() ? nullptr : it->value;
}

MappingLists* FindOrMakeLists(const frSkeletonData* s) {
    MappingLists** slot = ListTable().FindOrInsert(s);
    if (!slot) return nullptr;
    // A newly inserted slot starts null, so a block is allocated only the first time; if that
    // allocation fails the slot stays null and the caller gets null.
    if (!*slot) *slot = new (std::nothrow) MappingLists();
    return *slot;
}

// Index of name among count names (first match), or -1; an absent array
// holds no names.
int32_t FindName(const uint16_t* names, uint32_t count, uint16_t name, uint32_t from = 0) {
    // The from start lets MapTarget search only one group's range [from, count).
    for (uint32_t i = from; names && i < count; ++i)
        if (names[i] == name) return (int32_t)i;
    return -1;
}

struct Built {
    uint8_t bones[frSkeletonData::kMaxBones];
    uint16_t flags[frSkeletonData::kMaxFlags];
    bool bonesDiffer = false, flagsDiffer = false, targetsDiffer = false;
    bool anyFlagFound = false, anyTargetFound = false;
};

// The group of a source target: the first group ending after it.
int32_t GroupOf(const frSkeletonData* s, uint32_t t) {
    // ranges holds a (start, end) pair per group and only ends are compared: with {0,3, 3,7},
    // target 5 passes group 0 (end 3) and lands in group 1.
    const uint16_t* ranges = s->GroupRanges();
    for (uint32_t g = 0; ranges && g < s->GroupCount(); ++g)
        if (ranges[2 * g + 1] > t) return (int32_t)g;
    return -1;
}

uint16_t MapTarget(const frSkeletonData* s, const frSkeletonData* d, uint32_t t) {
    const int32_t g = GroupOf(s, t);
    if (g < 0 || !s->GroupNames() || !s->TargetNames()) return frSkeletonMapping::kMissing;
    const int32_t dg = FindName(d->GroupNames(), d->GroupCount(), s->GroupNames()[g]);
    if (dg < 0 || !d->GroupRanges()) return frSkeletonMapping::kMissing;
    const uint16_t* r = d->GroupRanges() + 2 * dg;
    // A target matches only inside d's group of the same name, clipped to d's targetCount: range
    // (4, 20) with 12 targets searches indices 4 to 11.
    const uint32_t end = r[1] < d->targetCount ? r[1] : d->targetCount;
    const int32_t found = FindName(d->TargetNames(), end, s->TargetNames()[t], r[0]);
    return found < 0 ? frSkeletonMapping::kMissing : (uint16_t)found;
}

void Destroy(frSkeletonMapping* m) {
    // Both links are removed before the block is freed, so neither skeleton's list keeps a node in
    // freed memory.
    m->targetLink.Unlink();
    m->sourceLink.Unlink();
    m->~frSkeletonMapping();
    MemFree(m);
}

uint32_t CountList(const frSkeletonData* s, bool asSource) {
    const MappingLists* l = FindLists(s);
    return l ? (uint32_t)(asSource ? l->asSource.Count() : l->asTarget.Count()) : 0;
}

}  // namespace

bool frSkeletonMapping::Get(frSkeletonMapping** out, const frSkeletonData* s, const frSkeletonData* d) {
    *out = nullptr;
    if (s == d) return true;
    // Records that passed Layout stay within the masks' limits.
    if (s->boneCount > frSkeletonData::kMaxBones || s->flagCount > frSkeletonData::kMaxFlags) return true;
    if (MappingLists* lists = FindLists(s)) {
        // A cached mapping for this pair is the one in the source's asSource list whose target is
        // d.
        for (fListNode* n = lists->asSource.Begin(); !fSentinelList::IsEnd(n); n = n->next) {
            frSkeletonMapping* m = n->Owner<frSkeletonMapping>();
            if (m->target == d) {
                *out = m;
                return true;
            }
        }
    }

    const uint32_t nb = s->boneCount, nf = s->flagCount, nt = s->targetCount;
    Built b;
    for (uint32_t i = 0; i < nb; ++i) {
        const int32_t j = s->BoneNames() ? FindName(d->BoneNames(), d->boneCount, s->BoneNames()[i]) : -1;
        b.bones[i] = j < 0 ? kMissingBone : (uint8_t)j;
        // Any bone that is not at its own index sets bonesDiffer, including one missing from d.
        b.bonesDiffer |= b.bones[i] != i;
    }
    // Starts true, so a source with no flags counts as all missing, always gets a mapping, and
    // that mapping lacks kFoundFlag.
    bool allFlagsMissing = true;
    for (uint32_t i = 0; i < nf; ++i) {
        const int32_t j = s->FlagNames() ? FindName(d->FlagNames(), d->flagCount, s->FlagNames()[i]) : -1;
        b.flags[i] = j < 0 ? kMissing : (uint16_t)j;
        if (j >= 0) allFlagsMissing = false;
        // Only a flag found at another index sets flagsDiffer; a missing flag leaves it unset.
        b.flagsDiffer |= j >= 0 && (uint32_t)j != i;
    }
    // Target indices go straight into the table: T may exceed any fixed bound.
    const uint32_t tableBytes = nf * 2 + nt * 2 + nb;
    // Asks for 2 bytes when nt is 0, so the request is never zero-sized; on failure Get returns
    // null, as it does for the identity.
    uint16_t* targets = static_cast<uint16_t*>(MemAlloc(nt ? nt * 2 : 2));
    if (!targets) return true;
    bool allTargetsMissing = true;
    for (uint32_t t = 0; t < nt; ++t) {
        targets[t] = MapTarget(s, d, t);
        if (targets[t] != kMissing) allTargetsMissing = false;
        b.targetsDiffer |= targets[t] != kMissing && targets[t] != t;
    }
    // Null (identity) only if no table differs and at least one flag and one target were found.
    if (!b.bonesDiffer && !b.flagsDiffer && !b.targetsDiffer && !allFlagsMissing && !allTargetsMissing) {
        MemFree(targets);
        return true;
    }

    MappingLists* sl = FindOrMakeLists(s);
    MappingLists* dl = FindOrMakeLists(d);
    // The block has room for all three tables even when some stay null: nf 3, nt 10 and nb 40 add
    // 6 + 20 + 40 = 66 bytes. Nothing is allocated unless both list blocks exist.
    void* block = (sl && dl) ? MemAllocAligned(16, sizeof(frSkeletonMapping) + tableBytes, 0) : nullptr;
    if (!block) {
        MemFree(targets);
        return true;
    }
    // Value-initialised, so a map pointer stays null (identity) unless its table differs.
    frSkeletonMapping* m = new (block) frSkeletonMapping{};
    m->targetLink.owner = m;
    m->sourceLink.owner = m;
    m->source = s;
    m->target = d;
    m->flags = (allFlagsMissing ? 0 : kFoundFlag) | (allTargetsMissing ? 0 : kFoundTarget);
    // Tables start right after the 16-byte aligned header; the uint16_t tables come before the
    // byte table, so they stay 2-byte aligned.
    uint8_t* at = reinterpret_cast<uint8_t*>(m + 1);
    if (b.flagsDiffer) {
        m->flagMap = reinterpret_cast<uint16_t*>(at);
        for (uint32_t i = 0; i < nf; ++i) m->flagMap[i] = b.flags[i];
        at += nf * 2;
    }
    if (b.targetsDiffer) {
        m->targetMap = reinterpret_cast<uint16_t*>(at);
        for (uint32_t t = 0; t < nt; ++t) m->targetMap[t] = targets[t];
        at += nt * 2;
    }
    if (b.bonesDiffer) {
        m->boneMap = at;
        for (uint32_t i = 0; i < nb; ++i) m->boneMap[i] = b.bones[i];
    }
    MemFree(targets);
    sl->asSource.Append(&m->sourceLink);
    dl->asTarget.Append(&m->targetLink);
    *out = m;
    return true;
}

bool frSkeletonMapping::LevelBoneCounts(const frSkeletonMapping* m, const uint8_t* c, uint8_t** out,
                                        uint32_t levels) {
    *out = nullptr;
    if (!m || levels == 0) return true;
    uint8_t r[256] = {};
    if (levels > sizeof r) levels = sizeof r;
    // Bones past the source's count have no map entry and need nothing.
    const uint32_t used = c[0] < m->source->boneCount ? c[0] : m->source->boneCount;
    for (uint32_t i = 0; i < used; ++i) {
        const uint32_t to = m->boneMap ? m->boneMap[i] : i;
        if (to == kMissingBone) continue;
        // A level needs target bone to when its count covers source bone i. With c {3, 1} and
        // boneMap {5, missing, 2}, bone 0 raises both levels to 6 and bone 2 only level 0, giving
        // r {6, 6}.
        for (uint32_t s = 0; s < levels; ++s)
            if (c[s] > i && r[s] < to + 1) r[s] = (uint8_t)(to + 1);
    }
    bool same = true;
    for (uint32_t s = 0; s < levels; ++s) same &= r[s] == c[s];
    // Counts unchanged: null tells the caller to keep c; a failed allocation below also gives
    // null.
    if (same) return true;
    uint8_t* table = static_cast<uint8_t*>(MemAllocAligned(16, levels, 0));
    if (!table) return true;
    for (uint32_t s = 0; s < levels; ++s) table[s] = r[s];
    *out = table;
    return true;
}

uint32_t frSkeletonMapping::CountAsSource(const frSkeletonData* s) { return CountList(s, true); }
uint32_t frSkeletonMapping::CountAsTarget(const frSkeletonData* s) { return CountList(s, false); }
bool frSkeletonMapping::HasLists(const frSkeletonData* s) { return FindLists(s) != nullptr; }

void frSkeletonData::Release(const frSkeletonData* skeleton) {
    NotifySkeletonReleased(skeleton);
    auto& table = ListTable();
    auto it = table.Find(skeleton);
    if (it == table.End()) return;
    // Destroy unlinks each mapping from both lists, so taking First until empty also empties the
    // other skeleton's side; that skeleton's block stays in the table.
    MappingLists* lists = it->value;
    while (fListNode* n = lists->asTarget.First()) Destroy(n->Owner<frSkeletonMapping>());
    while (fListNode* n = lists->asSource.First()) Destroy(n->Owner<frSkeletonMapping>());
    table.Erase(it);
    delete lists;
}
