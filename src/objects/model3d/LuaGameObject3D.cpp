/*
 * Runs a script-driven 3D model object. SetModelByIndex picks a model record from the name
 * registry and drops any instance built for an earlier model. CreateAnimManager builds an
 * animation root and four parallel per-slot arrays, all indexed by slot and sized by slotCount,
 * which DestroyAnimManager tears down together. Advance then builds the render instance on demand,
 * bound to the current root, overrides and style map, and moves animation time. Bone queries read
 * the root's model-space matrices when there is a root and walk the skeleton's bind pose
 * otherwise.
 */
#include "objects/model3d/LuaGameObject3D.h"

#include <strings.h>

#include <cmath>
#include <new>

#include "anim/root/frAnimCursor.h"
#include "anim/root/frAnimLeaf.h"
#include "anim/root/frAnimManagerRoot.h"
#include "core/debug/fReport.h"
#include "core/math/Quaternion.h"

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
#include "objects/model3d/LuaGameObjectBloomModel.h"
#include "objects/model3d/Object3DServices.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/f3dx/f3dxFrustum.h"
#include "render/fragment/fRenderView.h"
#include "render/res/Texture.h"

LuaGameObject3D::LuaGameObject3D(uint32_t handle, int32_t kind, int32_t type, bool mirrored, bool delay)
    : LuaGameObject(handle, kind, type, mirrored, delay) {
    listNode.object = this;
}

// The animation manager goes first so that it can detach itself from the instance while the
// instance still exists.
LuaGameObject3D::~LuaGameObject3D() {
    DestroyAnimManager();
    DestroyInstance();
    overrides.ReleaseParams();
    overrides.textureParamName = fString();
    styleMap.Clear();
    shadowTrackBoneName = fString();
}

// Every ray misses, and none of the outputs is written.
bool LuaGameObject3D::RayHitCheck(const Vector4&, const Vector4&, Vector4*, int32_t*, bool, Vector4*) {
    return false;
}

const frSkeletonData* LuaGameObject3D::GetSkeleton(int32_t) const { return model ? model->skeleton.Get() : nullptr; }

// One function-local map is shared by every object and passed wherever an object has no style
// entries of its own.
StringTreeMap& LuaGameObject3D::EmptyStyleMap() {
    static StringTreeMap empty;
    return empty;
}

namespace {
// A mask of the first n bones, all set; the rest of its last word set too.
frAnimBoneMask Obj3DFullMask(uint32_t n) {
    frAnimBoneMask mask{};
    // The count is clamped to the mask's capacity before the words are filled.
    mask.count = n < frAnimBoneMask::kCapacity ? n : frAnimBoneMask::kCapacity;
    for (uint32_t w = 0; w < frAnimBoneMask::WordsFor(mask.count); ++w) mask.words[w] = 0xFFFFFFFFu;
    return mask;
}
void Obj3DRequestFullPose(frAnimManagerRoot* root, uint32_t boneCount) {
    const frAnimBoneMask mask = Obj3DFullMask(boneCount);
    root->wantedBones = mask;
    root->RequestPose(&mask);
}
}  // namespace

// Each record's leaf, if any, is told to drop the record as its holder before the record is
// deleted. Every loop step checks for null, so arrays that were only partly built are handled.
// With the pointers nulled and the count at 0, a second call frees nothing.
void LuaGameObject3D::FreeSlots() {
    for (int32_t i = 0; i < slotCount; ++i) {
        if (!slotRefs || !slotRefs[i]) continue;
        if (frAnimLeaf* leaf = *slotRefs[i]) leaf->RemoveHolder(slotRefs[i]);
        delete slotRefs[i];
    }
    delete[] slotEntries;
    delete[] slotRefs;
    delete[] slotOneShot;
    delete[] slotAnimIndices;
    slotEntries = nullptr;
    slotRefs = nullptr;
    slotOneShot = nullptr;
    slotAnimIndices = nullptr;
    slotCount = 0;
}

