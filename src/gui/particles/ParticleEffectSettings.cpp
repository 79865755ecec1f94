/*
 * Describes the particle settings as a named property table and writes script parameters into a
 * ParticleEffectSettings by matching hashes. Each row pairs a value type with a field offset. A
 * static initialiser hashes the names array, kept in the same order, case-insensitively into the
 * rows, along with the kind names. SetByName looks each parameter's hash up in its kind's rows and
 * copies the value into the field according to the row's type, skipping unknown hashes. The
 * constructor supplies the defaults for whatever a caller leaves out.
 */
#include "gui/particles/ParticleEffectSettings.h"

#include <cstddef>
#include <cstring>

#include "core/str/fHash.h"
#include "gui/particles/ParticleEffect.h"

// Each row starts with hash 0 until InitParticlePropertyTable fills it. offsetof lets SetByName
// write a field through a byte pointer.
#define FE_PARTICLE_ROW(field, type) {0, type, (uint16_t)offsetof(ParticleEffectSettings, field)}

// Must stay in the same order as g_particlePropertyTable, because row i takes the hash of name i.
const char* const g_particlePropertyNames[kParticlePropertyCount] = {
    "NumParticles",  "Lifetime",       "InitialAge",      "MaterialName",         "UVTopLeft",
    "UVBottomRight", "AnimationFrames", "MaxLinearAttractors", "AlphaDelayTime", "AlphaInTime",
    "AlphaOutTime",  "MinSize",        "MaxSize",         "Drag",                 "WobbleSize",
    "Gravity",       "StartColour",    "EndColour",       "SpinMax",              "StartGrowSize",
    "EndGrowSize",   "GrowInTime",     "GrowOutTime",     "RotSpeed3D",           "AnimationSpeed",
    "WindEffectMultiplier", "EmitterSize", "EmitterCone", "EmitterConeZ",         "VolumeSize",
    "InitialSpeedMin", "InitialSpeedMax", "EmitterPos",   "EmitterDir",           "Trigger",
    "Stopped",       "InitialFacingDirection",
};

ParticlePropertyInfo g_particlePropertyTable[kParticlePropertyCount] = {
    FE_PARTICLE_ROW(numParticles, kParticlePropInt),
    FE_PARTICLE_ROW(lifetime, kParticlePropFloat),
    FE_PARTICLE_ROW(initialAge, kParticlePropFloat),
    FE_PARTICLE_ROW(materialName, kParticlePropString),
    FE_PARTICLE_ROW(uvTopLeft, kParticlePropVector2),
    FE_PARTICLE_ROW(uvBottomRight, kParticlePropVector2),
    FE_PARTICLE_ROW(animationFrames, kParticlePropInt),
    FE_PARTICLE_ROW(maxLinearAttractors, kParticlePropInt),
    FE_PARTICLE_ROW(alphaDelayTime, kParticlePropFloat),
    FE_PARTICLE_ROW(alphaInTime, kParticlePropFloat),
    FE_PARTICLE_ROW(alphaOutTime, kParticlePropFloat),
    FE_PARTICLE_ROW(minSize, kParticlePropFloat),
    FE_PARTICLE_ROW(maxSize, kParticlePropFloat),
    FE_PARTICLE_ROW(drag, kParticlePropFloat),
    FE_PARTICLE_ROW(wobbleSize, kParticlePropFloat),
    FE_PARTICLE_ROW(gravity, kParticlePropVector3),
    FE_PARTICLE_ROW(startColour, kParticlePropColour),
    FE_PARTICLE_ROW(endColour, kParticlePropColour),
    FE_PARTICLE_ROW(spinMax, kParticlePropFloat),
    FE_PARTICLE_ROW(startGrowSize, kParticlePropFloat),
    FE_PARTICLE_ROW(endGrowSize, kParticlePropFloat),
    FE_PARTICLE_ROW(growInTime, kParticlePropFloat),
    FE_PARTICLE_ROW(growOutTime, kParticlePropFloat),
    FE_PARTICLE_ROW(rotSpeed3D, kParticlePropFloat),
    FE_PARTICLE_ROW(animationSpeed, kParticlePropFloat),
    FE_PARTICLE_ROW(windEffectMultiplier, kParticlePropFloat),
    FE_PARTICLE_ROW(emitterSize, kParticlePropVector3),
    FE_PARTICLE_ROW(emitterCone, kParticlePropFloat),
    FE_PARTICLE_ROW(emitterConeZ, kParticlePropFloat),
    FE_PARTICLE_ROW(volumeSize, kParticlePropFloat),
    FE_PARTICLE_ROW(initialSpeedMin, kParticlePropFloat),
    FE_PARTICLE_ROW(initialSpeedMax, kParticlePropFloat),
    FE_PARTICLE_ROW(emitterPos, kParticlePropVector3),
    FE_PARTICLE_ROW(emitterDir, kParticlePropVector3),
    FE_PARTICLE_ROW(trigger, kParticlePropInt),
    FE_PARTICLE_ROW(stopped, kParticlePropInt),
    FE_PARTICLE_ROW(initialFacingDirection, kParticlePropVector3),
};
#undef FE_PARTICLE_ROW

// The one kind uses every row of the property table; its hash is filled from its name.
ParticleEffectKind g_particleEffectKinds[kParticleEffectKindCount] = {
    {"Quasi2D", 0, kParticlePropertyCount, g_particlePropertyTable},
};

