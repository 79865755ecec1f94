// The particle system of a running subgame: the registered effects and the
// 30 shared rotations. At most one exists at a time; the effects reach it
// through the singleton pointer.
#pragma once
#include <cstdint>

#include "gui/particles/LinearAttractor.h"
#include "gui/particles/Particle.h"

class ParticleEffect;
class fRenderView;

class ParticleManager {
public:
    static constexpr uint32_t kRotationCount = 30;
    static constexpr uint32_t kGrowBy = 16;
    static constexpr int32_t kAttractorSlots = 64;

    // One occupied attractor slot of this frame.
    struct ActiveAttractor {
        int32_t index;
        LinearAttractor* attractor;
    };

    ParticleManager();
    ~ParticleManager();
    ParticleManager(const ParticleManager&) = delete;
    ParticleManager& operator=(const ParticleManager&) = delete;

    static ParticleManager* Get() { return s_instance; }

    // Stores the effect after the last one with a new reference; the storage
    // grows by 16 entries when full.
    void AddEffect(ParticleEffect* effect);
    // Moves the last entry into the effect's place; unknown effects are
    // ignored.
    void RemoveEffect(ParticleEffect* effect);
    // Rotations (when used), then each effect's update; a triggered effect
    // with no live particle leaves the array in place.
    void Update(float step);
    void AdvanceRotations(float step);
    // The frame's particle pass into the view: every effect with a box
    // inside the view's frustum writes its quads (sharing the vertex pool)
    // and queues its binding in its layer.
    void Render(fRenderView* context);

    // Kind 1 acts once on every registered effect and answers -1; other
    // kinds take the lowest free slot and answer its index (-1 when all 64
    // are taken).
    int32_t AddLinearAttractor(const LinearAttractor& attractor);
    // Frees the slot; an index outside 0-63 (such as -1) does nothing.
    void RemoveLinearAttractor(int32_t index);
    // Rewrites a stored attractor's end points or speeds and recomputes its
    // bounds; an index outside 0-63 does nothing.
    void SetLinearAttractorPoints(int32_t index, const Vector4& start, const Vector4& end);
    void SetLinearAttractorSpeeds(int32_t index, float axisSpeed, float edgeSpeed);
    // Rewrites a stored attractor's speeds as (axis, edge, 0, 0) and its
    // blend pair as (blend rate, push, 0, 0); the bounds do not depend on
    // them. An index outside 0-63 does nothing.
    void SetLinearAttractorStrengths(int32_t index, float axisSpeed, float edgeSpeed, float blendRate, float push);
    // Rebuilds the list of occupied slots (kinds 1 and 2, in slot order).
    void CollectActiveAttractors();
    void ApplyAttractorToAll(const LinearAttractor& attractor);
    const LinearAttractor& GetAttractor(int32_t index) const { return attractors[index]; }
    uint32_t GetActiveAttractorCount() const { return activeCount; }
    const ActiveAttractor* GetActiveAttractors() const { return active; }

    uint32_t GetEffectCount() const { return effectCount_; }
    uint32_t GetStorageSize() const { return storageSize_; }
    ParticleEffect* GetEffect(uint32_t i) const { return i < effectCount_ ? effects_[i] : nullptr; }

    ParticleManager* self;
    LinearAttractor attractors[kAttractorSlots];
    ActiveAttractor active[kAttractorSlots];
    uint32_t activeCount = 0;
    uint32_t rotationUsers = 0;
    SharedRotation rotations[kRotationCount];

private:
    void RemoveAt(uint32_t index);

    static ParticleManager* s_instance;
    ParticleEffect** effects_ = nullptr;
    uint32_t storageSize_ = 0;
    uint32_t effectCount_ = 0;
};
