#include "objects/model3d/LuaGameObject3D.h"

#include <strings.h>

#include "core/mem/Ptr32.h"
#include "core/mem/fMemory.h"
#include "core/res/fGameResourceScope.h"
#include "core/res/fResEntry.h"
#include "core/res/fResHandle.h"
#include "core/res/fResRef.h"
#include "core/res/fResScopeSet.h"
#include "luabind/NameRegistry.h"
#include "model/instance/frModelInstance.h"
#include "model/res/frModelRecords.h"
#include "model/skeleton/frSkeletonData.h"
#include "objects/model3d/Object3DServices.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/f3dx/f3dxFrustum.h"
#include "render/fragment/fRenderView.h"
#include "render/res/Texture.h"

LuaGameObject3D::LuaGameObject3D(uint32_t handle, int32_t kind, int32_t type, bool mirrored, bool delay)
    : LuaGameObject(handle, kind, type, mirrored, delay) {
    listNode.object = this;
}

LuaGameObject3D::~LuaGameObject3D() {
    DestroyAnimManager();
    DestroyInstance();
    overrides.ReleaseParams();
    overrides.textureParamName = fString();
    styleMap.Clear();
    shadowTrackBoneName = fString();
}

bool LuaGameObject3D::RayHitCheck(const Vector4&, const Vector4&, Vector4*, int32_t*, bool, Vector4*) {
    return false;
}

const frSkeletonData* LuaGameObject3D::GetSkeleton(int32_t) const { return model ? model->skeleton.Get() : nullptr; }

StringTreeMap& LuaGameObject3D::EmptyStyleMap() {
    static StringTreeMap empty;
    return empty;
}

void LuaGameObject3D::DestroyAnimManager() {
    MemFree(slotEntries);
    MemFree(slotRefs);
    MemFree(slotOneShot);
    MemFree(slotAnimIndices);
    slotEntries = nullptr;
    slotRefs = nullptr;
    slotOneShot = nullptr;
    slotAnimIndices = nullptr;
    slotCount = 0;
}

void LuaGameObject3D::DestroyInstance() {
    if (!instance) return;
    Object3DModelSystem::Get().DeleteInstance(instance);
    instance = nullptr;
}

bool LuaGameObject3D::SetModelByIndex(int32_t index) {
    modelIndex = index;
    NameRegistry* registry = NameRegistry::GetCurrent();
    // Only a model entry is read as a model record.
    const bool isModel = registry && registry->GetEntryKind(index) == kNameRegistryModel;
    modelEntry = isModel ? registry->GetEntry(index) : nullptr;
    if (!modelEntry) return false;
    // The entry's data word: the record's arena offset above two state bits.
    const fResEntry* entry = modelEntry->GetEntry();
    model = entry ? Ptr32<const frModelData>::FromOffset(entry->data & ~fResEntry::kStateMask).Get() : nullptr;
    if (!model) return false;
    DestroyInstance();
    overrides.ReleaseParams();
    if (model->slotCount == 0) objectFlags |= kRenderBlocked;
    return true;
}

void LuaGameObject3D::SetTransform(frModelInstance* target, const Vector4 rows[4]) {
    Matrix44 m;
    for (int r = 0; r < 3; ++r) m.row[r] = Vector4(rows[r].x, rows[r].y, rows[r].z, 0.0f);
    m.row[3] = Vector4(rows[3].x, rows[3].y, rows[3].z, 1.0f);
    target->SetTransformScaled(m);
}

void LuaGameObject3D::EnsureInstance() {
    if (!model || instance) return;
    Object3DModelSystem& models = Object3DModelSystem::Get();
    overrides.Build(alpha, models.GetObjectTable());
    instance = models.CreateInstance(model, animRoot, overrides.params,
                                     styleMap.Count() ? &styleMap : &EmptyStyleMap());
    if (!instance) return;
    const Vector4 rows[4] = {orientation.row[0], orientation.row[1], orientation.row[2], position};
    SetTransform(instance, rows);
    models.PrepareForModel(instance);
}

void LuaGameObject3D::SetOrientationRows(const Vector4& r0, const Vector4& r1, const Vector4& r2) {
    orientation.row[0] = r0;
    orientation.row[1] = r1;
    orientation.row[2] = r2;
    if (!instance) return;
    instance->world.row[0] = r0;
    instance->world.row[1] = r1;
    instance->world.row[2] = r2;
}

