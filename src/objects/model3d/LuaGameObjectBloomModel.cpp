/*
 * Draws one model for glow effects and, when asked, a point light named "Bloom" that follows it.
 * Every live object sits in a doubly linked list headed by s_firstLive: the constructor pushes
 * onto the front and the destructor unlinks. That list lets DetachFromRoot find every object posed
 * by a root that is being destroyed. The model instance is made lazily by Prepare on the first
 * Render. Render tests the model's bounding sphere against the view, then submits the instance and
 * switches the light on or off. Animation runs either on a root the object owns (ownsRoot 1) or on
 * a 3D object's root shared through UseAnimManager, which the owner advances.
 */
#include "objects/model3d/LuaGameObjectBloomModel.h"

#include "anim/root/frAnimCursor.h"
#include "anim/root/frAnimLeaf.h"
#include "anim/root/frAnimManagerRoot.h"
#include "core/mem/Ptr32.h"
#include "core/name/fName.h"
#include "core/res/fResEntry.h"
#include "core/res/fResHandle.h"
#include "luabind/NameRegistry.h"
#include "model/instance/frModelInstance.h"
#include "model/res/frModelRecords.h"
#include "model/skeleton/frSkeletonData.h"
#include "objects/model3d/LuaGameObject3D.h"
#include "objects/model3d/Object3DServices.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/f3dx/f3dxFrustum.h"
#include "render/fragment/MaterialParamDesc.h"
#include "render/fragment/fFragmentMaterialParams.h"
#include "render/fragment/fRenderView.h"

LuaGameObjectBloomModel* LuaGameObjectBloomModel::s_firstLive = nullptr;

namespace {
// The record of a registry entry's resource, low state bits cleared; null
// when the entry has none.
template <class T>
T* BloomEntryData(const fResHandle* handle) {
    // The entry's data word is an offset with state bits in its low bits; those bits are masked
    // off before Ptr32 turns the offset into a pointer.
    const fResEntry* entry = handle ? handle->GetEntry() : nullptr;
    return entry ? Ptr32<T>::FromOffset(entry->data & ~fResEntry::kStateMask).Get() : nullptr;
}
void BloomRequestFullPose(frAnimManagerRoot* root, uint32_t boneCount) {
    frAnimBoneMask mask{};
    // The count is clamped to the mask's capacity, so bones past it are never requested.
    mask.count = boneCount < frAnimBoneMask::kCapacity ? boneCount : frAnimBoneMask::kCapacity;
    // Whole words are filled, so any bits past count in the last word are set too.
    for (uint32_t w = 0; w < frAnimBoneMask::WordsFor(mask.count); ++w) mask.words[w] = 0xFFFFFFFFu;
    root->wantedBones = mask;
    root->RequestPose(&mask);
}
}  // namespace

LuaGameObjectBloomModel::LuaGameObjectBloomModel(uint32_t handle, int32_t kind, int32_t type, bool mirrored,
                                                 bool delay)
    : LuaGameObject(handle, kind, type, mirrored, delay) {
    listNode.object = this;
    // The holder slot lives on the heap because the root writes the playing leaf's pointer into
    // it; it must outlive any leaf and is freed only in the destructor.
    leafRef = new frAnimLeaf*(nullptr);
    m_nextLive = s_firstLive;
    if (s_firstLive) s_firstLive->m_prevLive = this;
    s_firstLive = this;
}

LuaGameObjectBloomModel::~LuaGameObjectBloomModel() {
    if (lightHandle) {
        if (SceneLights* lights = SceneLights::Get()) lights->Destroy(lightHandle);
        lightHandle = 0;
    }
    // Teardown runs in a fixed order: instance, then parameters, then an owned root. The instance
    // must leave the root's lists before that root is deleted.
    DestroyInstance();
    if (params) params->Release();
    params = nullptr;
    if (ownsRoot) DestroyOwnedRoot();
    // An owned root's deletion has already emptied leafRef, so only a leaf on a shared root can
    // remain. Its holder is removed so that root never writes through the freed slot.
    if (*leafRef) (*leafRef)->RemoveHolder(leafRef);
    delete leafRef;
    leafRef = nullptr;
    styleMap.Clear();
    if (m_prevLive)
        m_prevLive->m_nextLive = m_nextLive;
    else
        s_firstLive = m_nextLive;
    if (m_nextLive) m_nextLive->m_prevLive = m_prevLive;
}

