// The LuaLib particle functions over a world on the recording device: the
// parameter lists made from name and value pairs, effects by handle, spot
// effects, linear attractors, and the cache of effect descriptions.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/str/fHash.h"
#include "gui/particles/ParticleEffect.h"
#include "gui/particles/ParticleEffectSettings.h"
#include "gui/particles/ParticleManager.h"
#include "lualib/ParticleEffectCache.h"
#include "lualib/support/ScriptWorld.h"

namespace {

// World fixture for the particle tests. `TearDown` empties the static description cache before the
// world goes, so cached descriptions do not carry over into the next test.
class LuaLibParticles : public worldtest::ScriptWorld {
protected:
    void TearDown() override {
        ParticleEffectCache::Clear();
        ScriptWorld::TearDown();
    }
    LuaParticleManager& Particles() { return world->GetParticles(); }
    ParticleManager& System() { return *Particles().GetManager(); }
    // The settings of the effect of the handle a script expression gives.
    const ParticleEffectSettings* Settings(const std::string& handle) {
        // `std::stoul` throws unless the expression's text starts with a number, so the handle
        // must evaluate to a non-negative integer.
        const std::string h = Eval(handle);
        const ParticleEffectHandle* effect = Particles().FindEffect(uint32_t(std::stoul(h)));
        return effect ? effect->settings : nullptr;
    }
    // The cast assumes the stored effect is a Quasi2D effect, which is the kind of every effect
    // this fixture inspects.
    Quasi2DParticleEffect* Effect(uint32_t handle) {
        ParticleEffectHandle* effect = Particles().FindEffect(handle);
        return effect ? static_cast<Quasi2DParticleEffect*>(effect->effect) : nullptr;
    }
};

TEST_F(LuaLibParticles, CreateMatchesTheKindInAnyCase) {
    // Handles count up from 0 for each created record, and the kind matches in any letter case. An
    // unknown or nil kind returns no values at all, for effects and spot effects alike, so only
    // three records exist.
    EXPECT_EQ(Eval("LuaLib.ParticleCreate('QUASI2D', 'NumParticles', 10)"), "0");
    EXPECT_EQ(Eval("LuaLib.ParticleCreate('QUASI2D', 'NumParticles', 10)"), "1");
    EXPECT_EQ(Eval("LuaLib.ParticleCreate('quasi2d')"), "2");
    EXPECT_EQ(Eval("select('#', LuaLib.ParticleCreate('Sparks', 'NumParticles', 10))"), "0");
    EXPECT_EQ(Eval("select('#', LuaLib.ParticleCreate(nil, 'NumParticles', 10))"), "0");
    EXPECT_EQ(Eval("select('#', LuaLib.ParticleSpotEffect('Sparks', 'Trigger', 3))"), "0");
    EXPECT_EQ(Particles().GetRecordCount(), 3u);
    EXPECT_EQ(Particles().GetSpotCount(), 0u);
    ASSERT_NE(Settings("0"), nullptr);
    EXPECT_EQ(Settings("0")->numParticles, 10);
}

TEST_F(LuaLibParticles, PairsAreConvertedByPropertyType) {
    // Integers truncate toward zero (7.9 to 7, -3.9 to -3). A number given for a colour gives 0,
    // and the material name keeps its first 63 characters. A vector2 never fills a vector3
    // property, nor the reverse, and a non-number for a float gives 0. The pair with the name 12
    // is skipped, and the unknown 'Bogus' and the empty name are ignored.
    ASSERT_EQ(Run("local long = string.rep('m', 70)\n"
                  "h = LuaLib.ParticleCreate('Quasi2D', 'NumParticles', 7.9, 'MaxLinearAttractors', -3.9,\n"
                  "    'StartColour', colour.new(1, 0, 0), 'EndColour', 5, 'MaterialName', long,\n"
                  "    'Gravity', fv3(1, 2, 3), 'EmitterSize', fv2(4, 5), 'UVTopLeft', fv2(0.5, 0.25),\n"
                  "    'UVBottomRight', fv3(1, 1, 1), 'Drag', 'fast', 12, 3, 'Bogus', 4, '', 1,\n"
                  "    'Lifetime')"),
              "");
    const ParticleEffectSettings* s = Settings("h");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->numParticles, 7);
    EXPECT_EQ(s->maxLinearAttractors, -3);
    EXPECT_EQ(s->startColour.value, 0xFFFF0000u);
    EXPECT_EQ(s->endColour.value, 0u);
    EXPECT_EQ(std::string(s->materialName), std::string(63, 'm'));
    EXPECT_EQ(s->gravity.z, 3.0f);
    EXPECT_EQ(s->emitterSize.x, 0.0f);  // a vector2 is no vector3
    EXPECT_EQ(s->uvTopLeft.x, 0.5f);
    EXPECT_EQ(s->uvTopLeft.y, 0.25f);
    EXPECT_EQ(s->uvBottomRight.x, 0.0f);  // nor the other way round
    EXPECT_EQ(s->drag, 0.0f);
    EXPECT_EQ(s->lifetime, 0.0f);  // the trailing name without a value

