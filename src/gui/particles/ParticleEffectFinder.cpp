/*
 * Holds one process-wide finder callback and its context; lookups forward to it and give null
 * while none is installed.
 */
#include "gui/particles/ParticleEffectFinder.h"

namespace {
ParticleEffectFinder g_finder = nullptr;
void* g_context = nullptr;
}  // namespace

void SetParticleEffectFinder(ParticleEffectFinder finder, void* context) {
    g_finder = finder;
    // Removing the finder also clears its context.
    g_context = finder ? context : nullptr;
}

void* GetParticleEffectFinderContext() { return g_context; }

ParticleEffectHandle* FindParticleEffect(uint32_t handle, uint16_t* kind, uint16_t* flags) {
    return g_finder ? g_finder(g_context, handle, kind, flags) : nullptr;
}
