// Looks a script particle effect up by its handle for code that may not
// reach the script library (the snowfield game object): the script
// particle manager of the running world installs itself while its particle
// system exists.
#pragma once
#include <cstdint>

struct ParticleEffectHandle;

// The effect of the first record with the handle; null without a record, an
// effect or an installed finder. Kind and flags are written when found.
using ParticleEffectFinder = ParticleEffectHandle* (*)(void* context, uint32_t handle, uint16_t* kind,
                                                        uint16_t* flags);

// Installs the finder (null removes it).
void SetParticleEffectFinder(ParticleEffectFinder finder, void* context);
void* GetParticleEffectFinderContext();
ParticleEffectHandle* FindParticleEffect(uint32_t handle, uint16_t* kind = nullptr, uint16_t* flags = nullptr);