const frSkeletonData* LuaGameObjectBloomModel::GetSkeleton(int32_t) const {
    return model ? model->skeleton.Get() : nullptr;
}

StringTreeMap& LuaGameObjectBloomModel::BloomDefaultRenderStyles() {
    static StringTreeMap defaults;
    return defaults;
}

void LuaGameObjectBloomModel::AddDefaultRenderStyle(const char* key, const char* value) {
    if (!key || !value) return;
    if (fString* slot = BloomDefaultRenderStyles().FindOrInsert(fString(key))) *slot = fString(value);
}

StringTreeMap* LuaGameObjectBloomModel::StyleMapInUse() {
    // An empty own map falls back to the process-wide defaults.
    return styleMap.Count() ? &styleMap : &BloomDefaultRenderStyles();
}

void LuaGameObjectBloomModel::DestroyInstance() {
    if (!instance) return;
    Object3DModelSystem::Get().DeleteInstance(instance);
    instance = nullptr;
}

void LuaGameObjectBloomModel::DestroyOwnedRoot() {
    if (!animRoot) return;
    if (instance) instance->SetAnimationManager(nullptr);
    delete animRoot;  // its leaves go, which empties leafRef
    animRoot = nullptr;
}

void LuaGameObjectBloomModel::DetachFromRoot(frAnimManagerRoot* root) {
    if (!root) return;
    for (LuaGameObjectBloomModel* b = s_firstLive; b; b = b->m_nextLive) {
        // The owner of root is skipped; it deletes the root itself.
        if (b->ownsRoot && b->animRoot == root) continue;  // its own: not shared
        if (b->instance && b->instance->manager == root) b->instance->SetAnimationManager(nullptr);
        if (b->animRoot == root) {
            // With ownsRoot set and animRoot null, the next SetAnimationByIndex builds a fresh
            // root of its own.
            b->animRoot = nullptr;
            b->ownsRoot = 1;
        }
    }
}

void LuaGameObjectBloomModel::Advance(float dt) {
    // A shared root is not advanced here because its owning 3D object advances it; a root with
    // kRootDisabled is skipped.
    if (animRoot && ownsRoot && !(animRoot->flags & LuaGameObject3D::kRootDisabled)) animRoot->SourceAdvance(dt);
}

void LuaGameObjectBloomModel::FinishAnimate(float) {
    if (!animRoot || !ownsRoot) return;
    animRoot->RequestAnimate(nullptr);
    Vector4 dropped;
    // The motion delta is read and discarded; animation never moves a bloom model.
    animRoot->GetMotionDelta(&dropped);
}

void LuaGameObjectBloomModel::PostAdvance() {
    if (!animRoot) return;
    // A full pose is requested on shared roots too, so this model's bones are computed even when
    // the owner needs fewer.
    if (const frSkeletonData* skeleton = GetSkeleton(0)) BloomRequestFullPose(animRoot, skeleton->boneCount);
}

void LuaGameObjectBloomModel::Prepare() {
    Object3DModelSystem& models = Object3DModelSystem::Get();
    if (model) {
        if (alphaParam && !params) {
            uint32_t alphaBits;
            // The float's bits are copied unchanged into the value entry.
            __builtin_memcpy(&alphaBits, &alpha, 4);
            MaterialParamDesc::ValueEntry entry{fString("gBloomAlpha"), alphaBits};
            MaterialParamDesc desc;
            desc.values[0] = &entry;
            desc.counts[5] = 1;
            params = CreateMaterialParams(desc, models.GetObjectTable());
            // The block holds this one entry; a miss answers the entry count.
            const uint32_t found = params ? params->FindIndex(fName::Intern("gBloomAlpha").Handle()) : 1u;
            // With one entry, a hit gives 0 and is kept, while a miss gives 1 and becomes -1. Null
            // params also give 1, hence -1, so Render never writes alpha.
            alphaParamIndex = found < 1u ? int32_t(found) : -1;
        }
        instance = models.CreateInstance(model, animRoot, params, StyleMapInUse());
        if (instance) {
            const Vector4 rows[4] = {orientation.row[0], orientation.row[1], orientation.row[2], position};
            LuaGameObject3D::SetTransform(instance, rows);
            models.PrepareForModel(instance);
        }
    }
    // A light is attempted only once: if the light system is absent or not live, dynamicLight is
    // cleared and no later Prepare retries.
    if (lightHandle == 0 && dynamicLight) {
        SceneLights* lights = SceneLights::Get();
        if (lights && lights->IsLive()) {
            lightHandle = lights->Create("Bloom");
            lights->SetColour(lightHandle, Vector4(1.0f, 0.75f, 0.0f, 1.0f));
            lights->SetPosition(lightHandle, position);
            lights->SetRanges(lightHandle, 4.0f, 2.0f);
        } else {
            dynamicLight = 0;
        }
    }
}

