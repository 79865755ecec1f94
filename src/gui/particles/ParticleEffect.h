// A particle effect: the reference-counted base, the one derived kind with
// its emitter, and the handle that owns an effect's settings.
#pragma once
#include <cstdint>

#include "core/math/Vector4.h"
#include "gui/particles/ParticleEffectSettings.h"
#include "gui/particles/ParticleEmitter.h"
#include "gui/particles/ParticleRenderBinding.h"

class CameraManager;
class ParticleManager;
struct LinearAttractor;
struct ParticleQuery;
struct ParticleEffectHandle;

// The factor velocities keep over a step of step seconds under drag (the
// fraction kept per second): drag^step, always finite. A step of 0 or less
// (or NaN) keeps everything (1); drag 0 or less stops at once (0); a drag
// that is NaN or infinite, or so large that the power overflows, is taken
// as no drag (1).
float ParticleDragFactor(float drag, float step);

class ParticleEffect {
public:
    // The binding is made in the scene's geometry layer when a scene is
    // installed, for at most `particles` quads.
    explicit ParticleEffect(int32_t particles = 0);

    // Virtual operations in slot order.
    virtual uint32_t GetNumParticles() const = 0;
    virtual void GatherAttractors(ParticleManager* manager);
    virtual void ApplyAttractorOnce(const LinearAttractor* attractor);
    virtual void FillQuery(ParticleQuery* query);
    virtual void ApplyQuery(const ParticleQuery* query);
    virtual ~ParticleEffect() = default;
    virtual bool GetBoundingBox(Vector4* min, Vector4* max) = 0;
    virtual void Update(float step) = 0;
    virtual void Render(CameraManager* cameras, ParticleRenderBinding* binding) = 0;

    void AddRef() { ++refCount; }
    // Destroys the effect when the last reference goes.
    void Release();

    // Keeps "none" (0xFFFF): the visibility map answers no cell.
    void SetVisibilityCell(uint32_t input);

    // Makes a handle of the kind with its effect; null for an unknown kind
    // or a failed allocation.
    static ParticleEffectHandle* Create(uint32_t kind, uint32_t count, const ParticleParam* params);

    uint32_t refCount = 0;
    uint8_t taken = 0;     // 1 once a handle holds the effect
    uint32_t triggered = 0;
    uint16_t visibilityCell = 0xFFFF;
    ParticleRenderBinding binding;
};

class Quasi2DParticleEffect : public ParticleEffect {
public:
    explicit Quasi2DParticleEffect(ParticleEffectSettings* settings);
    ~Quasi2DParticleEffect() override;

    uint32_t GetNumParticles() const override { return emitter.ring.count; }
    // The most relevant of the manager's attractors (up to
    // MaxLinearAttractors, highest relevance first), scaled to the depth.
    void GatherAttractors(ParticleManager* manager) override;
    // A one-shot attractor acts once with a step of 1.
    void ApplyAttractorOnce(const LinearAttractor* attractor) override;
    void FillQuery(ParticleQuery* query) override;
    void ApplyQuery(const ParticleQuery* query) override;
    // False without live particles; the emitter's cube with VolumeSize > 0,
    // else the union of the particles' boxes.
    bool GetBoundingBox(Vector4* min, Vector4* max) override;
    // Scales the attractors in use to the emitter's depth as seen from
    // camera manager 0 (factor 1 without it or at camera z 0) and applies
    // the wind multiplier to their blend values.
    void AdjustAttractorsToDepth();
    // Orientation, emission clock, burst, gravity step and drag factor, the
    // emitter's update, then the previous emitter position.
    void Update(float step) override;
    // One quad per live particle (the oldest kParticleMaxQuads), tumbling,
    // animated, spinning or facing, first match; animated and spinning quads
    // face the camera manager's camera and are not drawn without it.
    void Render(CameraManager* cameras, ParticleRenderBinding* binding) override;

    ParticleEmitter emitter;
};

struct ParticleEffectHandle {
    explicit ParticleEffectHandle(uint32_t count, const ParticleParam* params);
    ~ParticleEffectHandle();
    ParticleEffectHandle(const ParticleEffectHandle&) = delete;
    ParticleEffectHandle& operator=(const ParticleEffectHandle&) = delete;

    uint32_t kind = kParticleKindQuasi2D;
    ParticleEffect* effect = nullptr;  // one counted reference
    ParticleEffectSettings* settings = nullptr;
    uint32_t visibilityCellInput = 0;
    ParticleEffectSettings settingsStorage;
};
