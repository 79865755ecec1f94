/*
 * Keeps the registered effects as a growable array of counted references and a fixed table of 64
 * linear-attractor slots, and makes itself reachable through a static pointer set on construction.
 * Each Update advances the shared rotations while any emitter uses them and rebuilds the list of
 * occupied attractor slots. Each effect then gathers attractors and updates, and triggered effects
 * with no particles left are dropped.
 */
#include "gui/particles/ParticleManager.h"

#include <new>

#include "gui/particles/ParticleEffect.h"

ParticleManager* ParticleManager::s_instance = nullptr;

// A later manager takes over the pointer, and the earlier one's destructor then leaves it alone.
ParticleManager::ParticleManager() : self(this) { s_instance = this; }

ParticleManager::~ParticleManager() {
    for (uint32_t i = 0; i < effectCount_; ++i) {
        ParticleEffect* e = effects_[i];
        effects_[i] = nullptr;
        if (e) e->Release();
    }
    effectCount_ = 0;
    if (s_instance == this) s_instance = nullptr;
    delete[] effects_;
    effects_ = nullptr;
    storageSize_ = 0;
}

void ParticleManager::AddEffect(ParticleEffect* effect) {
    if (!effect) return;
    if (effectCount_ == storageSize_) {
        // Zero-initialised so slots past the count stay null; 16 entries grow to 32. On failure no
        // reference is taken.
        ParticleEffect** grown = new (std::nothrow) ParticleEffect*[storageSize_ + kGrowBy]();
        if (!grown) return;  // the effect stays unregistered
        for (uint32_t i = 0; i < effectCount_; ++i) grown[i] = effects_[i];
        delete[] effects_;
        effects_ = grown;
        storageSize_ += kGrowBy;
    }
    effect->AddRef();
    // Growth and RemoveAt keep the slot past the count null, so old is normally null.
    ParticleEffect* old = effects_[effectCount_];
    effects_[effectCount_++] = effect;
    if (old) old->Release();
}

void ParticleManager::RemoveAt(uint32_t index) {
    ParticleEffect* removed = effects_[index];
    // Swap removal: removing A from [A, B, C] leaves [C, B], so order is not kept; index must be
    // below the count.
    const uint32_t last = effectCount_ - 1;
    effects_[index] = effects_[last];
    effects_[last] = nullptr;
    --effectCount_;
    if (removed) removed->Release();
}

void ParticleManager::RemoveEffect(ParticleEffect* effect) {
    // AddEffect does not reject duplicates, and each call removes only the first match.
    for (uint32_t i = 0; i < effectCount_; ++i)
        if (effects_[i] == effect) {
            RemoveAt(i);
            return;
        }
}

void ParticleManager::Update(float step) {
    // rotationUsers counts the emitters set up with a positive RotSpeed3D and not yet released.
    if (rotationUsers > 0) AdvanceRotations(step);
    // Collected before the loop, so every effect gathers from the same slot list this frame.
    CollectActiveAttractors();
    for (uint32_t i = 0; i < effectCount_;) {
        ParticleEffect* e = effects_[i];
        e->GatherAttractors(this);
        e->Update(step);
        if (e->triggered && e->GetNumParticles() == 0) {
            RemoveAt(i);  // the moved effect is visited at this index next
            continue;
        }
        ++i;
    }
}

void ParticleManager::AdvanceRotations(float step) {
    for (SharedRotation& r : rotations) r.Advance(step * 0.5f);
}

int32_t ParticleManager::AddLinearAttractor(const LinearAttractor& attractor) {
    // A one-shot attractor is applied at once and never stored, so its -1 matches the answer for a
    // full table.
    if (attractor.kind == kLinearAttractorOneShot) {
        ApplyAttractorToAll(attractor);
        return -1;
    }
    for (int32_t i = 0; i < kAttractorSlots; ++i) {
        if (attractors[i].kind == kLinearAttractorFree) {
            attractors[i] = attractor;
            return i;
        }
    }
    return -1;
}

void ParticleManager::RemoveLinearAttractor(int32_t index) {
    if (index < 0 || index >= kAttractorSlots) return;
    attractors[index] = LinearAttractor();
}

void ParticleManager::SetLinearAttractorPoints(int32_t index, const Vector4& start, const Vector4& end) {
    if (index < 0 || index >= kAttractorSlots) return;
    attractors[index].shape.SetPoints(start, end);
    attractors[index].ComputeBounds();
}

void ParticleManager::SetLinearAttractorSpeeds(int32_t index, float axisSpeed, float edgeSpeed) {
    if (index < 0 || index >= kAttractorSlots) return;
    attractors[index].shape.speeds.x = axisSpeed;
    attractors[index].shape.speeds.y = edgeSpeed;
    attractors[index].ComputeBounds();
}

void ParticleManager::SetLinearAttractorStrengths(int32_t index, float axisSpeed, float edgeSpeed, float blendRate,
                                                  float push) {
    if (index < 0 || index >= kAttractorSlots) return;
    attractors[index].shape.speeds = Vector4(axisSpeed, edgeSpeed, 0.0f, 0.0f);
    attractors[index].shape.blend = Vector4(blendRate, push, 0.0f, 0.0f);
}

void ParticleManager::CollectActiveAttractors() {
    activeCount = 0;
    for (int32_t i = 0; i < kAttractorSlots; ++i) {
        const uint32_t k = attractors[i].kind;
        // At most 64 slots qualify, so the active array cannot overflow.
        if (k == kLinearAttractorOneShot || k == kLinearAttractorPersistent) active[activeCount++] = {i, &attractors[i]};
    }
}

void ParticleManager::ApplyAttractorToAll(const LinearAttractor& attractor) {
    // Each registered effect, in array order, receives the same attractor by address.
    for (uint32_t i = 0; i < effectCount_; ++i) effects_[i]->ApplyAttractorOnce(&attractor);
}