    // Values of other classes count as none; a non-string name is skipped.
    ASSERT_EQ(Run("h = LuaLib.ParticleCreate('Quasi2D', 'StartColour', Sound.NoPlay(), 'MaterialName', {},\n"
                  "    'EndColour', orientation.new(), {}, 5, 'InitialAge', 2)"),
              "");
    s = Settings("h");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->startColour.value, 0u);
    EXPECT_EQ(s->endColour.value, 0u);
    EXPECT_EQ(s->materialName[0], '\0');
    EXPECT_EQ(s->initialAge, 2.0f);
}

TEST_F(LuaLibParticles, FlagsNotLocalAndNotRemote) {
    // A set NotLocal flag keeps the record but creates no effect, so asking for its particle count
    // returns no value.
    EXPECT_EQ(Eval("LuaLib.ParticleCreate('Quasi2D', 'NotLocal', true)"), "0");
    EXPECT_EQ(Eval("select('#', LuaLib.ParticleGetCurNumParticles(0))"), "0");
    EXPECT_EQ(Particles().GetRecord(0).flags, LuaParticleManager::kFlagNotLocal);
    EXPECT_EQ(Particles().GetRecord(0).effect, nullptr);
    // Flag names match in any case, any truthy value such as 1 sets a flag, and false leaves it
    // clear. A NotRemote record does get an effect, whose count is 0.
    EXPECT_EQ(Eval("LuaLib.ParticleCreate('Quasi2D', 'notremote', 1, 'NotLocal', false)"), "1");
    EXPECT_EQ(Particles().GetRecord(1).flags, LuaParticleManager::kFlagNotRemote);
    EXPECT_EQ(Eval("LuaLib.ParticleGetCurNumParticles(1)"), "0");
    // Flag names are not recognised when an effect is changed.
    ASSERT_EQ(Run("LuaLib.ParticleSetParam(1, 'NotLocal', true)"), "");
    EXPECT_EQ(Particles().GetRecord(1).flags, LuaParticleManager::kFlagNotRemote);
}

TEST_F(LuaLibParticles, ListsTakeTheFirst48And16Pairs) {
    // Sixty Lifetime pairs are applied in order but only the first 48 count, so the last applied
    // value is 48. The NotLocal pair after them is dropped too, which is why the effect exists.
    // `ParticleSetParam` stops after 16 pairs the same way.
    ASSERT_EQ(Run("local args = {}\n"
                  "for i = 1, 60 do args[#args + 1] = 'Lifetime' args[#args + 1] = i end\n"
                  "args[#args + 1] = 'NotLocal' args[#args + 1] = true\n"
                  "h = LuaLib.ParticleCreate('Quasi2D', unpack(args))\n"
                  "args = {}\n"
                  "for i = 1, 20 do args[#args + 1] = 'InitialAge' args[#args + 1] = i end\n"
                  "LuaLib.ParticleSetParam(h, unpack(args))"),
              "");
    const ParticleEffectSettings* s = Settings("h");
    ASSERT_NE(s, nullptr);  // the flag past the full list is ignored too
    EXPECT_EQ(s->lifetime, 48.0f);
    EXPECT_EQ(s->initialAge, 16.0f);
}

TEST_F(LuaLibParticles, SetParamTriggersAndDestroyEnds) {
    // Each Trigger emits that many particles on the next advance: 2 at creation, then 5 more from
    // `ParticleSetParam`, for 7 in all. An unknown handle such as 99 is ignored.
    ASSERT_EQ(Run("h = LuaLib.ParticleCreate('Quasi2D', 'NumParticles', 16, 'Lifetime', 5, 'Trigger', 2)"), "");
    Particles().Advance(0.1f);
    EXPECT_EQ(Eval("LuaLib.ParticleGetCurNumParticles(h)"), "2");
    ASSERT_EQ(Run("LuaLib.ParticleSetParam(h, 'Trigger', 5) LuaLib.ParticleSetParam(99, 'Trigger', 9)"), "");
    Particles().Advance(0.1f);
    // A fractional handle is truncated, so `h + 0.9` still names h.
    EXPECT_EQ(Eval("LuaLib.ParticleGetCurNumParticles(h + 0.9)"), "7");
    // Destroying twice is harmless; afterwards the record is gone and its handle returns no value.
    ASSERT_EQ(Run("LuaLib.ParticleDestroy(h) LuaLib.ParticleDestroy(h)"), "");
    EXPECT_EQ(Particles().GetRecordCount(), 0u);
    EXPECT_EQ(Eval("select('#', LuaLib.ParticleGetCurNumParticles(h))"), "0");
}

