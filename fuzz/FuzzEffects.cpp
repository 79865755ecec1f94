/*
 * Makes one effect pool on the harness render device the first time it is asked for, commits each
 * technique of an effect through that pool before releasing the effect, and compares the device's
 * shader cache entries with a count taken earlier.
 */
#include "FuzzEffects.h"

#include "FuzzHarness.h"
#include "FuzzRenderDevice.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dShader.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectDefinition.h"
#include "render/f3dx/f3dxEffectPool.h"

namespace fuzz {

f3dxEffectPool* EffectPool() {
    static f3dxEffectPool* pool = nullptr;
    // Creation is retried on each call while the pool is null; a failed creation ends the run
    // through Fail.
    if (!pool) pool = f3dxEffectPool::Create(RenderDevice(), 65536);
    if (!pool) Fail("no effect pool");
    return pool;
}

void CommitAndRelease(f3dxEffect* effect) {
    f3dxEffectPool* pool = EffectPool();
    // The pool's current effect and technique are set before each Commit and cleared afterwards,
    // so the pool does not keep pointing at the released effect.
    pool->currentEffect = effect;
    for (uint32_t t = 0; t <= effect->GetDefinition()->techniqueCount; ++t) {
        pool->currentTechnique = t;
        effect->Commit(0);
    }
    pool->currentEffect = nullptr;
    pool->currentTechnique = 0;
    effect->Release();
}

// The device keeps the state objects effects made in its caches, so what
// must come back to its count is the shaders.
unsigned LiveShaders() {
    f3dDevice* device = RenderDevice();
    return device->GetVertexShaderCache().GetEntryCount() + device->GetPixelShaderCache().GetEntryCount();
}

void CheckEffectsFreed(unsigned liveBefore) {
    f3dDevice* device = RenderDevice();
    // The shaders and blend state are unbound before the shader caches are counted.
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->SetBlendState(nullptr);
    if (LiveShaders() != liveBefore) Fail("shaders left after the effects were released");
}

}  // namespace fuzz