void LuaGameObject3D::CreateAnimManager(int32_t n) {
    // Without a model nothing changes, and any old manager stays; with a model but no skeleton,
    // the old manager is destroyed and no new one is made.
    if (!model) return;
    const frSkeletonData* skeleton = model->skeleton.Get();
    DestroyAnimManager();
    if (!skeleton) return;
    animRoot = new frAnimManagerRoot(skeleton);
    if (instance) instance->SetAnimationManager(animRoot);
    // A zero-time advance sets a starting pose before the full pose is requested.
    if (!(animRoot->flags & kRootDisabled)) animRoot->SourceAdvance(0.0f);
    Obj3DRequestFullPose(animRoot, skeleton->boneCount);
    // The old slots went with the old manager; make the new ones. Each
    // slot costs four array entries of at most 8 bytes: a count past 32-bit
    // sizes (or below 0) cannot be held.
    if (n < 0 || uint64_t(n) * 8u > 0xFFFFFFFFull) {
        ReportMessage(kReportError, nullptr, "CreateAnimManager: slot count out of range; no slots made",
                      "LuaGameObject3D", 0, __FILE__, __LINE__, "LuaGameObject3D::CreateAnimManager");
        return;
    }
    // A count of 0 leaves a working manager with no slots.
    if (n == 0) return;
    // The trailing () zero-fills each array, so every handle, record, flag and index starts empty.
    slotEntries = new (std::nothrow) fResHandle*[size_t(n)]();
    slotRefs = new (std::nothrow) frAnimLeaf**[size_t(n)]();
    slotOneShot = new (std::nothrow) uint32_t[size_t(n)]();
    slotAnimIndices = new (std::nothrow) int32_t[size_t(n)]();
    bool made = slotEntries && slotRefs && slotOneShot && slotAnimIndices;
    for (int32_t i = 0; made && i < n; ++i) {
        slotRefs[i] = new (std::nothrow) frAnimLeaf*(nullptr);
        if (!slotRefs[i]) made = false;
        slotCount = i + 1;  // FreeSlots frees the records made so far
    }
    if (!made) {
        slotCount = slotRefs ? slotCount : 0;
        FreeSlots();
        ReportMessage(kReportError, nullptr, "CreateAnimManager: the slot arrays could not be made; no slots",
                      "LuaGameObject3D", 0, __FILE__, __LINE__, "LuaGameObject3D::CreateAnimManager");
        return;
    }
    slotCount = n;
}

// Caches are dropped, animations removed and the blend tree reset before the instance lets go of
// the root and the root is deleted. FreeSlots runs even when there was no root.
void LuaGameObject3D::DestroyAnimManager() {
    if (animRoot) {
        animRoot->InvalidateCaches();
        animRoot->RemoveAllAnimations();
        animRoot->ResetBlendTree(true);
        if (instance) instance->SetAnimationManager(nullptr);
        DetachSharers(animRoot);
        delete animRoot;
        animRoot = nullptr;
    }
    FreeSlots();
}

frAnimLeaf* LuaGameObject3D::SlotLeaf(int32_t slot) const {
    // Null for a slot out of range or without a record; otherwise the leaf the record holds now,
    // which may itself be null.
    if (slot < 0 || slot >= slotCount || !slotRefs || !slotRefs[slot]) return nullptr;
    return *slotRefs[slot];
}

bool LuaGameObject3D::SetSlotAnimation(int32_t slot, int32_t index) {
    // An out-of-range slot stores nothing; otherwise the index is stored even when the lookup then
    // fails.
    if (slot < 0 || slot >= slotCount) return false;
    slotAnimIndices[slot] = index;
    NameRegistry* registry = NameRegistry::GetCurrent();
    slotEntries[slot] = registry ? registry->GetEntry(index) : nullptr;
    const fResEntry* entry = slotEntries[slot] ? slotEntries[slot]->GetEntry() : nullptr;
    // True only when the data word has a bit set above its two state bits, that is, when it holds
    // an offset.
    return entry && entry->data > 3;
}

void LuaGameObject3D::PlayInSlot(int32_t slot, const frAnimPlayParams& params) {
    // An index of 0 marks a slot with no animation set.
    if (!animRoot || slot < 0 || slot >= slotCount || slotAnimIndices[slot] == 0) return;
    animRoot->InvalidateCaches();
    fResHandle* handle = slotEntries[slot];
    // The clip is used only when its resource has loaded; otherwise only the blend tree is reset.
    const fResEntry* entry = handle && handle->IsLoaded() ? handle->GetEntry() : nullptr;
    Animation* clip =
        entry ? Ptr32<Animation>::FromOffset(entry->data & ~fResEntry::kStateMask).Get() : nullptr;
    if (clip) {
        // The slot's earlier animation ends at once, without a fade.
        if (frAnimLeaf* old = *slotRefs[slot]) old->Release();
        animRoot->AddAnimation(slotRefs[slot], clip, &params, handle->GetName().CStr());
        // Looping or held playback is never one-shot: with kAnimPlayLoop set the flag is 0, and
        // Advance never releases that leaf.
        slotOneShot[slot] = (params.flags & (kAnimPlayLoop | kPlayHold)) ? 0u : 1u;
    }
    animRoot->ResetBlendTree(true);
}