TEST_F(LuaLibParticles, SpotEffectsNeedATrigger) {
    // A Trigger of 0 creates nothing, not even an effect in the underlying system.
    ASSERT_EQ(Run("LuaLib.ParticleSpotEffect('Quasi2D', 'NumParticles', 4, 'Trigger', 0)"), "");
    EXPECT_EQ(Particles().GetSpotCount(), 0u);
    EXPECT_EQ(System().GetEffectCount(), 0u);
    ASSERT_EQ(Run("LuaLib.ParticleSpotEffect('quasi2D', 'NumParticles', 4, 'Trigger', 3)"), "");
    EXPECT_EQ(Particles().GetSpotCount(), 1u);
    // A NotLocal spot effect is not created, and spot effects never add handle records.
    ASSERT_EQ(Run("LuaLib.ParticleSpotEffect('Quasi2D', 'Trigger', 3, 'NotLocal', true)"), "");
    EXPECT_EQ(Particles().GetSpotCount(), 1u);
    EXPECT_EQ(Particles().GetRecordCount(), 0u);
}

// ---------------------------------------------------------------------------
// Linear attractors

TEST_F(LuaLibParticles, AttractorCreationDefaults) {
    // The two points are equal, so the segment has zero length and `extent.x` is held at its 0.001
    // floor. Blend and weight default to 1, and the centre is the midpoint.
    EXPECT_EQ(Eval("LuaLib.ParticleLinearAttractorCreate(fv3(1, 2, 0), fv3(1, 2, 0), 2, 3)"), "0");
    const LinearAttractor& a = System().GetAttractor(0);
    EXPECT_EQ(a.kind, kLinearAttractorPersistent);
    EXPECT_FLOAT_EQ(a.shape.extent.x, 0.001f);
    EXPECT_FLOAT_EQ(a.shape.extent.y, 4.0f);
    EXPECT_EQ(a.shape.speeds.x, 3.0f);
    EXPECT_EQ(a.shape.speeds.y, 3.0f);  // the edge speed follows the axis speed
    EXPECT_EQ(a.shape.blend.x, 1.0f);
    EXPECT_EQ(a.shape.blend.y, 1.0f);
    EXPECT_EQ(a.weight, 1.0f);
    EXPECT_EQ(a.centre.y, 2.0f);

    // Non-numbers ('r', 'x') count as 0, which puts `extent.y` at the 0.001 floor. `extent.x`
    // follows the segment length, 5 for the 3-4 segment.
    EXPECT_EQ(Eval("LuaLib.ParticleLinearAttractorCreate(fv3(0, 0, 0), fv3(3, 4, 0), 'r', 'x', 5, 0.5, 0.25, false, 2)"),
              "1");
    const LinearAttractor& b = System().GetAttractor(1);
    EXPECT_FLOAT_EQ(b.shape.extent.x, 5.0f);
    EXPECT_FLOAT_EQ(b.shape.extent.y, 0.001f);
    EXPECT_EQ(b.shape.speeds.x, 0.0f);
    EXPECT_EQ(b.shape.speeds.y, 5.0f);
    EXPECT_EQ(b.shape.blend.x, 0.5f);
    EXPECT_EQ(b.shape.blend.y, 0.25f);
    EXPECT_EQ(b.weight, 2.0f);

    // One-shot: acts once and takes no slot.
    EXPECT_EQ(Eval("LuaLib.ParticleLinearAttractorCreate(fv3(0, 0, 0), fv3(1, 0, 0), 1, 1, 1, 1, 1, true)"), "-1");
    // The one-shot returned -1 and left slot 2 free.
    EXPECT_EQ(System().GetAttractor(2).kind, kLinearAttractorFree);
    // The slot number 0.9 is truncated to 0, and a create with no arguments reuses that freed
    // slot.
    ASSERT_EQ(Run("LuaLib.ParticleLinearAttractorDestroy(0.9)"), "");
    EXPECT_EQ(System().GetAttractor(0).kind, kLinearAttractorFree);
    EXPECT_EQ(Eval("LuaLib.ParticleLinearAttractorCreate()"), "0");  // the free slot again
}