void LuaGameObject3D::SetPosition(float x, float y, float z) {
    if (x == position.x && y == position.y && z == position.z) return;
    position = Vector4(x, y, z, 0.0f);
    if (instance) instance->world.row[3] = Vector4(x, y, z, 1.0f);
}

void LuaGameObject3D::Advance(float dt, float unpausedDt) {
    EnsureInstance();
    const float t = advanceWhenPaused ? unpausedDt : dt;
    (void)t;  // the animation manager's time step
    if (!animRoot) return;
}

void LuaGameObject3D::RequestAnimate() {
    if (!animRoot || !Animates()) return;
}

void LuaGameObject3D::ApplyMotion() {
    if (!animRoot || !Animates()) return;
}

void LuaGameObject3D::PostAdvance() {
    if (!animRoot || !(objectFlags & kDrawn)) return;
}

void LuaGameObject3D::Render(void* v) {
    if (!instance || (objectFlags & kRenderBlocked) || !(flags & kVisible)) return;
    auto* view = static_cast<fRenderView*>(v);
    if (objectFlags & kFrustumClipping) {
        // A view without a camera has no frustum: everything is inside.
        const f3dxFrustum* frustum = view && view->camera ? &view->camera->frustum : nullptr;
        // The bounds of the model the instance draws (which may be an
        // earlier one than `model` after a failed SetModel).
        const frModelData* drawn = instance->part;
        if (frustum && drawn) {
            const Matrix44& w = instance->world;
            const float cx = drawn->sphere[0], cy = drawn->sphere[1], cz = drawn->sphere[2];
            Vector4 centre;
            centre.x = cx * w.row[0].x + cy * w.row[1].x + cz * w.row[2].x + w.row[3].x;
            centre.y = cx * w.row[0].y + cy * w.row[1].y + cz * w.row[2].y + w.row[3].y;
            centre.z = cx * w.row[0].z + cy * w.row[1].z + cz * w.row[2].z + w.row[3].z;
            centre.w = 1.0f;
            if (f3dxFrustum::TestSphere(centre, drawn->sphere[3], *frustum) == kFrustumOutside) {
                objectFlags &= ~uint32_t(kDrawn);
                return;
            }
        }
    }
    overrides.Apply(alpha, position);
    Object3DModelSystem::Get().SubmitInstance(view, instance, 0, 0xFFFFFFFFu);
    objectFlags |= kDrawn;
}

bool LuaGameObject3D::SetRenderStyleString(const fString& style) {
    styleMap.Clear();
    if (!style.IsEmpty() && strcasecmp(style.CStr(), "normal") != 0) {
        ParseKeyValueList(style.CStr(), styleMap);
        if (styleMap.Count()) MergeStringMap(EmptyStyleMap(), styleMap);
    }
    if (instance)
        Object3DModelSystem::Get().BindMaterials(instance, styleMap.Count() ? &styleMap : &EmptyStyleMap());
    return true;
}

void LuaGameObject3D::LookUpTexture(MaterialOverrideBlock* block, const char* name) {
    block->texture = 0;
    if (!Texture::GetResType()) return;  // no texture can be loaded
    const fResRef<Texture> ref(name ? name : "", GetGameResourceScope(), true);
    const TextureHeader* header = static_cast<const TextureHeader*>(ref.GetData());
    if (header) block->texture = header->texture;
}

bool LuaGameObject3D::IsRenderable(int32_t, int32_t) const {
    return instance && (objectFlags & kProjectsShadow) && !(objectFlags & kRenderBlocked) && (flags & kVisible);
}

void LuaGameObject3D::GetRenderMatrix(Matrix44* out) const {
    for (int r = 0; r < 3; ++r) {
        Vector4 row(orientation.row[r].x, orientation.row[r].y, orientation.row[r].z, 0.0f);
        if (scale != 1.0f) row = Vector4(row.x * scale, row.y * scale, row.z * scale, 0.0f);
        out->row[r] = row;
    }
    out->row[3] = Vector4(position.x, position.y, position.z, 1.0f);
}

void LuaGameObject3D::UpdateShadowBone() {
    // The name is resolved through the animation root's bone map.
    if (shadowTrackBone != kNoBone || shadowTrackBoneName.IsEmpty() || !animRoot) return;
}
