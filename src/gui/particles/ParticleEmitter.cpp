/*
 * Drives one particle effect's emitter. Setup turns the settings into cached reciprocals, UV
 * frames, an orientation and an update variant, and Init adds a fixed ring of particle records and
 * pre-warms it. Each Update expires the oldest particles from the ring's head, runs the variant's
 * driver and the attractors, then births particles at a rate of capacity per emission period. It
 * takes slots through TakeSlot, so a full ring recycles its oldest record. FillQuery and
 * ApplyQuery exchange per-particle data with an outside culler by ring position, oldest first, and
 * Release undoes the frame array and the rotation-user count taken in Setup.
 */
#include "gui/particles/ParticleEmitter.h"

#include <cmath>
#include <new>

#include "core/math/fFastMath.h"
#include "core/math/fRandom.h"
#include "core/res/fGameResourceScope.h"
#include "core/res/fResScopeSet.h"
#include "core/mem/fMemory.h"
#include "gui/particles/LinearAttractor.h"
#include "gui/particles/ParticleEffectSettings.h"
#include "gui/particles/ParticleManager.h"
#include "gui/particles/ParticleQuery.h"
#include "render/res/FragmentMaterial.h"

namespace {

// A random value between lo and hi; one number is drawn only when hi > lo.
inline float ParticleRandomBetween(float lo, float hi) { return hi > lo ? RandomFloat() * (hi - lo) + lo : lo; }

// Takes the byte at the given shift as a fraction of 255; ParticleColourToFloats reads red, green
// and blue from shifts 16, 8 and 0 and alpha from 24, so 0xFF8000FF gives (0.502, 0, 1, 1).
inline float ParticleColourChannel(uint32_t word, int shift) { return (float)((word >> shift) & 0xFFu) / 255.0f; }

inline Vector4 ParticleColourToFloats(f3dColour c) {
    return Vector4(ParticleColourChannel(c.value, 16), ParticleColourChannel(c.value, 8), ParticleColourChannel(c.value, 0),
                   ParticleColourChannel(c.value, 24));
}

// Blocks for script-sized arrays: sizes are computed in 64 bits, and one the
// allocator's 32-bit size cannot carry is a failed allocation.
void* ParticleAllocArray(uint64_t count, uint64_t elementSize) {
    const uint64_t bytes = count * elementSize;
    // A zero count answers nullptr like a failed allocation, so each caller falls back the same
    // way: an empty ring, the one built-in UV frame, or no attractors.
    if (count == 0 || count > 0xFFFFFFFFull || bytes > 0xFFFFFF00ull) return nullptr;
    return MemAlloc((uint32_t)bytes);
}

}  // namespace

// Particles are destroyed over the whole capacity, not just the live count, because Init
// constructs every slot.
ParticleEmitter::~ParticleEmitter() {
    if (ring.particles) {
        for (uint32_t i = 0; i < ring.capacity; ++i) ring.particles[i].~Particle();
        MemFree(ring.particles);
        ring.particles = nullptr;
    }
    Release();
    MemFree(attractors);
    attractors = nullptr;
    attractorCapacity = attractorsInUse = 0;
}

void ParticleEmitter::RebuildOrientation() {
    const ParticleEffectSettings& s = *settings;
    cachedDir = s.emitterDir;
    const Vector4 d = s.emitterDir;
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    Vector4 n(d.x / len, d.y / len, d.z / len, 0.0f);
    // A zero EmitterDir gives len 0 and 0/0 = NaN in each component; these replacements turn it
    // into (0, 1, 0).
    if (std::isnan(n.x)) n.x = 0.0f;
    if (std::isnan(n.y)) n.y = 1.0f;
    if (std::isnan(n.z)) n.z = 0.0f;
    // Birth combines rows 0 to 2 of this matrix and launches along row 1 alone when both cone
    // angles are 0.
    orientation.SetFromAxisY(n);
}

