#include "gui/particles/ParticleEffect.h"

#include <new>

#include "core/math/fFastMath.h"

namespace {

ParticleEffectHandle* CreateQuasi2DEffectHandle(uint32_t count, const ParticleParam* params) {
    ParticleEffectHandle* handle = new (std::nothrow) ParticleEffectHandle(count, params);
    if (handle && !handle->effect) {
        delete handle;
        return nullptr;
    }
    return handle;
}

using ParticleEffectFactory = ParticleEffectHandle* (*)(uint32_t count, const ParticleParam* params);
const ParticleEffectFactory kFactories[kParticleEffectKindCount] = {&CreateQuasi2DEffectHandle};

}  // namespace

// ---------------------------------------------------------------------------
// ParticleEffect

void ParticleEffect::GatherAttractors(ParticleManager*) {}
void ParticleEffect::ApplyAttractorOnce(const LinearAttractor*) {}
void ParticleEffect::FillQuery(ParticleQuery*) {}
void ParticleEffect::ApplyQuery(const ParticleQuery*) {}

void ParticleEffect::Release() {
    if (refCount > 0 && --refCount == 0) delete this;
}

void ParticleEffect::SetVisibilityCell(uint32_t input) {
    // The visibility map knows no cells: every query answers "none".
    (void)input;
    visibilityCell = 0xFFFF;
}

ParticleEffectHandle* ParticleEffect::Create(uint32_t kind, uint32_t count, const ParticleParam* params) {
    if (kind >= kParticleEffectKindCount) return nullptr;
    return kFactories[kind](count, params);
}

// ---------------------------------------------------------------------------
// Quasi2DParticleEffect

Quasi2DParticleEffect::Quasi2DParticleEffect(ParticleEffectSettings* s) {
    triggered = s->trigger > 0 ? 1u : 0u;
    float age = s->initialAge;
    if (age < 0.0f) age = 0.0f;
    else if (age > s->lifetime) age = s->lifetime;
    emitter.Init(s->numParticles, s, s->lifetime, age);
}

Quasi2DParticleEffect::~Quasi2DParticleEffect() = default;

// No attractor acts on an effect yet.
void Quasi2DParticleEffect::GatherAttractors(ParticleManager*) {}

bool Quasi2DParticleEffect::GetBoundingBox(Vector4*, Vector4*) { return false; }

void Quasi2DParticleEffect::Render(CameraManager*, ParticleRenderBinding*) {}

void Quasi2DParticleEffect::Update(float step) {
    ParticleEffectSettings& s = *emitter.settings;
    if (s.emitterDir.x != emitter.cachedDir.x || s.emitterDir.y != emitter.cachedDir.y ||
        s.emitterDir.z != emitter.cachedDir.z)
        emitter.RebuildOrientation();

    if (s.stopped == 0 && !triggered) {
        if (emitter.emissionClock < 0.0f) emitter.emissionClock = 0.0f;
    } else {
        emitter.emissionClock = -1.0f;
    }

    if (s.trigger != 0) {
        emitter.Spawn((uint32_t)s.trigger, false);
        s.trigger = 0;
    }

    emitter.gravityStep = s.gravity * step;
    const float d = FastPow(emitter.drag, step);
    emitter.dragFactor = Vector4(d, d, d, d);

    emitter.Update(step);
    emitter.previousPos = s.emitterPos;
}

// ---------------------------------------------------------------------------
// ParticleEffectHandle

ParticleEffectHandle::ParticleEffectHandle(uint32_t count, const ParticleParam* params) {
    settings = &settingsStorage;
    ParticleEffectSettings::SetByName(kind, settings, count, params);
    visibilityCellInput = 0;
    Quasi2DParticleEffect* e = new (std::nothrow) Quasi2DParticleEffect(settings);
    if (!e) return;
    effect = e;
    effect->AddRef();
    effect->taken = 1;
    if (visibilityCellInput != 0) effect->SetVisibilityCell(visibilityCellInput);
}

ParticleEffectHandle::~ParticleEffectHandle() {
    if (effect) effect->Release();
    effect = nullptr;
}
