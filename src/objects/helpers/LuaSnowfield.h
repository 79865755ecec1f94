// Culls the particles of a snowfield's particle effects inside regions the
// scripts define (boxes and circles, each with a cull mask). Each pass
// flags every live particle of a registered effect that lies in a region
// whose mask shares a bit with the effect's, counts it for the first such
// region (boxes first) and records its position there. Effects are named
// by their script particle ids and looked up again in every pass, so an
// effect its script destroyed is simply passed over.
#pragma once
#include <cstdint>

#include "core/cont/fArray.h"
#include "gui/particles/ParticleQuery.h"
#include "objects/helpers/SnowRegionSet.h"

struct SnowfieldEffectEntry {
    static constexpr uint32_t kFree = 0xFFFFFFFFu;
    uint32_t effectId;
    uint32_t cullMask;
};

class LuaSnowfield {
public:
    static constexpr uint32_t kInitialEffects = 16;
    static constexpr uint32_t kEffectGrowth = 8;
    static constexpr uint32_t kPositionGrowth = 8;

    // A snowfield with both region sets and the effect entries made; null
    // when out of memory. Destroy frees it.
    static LuaSnowfield* Create();
    static void Destroy(LuaSnowfield* snowfield);

    LuaSnowfield() = default;
    LuaSnowfield(const LuaSnowfield&) = delete;
    LuaSnowfield& operator=(const LuaSnowfield&) = delete;
    bool Init();

    // The cull pass.
    void Advance();

    // Registers the effect under the id with its mask; an id the running
    // world's particle manager does not know registers nothing.
    void AddParticleEffect(uint32_t effectId, uint32_t mask);
    // Unregisters the first entry with the id, if any.
    void RemoveParticleEffect(uint32_t effectId);

    // Through the slot table (a free slot does nothing).
    void SetCullFlags(SnowRegionSet& set, uint32_t id, uint32_t mask);
    void ModifyBox(uint32_t id, const Vector4& cornerA, const Vector4& cornerB);
    void ModifyCircle(uint32_t id, const Vector4& centre, float radius);

    // The live region (boxes, then circles) whose id is the given one.
    SnowRegion* FindById(uint32_t id);
    // The first live region containing the point grown by the margin, boxes
    // first; null when none does.
    const SnowRegion* FindRegionApprox(float x, float y, float margin);

    SnowRegionSet boxes;
    SnowRegionSet circles;
    fArray<SnowfieldEffectEntry> effects;
    uint32_t effectCount = 0;

private:
    void CullBoxes(const SnowfieldEffectEntry& entry);
    void CullCircles(const SnowfieldEffectEntry& entry);
    void Cull(SnowRegion& region, uint32_t particle);

    // Refilled for every effect of a pass: once its arrays have grown, a
    // pass allocates nothing.
    ParticleQuery m_query;
};
