// The emitter of a particle effect: the values derived from the settings at
// creation, the particle ring, the emission clock of continuous emission,
// bursts and the birth of a particle.
#pragma once
#include <cstdint>

#include "core/math/Matrix34.h"
#include "core/math/Vector4.h"
#include "core/res/fResRef.h"
#include "gui/particles/Particle.h"
#include "gui/particles/ParticleVariants.h"

struct ParticleEffectSettings;
struct LinearAttractorShape;
struct ParticleQuery;
struct FragmentMaterial;

// One animation frame's texture rectangle.
struct ParticleUVFrame {
    Vector4 topLeft;
    Vector4 bottomRight;
};

class ParticleEmitter {
public:
    ParticleEmitter() = default;
    ~ParticleEmitter();
    ParticleEmitter(const ParticleEmitter&) = delete;
    ParticleEmitter& operator=(const ParticleEmitter&) = delete;

    // Reads the settings fixed at creation (and writes back AnimationFrames
    // below 1 as 1, and RotSpeed3D and SpinMax 0 when a facing direction is
    // set); chooses the update variant.
    void Setup(ParticleEffectSettings* settings);
    // Setup, the ring of `count` records, and the pre-warm by initialAge.
    void Init(int32_t count, ParticleEffectSettings* settings, float lifetime, float initialAge);
    // Expires from the head, runs the update variant, then emits.
    void Update(float step);
    // Bursts up to `count` particles at EmitterPos; without replace only the
    // free places of the ring are used.
    void Spawn(uint32_t count, bool replace);
    // Frees the UV frames and lowers the manager's count of rotation users
    // when RotSpeed3D is positive now (and a manager exists).
    void Release();
    // Each attractor in use, in order, acts on every live particle (oldest
    // first); with valid bounds, an attractor whose reach misses the
    // emitter's bounding sphere is skipped.
    void ApplyAttractors(float step);
    // One query entry per live particle, oldest first: position, radius
    // (w + h) x 0.5 and the particle's own culled flag.
    void FillQuery(ParticleQuery* query) const;
    // Culled particles get an age that fades them out early, then their own
    // culled flag.
    void ApplyQuery(const ParticleQuery* query);

    // The birth formulas (position fraction f between EmitterPos and the
    // previous emitter position).
    void Birth(Particle& p, float fraction);
    // The next slot: the head's when the ring is full (the oldest goes).
    Particle& TakeSlot();
    // Called by the effect before each update.
    void RebuildOrientation();

    ParticleEffectSettings* settings = nullptr;
    ParticleUpdateDriver updateDriver = nullptr;
    ParticleVariant variant = ParticleVariant::Plain;
    ParticleUVFrame* uvFrames = nullptr;
    uint32_t uvFrameCount = 0;
    Matrix34 orientation = Matrix34::Identity();
    Vector4 dragFactor;
    Vector4 gravityStep;
    float lifetime = 0.0f, invLifetime = 0.0f;
    float invAlphaIn = 0.0f, invAlphaOut = 0.0f;
    float alphaDelay = 0.0f, drag = 0.0f;
    float invGrowIn = 0.0f, invGrowOut = 0.0f;
    float startGrowSize = 0.0f, endGrowSize = 0.0f;
    Vector4 startColour;  // red, green, blue, alpha in [0, 1]
    Vector4 endColour;
    Vector4 previousPos;
    Vector4 cachedDir;
    // MaterialName as a FragmentMaterial of the game's resource scope.
    fResRef<FragmentMaterial> material;
    Vector4 boundsCentre;
    float boundsRadius = 0.0f;
    uint8_t boundsValid = 0;
    LinearAttractorShape* attractors = nullptr;  // MaxLinearAttractors at creation
    uint32_t attractorCapacity = 0;
    uint32_t attractorsInUse = 0;
    uint8_t spawnCounter = 0;
    ParticleRing ring;
    float emissionPeriod = 0.0f;
    float emissionClock = 0.0f;  // negative: not emitting
    float currentStep = 0.0f;    // the step of the update in progress

private:
    ParticleUVFrame singleFrame_;  // used when the frame array cannot be allocated
};