void InitParticlePropertyTable() {
    // Case-insensitive, so "numparticles" and "NumParticles" get the same hash.
    for (uint32_t i = 0; i < kParticlePropertyCount; ++i)
        g_particlePropertyTable[i].hash = HashStringNoCase(g_particlePropertyNames[i]);
}

void InitParticleKindTable() {
    for (ParticleEffectKind& kind : g_particleEffectKinds) kind.hash = HashStringNoCase(kind.name);
}

namespace {
// Fills the tables' hashes before the program entry.
struct ParticleTablesInit {
    // Runs during static initialisation, so the hashes are in place before the program entry.
    ParticleTablesInit() {
        InitParticlePropertyTable();
        InitParticleKindTable();
    }
} g_particleTablesInit;
}  // namespace

// Example defaults: drag 1 gives a drag factor of 1, which means no slowing. VolumeSize -1 makes
// GetBoundingBox use the union of the particles' boxes. Up to 4 attractors are gathered.
ParticleEffectSettings::ParticleEffectSettings()
    : numParticles(32),
      lifetime(8.0f),
      initialAge(0.0f),
      uvTopLeft(0.0f, 1.0f, 0.0f, 0.0f),
      uvBottomRight(1.0f, 0.0f, 0.0f, 0.0f),
      animationFrames(1),
      maxLinearAttractors(4),
      alphaDelayTime(0.0f),
      alphaInTime(0.0f),
      alphaOutTime(0.0f),
      minSize(1.0f),
      maxSize(1.0f),
      drag(1.0f),
      wobbleSize(0.0f),
      gravity(0.0f, 0.0f, 0.0f, 0.0f),
      startColour(f3dColour::FromRGBA(1.0f, 1.0f, 1.0f, 1.0f)),
      endColour(f3dColour::FromRGBA(1.0f, 1.0f, 1.0f, 1.0f)),
      spinMax(0.0f),
      startGrowSize(0.0f),
      endGrowSize(0.0f),
      growInTime(0.0f),
      growOutTime(0.0f),
      rotSpeed3D(0.0f),
      animationSpeed(1.0f),
      windEffectMultiplier(1.0f),
      emitterSize(0.0f, 0.0f, 0.0f, 0.0f),
      emitterCone(0.0f),
      emitterConeZ(0.0f),
      volumeSize(-1.0f),
      initialSpeedMin(1.0f),
      initialSpeedMax(1.0f),
      emitterPos(0.0f, 0.0f, 0.0f, 0.0f),
      emitterDir(0.0f, 1.0f, 0.0f, 0.0f),
      trigger(0),
      stopped(0),
      initialFacingDirection(0.0f, 0.0f, 0.0f, 0.0f) {
    static const char kDefaultMaterial[] = "ParticleSolidColour";
    // Copies the terminating zero along with the text.
    memcpy(materialName, kDefaultMaterial, sizeof kDefaultMaterial);
}

void ParticleEffectSettings::SetByName(ParticleEffectHandle* handle, uint32_t count, const ParticleParam* params) {
    // The overload taking a handle uses the handle's kind and settings and does nothing without
    // either.
    if (!handle || !handle->settings) return;
    SetByName(handle->kind, handle->settings, count, params);
}

void ParticleEffectSettings::SetByName(uint32_t kind, ParticleEffectSettings* settings, uint32_t count,
                                       const ParticleParam* params) {
    // Null settings, null params or an unknown kind leave the settings unchanged.
    if (!settings || !params || kind >= kParticleEffectKindCount) return;
    const ParticleEffectKind& k = g_particleEffectKinds[kind];
    char* base = reinterpret_cast<char*>(settings);
    for (uint32_t r = 0; r < count; ++r) {
        const ParticleParam& p = params[r];
        const ParticlePropertyInfo* info = nullptr;
        // A linear search where the first row with a matching hash wins. Unmatched parameters are
        // skipped, and later parameters overwrite earlier ones for the same property.
        for (uint32_t i = 0; i < k.numProperties; ++i)
            if (k.properties[i].hash == p.hash) {
                info = &k.properties[i];
                break;
            }
        if (!info) continue;
        char* field = base + info->offset;
        switch (info->type) {
            case kParticlePropInt:
            case kParticlePropColour:
            case kParticlePropFloat:
                // Int, colour and float fields take the value's first four bytes as they are,
                // without conversion.
                memcpy(field, &p.value, 4);
                break;
            case kParticlePropVector2: {
                // Vector fields are four floats, and the unused components are zeroed. Example:
                // EmitterPos (1, 2, 3) is stored as (1, 2, 3, 0).
                const float v[4] = {p.value.v[0], p.value.v[1], 0.0f, 0.0f};
                memcpy(field, v, sizeof v);
                break;
            }
            case kParticlePropVector3: {
                const float v[4] = {p.value.v[0], p.value.v[1], p.value.v[2], 0.0f};
                memcpy(field, v, sizeof v);
                break;
            }
            case kParticlePropString:
                // At most 63 characters, the rest of them zero; the 64th
                // byte always ends the stored text.
                strncpy(field, p.value.text, 63);
                field[63] = '\0';
                break;
            default:
                break;
        }
    }
}