void LuaGameObjectBloomModel::Render(void* v) {
    // Without a model no instance is made, so Prepare runs again on every Render.
    if (!instance) Prepare();
    if (!instance || !visible) return;
    auto* view = static_cast<fRenderView*>(v);
    // The view test is always made; a view without a camera holds everything.
    int r = kFrustumInside;
    const f3dxFrustum* frustum = view && view->camera ? &view->camera->frustum : nullptr;
    if (const frModelData* drawn = instance->part; frustum && drawn) {
        const Matrix44& w = instance->world;
        const float cx = drawn->sphere[0], cy = drawn->sphere[1], cz = drawn->sphere[2];
        // The sphere centre is transformed by the instance's world rows (row-vector convention).
        // The radius sphere[3] is used unscaled.
        Vector4 centre(cx * w.row[0].x + cy * w.row[1].x + cz * w.row[2].x + w.row[3].x,
                       cx * w.row[0].y + cy * w.row[1].y + cz * w.row[2].y + w.row[3].y,
                       cx * w.row[0].z + cy * w.row[1].z + cz * w.row[2].z + w.row[3].z, 1.0f);
        r = f3dxFrustum::TestSphere(centre, drawn->sphere[3], *frustum);
    }
    SceneLights* lights = SceneLights::Get();
    // Out of view, the light is switched off and nothing is submitted or updated.
    if (r == kFrustumOutside) {
        if (lightOn && lights) lights->SetActive(lightHandle, false, 0);
        lightOn = 0;
        return;
    }
    if (params && alphaParamIndex >= 0) params->SetFloat(uint32_t(alphaParamIndex), alpha);
    if (bloomRender) Object3DModelSystem::Get().SubmitInstance(view, instance, 0, 0xFFFFFFFFu);
    // Mode 2 means the sphere is fully inside the frustum, 1 means it is intersecting; it is
    // passed to the light as its user value.
    const uint32_t mode = r == kFrustumInside ? 2u : 1u;
    // The light is lit only while position.z is below kLightMaxZ (10.0).
    if (dynamicLight && position.z < kLightMaxZ && lights) {
        if (lightOn)
            lights->SetUserValue(lightHandle, mode);
        else
            lightOn = lights->SetActive(lightHandle, true, mode) ? 1 : 0;
    }
}

bool LuaGameObjectBloomModel::SetModelByIndex(int32_t index) {
    // The instance leaves the root's lists before an owned root goes.
    DestroyInstance();
    if (params) params->Release();
    params = nullptr;
    if (ownsRoot) DestroyOwnedRoot();
    // animRoot is cleared whether owned or shared; a shared root is only forgotten, never deleted.
    animRoot = nullptr;
    model = nullptr;
    ownsRoot = 1;
    modelIndex = index;
    NameRegistry* registry = NameRegistry::GetCurrent();
    // Only an index whose entry kind is a model gives a model. Anything else leaves modelEntry and
    // model null, yet the call still answers true.
    const bool isModel = registry && registry->GetEntryKind(index) == kNameRegistryModel;
    modelEntry = isModel ? registry->GetEntry(index) : nullptr;
    if (modelEntry) model = BloomEntryData<const frModelData>(modelEntry);
    return true;
}

