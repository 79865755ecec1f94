/*
 * Keeps one heap block per id in a function-local map. Store builds each block as a header, then
 * the caller's records, then two zeroed emitter records, and swaps it into the map, freeing
 * whatever the id held before. Find hands out pointers into those blocks, which stay valid until
 * the id is stored again or Clear frees them all.
 */
#include "lualib/ParticleEffectCache.h"

#include <cstring>

#include "core/cont/fTreeMap.h"
#include "core/mem/fMemory.h"
#include "core/str/fHash.h"
#include "gui/particles/ParticleEffectSettings.h"

namespace {

using DescriptionMap = fTreeMap<int32_t, ParticleEffectDescription*>;

// The map is built on first use, so it exists whenever any of the cache's functions first runs.
DescriptionMap& CachedDescriptions() {
    static DescriptionMap map;
    return map;
}

// A zero vector3 record of the property name.
ParticleParam ZeroVectorRecord(const char* name) {
    ParticleParam p;
    std::memset(&p, 0, sizeof p);
    p.hash = HashStringNoCase(name);
    return p;
}

}  // namespace

const ParticleParam* ParticleEffectDescription::GetParams() const {
    return reinterpret_cast<const ParticleParam*>(this + 1);
}

bool ParticleEffectCache::Store(int32_t id, uint32_t kind, uint32_t flags, uint32_t count,
                                const ParticleParam* params) {
    if (!params) count = 0;
    // Example: a count of 60 is cut to 48, so total becomes 50 and the emitter records land at
    // indices 48 and 49. A null params gives a block holding just those two records.
    if (count > kMaxRecords) count = kMaxRecords;
    const uint32_t total = count + 2;
    static_assert(sizeof(ParticleEffectDescription) % alignof(ParticleParam) == 0,
                  "the records follow the header aligned");
    void* block = MemAlloc(uint32_t(sizeof(ParticleEffectDescription) + total * sizeof(ParticleParam)));
    if (!block) return false;
    auto* description = static_cast<ParticleEffectDescription*>(block);
    description->count = total;
    description->kind = kind;
    description->flags = flags;
    auto* records = reinterpret_cast<ParticleParam*>(description + 1);
    if (count) std::memcpy(records, params, count * sizeof(ParticleParam));
    records[count] = ZeroVectorRecord("EmitterPos");
    records[count + 1] = ZeroVectorRecord("EmitterDir");

    // The block is complete before the map is touched, so a failed insert frees only the new block
    // and the id keeps its old description.
    ParticleEffectDescription** slot = CachedDescriptions().FindOrInsert(id);
    if (!slot) {
        MemFree(block);
        return false;
    }
    if (*slot) MemFree(*slot);
    *slot = description;
    return true;
}

const ParticleEffectDescription* ParticleEffectCache::Find(int32_t id) {
    DescriptionMap& map = CachedDescriptions();
    DescriptionMap::Iterator it = map.Find(id);
    return it == map.End() ? nullptr : it->value;
}

uint32_t ParticleEffectCache::GetCount() { return CachedDescriptions().Count(); }

void ParticleEffectCache::Clear() {
    DescriptionMap& map = CachedDescriptions();
    for (DescriptionMap::Iterator it = map.Begin(); it != map.End(); ++it) MemFree(it->value);
    map.Clear();
}
