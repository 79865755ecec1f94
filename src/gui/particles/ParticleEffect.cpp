/*
 * Implements the reference-counted particle effect base, its one concrete kind whose
 * ParticleEmitter does the simulation, and the handle that owns an effect's settings. Create looks
 * the kind up in a factory table. The factory builds a handle, which fills its settings by name,
 * then makes the effect and adds the one reference that the handle's destructor releases.
 * Attractor shapes are copied into the emitter and scaled to the emitter's depth before the
 * emitter applies them. Update sets the per-step gravity and drag before running the emitter.
 */
#include "gui/particles/ParticleEffect.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

#include "core/math/fFastMath.h"
#include "gui/camera/CameraManager.h"
#include "gui/particles/LinearAttractor.h"
#include "gui/particles/ParticleManager.h"
#include "gui/particles/ParticleQuery.h"
#include "render/res/FragmentMaterial.h"
#include "render/scene/SceneRenderContext.h"

namespace {

ParticleEffectHandle* CreateQuasi2DEffectHandle(uint32_t count, const ParticleParam* params) {
    ParticleEffectHandle* handle = new (std::nothrow) ParticleEffectHandle(count, params);
    // A handle whose effect failed to allocate is discarded, so callers get either null or a
    // handle with an effect.
    if (handle && !handle->effect) {
        delete handle;
        return nullptr;
    }
    return handle;
}

using ParticleEffectFactory = ParticleEffectHandle* (*)(uint32_t count, const ParticleParam* params);
// Indexed by kind. Create checks the kind against kParticleEffectKindCount before indexing.
const ParticleEffectFactory kFactories[kParticleEffectKindCount] = {&CreateQuasi2DEffectHandle};

}  // namespace

float ParticleDragFactor(float drag, float step) {
    // The negated test also treats a NaN step as no step. Example: drag 0.5 over a step of 2 keeps
    // 0.25.
    if (!(step > 0.0f) || !std::isfinite(drag)) return 1.0f;
    if (drag <= 0.0f) return 0.0f;
    // With an infinite step, drag below 1 decays to 0, while drag 1 or more maps to 1 as no drag.
    if (std::isinf(step)) return drag < 1.0f ? 0.0f : 1.0f;
    const float d = FastPow(drag, step);
    return std::isfinite(d) ? d : 1.0f;
}

// ---------------------------------------------------------------------------
// ParticleEffect

namespace {
fGeometryNode* ParticleSceneLayer() {
    SceneRenderContext* scene = SceneRenderContext::Get();
    return scene ? scene->GetGeometryLayer() : nullptr;
}
}  // namespace

// ParticleSceneLayer gives null without a scene, so an effect can be built before a scene exists.
// The derived constructor registers the binding only when it has a node.
ParticleEffect::ParticleEffect(int32_t particles) : binding(ParticleSceneLayer(), particles) {}

void ParticleEffect::GatherAttractors(ParticleManager*) {}
void ParticleEffect::ApplyAttractorOnce(const LinearAttractor*) {}
void ParticleEffect::FillQuery(ParticleQuery*) {}
void ParticleEffect::ApplyQuery(const ParticleQuery*) {}