void ParticleEmitter::Setup(ParticleEffectSettings* s) {
    settings = s;
    orientation = Matrix34::Identity();
    // The material kind registers with the render pipeline; before that a
    // name cannot be qualified and the effect draws with the default.
    if (FragmentMaterial::GetResType())
        material = fResRef<FragmentMaterial>(fString(s->materialName), GetGameResourceScope(), true);
    spawnCounter = 0;
    boundsValid = 0;

    // Clamped so the unsigned count below is never zero or a wrapped negative; the setting itself
    // keeps the clamped value.
    if (s->animationFrames < 1) s->animationFrames = 1;

    // The animation frames side by side across the texture rectangle.
    const uint32_t n = (uint32_t)s->animationFrames;
    uvFrames = static_cast<ParticleUVFrame*>(ParticleAllocArray(n, sizeof(ParticleUVFrame)));
    // On a failed allocation the built-in frame is used, with a count of 1, so the width below
    // spans the whole rectangle.
    uvFrameCount = uvFrames ? n : 1;
    if (!uvFrames) uvFrames = &singleFrame_;
    // Example: u from 0 to 1 with 4 frames gives w = 0.25, and frame 2 spans u 0.5 to 0.75 over
    // the full v range.
    const float w = (s->uvBottomRight.x - s->uvTopLeft.x) / (float)uvFrameCount;
    for (uint32_t i = 0; i < uvFrameCount; ++i) {
        new (&uvFrames[i]) ParticleUVFrame{Vector4(s->uvTopLeft.x + (float)i * w, s->uvTopLeft.y, 0.0f, 0.0f),
                                           Vector4(s->uvTopLeft.x + (float)(i + 1) * w, s->uvBottomRight.y, 0.0f, 0.0f)};
    }

    // Starting previousPos at EmitterPos makes the first births land on EmitterPos whatever
    // fraction they use.
    previousPos = s->emitterPos;

    const Vector4& f = s->initialFacingDirection;
    // A set facing direction fixes each quad's plane, so 3D rotation and spin are switched off in
    // the settings; otherwise a positive RotSpeed3D counts this emitter as a rotation user, which
    // Release undoes with the same test.
    if (f.x * f.x + f.y * f.y + f.z * f.z != 0.0f) {
        s->rotSpeed3D = 0.0f;
        s->spinMax = 0.0f;
    } else if (s->rotSpeed3D > 0.0f) {
        if (ParticleManager* m = ParticleManager::Get()) ++m->rotationUsers;
    }

    lifetime = s->lifetime;
    invLifetime = 1.0f / s->lifetime;
    // The 0.001 keeps a zero time finite: an alphaInTime of 0 gives invAlphaIn 1000.
    invAlphaIn = 1.0f / (s->alphaInTime + 0.001f);
    invAlphaOut = 1.0f / (s->alphaOutTime + 0.001f);
    alphaDelay = s->alphaDelayTime;
    drag = s->drag;
    invGrowIn = 1.0f / (s->growInTime + 0.001f);
    invGrowOut = 1.0f / (s->growOutTime + 0.001f);
    startGrowSize = s->startGrowSize;
    endGrowSize = s->endGrowSize;
    startColour = ParticleColourToFloats(s->startColour);
    endColour = ParticleColourToFloats(s->endColour);

    RebuildOrientation();

    // Each flag sets one bit of the variant index 0 to 15 (colour change 8, growth 4, wobble 2,
    // animation 1); differing colours with 3 frames and nothing else give 9.
    const uint32_t c = s->startColour.value != s->endColour.value;
    const uint32_t g = !(s->startGrowSize == 0.0f && s->endGrowSize == 0.0f && s->growInTime == 0.0f &&
                         s->growOutTime == 0.0f);
    const uint32_t wob = s->wobbleSize > 0.0f;
    const uint32_t a = s->animationFrames > 1;
    variant = GetParticleVariantForIndex(8 * c + 4 * g + 2 * wob + a);
    updateDriver = GetParticleUpdateDriver(variant);
}

