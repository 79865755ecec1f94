// Particle settings by name, the effect and emitter life cycle, the update
// variants and the particle manager.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/math/fRandom.h"
#include "core/str/fHash.h"
#include "gui/particles/ParticleEffect.h"
#include "gui/particles/ParticleEmitterSetup.h"
#include "gui/camera/CameraManager.h"
#include "gui/particles/LinearAttractor.h"
#include "gui/particles/ParticleManager.h"
#include "gui/particles/ParticleQuery.h"

namespace {

// Each helper starts from a value-initialised ParticleParam, so bytes of the value union it does
// not write are zero. It keys the parameter by the case-insensitive hash, which is what SetByName
// matches against the property table.
ParticleParam Int(const char* name, int32_t v) {
    ParticleParam p{};
    p.hash = HashStringNoCase(name);
    p.value.i = v;
    return p;
}
ParticleParam Float(const char* name, float v) {
    ParticleParam p{};
    p.hash = HashStringNoCase(name);
    p.value.f = v;
    return p;
}
// z and w default to 0, so a two-component call still sends zeros in the last two slots.
ParticleParam Vec(const char* name, float x, float y, float z = 0.0f, float w = 0.0f) {
    ParticleParam p{};
    p.hash = HashStringNoCase(name);
    p.value.v[0] = x, p.value.v[1] = y, p.value.v[2] = z, p.value.v[3] = w;
    return p;
}
ParticleParam Colour(const char* name, uint32_t packed) {
    ParticleParam p{};
    p.hash = HashStringNoCase(name);
    p.value.colour = packed;
    return p;
}
ParticleParam Text(const char* name, const std::string& s) {
    ParticleParam p{};
    p.hash = HashStringNoCase(name);
    // strncpy adds no terminator when the source fills the buffer; the 70-character test relies on
    // SetByName bounding what it copies into materialName.
    strncpy(p.value.text, s.c_str(), sizeof p.value.text);
    return p;
}

using Params = std::vector<ParticleParam>;
using HandlePtr = std::unique_ptr<ParticleEffectHandle>;

HandlePtr Make(const Params& params) {
    // Kind 0 is the Quasi2D entry of g_particleEffectKinds. Owning the handle in a unique_ptr
    // deletes it when the test's scope ends, and an empty vector passes a count of 0.
    return HandlePtr(ParticleEffect::Create(0, (uint32_t)params.size(), params.data()));
}
// The cast holds because every handle here comes from Make with kind 0; a handle of another kind
// would make Fx, Em and Live read the wrong object.
Quasi2DParticleEffect& Fx(const HandlePtr& h) { return *static_cast<Quasi2DParticleEffect*>(h->effect); }
ParticleEmitter& Em(const HandlePtr& h) { return Fx(h).emitter; }
// The k-th live particle, oldest first.
Particle& Live(const HandlePtr& h, uint32_t k) {
    // The ring is circular, so k counts from head and wraps at capacity: head 6, capacity 8, k 3
    // gives slot 1. Callers keep k below count, and never call this on a ring of capacity 0, where
    // the modulo would divide by zero.
    const ParticleRing& r = Em(h).ring;
    return r.particles[(r.head + k) % r.capacity];
}
void Set(const HandlePtr& h, const Params& params) {
    // This overload writes into a live effect's settings. The tests show that some fields act at
    // the next update (Gravity, Trigger, Stopped), while Drag is read only at creation.
    ParticleEffectSettings::SetByName(h.get(), (uint32_t)params.size(), params.data());
}
// Colours pack alpha into the top byte, as in 0x80336699 with alpha 0x80.
uint32_t AlphaByte(const Particle& p) { return p.colour.value >> 24; }

// Every test starts from the generator's fixed start state.
class Particles : public ::testing::Test {
protected:
    // Random speeds, cone directions and shared rotations all draw from this global word, so
    // resetting it makes every test repeat exactly, above all the checksum.
    void SetUp() override { gParkMillerWord = kParkMillerStartWord; }
};

// ---------------------------------------------------------------------------
// Settings and the property table

TEST_F(Particles, FreshSettingsHoldTheDefaultsAndWriteOnlyTheDefaultName) {
    // Filling the storage with 0xAA before placement new shows which bytes the constructor writes;
    // any byte it skips keeps 0xAA.
    alignas(ParticleEffectSettings) unsigned char raw[sizeof(ParticleEffectSettings)];
    memset(raw, 0xAA, sizeof raw);
    auto* s = new (raw) ParticleEffectSettings();
    EXPECT_EQ(s->numParticles, 32);
    EXPECT_EQ(s->lifetime, 8.0f);
    EXPECT_EQ(s->maxLinearAttractors, 4);
    EXPECT_EQ(s->animationFrames, 1);
    EXPECT_EQ(s->emitterDir.x, 0.0f);
    EXPECT_EQ(s->emitterDir.y, 1.0f);
    EXPECT_EQ(s->emitterDir.z, 0.0f);
    EXPECT_EQ(s->volumeSize, -1.0f);
    EXPECT_EQ(s->drag, 1.0f);
    EXPECT_EQ(s->startColour.value, 0xFFFFFFFFu);
    EXPECT_EQ(s->endColour.value, 0xFFFFFFFFu);
    EXPECT_EQ(s->uvTopLeft.y, 1.0f);
    EXPECT_EQ(s->uvBottomRight.x, 1.0f);
    EXPECT_STREQ(s->materialName, "ParticleSolidColour");
    // "ParticleSolidColour" is 19 characters plus a terminator, 20 bytes, so bytes 20 to 63
    // keeping 0xAA prove that the constructor copies just the name rather than clearing the whole
    // field.
    for (int i = 20; i < 64; ++i) EXPECT_EQ((unsigned char)s->materialName[i], 0xAA) << i;
    // Placement new needs the destructor called by hand; the buffer itself is stack memory and is
    // not freed.
    s->~ParticleEffectSettings();
}

TEST_F(Particles, TableHashesAreTheNoCaseHashesOfTheNames) {
    // Lookups compare hashes only, so each table entry must carry the no-case hash of the name at
    // the same index in g_particlePropertyNames.
    for (uint32_t i = 0; i < kParticlePropertyCount; ++i)
        EXPECT_EQ(g_particlePropertyTable[i].hash, HashStringNoCase(g_particlePropertyNames[i])) << i;
    EXPECT_EQ(g_particleEffectKinds[0].hash, HashStringNoCase("Quasi2D"));
    // Quasi2D has 37 properties, so index 36 is the last, and it must point at
    // initialFacingDirection.
    EXPECT_EQ(g_particleEffectKinds[0].numProperties, 37u);
    EXPECT_EQ(g_particlePropertyTable[36].offset, offsetof(ParticleEffectSettings, initialFacingDirection));
    EXPECT_EQ(g_particlePropertyTable[3].type, kParticlePropString);
}

TEST_F(Particles, SetByNameWritesByTypeIgnoresUnknownNamesAndLastWins) {
    ParticleEffectSettings s;
    // Each spelling gets a fresh settings object, so a pass for one spelling cannot come from an
    // earlier write.
    for (const char* name : {"numparticles", "NUMPARTICLES", "NumParticles"}) {
        ParticleEffectSettings t;
        const ParticleParam p = Int(name, 7);
        ParticleEffectSettings::SetByName(0, &t, 1, &p);
        EXPECT_EQ(t.numParticles, 7) << name;
        EXPECT_EQ(t.lifetime, 8.0f);
    }
    // Fives in every component show that a vector write clears the components it does not take.
    s.uvTopLeft = Vector4(5, 5, 5, 5);
    s.emitterDir = Vector4(5, 5, 5, 5);
    // One list exercises each rule. The unknown name is skipped without ending the loop. UVTopLeft
    // keeps two components and zeroes z and w, while EmitterDir keeps three and zeroes w. "Drag"
    // then "drag" hit one property, so 0.25 wins, and a negative Trigger is stored unchanged.
    const Params list = {Int("NoSuchProperty", 3), Vec("UVTopLeft", 0.25f, 0.75f, 9, 9),
                         Vec("EmitterDir", 1, 2, 3, 9), Float("Drag", 0.5f), Float("drag", 0.25f),
                         Colour("StartColour", 0x80102030u), Int("Trigger", -1)};
    ParticleEffectSettings::SetByName(0, &s, (uint32_t)list.size(), list.data());
    EXPECT_EQ(s.uvTopLeft.x, 0.25f);
    EXPECT_EQ(s.uvTopLeft.y, 0.75f);
    EXPECT_EQ(s.uvTopLeft.z, 0.0f);
    EXPECT_EQ(s.uvTopLeft.w, 0.0f);
    EXPECT_EQ(s.emitterDir.z, 3.0f);
    EXPECT_EQ(s.emitterDir.w, 0.0f);
    EXPECT_EQ(s.drag, 0.25f);
    EXPECT_EQ(s.startColour.value, 0x80102030u);
    EXPECT_EQ(s.trigger, -1);
    EXPECT_EQ(s.numParticles, 32);

    // A long name keeps 63 characters and a terminator; an unknown kind or
    // a count of 0 writes nothing.
    const ParticleParam name = Text("MaterialName", std::string(70, 'm'));
    // The 70-character source is cut to 63 characters with a terminator at index 63.
    ParticleEffectSettings::SetByName(0, &s, 1, &name);
    EXPECT_EQ(strlen(s.materialName), 63u);
    EXPECT_EQ(s.materialName[63], '\0');
    const ParticleParam n = Int("NumParticles", 1);
    // Kind 1 has no entry here, and a count of 0 reads nothing from the list, so numParticles
    // stays at its default of 32.
    ParticleEffectSettings::SetByName(1, &s, 1, &n);
    ParticleEffectSettings::SetByName(0, &s, 0, &n);
    EXPECT_EQ(s.numParticles, 32);
}

TEST_F(Particles, EmitterSetupDefaults) {
    ParticleEmitterSetup e;
    // Pre-filling with 0x55 means each expected value must have been written by SetDefaults; the
    // cast to void* lets memset take a class type.
    memset(static_cast<void*>(&e), 0x55, sizeof e);
    e.SetDefaults();
    EXPECT_EQ(e.m_colour0[3], 1.0f);
    EXPECT_EQ(e.m_colour1[0], 1.0f);
    EXPECT_EQ(e.m_lifetime, 0.0f);
    EXPECT_EQ(e.m_maxSize[1], 0.0f);
    EXPECT_FALSE(e.m_flipSpin);
    EXPECT_EQ(e.m_sizeChange[1], 0.0f);
}

// ---------------------------------------------------------------------------
// Effect and emitter life cycle

TEST_F(Particles, InitialAgePreWarmsEvenlyAgedParticlesAtRest) {
    // The default Lifetime of 8 and 32 particles give one birth per 0.25 s. Pre-warming to age 3
    // therefore makes 3 / 0.25 = 12 particles aged 3, 2.75, ..., 0.25, all with zero velocity.
    HandlePtr h = Make({Float("InitialAge", 3.0f), Vec("EmitterSize", 1, 2, 3)});
    ASSERT_TRUE(h && h->effect);
    EXPECT_EQ(h->effect->refCount, 1u);
    EXPECT_EQ(h->effect->taken, 1);
    EXPECT_EQ(h->effect->visibilityCell, 0xFFFF);
    ASSERT_EQ(Fx(h).GetNumParticles(), 12u);
    for (uint32_t k = 0; k < 12; ++k) {
        const Particle& p = Live(h, k);
        EXPECT_FLOAT_EQ(p.age, 3.0f - 0.25f * (float)k);
        EXPECT_EQ(p.velocity.x, 0.0f);
        EXPECT_EQ(p.velocity.y, 0.0f);
        EXPECT_EQ(p.velocity.z, 0.0f);
    }
    EXPECT_EQ(Em(h).emissionClock, 0.0f);

    // Beyond Lifetime: a full ring whose head, aged 8, goes at the first update.
    HandlePtr full = Make({Float("InitialAge", 10.0f)});
    ASSERT_EQ(Fx(full).GetNumParticles(), 32u);
    EXPECT_FLOAT_EQ(Live(full, 0).age, 8.0f);
    // After 0.1 s the old head, now 8.1, has expired, and the next oldest, 7.75, becomes the head
    // at 7.85.
    Fx(full).Update(0.1f);
    EXPECT_FLOAT_EQ(Live(full, 0).age, 7.85f);
}

TEST_F(Particles, BurstsFillOnlyTheFreePlaces) {
    // The first update fires the creation burst of 10 and resets Trigger to 0. Then a burst of 50
    // and the fill-all value -1 both end at the 32-particle capacity, adding only the 22 free
    // places. The ages show that burst particles are aged by the update that spawns them: 0.2 for
    // the first batch, 0.1 for the second.
    for (int32_t trigger : {50, -1}) {
        HandlePtr h = Make({Int("Trigger", 10)});
        EXPECT_EQ(h->effect->triggered, 1u);
        Fx(h).Update(0.1f);
        ASSERT_EQ(Fx(h).GetNumParticles(), 10u);
        EXPECT_EQ(h->settings->trigger, 0);
        Set(h, {Int("Trigger", trigger)});
        Fx(h).Update(0.1f);
        EXPECT_EQ(Fx(h).GetNumParticles(), 32u) << trigger;
        EXPECT_EQ(Em(h).emissionClock, -1.0f);  // triggered: never emits continuously
        EXPECT_FLOAT_EQ(Live(h, 0).age, 0.2f);
        EXPECT_FLOAT_EQ(Live(h, 31).age, 0.1f);
    }
}

TEST_F(Particles, NewbornsSpreadAlongAnEmitterJump) {
    // With zero speed, positions come only from where each newborn is placed.
    HandlePtr h = Make({Float("InitialSpeedMin", 0), Float("InitialSpeedMax", 0)});
    Set(h, {Vec("EmitterPos", 4, 0, 0)});
    // At 32 / 8 = 4 births per second, a 1 s step emits 4 particles while the emitter jumps from 0
    // to 4. They sit at x 1, 2, 3 and 4 with ages 0.75 down to 0, so the oldest is nearest the old
    // position.
    Fx(h).Update(1.0f);
    ASSERT_EQ(Fx(h).GetNumParticles(), 4u);
    for (uint32_t k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(Live(h, k).position.x, 1.0f + (float)k) << k;
        EXPECT_FLOAT_EQ(Live(h, k).age, 0.75f - 0.25f * (float)k);
    }
    EXPECT_EQ(Em(h).previousPos.x, 4.0f);
}

TEST_F(Particles, StoppedHoldsTheClockAndClearingRestartsIt) {
    HandlePtr h = Make({});
    // 0.6 s at 4 births per second gives 2 particles, born at 0.25 and 0.5.
    Fx(h).Update(0.6f);
    EXPECT_EQ(Fx(h).GetNumParticles(), 2u);
    Set(h, {Int("Stopped", 1)});
    // Stopping halts emission but not ageing; with a Lifetime of 8 both particles survive.
    Fx(h).Update(0.6f);
    EXPECT_EQ(Em(h).emissionClock, -1.0f);
    EXPECT_EQ(Fx(h).GetNumParticles(), 2u);
    Set(h, {Int("stopped", 0)});
    // The clock, held at -1 while stopped, restarts from 0, so 0.1 s later it reads 0.1.
    Fx(h).Update(0.1f);
    EXPECT_FLOAT_EQ(Em(h).emissionClock, 0.1f);
}

TEST_F(Particles, DragIsFixedAtCreationGravityFollowsTheSettings) {
    HandlePtr h = Make({Int("Trigger", 1), Float("InitialSpeedMin", 0), Float("InitialSpeedMax", 0)});
    // Drag 0.5 set after creation is not used: the default drag of 1 keeps all velocity. A 1 s
    // step of gravity -2 gives velocity -2, and the position, moved with the updated velocity, is
    // also -2.
    Set(h, {Float("Drag", 0.5f), Vec("Gravity", 0, -2, 0)});
    Fx(h).Update(1.0f);
    EXPECT_FLOAT_EQ(Live(h, 0).velocity.y, -2.0f);
    EXPECT_FLOAT_EQ(Live(h, 0).position.y, -2.0f);
    Set(h, {Vec("Gravity", 0, 0, 0)});
    // Gravity is read at each update: at 0 the velocity stays -2.
    Fx(h).Update(1.0f);
    EXPECT_FLOAT_EQ(Live(h, 0).velocity.y, -2.0f);
}

TEST_F(Particles, LaunchDirectionsFollowTheCone) {
    HandlePtr h = Make({Int("Trigger", 4)});
    // A fresh emitter's orientation is the identity.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(Em(h).orientation.row[r][c], r == c ? 1.0f : 0.0f, 1e-6f);

    struct Case {
        float cone;
        float dirX, dirY;
        float expectX, expectY;
    };
    // A cone of 0 follows EmitterDir exactly. A negative cone tilts every particle by the fixed
    // angle 0.5 toward +x, so all four particles share (sin 0.5, cos 0.5) rather than spreading at
    // random. The default speed gives unit velocity.
    const float s = std::sin(0.5f), c = std::cos(0.5f);
    for (const Case& k : {Case{0.0f, 1, 0, 1, 0}, Case{0.0f, 0, 1, 0, 1}, Case{-0.5f, 0, 1, s, c}}) {
        HandlePtr e = Make({Int("Trigger", 4), Float("EmitterCone", k.cone), Vec("EmitterDir", k.dirX, k.dirY, 0)});
        // A step of 0 lets the burst spawn without gravity or drag changing the launch velocity.
        Fx(e).Update(0.0f);
        for (uint32_t i = 0; i < 4; ++i) {
            EXPECT_NEAR(Live(e, i).velocity.x, k.expectX, 1e-5f) << k.cone;
            EXPECT_NEAR(Live(e, i).velocity.y, k.expectY, 1e-5f) << k.cone;
            EXPECT_NEAR(Live(e, i).velocity.z, 0.0f, 1e-5f);
        }
    }
}

TEST_F(Particles, EmptyRingsAndZeroLifetimesNeverDivideByZero) {
    // No ring: no pre-warm, no emission, no burst.
    for (int32_t n : {0, -5, 0x7FFFFFFF}) {
        HandlePtr h = Make({Int("NumParticles", n), Float("InitialAge", 4), Int("Trigger", 5)});
        ASSERT_TRUE(h);
        EXPECT_EQ(Em(h).ring.capacity, 0u);
        Fx(h).Update(1.0f);
        EXPECT_EQ(Fx(h).GetNumParticles(), 0u) << n;
    }
    // Lifetime 0: neither pre-warm nor continuous emission; bursts still spawn.
    HandlePtr z = Make({Float("Lifetime", 0), Float("InitialAge", 4)});
    EXPECT_EQ(Fx(z).GetNumParticles(), 0u);
    Fx(z).Update(1.0f);
    EXPECT_EQ(Fx(z).GetNumParticles(), 0u);
    // A direct Spawn still adds 3 particles, which the next update removes.
    Em(z).Spawn(3, false);
    EXPECT_EQ(Fx(z).GetNumParticles(), 3u);
    Fx(z).Update(1.0f);  // and expire at once
    // A frame count the allocator cannot serve leaves one frame.
    HandlePtr f = Make({Int("AnimationFrames", 0x7FFFFFFF)});
    EXPECT_EQ(Em(f).uvFrameCount, 1u);
    HandlePtr u = Make({Int("AnimationFrames", -3), Vec("UVTopLeft", 0, 1), Vec("UVBottomRight", 1, 0)});
    EXPECT_EQ(u->settings->animationFrames, 1);
    // Four frames split u from 0 to 1 into strips 0.25 wide. Frame 2 spans 0.5 to 0.75 and keeps
    // the full v range from 1 down to 0.
    HandlePtr four = Make({Int("AnimationFrames", 4), Vec("UVTopLeft", 0, 1), Vec("UVBottomRight", 1, 0)});
    ASSERT_EQ(Em(four).uvFrameCount, 4u);
    EXPECT_FLOAT_EQ(Em(four).uvFrames[2].topLeft.x, 0.5f);
    EXPECT_FLOAT_EQ(Em(four).uvFrames[2].bottomRight.x, 0.75f);
    EXPECT_FLOAT_EQ(Em(four).uvFrames[2].bottomRight.y, 0.0f);
}

// ---------------------------------------------------------------------------
// Update variants

TEST_F(Particles, VariantTableCoversEveryIndex) {
    using V = ParticleVariant;
    // Sixteen entries cover every index; only 0 to 2 and 4 to 6 get a reduced variant.
    const V expected[16] = {V::Plain,   V::Animated, V::Wobble,  V::General, V::Grow,    V::GrowAnimated,
                            V::GrowWobble, V::General, V::General, V::General, V::General, V::General,
                            V::General, V::General, V::General, V::General};
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(GetParticleVariantForIndex(i), expected[i]) << i;

    // The settings choose the index.
    struct Case {
        Params params;
        V variant;
    };
    // The cases map animation, wobble and any grow setting onto indices 1, 2 and 4. Animation with
    // wobble, or an end colour different from the start, falls to General.
    const std::vector<Case> cases = {
        {{}, V::Plain},
        {{Int("AnimationFrames", 2)}, V::Animated},
        {{Float("WobbleSize", 0.1f)}, V::Wobble},
        {{Float("WobbleSize", 0.1f), Int("AnimationFrames", 2)}, V::General},
        {{Float("GrowOutTime", 1)}, V::Grow},
        {{Float("EndGrowSize", 1), Int("AnimationFrames", 3)}, V::GrowAnimated},
        {{Float("StartGrowSize", 1), Float("WobbleSize", 1)}, V::GrowWobble},
        {{Colour("EndColour", 0xFF000000u)}, V::General},
    };
    for (const Case& c : cases) EXPECT_EQ(Em(Make(c.params)).variant, c.variant);
}

TEST_F(Particles, FadeInAfterADelay) {
    // Alpha stays 0 until age 1, then rises linearly over 2 s: age 1.5 gives 255 × 0.25 ≈ 63, age
    // 2 gives 127, and from age 3 on it is 255, allowing one step of rounding. Fading alone still
    // leaves the Plain variant.
    HandlePtr h = Make({Int("Trigger", 1), Float("Lifetime", 100), Float("AlphaDelayTime", 1), Float("AlphaInTime", 2)});
    ASSERT_EQ(Em(h).variant, ParticleVariant::Plain);
    const uint32_t expected[8] = {0, 0, 63, 127, 191, 254, 255, 255};  // ages 0.5, 1, ..., 4
    for (int i = 0; i < 8; ++i) {
        Fx(h).Update(0.5f);
        EXPECT_NEAR((double)AlphaByte(Live(h, 0)), (double)expected[i], 1.0) << Live(h, 0).age;
    }
}

TEST_F(Particles, AnimationFramesFollowAgeSpeedAndSequence) {
    // The burst numbers its particles' sequence from 1, so the seventh has sequence 7. The frame
    // is (floor(speed × age) + sequence) mod frames; at age 0.3, floor(0.6) = 0 and (0 + 7) mod 4
    // = 3.
    HandlePtr h = Make({Int("Trigger", 7), Int("AnimationFrames", 4), Float("AnimationSpeed", 2), Float("Lifetime", 100)});
    ASSERT_EQ(Em(h).variant, ParticleVariant::Animated);
    for (int i = 0; i < 6; ++i) {
        Fx(h).Update(0.3f);
        const Particle& p = Live(h, 6);
        ASSERT_EQ(p.sequence, 7);
        EXPECT_EQ(p.frame, ((int)std::floor(2.0f * p.age) + 7) % 4) << p.age;
    }
    // 299 + sequence 1 = 300: (300 mod 256) mod 7 = 2.
    HandlePtr w = Make({Int("Trigger", 1), Int("AnimationFrames", 7), Float("AnimationSpeed", 299), Float("Lifetime", 100)});
    // Without the reduction mod 256, 300 mod 7 would be 6.
    Fx(w).Update(1.0f);
    EXPECT_EQ(Live(w, 0).frame, 2);
}

TEST_F(Particles, ColoursInReducedAndGeneralVariants) {
    // Equal colours of alpha 128: the reduced variant draws with the fade only.
    HandlePtr half = Make({Int("Trigger", 1), Colour("StartColour", 0x80336699u), Colour("EndColour", 0x80336699u)});
    Fx(half).Update(1.0f);
    EXPECT_EQ(Live(half, 0).colour.value, 0xFF336699u);

    // White to black: darkens linearly over Lifetime, alpha follows the fade.
    HandlePtr fade = Make({Int("Trigger", 1), Colour("EndColour", 0xFF000000u)});
    ASSERT_EQ(Em(fade).variant, ParticleVariant::General);
    for (int i = 1; i <= 7; ++i) {
        Fx(fade).Update(1.0f);
        const uint32_t c = Live(fade, 0).colour.value;
        const double expect = 255.0 * (1.0 - i / 8.0);
        EXPECT_NEAR((double)((c >> 16) & 0xFF), expect, 1.0) << i;
        EXPECT_EQ((c >> 16) & 0xFF, c & 0xFF);
        EXPECT_EQ(c >> 24, 255u);
    }

    // A continuous emitter's newborn takes the general formulas: its first
    // colour carries the colours' own alpha.
    HandlePtr cont = Make({Colour("StartColour", 0x80336699u), Colour("EndColour", 0x80336699u)});
    // 0.3 s at 4 births per second emits one particle.
    Fx(cont).Update(0.3f);
    ASSERT_EQ(Fx(cont).GetNumParticles(), 1u);
    EXPECT_EQ(Live(cont, 0).colour.value, 0x80336699u);
    Fx(cont).Update(0.1f);
    // The next update recomputes the colour through the reduced path, replacing the alpha with the
    // fade's 0xFF.
    EXPECT_EQ(Live(cont, 0).colour.value, 0xFF336699u);
}

TEST_F(Particles, GrowInHoldAndGrowOut) {
    // Equal MinSize and MaxSize fix the full size at 2. The size starts at 0, reaches 1 at age 0.5
    // and 2 at age 1, holds, then shrinks over the last second to 1 at age 7.5.
    HandlePtr h = Make({Int("Trigger", 1), Float("GrowInTime", 1), Float("GrowOutTime", 1), Float("MinSize", 2),
                        Float("MaxSize", 2)});
    ASSERT_EQ(Em(h).variant, ParticleVariant::Grow);
    EXPECT_EQ(Live(h, 0).size.x, 0.0f);
    const float expected[] = {1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1};  // ages 0.5 .. 7.5
    for (float e : expected) {
        Fx(h).Update(0.5f);
        EXPECT_NEAR(Live(h, 0).size.x, e, 0.01f) << Live(h, 0).age;
        EXPECT_EQ(Live(h, 0).size.x, Live(h, 0).size.y);
    }
}

// ---------------------------------------------------------------------------
// Particle manager

// An effect that only counts its updates.
struct CountingEffect : ParticleEffect {
    // live stands in for the particle count and drops by one per update, so a triggered instance
    // reports itself finished once it reaches 0.
    explicit CountingEffect(uint32_t live, bool trig) : live(live) { triggered = trig; }
    uint32_t GetNumParticles() const override { return live; }
    bool GetBoundingBox(Vector4*, Vector4*) override { return false; }
    void Update(float) override {
        ++updates;
        if (live) --live;
    }
    void Render(CameraManager*, ParticleRenderBinding*) override {}
    uint32_t live;
    uint32_t updates = 0;
};

// Storage grows in blocks of 16, so 17 effects need 32 slots; each effect holds the test's
// reference plus the manager's.
TEST_F(Particles, ManagerStorageGrowsBy16AndRemovalMovesTheLast) {
    ParticleManager m;
    std::vector<CountingEffect*> fx;
    for (int i = 0; i < 17; ++i) {
        fx.push_back(new CountingEffect(1, false));
        fx.back()->AddRef();
        m.AddEffect(fx.back());
    }
    EXPECT_EQ(m.GetStorageSize(), 32u);
    EXPECT_EQ(fx[3]->refCount, 2u);
    // Removal moves the last entry into the freed slot, so order is not kept.
    m.RemoveEffect(fx[0]);
    EXPECT_EQ(m.GetEffect(0), fx[16]);
    m.RemoveEffect(fx[0]);  // not registered any more: ignored
    EXPECT_EQ(m.GetEffectCount(), 16u);
    // Removing every effect empties the list without shrinking the storage.
    for (CountingEffect* e : fx) m.RemoveEffect(e);
    EXPECT_EQ(m.GetEffectCount(), 0u);
    EXPECT_EQ(m.GetStorageSize(), 32u);

    m.AddEffect(fx[0]);
    m.AddEffect(fx[1]);
    m.AddEffect(fx[2]);
    m.RemoveEffect(fx[0]);
    EXPECT_EQ(m.GetEffect(0), fx[2]);
    EXPECT_EQ(m.GetEffect(1), fx[1]);
    // Dropping the test's references leaves fx[1] and fx[2] with the manager's reference only.
    for (CountingEffect* e : fx) e->Release();  // the manager still holds two
    EXPECT_EQ(fx[2]->refCount, 1u);
}

TEST_F(Particles, FinishedTriggeredEffectsLeaveInPlace) {
    ParticleManager m;
    auto* a = new CountingEffect(0, true);   // burst produced nothing
    auto* b = new CountingEffect(2, false);
    auto* c = new CountingEffect(1, true);   // its last particle expires now
    for (ParticleEffect* e : {(ParticleEffect*)a, (ParticleEffect*)b, (ParticleEffect*)c}) m.AddEffect(e);
    // b gets an extra reference so it stays alive until the checks end; a and c are held only by
    // the manager.
    b->AddRef();
    m.Update(0.1f);
    // a leaves, c moves to index 0 and is updated once, then leaves too.
    EXPECT_EQ(m.GetEffectCount(), 1u);
    EXPECT_EQ(m.GetEffect(0), b);
    EXPECT_EQ(b->updates, 1u);
    b->Release();

    // A real triggered effect whose Trigger went to 0 before its first update.
    HandlePtr h = Make({Int("Trigger", 1)});
    Set(h, {Int("Trigger", 0)});
    m.AddEffect(h->effect);
    m.Update(0.1f);
    EXPECT_EQ(m.GetEffectCount(), 1u);

    // A burst whose particles live 1.0 leaves in the frame the last expires.
    HandlePtr t = Make({Int("Trigger", 3), Float("Lifetime", 1.0f)});
    m.AddEffect(t->effect);
    int frames = 0;
    while (m.GetEffectCount() == 2 && frames < 100) {
        m.Update(0.25f);
        ++frames;
    }
    EXPECT_EQ(frames, 4);
    // Leaving releases the manager's reference, so only the handle's remains.
    EXPECT_EQ(t->effect->refCount, 1u);
}

TEST_F(Particles, SharedRotationsAndTheirUsers) {
    // Stepping the generator 150 times records the state a new manager must leave behind, so
    // construction must make exactly that many draws.
    uint32_t word = kParkMillerStartWord;
    gParkMillerWord = word;
    for (int i = 0; i < 150; ++i) RandomInt();
    const uint32_t after150 = gParkMillerWord;
    gParkMillerWord = word;
    auto m = std::make_unique<ParticleManager>();
    EXPECT_EQ(gParkMillerWord, after150);
    // Constructing the manager registers it as the one Get returns.
    EXPECT_EQ(ParticleManager::Get(), m.get());
    for (const SharedRotation& r : m->rotations) EXPECT_NEAR(Length3(r.axis), 1.0f, 1e-5f);

    // Without RotSpeed3D there is no rotation user, so an update leaves the shared rotations
    // unchanged and particles get no rotation.
    HandlePtr still = Make({Int("Trigger", 2)});
    m->AddEffect(still->effect);
    const Vector4 before = m->rotations[5].row0;
    m->Update(0.5f);
    EXPECT_EQ(m->rotations[5].row0.x, before.x);
    EXPECT_EQ(m->rotations[5].row0.y, before.y);
    EXPECT_EQ(Live(still, 0).rotation, nullptr);

    HandlePtr tumbling = Make({Float("RotSpeed3D", 1), Int("Trigger", 2)});
    // InitialFacingDirection forces rotSpeed3D to 0, so only the tumbling effect counts as a user.
    HandlePtr facing = Make({Float("RotSpeed3D", 1), Vec("InitialFacingDirection", 0, 0, 1)});
    EXPECT_EQ(m->rotationUsers, 1u);
    EXPECT_EQ(facing->settings->rotSpeed3D, 0.0f);
    m->AddEffect(tumbling->effect);
    // With one user the update advances the rotations. Each tumbling particle points into the
    // first 30 entries of the manager's array, whose rows stay orthonormal.
    m->Update(0.5f);
    EXPECT_NE(m->rotations[5].row0.x, before.x);
    const SharedRotation* r = Live(tumbling, 0).rotation;
    ASSERT_NE(r, nullptr);
    EXPECT_LT((uint32_t)(r - m->rotations), 30u);
    const SharedRotation& q = m->rotations[0];
    EXPECT_NEAR(Dot3(q.row0, q.row1), 0.0f, 1e-5f);
    EXPECT_NEAR(Length3(q.row0), 1.0f, 1e-5f);

    // Creating an effect with RotSpeed3D adds a user, and destroying it removes one.
    HandlePtr extra = Make({Float("RotSpeed3D", 2)});
    EXPECT_EQ(m->rotationUsers, 2u);
    extra.reset();
    EXPECT_EQ(m->rotationUsers, 1u);

    // An effect may outlive the manager; without one nothing is counted.
    m.reset();
    EXPECT_EQ(ParticleManager::Get(), nullptr);
    tumbling.reset();
    HandlePtr orphan = Make({Float("RotSpeed3D", 1), Int("Trigger", 1)});
    Fx(orphan).Update(0.1f);
    EXPECT_EQ(Live(orphan, 0).rotation, nullptr);
}

// A fixed-seed run of mixed effects, summed over every live particle.
TEST_F(Particles, MixedRunChecksum) {
    // The checksum is 32-bit FNV-1a over the raw bits of each float field. Any change to the order
    // of float operations or to the random draws therefore changes 2311145454.
    std::vector<HandlePtr> handles;  // the manager goes first
    ParticleManager m;
    handles.push_back(Make({Float("InitialAge", 2), Vec("EmitterSize", 1, 0.5f, 0.25f), Float("EmitterCone", 0.7f),
                            Float("InitialSpeedMin", 0.5f), Float("InitialSpeedMax", 2), Vec("Gravity", 0, -0.3f, 0),
                            Float("Drag", 0.9f)}));
    handles.push_back(Make({Int("NumParticles", 50), Float("Lifetime", 3), Float("WobbleSize", 0.2f),
                            Int("AnimationFrames", 5), Float("AnimationSpeed", 3), Float("EmitterConeZ", 0.4f),
                            Float("SpinMax", 2), Float("MinSize", 0.5f), Float("MaxSize", 1.5f)}));
    handles.push_back(Make({Int("Trigger", 20), Colour("EndColour", 0x20FF8000u), Float("GrowInTime", 0.5f),
                            Float("GrowOutTime", 1), Float("EndGrowSize", 0.1f), Float("RotSpeed3D", 1),
                            Float("AlphaInTime", 0.5f), Float("AlphaOutTime", 2)}));
    handles.push_back(Make({Float("StartGrowSize", 0.2f), Float("GrowInTime", 1), Float("WobbleSize", 0.1f),
                            Vec("EmitterDir", 1, 1, 0), Float("EmitterCone", -0.3f), Float("Lifetime", 5)}));
    for (HandlePtr& h : handles) m.AddEffect(h->effect);
    for (int i = 0; i < 100; ++i) {
        // Step 40 moves the first emitter, so it spreads newborns along the jump; step 60 fills
        // the second ring with a -1 burst.
        if (i == 40) Set(handles[0], {Vec("EmitterPos", 3, 1, 0)});
        if (i == 60) Set(handles[1], {Int("Trigger", -1)});
        m.Update(1.0f / 15.0f);
    }
    uint32_t h = 2166136261u;
    auto mix = [&h](uint32_t v) { h = (h ^ v) * 16777619u; };
    auto mixf = [&mix](float f) {
        uint32_t u;
        memcpy(&u, &f, 4);
        mix(u);
    };
    uint32_t live = 0;
    for (HandlePtr& handle : handles) {
        for (uint32_t k = 0; k < Fx(handle).GetNumParticles(); ++k) {
            const Particle& p = Live(handle, k);
            for (const Vector4* v : {&p.position, &p.size, &p.velocity, &p.baseSize})
                for (int c = 0; c < 4; ++c) mixf((*v)[c]);
            mix(p.colour.value);
            mixf(p.spin), mixf(p.angle), mixf(p.age);
            mix(p.frame), mix(p.sequence), mix(p.culled);
            // A particle without a rotation mixes 99; the others mix their index in the manager's
            // array.
            mix(p.rotation ? (uint32_t)(p.rotation - m.rotations) : 99u);
            ++live;
        }
    }
    EXPECT_EQ(live, 133u);
    EXPECT_EQ(h, 2311145454u);
}

// ---------------------------------------------------------------------------
// Linear attractors

// A persistent attractor from a to b.
LinearAttractor Persistent(Vector4 a, Vector4 b, float radius, float weight, float axis = 1.0f) {
    // The axis argument is stored as speeds.x, the speed along the segment, as the gathering test
    // reads back.
    return LinearAttractor(kLinearAttractorPersistent, weight,
                           LinearAttractorShape::Build(a, b, radius, axis, 0.0f, 1.0f, 0.0f));
}
// Makes the ring hold one live particle at p with velocity v.
void OneParticle(const HandlePtr& h, Vector4 p, Vector4 v) {
    // Sets head and count directly and writes only position and velocity, leaving the slot's other
    // fields as they were; the ASSERT returns only from this helper.
    ParticleRing& r = Em(h).ring;
    ASSERT_GE(r.capacity, 1u);
    r.head = 0;
    r.count = 1;
    r.particles[0].position = p;
    r.particles[0].velocity = v;
}
Params Still(int maxAttractors, float volume = -1.0f) {
    // Four slots and Stopped mean no particle is ever emitted, so the ring holds only what a test
    // writes; a VolumeSize of -1 gives no volume.
    return {Int("NumParticles", 4), Int("Stopped", 1), Int("MaxLinearAttractors", maxAttractors),
            Float("VolumeSize", volume)};
}

TEST_F(Particles, AttractorSlotsFillReuseAndIgnoreBadIndices) {
    ParticleManager m;
    // The manager has 64 slots, handed out in order; a 65th add returns -1.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(m.AddLinearAttractor(Persistent({0, 0, 0}, {1, 0, 0}, 1, (float)i)), i);
    EXPECT_EQ(m.AddLinearAttractor(Persistent({0, 0, 0}, {1, 0, 0}, 1, 99.0f)), -1);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(m.GetAttractor(i).weight, (float)i);
    // A freed slot is reset to the free kind, weight -1 and a minimal extent.
    m.RemoveLinearAttractor(3);
    EXPECT_EQ(m.GetAttractor(3).kind, (uint32_t)kLinearAttractorFree);
    EXPECT_EQ(m.GetAttractor(3).weight, -1.0f);
    EXPECT_EQ(m.GetAttractor(3).shape.extent.x, 0.001f);
    // Indices outside 0 to 63 are ignored by remove and by both setters.
    for (int bad : {-1, 64, 1000}) {
        m.RemoveLinearAttractor(bad);
        m.SetLinearAttractorPoints(bad, {0, 0, 0}, {5, 0, 0});
        m.SetLinearAttractorSpeeds(bad, 7, 7);
    }
    // A new attractor reuses the lowest free slot, 3.
    EXPECT_EQ(m.AddLinearAttractor(Persistent({0, 0, 0}, {1, 0, 0}, 1, 5.0f)), 3);
    m.CollectActiveAttractors();
    EXPECT_EQ(m.GetActiveAttractorCount(), 64u);

    // Rewriting the points recomputes the bounds.
    m.SetLinearAttractorPoints(5, {0, 0, 0}, {4, 0, 0});
    EXPECT_FLOAT_EQ(m.GetAttractor(5).centre.x, 2.0f);
    EXPECT_FLOAT_EQ(m.GetAttractor(5).radius, 3.0f);
    m.SetLinearAttractorSpeeds(5, 3.0f, 2.0f);
    EXPECT_EQ(m.GetAttractor(5).shape.speeds.x, 3.0f);
    EXPECT_EQ(m.GetAttractor(5).shape.speeds.y, 2.0f);
}

TEST_F(Particles, RelevanceScalesOnlyTheYOffset) {
    const LinearAttractor a = Persistent({-1, 0, 0}, {1, 0, 0}, 1, 1);
    // The bound radius is the half-length of 1 plus the radius of 1.
    EXPECT_FLOAT_EQ(a.radius, 2.0f);
    // A VolumeSize of -1 makes every attractor irrelevant. Zero weight gives 0, negative weight
    // gives a negative value, and volume 0 gives 0.
    EXPECT_EQ(a.Relevance({3, 4, 0}, -1.0f), 0.0f);
    EXPECT_NEAR(a.Relevance({3, 4, 0}, 5.0f), 0.48f, 1e-6f);
    EXPECT_EQ(Persistent({-1, 0, 0}, {1, 0, 0}, 1, 0).Relevance({0, 0, 0}, 5.0f), 0.0f);
    EXPECT_LT(Persistent({-1, 0, 0}, {1, 0, 0}, 1, -1).Relevance({0, 0, 0}, 5.0f), 0.0f);
    EXPECT_EQ(a.Relevance({0, 0, 0}, 0.0f), 0.0f);
}

TEST_F(Particles, GatheringKeepsTheMostRelevantUpToTheEffectsMaximum) {
    ParticleManager m;
    HandlePtr h = Make(Still(2, 5.0f));
    HandlePtr none = Make(Still(0, 5.0f));
    m.AddEffect(h->effect);
    m.AddEffect(none->effect);
    m.AddLinearAttractor(Persistent({-1, 0, 0}, {1, 0, 0}, 1, 1.0f, 1.0f));
    m.AddLinearAttractor(Persistent({-1, 0, 0}, {1, 0, 0}, 1, 0.0f, 2.0f));  // weight 0: never relevant
    m.AddLinearAttractor(Persistent({-1, 0, 0}, {1, 0, 0}, 1, 3.0f, 3.0f));
    m.AddLinearAttractor(Persistent({-1, 0, 0}, {1, 0, 0}, 1, 2.0f, 4.0f));
    m.CollectActiveAttractors();
    // With room for 2, the effect keeps weights 3 and 2 (axis values 3 and 4), most relevant
    // first. Weight 1 is crowded out, and weight 0 never counts.
    Fx(h).GatherAttractors(&m);
    ASSERT_EQ(Em(h).attractorsInUse, 2u);
    EXPECT_EQ(Em(h).attractors[0].speeds.x, 3.0f);
    EXPECT_EQ(Em(h).attractors[1].speeds.x, 4.0f);
    // MaxLinearAttractors 0 gathers nothing.
    Fx(none).GatherAttractors(&m);
    EXPECT_EQ(Em(none).attractorsInUse, 0u);

    // A one-shot attractor acts once on every effect, never on MaxLinearAttractors 0.
    OneParticle(h, {0, 0, 0}, {0, 0, 0});
    OneParticle(none, {0, 0, 0}, {0, 0, 0});
    LinearAttractor once(kLinearAttractorOneShot, 1.0f, LinearAttractorShape::Build({-1, 0, 0}, {1, 0, 0}, 1, 2, 0, 1, 0));
    // A one-shot attractor gets no slot, hence -1. It acts at once on h's particle at the origin,
    // giving velocity 2 along x, and the active count stays 4.
    EXPECT_EQ(m.AddLinearAttractor(once), -1);
    EXPECT_FLOAT_EQ(Live(h, 0).velocity.x, 2.0f);
    EXPECT_EQ(Live(none, 0).velocity.x, 0.0f);
    m.CollectActiveAttractors();
    EXPECT_EQ(m.GetActiveAttractorCount(), 4u);
    m.RemoveEffect(none->effect);
    m.RemoveEffect(h->effect);
}

TEST_F(Particles, AttractorCarriesParticlesAlongTheSegment) {
    // On the axis with f = 1: the velocity ends at (1 + s c) vt whatever it was.
    const LinearAttractorShape s = LinearAttractorShape::Build({0, 0, 0}, {2, 0, 0}, 1, 3.0f, 1.0f, 2.0f, 0.5f);
    Particle p;
    p.position = Vector4(1, 0, 0);
    p.velocity = Vector4(-7, 4, 2);
    ApplyLinearAttractor(p, s, 0.25f);
    EXPECT_NEAR(p.velocity.x, 3.0f * (1 + 0.25f * 0.5f), 1e-5f);
    EXPECT_NEAR(p.velocity.y, 0.0f, 1e-5f);
    EXPECT_NEAR(p.velocity.z, 0.0f, 1e-5f);
    // Also with no blend rate at all.
    const LinearAttractorShape noBlend = LinearAttractorShape::Build({0, 0, 0}, {2, 0, 0}, 1, 3.0f, 1.0f, 0.0f, 0.0f);
    p.velocity = Vector4(-7, 4, 2);
    ApplyLinearAttractor(p, noBlend, 0.25f);
    EXPECT_EQ(p.velocity.x, -7.0f);
    // Beyond the end it is measured from the end point: 0.5 past the end of
    // radius 1 gives f = 0.75.
    p.position = Vector4(2.5f, 0, 0);
    p.velocity = Vector4(0, 0, 0);
    const LinearAttractorShape k0 = LinearAttractorShape::Build({0, 0, 0}, {2, 0, 0}, 1, 3.0f, 1.0f, 50.0f, 0.0f);
    ApplyLinearAttractor(p, k0, 1.0f);
    EXPECT_NEAR(p.velocity.x, 1.0f + 0.75f * 2.0f, 1e-4f);
    // Outside the radius nothing happens.
    p.position = Vector4(1, 1.5f, 0);
    p.velocity = Vector4(1, 1, 1);
    ApplyLinearAttractor(p, s, 1.0f);
    EXPECT_EQ(p.velocity.x, 1.0f);
}

TEST_F(Particles, AttractorsScaleToTheEmittersDepth) {
    // The camera at z -10 and the emitter at z 5 give a depth of 15 and a factor of 1.5. The
    // direction 2 becomes 3, extent y 1 becomes 2.25 (1.5 squared), and the start moves to the
    // emitter's z. The blend values are multiplied by the wind multiplier 2: 0.5 becomes 1 and
    // 0.25 becomes 0.5.
    CameraManager* camera = CameraManager::Create(0);
    ASSERT_NE(camera, nullptr);
    camera->position = Vector4(0, 0, -10, 0);
    HandlePtr h = Make({Int("NumParticles", 4), Int("Stopped", 1), Int("MaxLinearAttractors", 1),
                        Vec("EmitterPos", 0, 0, 5), Float("WindEffectMultiplier", 2.0f)});
    Em(h).attractors[0] = LinearAttractorShape::Build({0, 0, 0}, {2, 0, 0}, 1, 1, 0, 0.5f, 0.25f);
    Em(h).attractorsInUse = 1;
    Fx(h).AdjustAttractorsToDepth();
    const LinearAttractorShape& a = Em(h).attractors[0];
    EXPECT_FLOAT_EQ(a.start.z, 5.0f);
    EXPECT_FLOAT_EQ(a.direction.x, 3.0f);
    EXPECT_FLOAT_EQ(a.extent.x, 3.0f);
    EXPECT_FLOAT_EQ(a.extent.y, 2.25f);
    EXPECT_FLOAT_EQ(a.blend.x, 1.0f);
    EXPECT_FLOAT_EQ(a.blend.y, 0.5f);
    // Camera z 0: factor 1, the wind still applies.
    camera->position = Vector4(0, 0, 0, 0);
    Fx(h).AdjustAttractorsToDepth();
    EXPECT_FLOAT_EQ(a.start.z, 5.0f);
    EXPECT_FLOAT_EQ(a.extent.x, 3.0f);
    EXPECT_FLOAT_EQ(a.blend.x, 2.0f);
    CameraManager::Destroy(camera);
    // Without camera manager 0 the same.
    Fx(h).AdjustAttractorsToDepth();
    EXPECT_FLOAT_EQ(a.extent.x, 3.0f);
    EXPECT_FLOAT_EQ(a.blend.x, 4.0f);
}

TEST_F(Particles, AttractorMissingTheBoundsIsSkipped) {
    // The effect's bounds sphere is tested against the attractor's. The attractor's bound radius
    // of 2 plus 8.5 reaches 10.5, past the centre distance of 10, so the second call acts.
    HandlePtr h = Make(Still(1));
    OneParticle(h, {0, 0, 0}, {0, 0, 0});
    Em(h).attractors[0] = LinearAttractorShape::Build({-1, 0, 0}, {1, 0, 0}, 1, 2, 0, 1, 0);
    Em(h).attractorsInUse = 1;
    Em(h).boundsValid = 1;
    Em(h).boundsCentre = Vector4(10, 0, 0);
    Em(h).boundsRadius = 1.0f;  // reach 1 + 1 + 1 < 10
    Em(h).ApplyAttractors(1.0f);
    EXPECT_EQ(Live(h, 0).velocity.x, 0.0f);
    Em(h).boundsRadius = 8.5f;
    Em(h).ApplyAttractors(1.0f);
    EXPECT_FLOAT_EQ(Live(h, 0).velocity.x, 2.0f);
}

// ---------------------------------------------------------------------------
// Bounds and the culling query

TEST_F(Particles, BoundingBoxFromTheVolumeOrTheParticles) {
    // A VolumeSize gives a fixed box of half-size 5 around EmitterPos, here (1, 2, 3) ± 5, but
    // only while a particle is live. The far particle at 100 is ignored, and with none the call
    // returns false without writing.
    HandlePtr h = Make({Int("NumParticles", 4), Int("Stopped", 1), Float("VolumeSize", 5.0f), Vec("EmitterPos", 1, 2, 3)});
    Vector4 lo(9, 9, 9, 9), hi(9, 9, 9, 9);
    EXPECT_FALSE(Fx(h).GetBoundingBox(&lo, &hi));
    EXPECT_EQ(lo.x, 9.0f);
    OneParticle(h, {100, 100, 100}, {0, 0, 0});
    ASSERT_TRUE(Fx(h).GetBoundingBox(&lo, &hi));
    EXPECT_EQ(lo.x, -4.0f);
    EXPECT_EQ(lo.y, -3.0f);
    EXPECT_EQ(lo.z, -2.0f);
    EXPECT_EQ(hi.x, 6.0f);
    EXPECT_EQ(hi.y, 7.0f);
    EXPECT_EQ(hi.z, 8.0f);

    // Without a volume the box wraps the particles, with x and y extended by half the size. (1, 1)
    // of size (2, 4) reaches x 2 and y -1 to 3, and (-3, 0) of size 1 reaches x -3.5.
    HandlePtr u = Make(Still(0));
    OneParticle(u, {1, 1, 1}, {0, 0, 0});
    Em(u).ring.count = 2;
    Live(u, 0).size = Vector4(2, 4, 0, 0);
    Live(u, 1).position = Vector4(-3, 0, 0);
    Live(u, 1).size = Vector4(1, 1, 0, 0);
    ASSERT_TRUE(Fx(u).GetBoundingBox(&lo, &hi));
    EXPECT_EQ(lo.x, -3.5f);
    EXPECT_EQ(lo.y, -1.0f);
    EXPECT_EQ(lo.z, -0.5f);
    EXPECT_EQ(hi.x, 2.0f);
    EXPECT_EQ(hi.y, 3.0f);
    EXPECT_EQ(hi.z, 1.5f);
}

TEST_F(Particles, CullingQueryRemapsTheAgesOfCulledParticles) {
    HandlePtr h = Make({Int("NumParticles", 8), Int("Stopped", 1), Float("Lifetime", 8.0f), Float("AlphaInTime", 1.0f),
                        Float("AlphaOutTime", 2.0f), Int("MaxLinearAttractors", 0)});
    ParticleQuery q;
    // A fresh query is empty, with radius 0 and both ages at FLT_MAX.
    EXPECT_EQ(q.radius, 0.0f);
    EXPECT_EQ(q.fadeOutStart, FLT_MAX);
    EXPECT_EQ(q.deathAge, FLT_MAX);
    Fx(h).FillQuery(&q);  // no live particle: empty sphere, bounds untouched
    EXPECT_EQ(q.GetCount(), 0u);
    EXPECT_EQ(q.radius, 0.0f);
    EXPECT_EQ(Em(h).boundsValid, 0);

    // With head 6 and capacity 8, the five particles occupy slots 6, 7, 0, 1 and 2.
    const float ages[] = {0.1f, 0.5f, 4.0f, 7.0f, 3.0f};
    ParticleRing& r = Em(h).ring;
    r.head = 6;  // wraps
    r.count = 5;
    for (uint32_t k = 0; k < 5; ++k) {
        Live(h, k) = Particle();
        Live(h, k).age = ages[k];
        Live(h, k).position = Vector4((float)k, 0, 0);
        Live(h, k).size = Vector4(1, 2, 0, 0);
    }
    Live(h, 4).culled = 1;  // culled a frame earlier
    Fx(h).FillQuery(&q);
    EXPECT_EQ(Em(h).boundsValid, 1);
    Vector4 c;
    float radius = 0;
    q.GetBounds(&c, &radius);
    EXPECT_FLOAT_EQ(c.x, 2.0f);
    EXPECT_FLOAT_EQ(radius, std::sqrt(2.5f * 2.5f + 1.0f + 0.25f));
    // fadeInEnd is the AlphaInTime of 1; fadeOutStart is the Lifetime of 8 less the AlphaOutTime
    // of 2.
    EXPECT_FLOAT_EQ(q.fadeInEnd, 1.0f);
    EXPECT_FLOAT_EQ(q.fadeOutStart, 6.0f);
    EXPECT_FLOAT_EQ(q.deathAge, 8.2f);
    ASSERT_EQ(q.GetCount(), 5u);
    EXPECT_EQ(q.GetPosition(3).x, 3.0f);
    EXPECT_EQ(q.GetRadius(0), 1.5f);
    // Index 99 is out of range: IsCulled returns 0 and SetCulled does nothing.
    EXPECT_EQ(q.IsCulled(4), 1);
    EXPECT_EQ(q.IsCulled(3), 0);
    EXPECT_EQ(q.IsCulled(99), 0);
    for (uint32_t k = 0; k < 4; ++k) q.SetCulled(k, 1);
    q.SetCulled(99, 1);
    // Newly culled particles have their ages moved toward the end of life. Age 0.1, still fading
    // in, jumps to the deathAge of 8.2, and 0.5 maps to 6.825. Age 4.0, mid-life, goes to the
    // fadeOutStart of 6, and 7.0, already fading out, is kept.
    Fx(h).ApplyQuery(&q);
    const float expect[] = {8.2f, 6.825f, 6.0f, 7.0f};
    for (uint32_t k = 0; k < 4; ++k) {
        EXPECT_NEAR(Live(h, k).age, expect[k], 1e-5f) << k;
        EXPECT_EQ(Live(h, k).culled, 1);
    }
    // Release empties the query.
    q.Release();
    EXPECT_EQ(q.GetCount(), 0u);
}

}  // namespace