TEST_F(LuaLibParticles, AttractorChangesNeedAnOccupiedSlot) {
    ASSERT_EQ(Run("LuaLib.ParticleLinearAttractorCreate(fv3(0, 0, 0), fv3(2, 0, 0), 1, 3, 4, 0.5, 0.25)"), "");
    // Copies, not references, so the later comparison sees the state before the bad calls.
    const LinearAttractor before = System().GetAttractor(0);
    const LinearAttractor free = System().GetAttractor(5);
    // Compares the fields these calls could touch; other members are not checked.
    auto same = [](const LinearAttractor& a, const LinearAttractor& b) {
        return a.kind == b.kind && a.radius == b.radius && a.centre.x == b.centre.x &&
               a.shape.extent.x == b.shape.extent.x && a.shape.speeds.x == b.shape.speeds.x &&
               a.shape.speeds.y == b.shape.speeds.y && a.shape.blend.x == b.shape.blend.x &&
               a.shape.blend.y == b.shape.blend.y && a.shape.start.x == b.shape.start.x;
    };
    // Rejected cases: a strengths call with no values, slot numbers 64, -1 and -2, and the free
    // slot 5. None of them may change slot 0 or fill slot 5.
    ASSERT_EQ(Run("LuaLib.ParticleLinearAttractorSetStrengths(0)\n"
                  "LuaLib.ParticleLinearAttractorDestroy(64) LuaLib.ParticleLinearAttractorDestroy(-1)\n"
                  "LuaLib.ParticleLinearAttractorSetPoints(-2, fv3(5, 5, 5), fv3(6, 6, 6))\n"
                  "LuaLib.ParticleLinearAttractorSetPoints(64, fv3(5, 5, 5), fv3(6, 6, 6))\n"
                  "LuaLib.ParticleLinearAttractorSetStrengths(-1, 9, 9, 9, 9)\n"
                  "LuaLib.ParticleLinearAttractorSetPoints(5, fv3(5, 5, 5), fv3(6, 6, 6))\n"
                  "LuaLib.ParticleLinearAttractorSetStrengths(5, 9, 9, 9, 9)"),
              "");
    EXPECT_TRUE(same(System().GetAttractor(0), before));
    EXPECT_TRUE(same(System().GetAttractor(5), free));

    // Given values replace, a given non-number is 0, the rest stay.
    ASSERT_EQ(Run("LuaLib.ParticleLinearAttractorSetStrengths(0, 7, nil, 'x')"), "");
    // A reference into the system's slot, so the later checks after `SetPoints` see the updated
    // values.
    const LinearAttractor& a = System().GetAttractor(0);
    EXPECT_EQ(a.shape.speeds.x, 7.0f);
    EXPECT_EQ(a.shape.speeds.y, 4.0f);
    EXPECT_EQ(a.shape.blend.x, 0.0f);
    EXPECT_EQ(a.shape.blend.y, 0.25f);
    EXPECT_EQ(a.radius, before.radius);

    // New points: bounds around the new midpoint, the radius squared kept.
    ASSERT_EQ(Run("LuaLib.ParticleLinearAttractorSetPoints(0, fv3(2, 0, 0), fv3(2, 6, 0))"), "");
    // The new points (2,0,0) and (2,6,0) give the midpoint (2,3). The expected radius is written
    // as half the new length, 3, plus 1.
    EXPECT_EQ(a.centre.x, 2.0f);
    EXPECT_EQ(a.centre.y, 3.0f);
    EXPECT_FLOAT_EQ(a.radius, 3.0f + 1.0f);
    // A non-vector end point makes both points zero, so the length falls to the 0.001 floor and
    // the centre moves to the origin.
    ASSERT_EQ(Run("LuaLib.ParticleLinearAttractorSetPoints(0, 7)"), "");
    EXPECT_FLOAT_EQ(a.shape.extent.x, 0.001f);
    EXPECT_EQ(a.centre.x, 0.0f);
}