void ParticleEmitter::Init(int32_t count, ParticleEffectSettings* s, float life, float initialAge) {
    Setup(s);
    // Reset before allocating, so a zero or failed count leaves capacity 0, and Update then never
    // emits.
    ring = ParticleRing{};
    if (count > 0) {
        ring.particles = static_cast<Particle*>(ParticleAllocArray((uint64_t)count, sizeof(Particle)));
        if (ring.particles) {
            ring.capacity = (uint32_t)count;
            for (uint32_t i = 0; i < ring.capacity; ++i) new (&ring.particles[i]) Particle();
        }
    }
    // Expiry and the emission interval both use this passed period, not the lifetime copied from
    // the settings in Setup.
    emissionPeriod = life;
    emissionClock = 0.0f;
    if (s->maxLinearAttractors > 0) {
        attractors = static_cast<LinearAttractorShape*>(
            ParticleAllocArray((uint64_t)s->maxLinearAttractors, sizeof(LinearAttractorShape)));
        attractorCapacity = attractors ? (uint32_t)s->maxLinearAttractors : 0;
        for (uint32_t i = 0; i < attractorCapacity; ++i) new (&attractors[i]) LinearAttractorShape();
    }

    // Pre-warm: the particles an emitter running for initialAge would have,
    // each advanced by its age. Gravity and drag are still 0 here.
    if (initialAge > 0.0f && ring.capacity > 0 && life > 0.0f) {
        // Example: life 2, capacity 4 and initialAge 1.3 give interval 0.5, q 2.6, n 2 and
        // emissionClock 0.3; the two particles are advanced by 1.0 and then 0.5.
        const float interval = life / (float)ring.capacity;
        const float q = initialAge / interval;
        const uint32_t n = q >= (float)ring.capacity ? ring.capacity : (uint32_t)q;
        const float total = (float)n * interval;
        emissionClock = initialAge - total > 0.0f ? initialAge - total : 0.0f;
        // Counting down births the oldest first, so it sits nearest the head as expiry expects; n
        // = 0 skips the loop. Fraction 1 picks previousPos, which Setup set to EmitterPos.
        for (uint32_t k = n; k >= 1; --k) {
            Particle& p = TakeSlot();
            Birth(p, 1.0f);
            UpdateParticleGeneral(p, MakeParticleUpdateContext(*this, (float)k * interval));
        }
    }
}

Particle& ParticleEmitter::TakeSlot() {
    // Callers keep capacity above 0, since an empty ring would take this branch and index a
    // missing array. When full, the head's oldest record is reused and the head moves on, so that
    // record becomes the newest and count is unchanged.
    if (ring.count == ring.capacity) {
        Particle& p = ring.particles[ring.head];
        ring.head = ring.head + 1 == ring.capacity ? 0 : ring.head + 1;
        return p;
    }
    // Otherwise the slot after the newest, wrapping past the end: head 6, count 3 and capacity 8
    // give slot 1.
    uint32_t i = ring.head + ring.count;
    if (i >= ring.capacity) i -= ring.capacity;
    ++ring.count;
    return ring.particles[i];
}