void LuaGameObject3D::FadeOutSlot(frAnimLeaf** record, float fadeTime) {
    // The leaf's fade is set toward 0 over fadeTime.
    if (record && *record) (*record)->SetFade(0.0f, fadeTime, true);
}

void LuaGameObject3D::StopSlot(int32_t slot, float fadeTime, bool advanceNow) {
    if (!animRoot || !slotAnimIndices || slot < 0 || slot >= slotCount || slotAnimIndices[slot] == 0) return;
    // A positive fade time fades the leaf out; 0 or less releases it at once. The one-shot flag is
    // cleared either way, so Advance does not release the leaf a second time.
    if (fadeTime > 0.0f)
        FadeOutSlot(slotRefs[slot], fadeTime);
    else if (frAnimLeaf* leaf = *slotRefs[slot])
        leaf->Release();
    slotOneShot[slot] = 0;
    if (advanceNow && !(animRoot->flags & kRootDisabled)) animRoot->SourceAdvance(0.0f);
}

// The root and the slot arrays stay, unlike in DestroyAnimManager.
void LuaGameObject3D::StopAllAnimations() {
    if (!animRoot) return;
    animRoot->InvalidateCaches();
    animRoot->RemoveAllAnimations();
    animRoot->ResetBlendTree(true);
}

void LuaGameObject3D::DestroyInstance() {
    if (!instance) return;
    Object3DModelSystem::Get().DeleteInstance(instance);
    instance = nullptr;
}

bool LuaGameObject3D::SetModelByIndex(int32_t index) {
    // modelIndex is stored even when the call then fails.
    modelIndex = index;
    NameRegistry* registry = NameRegistry::GetCurrent();
    // Only a model entry is read as a model record.
    const bool isModel = registry && registry->GetEntryKind(index) == kNameRegistryModel;
    modelEntry = isModel ? registry->GetEntry(index) : nullptr;
    // The old instance is dropped only once a new model record has been read, so the next
    // EnsureInstance builds for the new model; on failure the old instance stays.
    if (!modelEntry) return false;
    // The entry's data word: the record's arena offset above two state bits.
    const fResEntry* entry = modelEntry->GetEntry();
    model = entry ? Ptr32<const frModelData>::FromOffset(entry->data & ~fResEntry::kStateMask).Get() : nullptr;
    if (!model) return false;
    DestroyInstance();
    overrides.ReleaseParams();
    // A model with no slots blocks rendering, and nothing here clears that flag again.
    if (model->slotCount == 0) objectFlags |= kRenderBlocked;
    return true;
}

void LuaGameObject3D::SetTransform(frModelInstance* target, const Vector4 rows[4]) {
    Matrix44 m;
    for (int r = 0; r < 3; ++r) m.row[r] = Vector4(rows[r].x, rows[r].y, rows[r].z, 0.0f);
    // Rows 0 to 2 are directions (w = 0) and row 3 is the point (w = 1): position (1, 2, 3)
    // becomes (1, 2, 3, 1).
    m.row[3] = Vector4(rows[3].x, rows[3].y, rows[3].z, 1.0f);
    target->SetTransformScaled(m);
}

// The overrides are built from the current alpha before the instance is created with them. The
// root may be null, and a failed creation is simply tried again on the next call.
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
    // The instance's rows are kept in step with the stored orientation.
    if (!instance) return;
    instance->world.row[0] = r0;
    instance->world.row[1] = r1;
    instance->world.row[2] = r2;
}

void LuaGameObject3D::SetPosition(float x, float y, float z) {
    // An unchanged position returns early; the stored w is 0 while the instance's is 1.
    if (x == position.x && y == position.y && z == position.z) return;
    position = Vector4(x, y, z, 0.0f);
    if (instance) instance->world.row[3] = Vector4(x, y, z, 1.0f);
}

void LuaGameObject3D::Advance(float dt, float unpausedDt) {
    EnsureInstance();
    // Time still passes while paused when advanceWhenPaused is set.
    const float t = advanceWhenPaused ? unpausedDt : dt;
    if (!animRoot) return;
    if (Animates() && !(animRoot->flags & kRootDisabled)) animRoot->SourceAdvance(t);
    // One-shot slots let go of their leaf once it reached the end (a NaN
    // proportion has not).
    for (int32_t i = 0; i < slotCount; ++i) {
        if (!(slotOneShot[i] & 1u)) continue;
        frAnimLeaf* leaf = *slotRefs[i];
        if (!leaf || !(leaf->cursor.position >= 1.0f)) continue;
        // Clearing the flag means each leaf is released only once.
        leaf->Release();
        slotOneShot[i] = 0;
    }
}

