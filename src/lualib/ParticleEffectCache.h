// The process-wide cache of particle effect descriptions that scripts hand
// over ahead of use: each id keeps its parameter records, ending with a zero
// "EmitterPos" and "EmitterDir", the effect kind and its flags. The cache
// lives until the application shuts down (Clear).
#pragma once
#include <cstdint>

struct ParticleParam;

struct ParticleEffectDescription {
    uint32_t count;  // records, the two emitter records included
    uint32_t kind;
    uint32_t flags;

    // The records follow the header in the same block.
    const ParticleParam* GetParams() const;
};

class ParticleEffectCache {
public:
    // Records a description may take from a script, before the two emitter
    // records.
    static constexpr uint32_t kMaxRecords = 48;

    // Stores a new description under the id (the first kMaxRecords records,
    // then the zero emitter position and direction), replacing the one the
    // id had. False, with the old description kept, when out of memory.
    static bool Store(int32_t id, uint32_t kind, uint32_t flags, uint32_t count, const ParticleParam* params);
    // The description of the id, or null.
    static const ParticleEffectDescription* Find(int32_t id);
    static uint32_t GetCount();
    // Frees every description and empties the cache.
    static void Clear();
};
