/*
 * Culls particles of registered effects inside boxes and circles the scripts define. Regions live
 * in two SnowRegionSets addressed by id. Effects are a packed array of (id, mask) entries, of
 * which the first effectCount are live. Each Advance clears every region's cull count, then, for
 * each effect still found, fills the shared query, runs the box pass and the circle pass over it,
 * and hands the query back to the effect. A particle flagged by one region is skipped by the rest.
 */
#include "objects/helpers/LuaSnowfield.h"

#include <emmintrin.h>

#include <new>

#include "core/mem/fMemory.h"
#include "gui/particles/ParticleEffect.h"
#include "gui/particles/ParticleEffectFinder.h"

namespace {

// Clearing the sign bit of each lane gives its absolute value.
inline __m128 AbsPs(__m128 v) { return _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))); }

// Whether lanes x and y of a are both <= those of b.
inline bool BothLessEqual(__m128 a, __m128 b) { return (_mm_movemask_ps(_mm_cmple_ps(a, b)) & 3) == 3; }

// x * x + y * y of the difference of lanes x and y.
inline float DistanceSquaredXY(__m128 p, __m128 c) {
    const __m128 d = _mm_sub_ps(p, c);
    const __m128 sq = _mm_mul_ps(d, d);
    return _mm_cvtss_f32(_mm_add_ss(sq, _mm_shuffle_ps(sq, sq, _MM_SHUFFLE(1, 1, 1, 1))));
}

// The particles of the query: its three arrays hold one entry each (an
// effect that left them unequal is read only as far as all three go).
inline uint32_t QueryParticles(const ParticleQuery& q) {
    size_t n = q.positions.size();
    if (q.radii.size() < n) n = q.radii.size();
    if (q.culled.size() < n) n = q.culled.size();
    return (uint32_t)n;
}

// The effect registered under the id now, if any.
ParticleEffect* FindEffect(uint32_t effectId) {
    ParticleEffectHandle* handle = FindParticleEffect(effectId);
    return handle ? handle->effect : nullptr;
}

}  // namespace

LuaSnowfield* LuaSnowfield::Create() {
    void* block = MemAlloc((uint32_t)sizeof(LuaSnowfield));
    if (!block) return nullptr;
    LuaSnowfield* s = new (block) LuaSnowfield();
    // If the region sets or effect entries cannot be had, Destroy runs the destructor and frees
    // the block.
    if (!s->Init()) {
        Destroy(s);
        return nullptr;
    }
    return s;
}

void LuaSnowfield::Destroy(LuaSnowfield* snowfield) {
    if (!snowfield) return;
    snowfield->~LuaSnowfield();
    MemFree(snowfield);
}

bool LuaSnowfield::Init() {
    if (!boxes.Init() || !circles.Init() || !effects.Resize(kInitialEffects)) return false;
    // Entries past effectCount carry kFree, the same mark RemoveParticleEffect leaves behind.
    for (SnowfieldEffectEntry& e : effects) e.effectId = SnowfieldEffectEntry::kFree;
    effectCount = 0;
    return true;
}

void LuaSnowfield::AddParticleEffect(uint32_t effectId, uint32_t mask) {
    // The id must name a live effect now; each pass looks it up again.
    if (!FindEffect(effectId)) return;
    // When full, the array grows by 8 and the new entries are marked free; a failed growth
    // registers nothing. The same id added twice gets two entries.
    if (effects.Count() < effectCount + 1) {
        const uint32_t before = effects.Count();
        if (!effects.Resize(before + kEffectGrowth)) return;
        for (uint32_t i = before; i < effects.Count(); ++i) effects[i].effectId = SnowfieldEffectEntry::kFree;
    }
    effects[effectCount] = SnowfieldEffectEntry{effectId, mask};
    ++effectCount;
}

void LuaSnowfield::RemoveParticleEffect(uint32_t effectId) {
    for (uint32_t i = 0; i < effectCount; ++i) {
        if (effects[i].effectId != effectId) continue;
        effects[i].effectId = SnowfieldEffectEntry::kFree;
        --effectCount;
        // The removed entry swaps with the last live one, so live entries stay packed but change
        // order. Example: A, B, C with A removed become C, B, with the free A past the count.
        const SnowfieldEffectEntry removed = effects[i];
        effects[i] = effects[effectCount];
        effects[effectCount] = removed;
        return;
    }
}

void LuaSnowfield::SetCullFlags(SnowRegionSet& set, uint32_t id, uint32_t mask) {
    if (SnowRegion* r = set.Lookup(id)) r->cullMask = mask;
}

void LuaSnowfield::ModifyBox(uint32_t id, const Vector4& cornerA, const Vector4& cornerB) {
    SnowRegion* r = boxes.Lookup(id);
    if (!r) return;
    const __m128 b = _mm_set_ps(0.0f, 0.0f, cornerB.y, cornerB.x);
    // Example: corners (0, 0) and (4, 2) give centre (2, 1) and half extents (2, 1), with lanes z
    // and w at 0. The half extents are cornerB minus the centre, positive on each axis where
    // cornerB is the larger corner.
    const __m128 c = _mm_mul_ps(_mm_add_ps(_mm_set_ps(0.0f, 0.0f, cornerA.y, cornerA.x), b), _mm_set1_ps(0.5f));
    r->centre = Vector4(c);
    r->halfExtents = Vector4(_mm_sub_ps(b, c));
}

void LuaSnowfield::ModifyCircle(uint32_t id, const Vector4& centre, float radius) {
    SnowRegion* r = circles.Lookup(id);
    if (!r) return;
    r->centre = Vector4(centre.x, centre.y, 0.0f, 0.0f);
    r->radius = radius;
}