void LuaGameObject3D::RequestAnimate() {
    if (!animRoot || !Animates()) return;
    animRoot->RequestAnimate(nullptr);
}

void LuaGameObject3D::ApplyMotion() {
    if (!animRoot || !Animates()) return;
    // Root motion never moves a 3D object.
    Vector4 dropped;
    // The delta is read and then discarded.
    animRoot->GetMotionDelta(&dropped);
}

void LuaGameObject3D::PostAdvance() {
    // The pose is requested only for objects the last Render drew.
    if (!animRoot || !(objectFlags & kDrawn)) return;
    if (const frSkeletonData* skeleton = GetSkeleton(0)) Obj3DRequestFullPose(animRoot, skeleton->boneCount);
}

void LuaGameObject3D::Render(void* v) {
    // When any of these early checks returns, kDrawn is left as it was.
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
            // The sphere centre goes through the world rows: centre (0, 1, 0), identity rotation,
            // position (5, 0, 0) gives (5, 1, 0). The radius is used unscaled.
            centre.x = cx * w.row[0].x + cy * w.row[1].x + cz * w.row[2].x + w.row[3].x;
            centre.y = cx * w.row[0].y + cy * w.row[1].y + cz * w.row[2].y + w.row[3].y;
            centre.z = cx * w.row[0].z + cy * w.row[1].z + cz * w.row[2].z + w.row[3].z;
            centre.w = 1.0f;
            if (f3dxFrustum::TestSphere(centre, drawn->sphere[3], *frustum) == kFrustumOutside) {
                // Clearing kDrawn makes PostAdvance skip the pose request for this culled object.
                objectFlags &= ~uint32_t(kDrawn);
                return;
            }
        }
    }
    // The overrides are applied with the current alpha and position on every draw, just before
    // submission.
    overrides.Apply(alpha, position);
    Object3DModelSystem::Get().SubmitInstance(view, instance, 0, 0xFFFFFFFFu);
    objectFlags |= kDrawn;
}

bool LuaGameObject3D::SetRenderStyleString(const fString& style) {
    styleMap.Clear();
    // An empty style or "normal" in any case leaves the map empty.
    if (!style.IsEmpty() && strcasecmp(style.CStr(), "normal") != 0) {
        ParseKeyValueList(style.CStr(), styleMap);
        if (styleMap.Count()) MergeStringMap(EmptyStyleMap(), styleMap);
    }
    // An existing instance rebinds its materials at once; the answer is true in every case.
    if (instance)
        Object3DModelSystem::Get().BindMaterials(instance, styleMap.Count() ? &styleMap : &EmptyStyleMap(),
                                                 overrides.params);
    return true;
}

void LuaGameObject3D::LookUpTexture(MaterialOverrideBlock* block, const char* name) {
    // The texture stays 0 when no texture type exists or the resource has no data; a null name is
    // looked up as "".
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
        // Only the direction rows are scaled: scale 2 turns (1, 0, 0) into (2, 0, 0).
        if (scale != 1.0f) row = Vector4(row.x * scale, row.y * scale, row.z * scale, 0.0f);
        out->row[r] = row;
    }
    out->row[3] = Vector4(position.x, position.y, position.z, 1.0f);
}


namespace {
// The bind record's translation and rotation.
Vector4 Obj3DBindTranslation(const float* bind, uint32_t bone) {
    // Each bone's bind record is 8 floats: translation then rotation. Bone 3 reads floats 24 to 27
    // and 28 to 31.
    const float* r = bind + bone * 8u;
    return Vector4(r[0], r[1], r[2], r[3]);
}
Quaternion Obj3DBindRotation(const float* bind, uint32_t bone) {
    const float* r = bind + bone * 8u + 4u;
    return Quaternion(r[0], r[1], r[2], r[3]);
}
}  // namespace

void LuaGameObject3D::UpdateShadowBone() {
    // The lookup runs only while the bone is unset, so a name that is not found is tried again on
    // each call.
    if (shadowTrackBone != kNoBone || shadowTrackBoneName.IsEmpty() || !animRoot) return;
    const frSkeletonData* skeleton = GetSkeleton(0);
    if (!skeleton) return;
    const uint32_t bone = skeleton->FindBoneByName(shadowTrackBoneName.CStr());
    // A result at or past boneCount counts as not found.
    shadowTrackBone = uint16_t(bone < skeleton->boneCount ? bone : kNoBone);
}