// The drag factor of a step for each kind of input: always finite.
TEST(ParticleDrag, FactorIsFiniteForEveryInput) {
    // The factor behaves as drag raised to the step: drag 0.25 over 0.5 s keeps 0.5, and drag 1
    // keeps everything.
    const float inf = INFINITY, nan = NAN;
    const struct {
        float drag, step, factor;
    } rows[] = {
        {0.0f, 0.0f, 1.0f},         // no time passes: nothing lost (was NaN)
        {0.0f, 1.0f / 60, 0.0f},    // drag 0 stops at once
        {-2.0f, 1.0f / 60, 0.0f},   // negative: as 0
        {nan, 1.0f / 60, 1.0f},     // NaN: no drag
        {inf, 1.0f / 60, 1.0f},     // infinite: no drag
        {1e38f, 4.0f, 1.0f},        // the power overflows: no drag
        {0.5f, nan, 1.0f},          // a NaN step keeps everything
        {0.5f, -1.0f, 1.0f},        // so does a negative one
        {0.5f, inf, 0.0f},          // an endless step under drag loses all
        {1.0f, 1.0f / 60, 1.0f},
    };
    for (const auto& r : rows) EXPECT_FLOAT_EQ(ParticleDragFactor(r.drag, r.step), r.factor) << r.drag << " " << r.step;
    EXPECT_NEAR(ParticleDragFactor(0.25f, 0.5f), 0.5f, 0.01f);
}
