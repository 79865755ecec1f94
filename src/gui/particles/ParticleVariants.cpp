/*
 * Per-particle update routines and their selection. Small inline steps (move, animate, wobble,
 * grow, fade) are chained into seven variants. Each variant moves the particle first, so the later
 * steps read the advanced age. Only the general variant rebuilds the whole colour from the
 * emitter's start and end colours; the reduced ones rewrite just the alpha byte. DriveParticles
 * runs one variant over the ring's live particles in its one or two contiguous spans. The two
 * lookups map feature bits to a variant and a variant to its driver, falling back to General in
 * both.
 */
#include "gui/particles/ParticleVariants.h"

#include <emmintrin.h>

#include <cmath>

#include "core/math/fRandom.h"
#include "gui/particles/Particle.h"
#include "gui/particles/ParticleEffectSettings.h"
#include "gui/particles/ParticleEmitter.h"

namespace {

inline float ParticleMin(float a, float b) { return a < b ? a : b; }
inline float ParticleMax(float a, float b) { return a > b ? a : b; }
inline float ParticleClamp01(float v) { return ParticleMin(ParticleMax(v, 0.0f), 1.0f); }

// Truncation as the processor does it: out of range (or NaN) gives INT_MIN.
inline int32_t ParticleTruncate(float v) { return _mm_cvtt_ss2si(_mm_set_ss(v)); }

// Steps 1 to 3: age, angle, velocity with gravity and drag, position.
inline void ParticleMove(Particle& p, const ParticleUpdateContext& ctx) {
    const ParticleEmitter& e = *ctx.emitter;
    const float s = ctx.step.x;
    // Every component of step holds the same value, so step.x is the scalar step.
    p.age += s;
    p.angle += s * p.spin;
    // velocity = (velocity + gravityStep) x dragFactor per component, then position += step x the
    // new velocity.
    __m128 v = _mm_mul_ps(_mm_add_ps(p.velocity.Load(), e.gravityStep.Load()), e.dragFactor.Load());
    _mm_store_ps(&p.velocity.x, v);
    _mm_store_ps(&p.position.x, _mm_add_ps(p.position.Load(), _mm_mul_ps(ctx.step.Load(), v)));
}

// Step 4: the animation frame from the age, the speed and the sequence.
inline void ParticleAnimate(Particle& p, const ParticleUpdateContext& ctx) {
    const ParticleEffectSettings& st = *ctx.emitter->settings;
    if (st.animationFrames <= 1) return;
    // age 1.3, speed 10, sequence 2 gives floor(13) + 2 = 15; with 8 frames that is frame 7. The
    // truncated value is cut to a byte before the modulo.
    const float v = std::floor(p.age * st.animationSpeed) + (float)p.sequence;
    const uint8_t wrapped = (uint8_t)(uint32_t)ParticleTruncate(v);
    p.frame = (uint8_t)(wrapped % (uint32_t)st.animationFrames);
}

// Step 5: a random jitter of velocity and position in x and y.
inline void ParticleWobble(Particle& p, const ParticleUpdateContext& ctx) {
    // Written as !(x > 0) so a NaN range also skips the wobble.
    if (!(ctx.wobbleRange > 0.0f)) return;
    // With low -w and range 2w, RandomFloat values from 0 to 1 give offsets from -w to w.
    const float wx = RandomFloat() * ctx.wobbleRange + ctx.wobbleLow;
    const float wy = RandomFloat() * ctx.wobbleRange + ctx.wobbleLow;
    p.velocity.x += wx;
    p.velocity.y += wy;
    const float s = ctx.step.x;
    p.position.x += s * wx;
    p.position.y += s * wy;
}

// Step 7: grow in from StartGrowSize, keep the base size, shrink to
// EndGrowSize.
inline void ParticleGrow(Particle& p, const ParticleEmitter& e, float rem) {
    // Halfway through the grow-in (gIn 0.5, gOut 1): size = base x 0.5 + StartGrowSize x 0.5. In
    // mid-life both are 1, so s0 is 0, w is 1 and the size is the base size.
    const float gIn = ParticleMin(1.0f, p.age * e.invGrowIn);
    const float gOut = ParticleMin(1.0f, rem * e.invGrowOut);
    const float s0 = e.startGrowSize * (1.0f - gIn) + e.endGrowSize * (1.0f - gOut);
    const float w = ParticleMax(0.0f, gIn + gOut - 1.0f);
    p.size = Vector4(_mm_add_ps(_mm_mul_ps(p.baseSize.Load(), _mm_set1_ps(w)), _mm_set1_ps(s0)));
}

// Step 8: the fade, from the delay, the fade-in and the fade-out.
inline float ParticleFade(const Particle& p, const ParticleEmitter& e, float rem) {
    // With alphaDelay 0.5, invAlphaIn 2 and age 0.75: (0.25 x 2) = 0.5. Before the delay the value
    // is negative and clamps to 0.
    return ParticleClamp01(ParticleMin((p.age - e.alphaDelay) * e.invAlphaIn, rem * e.invAlphaOut));
}

inline float ParticleRemaining(const Particle& p, const ParticleEmitter& e) { return ParticleMax(e.lifetime - p.age, 0.0f); }

// The reduced variants keep the colour's red, green and blue bytes.
inline void ParticleSetAlphaByte(Particle& p, float alpha) {
    // Alpha 0.5 gives 127 after truncation, placed in the top byte.
    p.colour.value = (p.colour.value & 0x00FFFFFFu) | ((uint32_t)ParticleTruncate(alpha * 255.0f) << 24);
}

template <void (*Routine)(Particle&, const ParticleUpdateContext&)>
void DriveParticles(ParticleEmitter& emitter, ParticleRing& ring) {
    if (ring.count == 0) return;
    const ParticleUpdateContext ctx = MakeParticleUpdateContext(emitter, emitter.currentStep);
    Particle* const data = ring.particles;
    // With head 90, count 20 and capacity 100, the first span is 90..99 and the wrapped span is
    // 0..9.
    const uint32_t firstEnd = ring.head + ring.count < ring.capacity ? ring.head + ring.count : ring.capacity;
    for (uint32_t i = ring.head; i < firstEnd; ++i) Routine(data[i], ctx);
    const uint32_t wrapped = ring.count - (firstEnd - ring.head);
    for (uint32_t i = 0; i < wrapped; ++i) Routine(data[i], ctx);
}

}  // namespace

