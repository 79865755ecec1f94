#include "gui/particles/ParticleManager.h"

#include <new>

#include "gui/particles/ParticleEffect.h"

ParticleManager* ParticleManager::s_instance = nullptr;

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
        ParticleEffect** grown = new (std::nothrow) ParticleEffect*[storageSize_ + kGrowBy]();
        if (!grown) return;  // the effect stays unregistered
        for (uint32_t i = 0; i < effectCount_; ++i) grown[i] = effects_[i];
        delete[] effects_;
        effects_ = grown;
        storageSize_ += kGrowBy;
    }
    effect->AddRef();
    ParticleEffect* old = effects_[effectCount_];
    effects_[effectCount_++] = effect;
    if (old) old->Release();
}

void ParticleManager::RemoveAt(uint32_t index) {
    ParticleEffect* removed = effects_[index];
    const uint32_t last = effectCount_ - 1;
    effects_[index] = effects_[last];
    effects_[last] = nullptr;
    --effectCount_;
    if (removed) removed->Release();
}

void ParticleManager::RemoveEffect(ParticleEffect* effect) {
    for (uint32_t i = 0; i < effectCount_; ++i)
        if (effects_[i] == effect) {
            RemoveAt(i);
            return;
        }
}

void ParticleManager::Update(float step) {
    if (rotationUsers > 0) AdvanceRotations(step);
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