void ParticleEffect::Release() {
    // Guarded so that a Release with no reference held does nothing instead of wrapping the
    // unsigned count.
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

Quasi2DParticleEffect::Quasi2DParticleEffect(ParticleEffectSettings* s) : ParticleEffect(s->numParticles) {
    // A triggered effect has its emission clock parked at -1 in Update, so it never emits
    // continuously. Its burst of Trigger particles is spawned by the first Update.
    triggered = s->trigger > 0 ? 1u : 0u;
    float age = s->initialAge;
    if (age < 0.0f) age = 0.0f;
    else if (age > s->lifetime) age = s->lifetime;
    emitter.Init(s->numParticles, s, s->lifetime, age);
    // Drawn with its material's pass states, in the scene's layers.
    binding.AttachMaterial(emitter.material.Get());
    // Registered only when the binding has a node and a scene is installed.
    if (binding.node)
        if (SceneRenderContext* scene = SceneRenderContext::Get()) scene->RegisterWithLayer(&binding);
}

Quasi2DParticleEffect::~Quasi2DParticleEffect() = default;

void Quasi2DParticleEffect::GatherAttractors(ParticleManager* manager) {
    emitter.attractorsInUse = 0;
    const ParticleEffectSettings& s = *emitter.settings;
    if (s.maxLinearAttractors < 1 || !manager || manager->GetActiveAttractorCount() == 0) return;
    struct Kept {
        float relevance;
        const LinearAttractor* attractor;
    };
    Kept kept[ParticleManager::kAttractorSlots];
    uint32_t n = 0;
    const ParticleManager::ActiveAttractor* list = manager->GetActiveAttractors();
    for (uint32_t i = 0; i < manager->GetActiveAttractorCount(); ++i) {
        const float r = list[i].attractor->Relevance(s.emitterPos, s.volumeSize);
        // Only positive relevance is kept, so attractors outside VolumeSize or with non-positive
        // weight drop out.
        if (r > 0.0f) kept[n++] = {r, list[i].attractor};
    }
    // Sorted by descending relevance, so the most relevant attractors come first.
    std::sort(kept, kept + n, [](const Kept& a, const Kept& b) { return a.relevance > b.relevance; });
    uint32_t use = n < (uint32_t)s.maxLinearAttractors ? n : (uint32_t)s.maxLinearAttractors;
    // Example: 5 relevant attractors, MaxLinearAttractors 4 and capacity 3 give 3 in use.
    if (use > emitter.attractorCapacity) use = emitter.attractorCapacity;
    for (uint32_t i = 0; i < use; ++i) emitter.attractors[i] = kept[i].attractor->shape;
    emitter.attractorsInUse = use;
    // Works on the emitter's copies, leaving the manager's shapes unscaled.
    AdjustAttractorsToDepth();
}

void Quasi2DParticleEffect::AdjustAttractorsToDepth() {
    const ParticleEffectSettings& s = *emitter.settings;
    const CameraManager* camera = GetCameraManager(0);
    const float cz = camera ? camera->position.z : 0.0f;
    // The share of the camera's z distance left to the emitter. Example: camera z 10 and emitter z
    // 4 give f = 0.6.
    const float f = cz != 0.0f ? (cz - s.emitterPos.z) / cz : 1.0f;
    const float wind = s.windEffectMultiplier;
    for (uint32_t i = 0; i < emitter.attractorsInUse; ++i) {
        LinearAttractorShape& a = emitter.attractors[i];
        a.blend = Vector4(a.blend.x * wind, a.blend.y * wind, 0.0f, 0.0f);
        // Only start's z moves toward the camera; its x and y stay.
        if (cz != 0.0f) a.start.z = cz + (a.start.z - cz) * f;
        a.direction = a.direction * f;
        a.extent.x *= f;
        // Radius squared scales by f^2, so the radius scales by f just like the length.
        a.extent.y *= f * f;
    }
}

void Quasi2DParticleEffect::ApplyAttractorOnce(const LinearAttractor* attractor) {
    if (!attractor || (attractor->kind != kLinearAttractorOneShot && attractor->kind != kLinearAttractorPersistent))
        return;
    if (emitter.settings->maxLinearAttractors <= 0 || emitter.attractorCapacity == 0) return;
    // Overwrites slot 0 and any gathered attractors in use.
    emitter.attractors[0] = attractor->shape;
    emitter.attractorsInUse = 1;
    AdjustAttractorsToDepth();
    emitter.ApplyAttractors(1.0f);
}

bool Quasi2DParticleEffect::GetBoundingBox(Vector4* min, Vector4* max) {
    const ParticleRing& ring = emitter.ring;
    if (ring.count == 0) return false;
    const ParticleEffectSettings& s = *emitter.settings;
    if (s.volumeSize > 0.0f) {
        const Vector4 v(s.volumeSize, s.volumeSize, s.volumeSize, 0.0f);
        *min = s.emitterPos - v;
        *max = s.emitterPos + v;
        return true;
    }
    Vector4 lo(FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX);
    // Walks count records from the head, wrapping the index to 0 at the capacity.
    for (uint32_t k = 0, i = ring.head; k < ring.count; ++k, i = i + 1 == ring.capacity ? 0 : i + 1) {
        const Particle& p = ring.particles[i];
        const float hx = 0.5f * p.size.x, hy = 0.5f * p.size.y;
        lo.x = std::min(lo.x, p.position.x - hx);
        lo.y = std::min(lo.y, p.position.y - hy);
        // Each particle adds a fixed half unit in z rather than a size.
        lo.z = std::min(lo.z, p.position.z - 0.5f);
        hi.x = std::max(hi.x, p.position.x + hx);
        hi.y = std::max(hi.y, p.position.y + hy);
        hi.z = std::max(hi.z, p.position.z + 0.5f);
    }
    *min = lo;
    *max = hi;
    return true;
}

void Quasi2DParticleEffect::FillQuery(ParticleQuery* query) {
    const ParticleEffectSettings& s = *emitter.settings;
    query->lowerAge = 0.2f;
    // Fade-in ends no earlier than 0.201, just after the lower age. Example: AlphaInTime 0.5,
    // Lifetime 8 and AlphaOutTime 2 give 0.5, 6 and a death age of 8.2.
    query->fadeInEnd = s.alphaInTime > 0.201f ? s.alphaInTime : 0.201f;
    query->fadeOutStart = s.lifetime - s.alphaOutTime;
    query->deathAge = s.lifetime + 0.2f;
    Vector4 lo, hi;
    if (!GetBoundingBox(&lo, &hi)) {
        // No live particle: an empty sphere, no entries; the bounds stay.
        query->centre = Vector4(0.0f, 0.0f, 0.0f, 0.0f);
        query->radius = 0.0f;
        query->positions.clear();
        query->radii.clear();
        query->culled.clear();
        return;
    }
    const Vector4 c = (lo + hi) * 0.5f;
    // The box's half-diagonal, so the sphere encloses the whole box.
    const float r = Length3(hi - c);
    query->centre = c;
    query->radius = r;
    emitter.boundsCentre = c;
    emitter.boundsRadius = r;
    // The emitter keeps the same sphere before filling its entries.
    emitter.boundsValid = 1;
    emitter.FillQuery(query);
}

void Quasi2DParticleEffect::ApplyQuery(const ParticleQuery* query) {
    if (query) emitter.ApplyQuery(query);
}

void Quasi2DParticleEffect::Update(float step) {
    ParticleEffectSettings& s = *emitter.settings;
    // The orientation is rebuilt only when EmitterDir differs from the cached direction.
    if (s.emitterDir.x != emitter.cachedDir.x || s.emitterDir.y != emitter.cachedDir.y ||
        s.emitterDir.z != emitter.cachedDir.z)
        emitter.RebuildOrientation();

    // A running clock is kept and a negative one restarts at 0. Stopped or triggered effects park
    // it at -1.
    if (s.stopped == 0 && !triggered) {
        if (emitter.emissionClock < 0.0f) emitter.emissionClock = 0.0f;
    } else {
        emitter.emissionClock = -1.0f;
    }

    if (s.trigger != 0) {
        emitter.Spawn((uint32_t)s.trigger, false);
        // Cleared after spawning, so each burst is spawned in one update only.
        s.trigger = 0;
    }

    emitter.gravityStep = s.gravity * step;
    // Example: drag 0.5 and step 0.5 keep about 0.707 of the velocity in each component.
    const float d = ParticleDragFactor(emitter.drag, step);
    emitter.dragFactor = Vector4(d, d, d, d);

    emitter.Update(step);
    // Stored after the emitter's update, so during it previousPos still holds the last step's
    // position.
    emitter.previousPos = s.emitterPos;
}

// ---------------------------------------------------------------------------
// ParticleEffectHandle

ParticleEffectHandle::ParticleEffectHandle(uint32_t count, const ParticleParam* params) {
    // The settings live inside the handle, so the effect's pointer stays valid for as long as the
    // handle does.
    settings = &settingsStorage;
    // Named parameters overwrite the constructor's defaults.
    ParticleEffectSettings::SetByName(kind, settings, count, params);
    visibilityCellInput = 0;
    Quasi2DParticleEffect* e = new (std::nothrow) Quasi2DParticleEffect(settings);
    // On failure effect stays null, which CreateQuasi2DEffectHandle treats as a failed handle.
    if (!e) return;
    effect = e;
    // This handle's one reference, released in the destructor.
    effect->AddRef();
    effect->taken = 1;
    if (visibilityCellInput != 0) effect->SetVisibilityCell(visibilityCellInput);
}

ParticleEffectHandle::~ParticleEffectHandle() {
    // Drops the handle's reference; the effect is destroyed when no other reference remains.
    if (effect) effect->Release();
    effect = nullptr;
}