ParticleUpdateContext MakeParticleUpdateContext(const ParticleEmitter& emitter, float step) {
    const float w = emitter.settings ? emitter.settings->wobbleSize : 0.0f;
    // WobbleSize is read from the settings at each call; with no settings, both bounds are 0 and
    // the wobble is skipped.
    return ParticleUpdateContext{&emitter, Vector4(step, step, step, step), -w, 2.0f * w};
}

void UpdateParticlePlain(Particle& p, const ParticleUpdateContext& ctx) {
    ParticleMove(p, ctx);
    ParticleSetAlphaByte(p, ParticleFade(p, *ctx.emitter, ParticleRemaining(p, *ctx.emitter)));
}

void UpdateParticleAnimated(Particle& p, const ParticleUpdateContext& ctx) {
    ParticleMove(p, ctx);
    ParticleAnimate(p, ctx);
    ParticleSetAlphaByte(p, ParticleFade(p, *ctx.emitter, ParticleRemaining(p, *ctx.emitter)));
}

void UpdateParticleWobble(Particle& p, const ParticleUpdateContext& ctx) {
    ParticleMove(p, ctx);
    ParticleWobble(p, ctx);
    ParticleSetAlphaByte(p, ParticleFade(p, *ctx.emitter, ParticleRemaining(p, *ctx.emitter)));
}

void UpdateParticleGrow(Particle& p, const ParticleUpdateContext& ctx) {
    ParticleMove(p, ctx);
    const float rem = ParticleRemaining(p, *ctx.emitter);
    ParticleGrow(p, *ctx.emitter, rem);
    ParticleSetAlphaByte(p, ParticleFade(p, *ctx.emitter, rem));
}

void UpdateParticleGrowAnimated(Particle& p, const ParticleUpdateContext& ctx) {
    ParticleMove(p, ctx);
    ParticleAnimate(p, ctx);
    const float rem = ParticleRemaining(p, *ctx.emitter);
    ParticleGrow(p, *ctx.emitter, rem);
    ParticleSetAlphaByte(p, ParticleFade(p, *ctx.emitter, rem));
}

void UpdateParticleGrowWobble(Particle& p, const ParticleUpdateContext& ctx) {
    ParticleMove(p, ctx);
    ParticleWobble(p, ctx);
    const float rem = ParticleRemaining(p, *ctx.emitter);
    ParticleGrow(p, *ctx.emitter, rem);
    ParticleSetAlphaByte(p, ParticleFade(p, *ctx.emitter, rem));
}

void UpdateParticleGeneral(Particle& p, const ParticleUpdateContext& ctx) {
    const ParticleEmitter& e = *ctx.emitter;
    ParticleMove(p, ctx);
    ParticleAnimate(p, ctx);
    ParticleWobble(p, ctx);
    const float rem = ParticleRemaining(p, e);
    ParticleGrow(p, e, rem);
    const float alpha = ParticleFade(p, e, rem);
    // t = age / lifetime clamped to 0..1 blends the start colour into the end colour; the fade
    // scales only the alpha.
    const float t = ParticleClamp01(p.age * e.invLifetime);
    const Vector4 c = e.startColour + (e.endColour - e.startColour) * t;
    p.colour = f3dColour::FromRGBA(c.x, c.y, c.z, c.w * alpha);
}

ParticleVariant GetParticleVariantForIndex(uint32_t index) {
    static const ParticleVariant kTable[7] = {
        ParticleVariant::Plain,   ParticleVariant::Animated,     ParticleVariant::Wobble,    ParticleVariant::General,
        ParticleVariant::Grow,    ParticleVariant::GrowAnimated, ParticleVariant::GrowWobble,
    };
    // Index 3 (wobble and animated), 7, and every index with the colours bit (8 and up) use
    // General.
    return index < 7 ? kTable[index] : ParticleVariant::General;
}

ParticleUpdateDriver GetParticleUpdateDriver(ParticleVariant variant) {
    static const ParticleUpdateDriver kDrivers[7] = {
        &DriveParticles<UpdateParticlePlain>, &DriveParticles<UpdateParticleAnimated>,     &DriveParticles<UpdateParticleWobble>,
        &DriveParticles<UpdateParticleGeneral>, &DriveParticles<UpdateParticleGrow>, &DriveParticles<UpdateParticleGrowAnimated>,
        &DriveParticles<UpdateParticleGrowWobble>,
    };
    // An out-of-range variant takes slot 3, the General driver.
    return kDrivers[(uint32_t)variant < 7 ? (uint32_t)variant : 3];
}