TEST_F(LuaLibParticles, PointAttractorSlowsParticlesInItsRadius) {
    // Two bursts rising at speed 2: one inside a still attractor of zero
    // length, one far outside it.
    ASSERT_EQ(Run("LuaLib.ParticleLinearAttractorCreate(fv3(0, 0, 0), fv3(0, 0, 0), 5, 0, 0, 4, 0)\n"
                  "near = LuaLib.ParticleCreate('Quasi2D', 'NumParticles', 8, 'Lifetime', 10, 'Trigger', 8,\n"
                  "    'InitialSpeedMin', 2, 'InitialSpeedMax', 2)\n"
                  "far = LuaLib.ParticleCreate('Quasi2D', 'NumParticles', 8, 'Lifetime', 10, 'Trigger', 8,\n"
                  "    'InitialSpeedMin', 2, 'InitialSpeedMax', 2, 'EmitterPos', fv3(1000, 0, 0))"),
              "");
    // Five steps of 0.05 give a quarter second of motion for both bursts.
    for (int frame = 0; frame < 5; ++frame) Particles().Advance(0.05f);
    // Walks the live particles from `head`, wrapping modulo `capacity`, and returns the largest
    // speed; it returns -1 if the effect is missing.
    auto fastest = [&](const char* name) {
        const Quasi2DParticleEffect* fx = Effect(uint32_t(std::stoul(Eval(name))));
        EXPECT_NE(fx, nullptr);
        if (!fx) return -1.0f;
        const ParticleRing& ring = fx->emitter.ring;
        EXPECT_EQ(ring.count, 8u) << name;
        float top = 0.0f;
        for (uint32_t i = 0; i < ring.count; ++i) {
            const Vector4& v = ring.particles[(ring.head + i) % ring.capacity].velocity;
            const float speed = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
            EXPECT_TRUE(std::isfinite(speed)) << name;
            top = speed > top ? speed : top;
        }
        return top;
    };
    const float near = fastest("near");
    const float far = fastest("far");
    // The far burst keeps most of its starting speed of 2, and the near one must be below half of
    // that.
    EXPECT_GT(far, 1.5f);
    EXPECT_LT(near, 0.5f * far);
}

// ---------------------------------------------------------------------------
// The description cache

TEST_F(LuaLibParticles, CacheKeepsOneDescriptionPerId) {
    // The entry holds the one property plus the EmitterPos and EmitterDir records, appended with
    // zero vectors, so its count is 3. NotRemote shows as flag value 1.
    ASSERT_EQ(Run("LuaLib.CacheParticleEffectDescriptions({[3] = {NumParticles = 5, NotRemote = true}})"), "");
    ASSERT_EQ(ParticleEffectCache::GetCount(), 1u);
    const ParticleEffectDescription* d = ParticleEffectCache::Find(3);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->count, 3u);
    EXPECT_EQ(d->kind, 0u);
    EXPECT_EQ(d->flags, 1u);
    const ParticleParam* p = d->GetParams();
    EXPECT_EQ(p[0].hash, HashStringNoCase("NumParticles"));
    EXPECT_EQ(p[0].value.i, 5);
    EXPECT_EQ(p[1].hash, HashStringNoCase("EmitterPos"));
    EXPECT_EQ(p[2].hash, HashStringNoCase("EmitterDir"));
    for (int r = 1; r <= 2; ++r)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(p[r].value.v[k], 0.0f);

    // The same id again replaces it and other ids are added (keys rounded
    // to integers); names other than properties and flags are skipped.
    ASSERT_EQ(Run("LuaLib.CacheParticleEffectDescriptions({[3] = {Gravity = fv3(1, 2, 3), NotLocal = true,\n"
                  "    Bogus = 1}, [7.4] = {MaterialName = 'spark'}, [8] = 'none'})"),
              "");
    EXPECT_EQ(ParticleEffectCache::GetCount(), 3u);
    d = ParticleEffectCache::Find(3);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->count, 3u);
    EXPECT_EQ(d->flags, 2u);
    EXPECT_EQ(d->GetParams()[0].hash, HashStringNoCase("Gravity"));
    EXPECT_EQ(d->GetParams()[0].value.v[2], 3.0f);
    d = ParticleEffectCache::Find(7);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->GetParams()[0].value.text, "spark");
    ASSERT_NE(ParticleEffectCache::Find(8), nullptr);
    EXPECT_EQ(ParticleEffectCache::Find(8)->count, 2u);

    // At most 48 records are kept, then the two emitter records.
    ParticleParam many[60] = {};
    // `Store` accepts 60 parameters but keeps 48, and the two emitter records bring the count to
    // 50.
    ASSERT_TRUE(ParticleEffectCache::Store(9, 0, 0, 60, many));
    EXPECT_EQ(ParticleEffectCache::Find(9)->count, 50u);

    // `Clear` drops every entry, so later lookups return null.
    ParticleEffectCache::Clear();
    EXPECT_EQ(ParticleEffectCache::GetCount(), 0u);
    EXPECT_EQ(ParticleEffectCache::Find(3), nullptr);
}

}  // namespace
