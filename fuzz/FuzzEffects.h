// The effect pool of the effect harnesses (over the recording device, made
// once per process) and what they do with every effect that loads: commit
// each technique, then release it, leaving the device's bindings and live
// objects as they were.
#pragma once

class f3dxEffect;
class f3dxEffectPool;

namespace fuzz {

f3dxEffectPool* EffectPool();
// Commits every technique of the effect (one past the last included) and
// releases it.
void CommitAndRelease(f3dxEffect* effect);
// The device's shaders and blend state unbound; fails the run when shaders
// outlive the input (liveBefore: LiveShaders before it).
void CheckEffectsFreed(unsigned liveBefore);
unsigned LiveShaders();

}  // namespace fuzz
