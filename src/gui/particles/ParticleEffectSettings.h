// The settings record of a particle effect, its named-property table and
// setting by name. Scripts address the 37 fields by the case-insensitive hash
// of their names; one table per effect kind gives each name's value type and
// the field it writes.
#pragma once
#include <cstdint>

#include "core/math/Vector4.h"
#include "render/f3d/f3dColour.h"

struct ParticleEffectHandle;

enum ParticlePropertyType : uint16_t {
    kParticlePropInt = 0,      // 32-bit signed
    kParticlePropFloat = 1,
    kParticlePropVector2 = 2,
    kParticlePropVector3 = 3,
    kParticlePropColour = 4,   // packed f3dColour
    kParticlePropString = 5,   // up to 63 characters
};

// Vector fields hold four floats; the components a value does not set are 0.
struct ParticleEffectSettings {
    int32_t numParticles;
    float lifetime;
    float initialAge;
    char materialName[64];
    Vector4 uvTopLeft;
    Vector4 uvBottomRight;
    int32_t animationFrames;
    int32_t maxLinearAttractors;
    float alphaDelayTime;
    float alphaInTime;
    float alphaOutTime;
    float minSize;
    float maxSize;
    float drag;
    float wobbleSize;
    Vector4 gravity;
    f3dColour startColour;
    f3dColour endColour;
    float spinMax;
    float startGrowSize;
    float endGrowSize;
    float growInTime;
    float growOutTime;
    float rotSpeed3D;
    float animationSpeed;
    float windEffectMultiplier;
    Vector4 emitterSize;
    float emitterCone;
    float emitterConeZ;
    float volumeSize;
    float initialSpeedMin;
    float initialSpeedMax;
    Vector4 emitterPos;
    Vector4 emitterDir;
    int32_t trigger;
    int32_t stopped;
    Vector4 initialFacingDirection;

    // Writes every default; of the name storage only "ParticleSolidColour"
    // and its terminator are written.
    ParticleEffectSettings();

    // Applies count records in order to the handle's settings through its
    // kind's property table; unknown hashes are skipped silently.
    static void SetByName(ParticleEffectHandle* handle, uint32_t count, const struct ParticleParam* params);
    // The same on a settings record of the given kind.
    static void SetByName(uint32_t kind, ParticleEffectSettings* settings, uint32_t count,
                          const struct ParticleParam* params);
};

// One setting by name: the name's HashStringNoCase and the value, read by the
// property's type.
struct ParticleParam {
    uint32_t hash;
    union {
        int32_t i;
        float f;
        float v[4];
        uint32_t colour;
        char text[64];
    } value;
};

struct ParticlePropertyInfo {
    uint32_t hash;  // filled at program start
    uint16_t type;  // ParticlePropertyType
    uint16_t offset;  // byte position of the field in ParticleEffectSettings
};

struct ParticleEffectKind {
    const char* name;
    uint32_t hash;  // filled at program start
    uint32_t numProperties;
    const ParticlePropertyInfo* properties;
};

constexpr uint32_t kParticlePropertyCount = 37;
constexpr uint32_t kParticleEffectKindCount = 1;
constexpr uint32_t kParticleKindQuasi2D = 0;

extern ParticlePropertyInfo g_particlePropertyTable[kParticlePropertyCount];
extern const char* const g_particlePropertyNames[kParticlePropertyCount];
extern ParticleEffectKind g_particleEffectKinds[kParticleEffectKindCount];

// The static initialisers that fill the hashes (idempotent).
void InitParticlePropertyTable();
void InitParticleKindTable();