void ParticleEmitter::Birth(Particle& p, float f) {
    const ParticleEffectSettings& s = *settings;
    p.age = 0.0f;
    p.scratch1[0] = p.scratch1[1] = p.scratch1[2] = 0.0f;
    // Wraps after 255 because spawnCounter is 8 bits.
    p.sequence = ++spawnCounter;

    // On the surface of the emitter's ellipsoid around the interpolated
    // emitter position.
    const Vector4 base = s.emitterPos + (previousPos - s.emitterPos) * f;
    // a1 round the full circle and a2 over -pi to pi give a point on the unit sphere, scaled per
    // axis by EmitterSize; fraction 0 centres it on EmitterPos and 1 on previousPos.
    const float a1 = RandomFloat() * kParticleTwoPi;
    const float a2 = RandomFloat() * kParticleTwoPi - 3.14159265f;
    float c1, c2;
    const float s1 = FastSinCos(a1, &c1);
    const float s2 = FastSinCos(a2, &c2);
    p.position = Vector4(base.x + s.emitterSize.x * (c2 * c1), base.y + s.emitterSize.y * s2,
                         base.z + s.emitterSize.z * (c2 * s1), base.w);

    // Launch direction within the cone around EmitterDir.
    const float t1 = ParticleRandomBetween(-s.emitterCone, s.emitterCone);
    const float t2 = ParticleRandomBetween(-s.emitterConeZ, s.emitterConeZ);
    float ct1, ct2;
    const float st1 = FastSinCos(t1, &ct1);
    const float st2 = FastSinCos(t2, &ct2);
    // Each angle is drawn from a range symmetric about 0 that collapses to 0 when its cone is 0.
    const Vector4 d = orientation.row[0] * (ct2 * st1) + orientation.row[1] * (ct2 * ct1) + orientation.row[2] * st2;
    p.velocity = d * ParticleRandomBetween(s.initialSpeedMin, s.initialSpeedMax);

    const float size = ParticleRandomBetween(s.minSize, s.maxSize);
    p.baseSize = Vector4(size, size, 0.0f, 0.0f);
    // With a grow-in time the particle starts at StartGrowSize, and baseSize keeps its random
    // target.
    p.size = s.growInTime > 0.0f ? Vector4(s.startGrowSize, s.startGrowSize, 0.0f, 0.0f) : p.baseSize;

    p.angle = RandomFloat() * kParticleTwoPi;
    p.spin = (2.0f * RandomFloat() - 1.0f) * s.spinMax;

    // The alpha byte of the start colour is cleared, so each new particle begins with alpha 0.
    p.colour.value = s.startColour.value & 0x00FFFFFFu;
    p.culled = 0;

    p.rotation = nullptr;
    // A null rotation, when RotSpeed3D is 0 or no manager exists, makes the renderer fall back to
    // the facing axes.
    if (s.rotSpeed3D != 0.0f)
        if (ParticleManager* m = ParticleManager::Get())
            p.rotation = &m->rotations[RandomInt() % ParticleManager::kRotationCount];
}

void ParticleEmitter::Update(float s) {
    currentStep = s;
    // Example for the expiry below: life 2 and step 0.1 remove ages from 1.9 up, so no particle is
    // updated past its life.
    const float life = emissionPeriod;

    // Expire from the head only: the oldest particles go first.
    while (ring.count > 0 && ring.particles[ring.head].age >= life - s) {
        ring.head = ring.head + 1 == ring.capacity ? 0 : ring.head + 1;
        --ring.count;
    }

    updateDriver(*this, ring);
    ApplyAttractors(s);

    // A negative clock stops new births, but expiry and movement above still run.
    if (emissionClock < 0.0f) return;
    emissionClock += s;
    if (ring.capacity == 0 || !(life > 0.0f)) return;
    // Example: life 1 and capacity 10 give interval 0.1; a clock of 0.05 plus a step of 0.27 is
    // 0.32, so n is 3, the rest is 0.02 and t runs 0.22, 0.12, 0.02.
    const float interval = life / (float)ring.capacity;
    const float q = emissionClock / interval;
    const uint32_t n = q >= (float)ring.capacity ? ring.capacity : (uint32_t)q;
    const float rest = emissionClock - (float)n * interval;
    emissionClock = rest > 0.0f ? rest : 0.0f;
    float t = emissionClock + (float)n * interval;
    for (uint32_t k = 0; k < n; ++k) {
        t = t - interval > 0.0f ? t - interval : 0.0f;
        // t is how long before the step's end a particle was due; f = t / s places it between
        // EmitterPos (0) and previousPos (1), 0.22 / 0.27 being about 0.81 above, and the particle
        // is then advanced by t.
        float f = s > 0.0f ? t / s : (t > 0.0f ? 1.0f : 0.0f);
        f = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
        Particle& p = TakeSlot();
        Birth(p, f);
        UpdateParticleGeneral(p, MakeParticleUpdateContext(*this, t));
    }
}

