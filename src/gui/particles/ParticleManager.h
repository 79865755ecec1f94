// The particle system of a running subgame: the registered effects and the
// 30 shared rotations. At most one exists at a time; the effects reach it
// through the singleton pointer.
#pragma once
#include <cstdint>

#include "gui/particles/Particle.h"

class ParticleEffect;

class ParticleManager {
public:
    static constexpr uint32_t kRotationCount = 30;
    static constexpr uint32_t kGrowBy = 16;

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

    uint32_t GetEffectCount() const { return effectCount_; }
    uint32_t GetStorageSize() const { return storageSize_; }
    ParticleEffect* GetEffect(uint32_t i) const { return i < effectCount_ ? effects_[i] : nullptr; }

    ParticleManager* self;
    uint32_t rotationUsers = 0;
    SharedRotation rotations[kRotationCount];

private:
    void RemoveAt(uint32_t index);

    static ParticleManager* s_instance;
    ParticleEffect** effects_ = nullptr;
    uint32_t storageSize_ = 0;
    uint32_t effectCount_ = 0;
};