SnowRegion* LuaSnowfield::FindById(uint32_t id) {
    if (SnowRegion* r = boxes.FindById(id)) return r;
    return circles.FindById(id);
}

const SnowRegion* LuaSnowfield::FindRegionApprox(float x, float y, float margin) {
    const __m128 p = _mm_set_ps(0.0f, 0.0f, y, x);
    const __m128 m = _mm_set1_ps(margin);
    for (uint32_t i = 0; i < boxes.Count(); ++i) {
        const SnowRegion& r = boxes.Record(i);
        // A box contains the point when, on both axes, the point's distance from the centre is at
        // most the half extent plus the margin.
        if (BothLessEqual(AbsPs(_mm_sub_ps(p, r.centre.Load())), _mm_add_ps(r.halfExtents.Load(), m))) return &r;
    }
    for (uint32_t i = 0; i < circles.Count(); ++i) {
        const SnowRegion& r = circles.Record(i);
        const float reach = r.radius + margin;
        // Comparing squares needs no square root. Example: radius 1, margin 0.5 and a point 1.4
        // from the centre give 2.25 >= 1.96, so the circle is found.
        if (reach * reach >= DistanceSquaredXY(p, r.centre.Load())) return &r;
    }
    return nullptr;
}

void LuaSnowfield::Cull(SnowRegion& region, uint32_t particle) {
    // The flag lives in the query, which later regions read, so a particle counts only for the
    // first region that takes it.
    m_query.culled[particle] = 1;
    const uint32_t k = ++region.culledCount;
    Vector4Array& positions = region.culledPositions;
    // The count is raised first, so index 0 stays unused. When k reaches the end the array grows
    // by 8: with 16 entries, the 16th cull grows it to 24 and is stored at 16. If growth fails,
    // the particle is still counted but its position is not stored.
    if (k >= positions.Count()) positions.Resize(positions.Count() + kPositionGrowth);
    if (k < positions.Count()) positions[k] = m_query.positions[particle];
}

void LuaSnowfield::CullBoxes(const SnowfieldEffectEntry& entry) {
    const uint32_t n = QueryParticles(m_query);
    // E and R are the query's centre and radius; a box farther than R plus its half extent from E
    // on either axis is skipped without visiting any particle.
    const __m128 E = m_query.centre.Load();
    const __m128 R = _mm_set1_ps(m_query.radius);
    const Vector4* positions = m_query.positions.data();
    const float* radii = m_query.radii.data();
    // culled reads the same storage Cull writes, so flags set by an earlier box are seen here.
    const uint8_t* culled = m_query.culled.data();
    for (uint32_t b = 0; b < boxes.Count(); ++b) {
        SnowRegion& region = boxes.Record(b);
        if ((region.cullMask & entry.cullMask) == 0) continue;
        const __m128 c = region.centre.Load();
        const __m128 h = region.halfExtents.Load();
        if (!BothLessEqual(AbsPs(_mm_sub_ps(E, c)), _mm_add_ps(R, h))) continue;
        // With ignoreParticleRadii the particle centre must lie in the box; otherwise the box is
        // grown by the particle's radius on each axis.
        if (region.ignoreParticleRadii) {
            for (uint32_t i = 0; i < n; ++i)
                if (!culled[i] && BothLessEqual(AbsPs(_mm_sub_ps(positions[i].Load(), c)), h)) Cull(region, i);
        } else {
            for (uint32_t i = 0; i < n; ++i)
                if (!culled[i] &&
                    BothLessEqual(AbsPs(_mm_sub_ps(positions[i].Load(), c)), _mm_add_ps(_mm_set1_ps(radii[i]), h)))
                    Cull(region, i);
        }
    }
}

void LuaSnowfield::CullCircles(const SnowfieldEffectEntry& entry) {
    const uint32_t n = QueryParticles(m_query);
    const __m128 E = m_query.centre.Load();
    const float R = m_query.radius;
    const Vector4* positions = m_query.positions.data();
    const float* radii = m_query.radii.data();
    const uint8_t* culled = m_query.culled.data();
    for (uint32_t k = 0; k < circles.Count(); ++k) {
        SnowRegion& region = circles.Record(k);
        if ((region.cullMask & entry.cullMask) == 0) continue;
        const __m128 c = region.centre.Load();
        const float reach = region.radius + R;
        // The same early skip for circles: the circle's centre must lie within its radius plus the
        // query radius of E.
        if (!(reach * reach >= DistanceSquaredXY(E, c))) continue;
        for (uint32_t i = 0; i < n; ++i) {
            if (culled[i]) continue;
            // Example: region radius 2, particle radius 0.5, particle 2.4 from the centre: r = 2.5
            // and 6.25 >= 5.76, so it is culled; with radii ignored, 4 < 5.76 and it is not.
            const float r = region.ignoreParticleRadii ? region.radius : region.radius + radii[i];
            if (r * r >= DistanceSquaredXY(positions[i].Load(), c)) Cull(region, i);
        }
    }
}

void LuaSnowfield::Advance() {
    // Counts restart every pass, so culledCount and culledPositions describe only the latest pass.
    for (uint32_t i = 0; i < boxes.Count(); ++i) boxes.Record(i).culledCount = 0;
    for (uint32_t i = 0; i < circles.Count(); ++i) circles.Record(i).culledCount = 0;
    for (uint32_t e = 0; e < effectCount; ++e) {
        const SnowfieldEffectEntry entry = effects[e];
        ParticleEffect* effect = FindEffect(entry.effectId);
        // An effect destroyed since it was registered is passed over but keeps its entry.
        if (!effect) continue;
        // Boxes run before circles, so a particle inside both counts for the box.
        effect->FillQuery(&m_query);
        CullBoxes(entry);
        CullCircles(entry);
        effect->ApplyQuery(&m_query);
    }
}