void ParticleEmitter::Spawn(uint32_t count, bool replace) {
    // With replace a burst overwrites the oldest records through TakeSlot: capacity 10 with 7 live
    // and a request of 5 gives 3 births without replace and 5 with it.
    const uint32_t available = replace ? ring.capacity : ring.capacity - ring.count;
    if (count > available) count = available;
    for (uint32_t k = 0; k < count; ++k) Birth(TakeSlot(), 0.0f);
}

void ParticleEmitter::Release() {
    // The built-in frame belongs to the emitter and is never freed; a second call finds everything
    // already reset.
    if (uvFrames && uvFrames != &singleFrame_) MemFree(uvFrames);
    uvFrames = nullptr;
    uvFrameCount = 0;
    if (settings && settings->rotSpeed3D > 0.0f) {
        // The manager may already be gone (an effect can outlive it).
        if (ParticleManager* m = ParticleManager::Get()) --m->rotationUsers;
    }
    material = fResRef<FragmentMaterial>();
    settings = nullptr;
}

void ParticleEmitter::ApplyAttractors(float step) {
    for (uint32_t a = 0; a < attractorsInUse && a < attractorCapacity; ++a) {
        const LinearAttractorShape& shape = attractors[a];
        // While boundsValid is 0, as Setup leaves it, every attractor in use is applied without
        // this distance test.
        if (boundsValid) {
            const Vector4 mid = shape.start + shape.direction * 0.5f;
            const float reach = 0.5f * shape.extent.x + std::sqrt(shape.extent.y) + boundsRadius;
            if (Length3(mid - boundsCentre) > reach) continue;
        }
        for (uint32_t k = 0, i = ring.head; k < ring.count; ++k, i = i + 1 == ring.capacity ? 0 : i + 1)
            ApplyLinearAttractor(ring.particles[i], shape, step);
    }
}

void ParticleEmitter::FillQuery(ParticleQuery* query) const {
    // assign resizes all three arrays to the live count, so an empty ring leaves them empty.
    query->positions.assign(ring.count, Vector4(0.0f, 0.0f, 0.0f, 0.0f));
    query->radii.assign(ring.count, 0.0f);
    query->culled.assign(ring.count, 0);
    for (uint32_t k = 0, i = ring.head; k < ring.count; ++k, i = i + 1 == ring.capacity ? 0 : i + 1) {
        const Particle& p = ring.particles[i];
        query->positions[k] = p.position;
        query->radii[k] = (p.size.x + p.size.y) * 0.5f;
        query->culled[k] = p.culled;
    }
}

void ParticleEmitter::ApplyQuery(const ParticleQuery* query) {
    // Entries pair with particles by position from the head, so the ring must be unchanged since
    // FillQuery; the shorter count bounds the loop.
    const uint32_t n = ring.count < query->GetCount() ? ring.count : query->GetCount();
    for (uint32_t k = 0, i = ring.head; k < n; ++k, i = i + 1 == ring.capacity ? 0 : i + 1) {
        if (query->culled[k] == 0) continue;
        Particle& p = ring.particles[i];
        const float a = p.age;
        // Example with lowerAge 0.1, fadeInEnd 0.5, fadeOutStart 1.5 and deathAge 2: age 1.6 is
        // kept, 0.7 jumps to 1.5, 0.05 goes to 2, and 0.3 becomes 2 + (1.5 - 2) x 0.3 / 0.4 =
        // 1.625.
        if (a > query->fadeOutStart) {
            // already fading out: carries on
        } else if (a > query->fadeInEnd) {
            p.age = query->fadeOutStart;
        } else if (a <= query->lowerAge) {
            p.age = query->deathAge;
        } else {
            p.age = query->deathAge +
                    (query->fadeOutStart - query->deathAge) * a / (query->fadeInEnd - query->lowerAge);
        }
        p.culled = 1;
    }
}