void LuaGameObjectBloomModel::SetAnimationByIndex(int32_t index, bool loop) {
    // While a root is shared, the owning 3D object alone decides what plays.
    if (!ownsRoot) return;
    if (!animRoot) {
        const frSkeletonData* skeleton = GetSkeleton(0);
        if (!skeleton) return;
        animRoot = new frAnimManagerRoot(skeleton);
        if (instance) instance->SetAnimationManager(animRoot);
    }
    // The current leaf is released before the lookup, so an unloaded or unknown animation still
    // stops what was playing.
    if (*leafRef) (*leafRef)->Release();
    NameRegistry* registry = NameRegistry::GetCurrent();
    animEntry = registry ? registry->GetEntry(index) : nullptr;
    // Flags 9 and 10 differ in their low bits: 10 carries kPlayHold (0x2) and is used when not
    // looping, while 9 does not.
    const frAnimPlayParams playParams{loop ? 9u : 10u, 0.0f, 1.0f, 1u, 1.0f, 0.0f};
    // An animation that is not loaded starts nothing.
    Animation* clip = animEntry && animEntry->IsLoaded() ? BloomEntryData<Animation>(animEntry) : nullptr;
    if (!clip) return;
    // Caches are invalidated before the leaf is added, and the blend tree is reset after, so the
    // new leaf takes part in the next pose.
    animRoot->InvalidateCaches();
    animRoot->AddAnimation(leafRef, clip, &playParams, animEntry->GetName().CStr());
    animRoot->ResetBlendTree(true);
}

bool LuaGameObjectBloomModel::UseAnimManager(frAnimManagerRoot* root) {
    if (animRoot && ownsRoot) {
        // The instance is repointed to the new root before the owned one is deleted, so it never
        // refers to freed memory.
        if (instance) instance->SetAnimationManager(root);
        delete animRoot;
    }
    animRoot = root;
    // Examples: UseAnimManager(r) gives false and shares r; UseAnimManager(nullptr) gives true and
    // leaves no root until one is created.
    ownsRoot = root == nullptr;
    return ownsRoot;
}

void LuaGameObjectBloomModel::DropAnimManager() {
    if (ownsRoot) DestroyOwnedRoot();
    animRoot = nullptr;
    ownsRoot = 1;
}

void LuaGameObjectBloomModel::SetPositionVector(const Vector4& p) {
    position = p;
    if (instance) {
        const Vector4 rows[4] = {orientation.row[0], orientation.row[1], orientation.row[2], p};
        LuaGameObject3D::SetTransform(instance, rows);
    }
    if (lightHandle)
        if (SceneLights* lights = SceneLights::Get()) lights->SetPosition(lightHandle, p);
}

void LuaGameObjectBloomModel::SetOrientationRows(const Vector4& r0, const Vector4& r1, const Vector4& r2) {
    orientation.row[0] = r0;
    orientation.row[1] = r1;
    orientation.row[2] = r2;
    if (instance) {
        const Vector4 rows[4] = {r0, r1, r2, position};
        LuaGameObject3D::SetTransform(instance, rows);
    }
}

bool LuaGameObjectBloomModel::SetRenderStyleString(const fString& style) {
    styleMap.Clear();
    if (!style.IsEmpty()) ParseKeyValueList(style.CStr(), styleMap);
    // A non-empty parsed map is combined with the defaults; an empty string or one that parses to
    // nothing leaves the map empty, so the defaults are used.
    if (styleMap.Count()) MergeStringMap(BloomDefaultRenderStyles(), styleMap);
    // Materials are rebound at once, with the same params, so a style change shows on the next
    // draw.
    if (instance) Object3DModelSystem::Get().BindMaterials(instance, StyleMapInUse(), params);
    return true;
}

void LuaGameObjectBloomModel::SetVisibleFlag(bool on) {
    visible = on ? 1 : 0;
    // Only hiding an object whose light is lit acts here; showing waits for the next Render to
    // relight it.
    if (on || !lightOn || !lightHandle) return;
    if (SceneLights* lights = SceneLights::Get()) lights->SetActive(lightHandle, false, 0);
    lightOn = 0;
}
