/*
 * Thin wrappers over an effect's pool and object table, used by the post-effect parameter sets;
 * each does nothing, or returns null or false, when its effect, handle or pool is missing. The
 * usual order is to load an effect, find its handles, set textures and vectors, then call Select
 * to make it current and commit it.
 */
#include "render/fragment/fFragmentPostEffect.h"

#include "core/debug/fReport.h"
#include "render/f3d/f3dObjectTable.h"
#include "render/f3d/f3dTexture.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectFile.h"
#include "render/f3dx/f3dxEffectPool.h"

namespace fragmentpost {

f3dxEffect* LoadEffect(f3dxEffectPool* pool, const uint8_t* file, uint32_t size, const char* what) {
    if (!pool) return nullptr;
    f3dxEffect* effect = f3dxEffectFile::Load(pool, file, size, false, nullptr);
    // A failed load is reported with the caller's label and yields null.
    if (!effect)
        ReportMessage(kReportError, nullptr, "A post effect did not load", what, 0, __FILE__, __LINE__,
                      "fragmentpost::LoadEffect");
    return effect;
}

void FindHandles(const f3dxEffect* effect, const char* const* names, uint32_t count, const f3dxParameter** out) {
    for (uint32_t i = 0; i < count; ++i) out[i] = effect ? effect->FindParameter(nullptr, names[i], true) : nullptr;
}

void SetTexture(f3dxEffect* effect, const f3dxParameter* handle, f3dTexture* texture) {
    if (!effect || !handle) return;
    f3dxEffectPool* pool = effect->GetPool();
    if (!pool) return;
    f3dObjectTable& table = pool->GetObjectTable();
    uint32_t* slot = effect->GetWord(handle->location);
    // The object table comes from the effect's own pool, and a null texture clears the slot
    // instead of storing a handle.
    if (texture) table.Store(slot, table.GetHandle(texture, kf3dObjectTexture));
    else table.Clear(slot);
    effect->MoveBindingStamps(handle->flags);
}

void SetVector(f3dxEffect* effect, const f3dxParameter* handle, float x, float y, float z, float w) {
    if (!effect || !handle) return;
    const float v[4] = {x, y, z, w};
    effect->SetValue(handle, v);
}

bool Select(f3dxEffect* effect, uint32_t technique) {
    if (!effect) return false;
    f3dxEffectPool* pool = effect->GetPool();
    if (!pool) return false;
    // The pool keeps this effect and technique as current even when the commit fails.
    pool->currentEffect = effect;
    pool->currentTechnique = technique;
    return effect->Commit();
}

}  // namespace fragmentpost