Vector4 LuaGameObject3D::GetBoneModelPosition(uint16_t bone) const {
    const frSkeletonData* skeleton = GetSkeleton(0);
    if (bone == kNoBone || !skeleton || bone >= skeleton->boneCount) return Vector4();
    if (animRoot) {
        const Matrix44* m = animRoot->GetModelSpaceMatrices();
        return m ? m[bone].row[3] : Vector4();
    }
    // Bind pose: the chain's translations summed; the rotations are not applied.
    const float* bind = skeleton->BindPose();
    const uint8_t* parents = skeleton->Parents();
    if (!bind || !parents) return Vector4();
    Vector4 p = Obj3DBindTranslation(bind, bone);
    // A parent index at or past boneCount ends the chain, and the step bound stops a parent cycle.
    // Bone 2 with parents 1, then 0, then 255 (3 bones) sums t2 + t1 + t0.
    for (uint32_t b = parents[bone], steps = 0; b < skeleton->boneCount && steps < skeleton->boneCount;
         b = parents[b], ++steps) {
        const Vector4 t = Obj3DBindTranslation(bind, b);
        p = Vector4(p.x + t.x, p.y + t.y, p.z + t.z, p.w + t.w);
    }
    return p;
}

bool LuaGameObject3D::GetBoneModelMatrix(uint16_t bone, Matrix44* out) const {
    const frSkeletonData* skeleton = GetSkeleton(0);
    if (bone == kNoBone || !skeleton || bone >= skeleton->boneCount) return false;
    if (animRoot) {
        const Matrix44* m = animRoot->GetModelSpaceMatrices();
        if (!m) return false;
        *out = m[bone];
        // The w column is forced to (0, 0, 0, 1).
        for (int r = 0; r < 3; ++r) out->row[r].w = 0.0f;
        out->row[3].w = 1.0f;
        return true;
    }
    const float* bind = skeleton->BindPose();
    const uint8_t* parents = skeleton->Parents();
    if (!bind || !parents) return false;
    Matrix44 m = Matrix44FromQuaternionPosition(Obj3DBindRotation(bind, bone), Obj3DBindTranslation(bind, bone));
    // Walking toward the root, each ancestor's bind matrix has its rows transformed by the running
    // matrix, and the result replaces it.
    for (uint32_t a = parents[bone], steps = 0; a < skeleton->boneCount && steps < skeleton->boneCount;
         a = parents[a], ++steps) {
        const Matrix44 am = Matrix44FromQuaternionPosition(Obj3DBindRotation(bind, a), Obj3DBindTranslation(bind, a));
        Matrix44 r;
        for (int k = 0; k < 4; ++k) r.row[k] = TransformVector4(am.row[k], m);
        m = r;
    }
    *out = m;
    return true;
}

void LuaGameObject3D::GetBoneOrientation(Matrix34* out, uint16_t bone) const {
    *out = Matrix34::Identity();
    const frSkeletonData* skeleton = GetSkeleton(0);
    if (bone == kNoBone || !skeleton || bone >= skeleton->boneCount) return;
    if (animRoot) {
        // The pose is brought up to date; the answer stays the identity.
        (void)animRoot->GetModelSpaceMatrices();
        return;
    }
    const float* bind = skeleton->BindPose();
    const uint8_t* parents = skeleton->Parents();
    if (!bind || !parents) return;
    Quaternion q = Obj3DBindRotation(bind, bone);
    // The rotations are multiplied in chain order, bone first, under the same step and range
    // bounds.
    for (uint32_t a = parents[bone], steps = 0; a < skeleton->boneCount && steps < skeleton->boneCount;
         a = parents[a], ++steps)
        q = QuaternionMultiply(q, Obj3DBindRotation(bind, a));
    QuaternionToMatrix34(q, out);
}

Vector4 LuaGameObject3D::GetBoneWorldPosition(uint16_t bone) const {
    const Vector4 p = GetBoneModelPosition(bone);
    // Mirroring negates x before the orientation is applied; the scale is not applied. p = (1, 0,
    // 0), mirrored, identity, position (10, 0, 0) gives (9, 0, 0).
    const float px = (objectFlags & kVerticalMirror) ? -p.x : p.x;
    const Matrix34& o = orientation;
    return Vector4(px * o.row[0].x + p.y * o.row[1].x + p.z * o.row[2].x + position.x,
                   px * o.row[0].y + p.y * o.row[1].y + p.z * o.row[2].y + position.y,
                   px * o.row[0].z + p.y * o.row[1].z + p.z * o.row[2].z + position.z, 0.0f);
}

// The root is handed to the bloom-model side, and DestroyAnimManager calls this just before the
// root is deleted.
void LuaGameObject3D::DetachSharers(frAnimManagerRoot* root) { LuaGameObjectBloomModel::DetachFromRoot(root); }
