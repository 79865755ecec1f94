// The per-particle update routines: a general one and six reduced ones that
// leave out what the emitter's settings do not use. The choice is made once
// per emitter; each driver walks the live particles oldest first.
#pragma once
#include <cstdint>

#include "core/math/Vector4.h"

struct Particle;
struct ParticleRing;
class ParticleEmitter;

struct ParticleUpdateContext {
    const ParticleEmitter* emitter;
    Vector4 step;        // the step in every component
    float wobbleLow;     // -WobbleSize
    float wobbleRange;   // 2 x WobbleSize
};

void UpdateParticlePlain(Particle& p, const ParticleUpdateContext& ctx);
void UpdateParticleAnimated(Particle& p, const ParticleUpdateContext& ctx);
void UpdateParticleWobble(Particle& p, const ParticleUpdateContext& ctx);
void UpdateParticleGeneral(Particle& p, const ParticleUpdateContext& ctx);
void UpdateParticleGrow(Particle& p, const ParticleUpdateContext& ctx);
void UpdateParticleGrowAnimated(Particle& p, const ParticleUpdateContext& ctx);
void UpdateParticleGrowWobble(Particle& p, const ParticleUpdateContext& ctx);

// A driver runs one routine over the ring's live particles with the
// emitter's current step.
using ParticleUpdateDriver = void (*)(ParticleEmitter& emitter, ParticleRing& ring);

enum class ParticleVariant : uint8_t { Plain, Animated, Wobble, General, Grow, GrowAnimated, GrowWobble };

// Index = 8 x (colours differ) + 4 x (growth) + 2 x (wobble) + (animated).
ParticleVariant GetParticleVariantForIndex(uint32_t index);
ParticleUpdateDriver GetParticleUpdateDriver(ParticleVariant variant);

// The context for a step: wobble bounds from the settings' WobbleSize now.
ParticleUpdateContext MakeParticleUpdateContext(const ParticleEmitter& emitter, float step);
