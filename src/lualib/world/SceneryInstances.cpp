/*
 * Keeps a growable array of scenery slots addressed by handle, a slot being in use while it holds
 * a model, and drives each instance through whichever model and animation systems are installed.
 * Create fills the first free slot and, when all four clips load, gives it an animation root with
 * only idle playing. Advance makes model instances lazily, lets wind targets decay and current
 * values follow them, then reblends the gust, idle and breeze leaves. Render culls against the
 * view's frustum and stores the result in each slot's visible flag, which the next Advance and
 * RequestPoses read. Destroy gives back the model instance and root, but a slot's clip references
 * stay until the slot is reused or the table is destroyed.
 */
#include "lualib/world/SceneryInstances.h"

#include <cmath>
#include <utility>

#include "render/f3dx/f3dxCamera.h"
#include "render/f3dx/f3dxFrustum.h"
#include "render/fragment/fRenderView.h"

namespace {

SceneryModelSystem g_nullSceneryModels;
SceneryModelSystem* g_sceneryModels = &g_nullSceneryModels;
SceneryAnimSystem g_nullSceneryAnims;
SceneryAnimSystem* g_sceneryAnims = &g_nullSceneryAnims;
SceneryInstances* g_currentScenery = nullptr;

constexpr float kSceneryDecayRate = 0.75f;   // targets fall toward 0 per second
constexpr float kSceneryFollowRate = 8.0f;   // current values follow their targets per second
constexpr uint32_t kSceneryQueueSortKey = 0xFFFFFFFFu;

// value moved toward target by step; a step that would reach or cross the
// target gives the target.
float SceneryMoveToward(float value, float target, float step) {
    if (value < target) return value + step >= target ? target : value + step;
    if (value > target) return value - step <= target ? target : value - step;
    return target;
}

float SceneryClamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

Vector4 SceneryCross(const Vector4& a, const Vector4& b) {
    return Vector4(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f);
}

Vector4 SceneryNormalise(const Vector4& v) {
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (length <= 0.0f) return v;
    return Vector4(v.x / length, v.y / length, v.z / length, 0.0f);
}

// The identity turned by pi about the y axis, its rows re-orthonormalised.
void SceneryStartOrientation(Vector4 rows[3]) {
    const float pi = 3.14159265358979f;
    const float c = std::cos(pi);
    const float s = std::sin(pi);
    rows[0] = Vector4(c, 0.0f, -s, 0.0f);
    rows[1] = Vector4(0.0f, 1.0f, 0.0f, 0.0f);
    rows[2] = SceneryNormalise(Vector4(s, 0.0f, c, 0.0f));
    rows[0] = SceneryNormalise(SceneryCross(rows[1], rows[2]));
    rows[1] = SceneryCross(rows[2], rows[0]);
}

bool SceneryNonEmpty(const char* text) { return text && text[0] != '\0'; }

}  // namespace

SceneryModelSystem& SceneryModelSystem::Get() { return *g_sceneryModels; }
void SceneryModelSystem::Install(SceneryModelSystem* system) {
    g_sceneryModels = system ? system : &g_nullSceneryModels;
}
SceneryAnimSystem& SceneryAnimSystem::Get() { return *g_sceneryAnims; }
void SceneryAnimSystem::Install(SceneryAnimSystem* system) { g_sceneryAnims = system ? system : &g_nullSceneryAnims; }

Matrix44 SceneryInstance::WorldTransform() const {
    Matrix44 m;
    m.row[0] = orientation[0];
    m.row[1] = orientation[1];
    m.row[2] = orientation[2];
    m.row[3] = Vector4(position.x, position.y, position.z, 1.0f);
    return m;
}

SceneryInstances::SceneryInstances(fResScope* scope, uint32_t initialSlots)
    : scope_(scope), slots_(new SceneryInstance[initialSlots]), slotCount_(initialSlots) {
    g_currentScenery = this;
}

// Every slot's clips are released, free ones included, because Destroy keeps a slot's clip
// references.
SceneryInstances::~SceneryInstances() {
    if (g_currentScenery == this) g_currentScenery = nullptr;
    for (uint32_t i = 0; i < slotCount_; ++i) {
        SceneryInstance& slot = slots_[i];
        if (slot.InUse()) ReleaseInstance(slot);
        ReleaseClips(slot);
    }
    delete[] slots_;
}

SceneryInstances* SceneryInstances::GetCurrent() { return g_currentScenery; }

SceneryInstance* SceneryInstances::InUseSlot(uint32_t handle) const {
    if (handle >= slotCount_ || !slots_[handle].InUse()) return nullptr;
    return &slots_[handle];
}

// Slots move to a new array, so pointers from GetSlot go stale; the cells are separate blocks, so
// the cell addresses the animation system holds stay valid.
bool SceneryInstances::Grow() {
    const uint32_t grown = slotCount_ + kGrowBy;
    SceneryInstance* slots = new SceneryInstance[grown];
    for (uint32_t i = 0; i < slotCount_; ++i) slots[i] = std::move(slots_[i]);
    delete[] slots_;
    slots_ = slots;
    slotCount_ = grown;
    return true;
}

void SceneryInstances::ReleaseClips(SceneryInstance& slot) {
    for (SceneryAnimClip*& clip : slot.animations) {
        if (clip) SceneryAnimSystem::Get().ReleaseClip(clip);
        clip = nullptr;
    }
}

uint32_t SceneryInstances::Create(const char* model, const char* gustNegative, const char* idle,
                                  const char* gustPositive, const char* breeze) {
    SceneryModelSystem& models = SceneryModelSystem::Get();
    SceneryAnimSystem& anims = SceneryAnimSystem::Get();
    SceneryModel* data = model ? models.FindLoadedModel(scope_, model) : nullptr;
    if (!data) return kNoHandle;

    // The first free slot is reused; when all are taken, the handle is the old slot count, e.g.
    // 256 full slots give handle 256 and grow to 288.
    uint32_t handle = 0;
    while (handle < slotCount_ && slots_[handle].InUse()) ++handle;
    if (handle == slotCount_) Grow();
    ++count_;

    SceneryInstance& slot = slots_[handle];
    // A reused slot may still hold the clips of the instance destroyed there before.
    ReleaseClips(slot);
    slot.materialOverrides.Clear();
    slot.position = Vector4(0.0f, 0.0f, 0.0f, 0.0f);
    SceneryStartOrientation(slot.orientation);
    float radius = 0.0f;
    models.GetBounds(data, &slot.cullingCentre, &radius);
    // The culling sphere is 1.5 times the model's bounding radius; SetPosition and SetOrientation
    // later move its centre to the position.
    slot.cullingRadius = radius * 1.5f;
    slot.model = data;
    slot.modelInstance = nullptr;
    slot.gustTarget = 0.0f;
    slot.currentGust = 0.0f;
    slot.breezeTarget = 0.0f;
    slot.currentBreeze = 0.0f;
    slot.gustDirection = 0.0f;
    slot.delayedGust = 0.0f;
    // A negative delay means no delayed gust is pending; Advance counts down only from 0 or more.
    slot.gustDelay = -1.0f;
    slot.breezePlaying = 0;
    slot.root = nullptr;
    for (SceneryAnimLeaf**& cell : slot.cells) cell = nullptr;

    // Animation is tried only when the negative-gust name is non-empty; a null among the other
    // names fails loading, and the instance is then made without animation.
    if (SceneryNonEmpty(gustNegative)) {
        const char* names[SceneryInstance::kAnimCount] = {gustNegative, idle, gustPositive, breeze};
        SceneryAnimClip* clips[SceneryInstance::kAnimCount] = {};
        bool allLoaded = true;
        for (uint32_t k = 0; k < SceneryInstance::kAnimCount; ++k) {
            clips[k] = names[k] ? anims.AcquireClip(scope_, names[k]) : nullptr;
            if (!clips[k] || !anims.IsLoaded(clips[k])) allLoaded = false;
        }
        SceneryAnimRoot* root = allLoaded ? anims.CreateRoot(models.GetSkeleton(data)) : nullptr;
        if (root) {
            slot.root = root;
            for (uint32_t k = 0; k < SceneryInstance::kAnimCount; ++k) {
                slot.animations[k] = clips[k];
                // Each cell is its own allocation whose address the animation system keeps while a
                // leaf plays there.
                slot.cells[k] = new SceneryAnimLeaf*(nullptr);
            }
            anims.InvalidateCaches(root);
            // Only idle starts here; the gust and breeze animations start in AdvanceAnimations
            // when the wind calls for them.
            anims.AddAnimation(root, slot.cells[SceneryInstance::kIdle], slot.animations[SceneryInstance::kIdle], 0.0f);
            anims.ResetBlendTree(root, 1);
        } else {
            // On failure every clip acquired so far is released and the slot keeps no root.
            for (SceneryAnimClip* clip : clips)
                if (clip) anims.ReleaseClip(clip);
        }
    }
    return handle;
}

// Clearing the model frees the slot; clip references are not released here.
void SceneryInstances::ReleaseInstance(SceneryInstance& slot) {
    SceneryAnimSystem& anims = SceneryAnimSystem::Get();
    if (slot.modelInstance) SceneryModelSystem::Get().DeleteInstance(slot.modelInstance);
    slot.modelInstance = nullptr;
    slot.model = nullptr;
    if (SceneryAnimRoot* root = slot.root) {
        anims.InvalidateCaches(root);
        anims.RemoveAllAnimations(root);
        for (SceneryAnimLeaf**& cell : slot.cells) {
            if (cell && *cell) anims.ClearCell(cell);  // a leaf the root no longer lists
            delete cell;
            cell = nullptr;
        }
        anims.ResetBlendTree(root, 1);
        anims.DeleteRoot(root);
        slot.root = nullptr;
    }
}

// A free slot or an out-of-range handle is ignored and the count stays unchanged.
void SceneryInstances::Destroy(uint32_t handle) {
    SceneryInstance* slot = InUseSlot(handle);
    if (!slot) return;
    --count_;
    ReleaseInstance(*slot);
}

void SceneryInstances::SetPosition(uint32_t handle, const Vector4& position) {
    if (SceneryInstance* slot = InUseSlot(handle)) {
        slot->position = position;
        slot->cullingCentre = position;
    }
}

void SceneryInstances::SetOrientation(uint32_t handle, const Matrix44& orientation) {
    if (SceneryInstance* slot = InUseSlot(handle)) {
        for (int r = 0; r < 3; ++r) slot->orientation[r] = orientation.row[r];
        slot->cullingCentre = slot->position;
    }
}

void SceneryInstances::SetBreezeTarget(uint32_t handle, float value) {
    if (SceneryInstance* slot = InUseSlot(handle)) slot->breezeTarget = SceneryClamp(value, 0.0f, 1.0f);
}

float SceneryInstances::GetBreezeTarget(uint32_t handle) const {
    const SceneryInstance* slot = InUseSlot(handle);
    return slot ? slot->breezeTarget : 0.0f;
}

void SceneryInstances::SetGustTarget(uint32_t handle, float value) {
    if (SceneryInstance* slot = InUseSlot(handle)) slot->gustTarget = SceneryClamp(value, -1.0f, 1.0f);
}

void SceneryInstances::SetDelayedGust(uint32_t handle, float value, float seconds) {
    if (SceneryInstance* slot = InUseSlot(handle)) {
        slot->delayedGust = SceneryClamp(value, -1.0f, 1.0f);
        // The delay is not clamped: 0 applies the gust on the next update, and a negative delay
        // never applies it.
        slot->gustDelay = seconds;
    }
}

void SceneryInstances::SetIdleAnimRate(uint32_t handle, float rate) {
    if (SceneryInstance* slot = InUseSlot(handle))
        if (SceneryAnimLeaf* leaf = slot->Leaf(SceneryInstance::kIdle)) SceneryAnimSystem::Get().SetLeafRate(leaf, rate);
}

void SceneryInstances::SetMaterialOverride(uint32_t handle, const char* text) {
    SceneryInstance* slot = InUseSlot(handle);
    if (!slot) return;
    slot->materialOverrides.Clear();
    ParseKeyValueList(text, slot->materialOverrides);
    // Without a model instance the overrides are only stored; EnsureModelInstance passes them when
    // it creates one.
    if (slot->modelInstance)
        SceneryModelSystem::Get().BindMaterials(slot->modelInstance, scope_, slot->materialOverrides);
}

void SceneryInstances::EnsureModelInstance(SceneryInstance& slot) {
    SceneryModelSystem& models = SceneryModelSystem::Get();
    // Creation may fail; Advance then tries again on each update while the slot has a model.
    slot.modelInstance = models.CreateInstance(scope_, slot.model, slot.root, slot.materialOverrides);
    if (slot.modelInstance) models.SetTransform(slot.modelInstance, slot.WorldTransform());
}

void SceneryInstances::ClearCell(SceneryInstance& slot, uint32_t k) {
    if (slot.cells[k]) SceneryAnimSystem::Get().ClearCell(slot.cells[k]);
}

// Starts animation k in its (cleared) cell at the idle leaf's time.
void SceneryInstances::StartInCell(SceneryInstance& slot, uint32_t k) {
    SceneryAnimSystem& anims = SceneryAnimSystem::Get();
    SceneryAnimLeaf* idle = slot.Leaf(SceneryInstance::kIdle);
    const float start = idle ? anims.GetLeafTime(idle) : 0.0f;
    // Starting at idle's time keeps the new animation in phase with idle.
    anims.AddAnimation(slot.root, slot.cells[k], slot.animations[k], start);
}

void SceneryInstances::AdvanceAnimations(SceneryInstance& slot, float dt) {
    SceneryAnimSystem& anims = SceneryAnimSystem::Get();
    SceneryAnimRoot* root = slot.root;
    anims.InvalidateCaches(root);

    // Runs when the gust direction and the current gust disagree in sign or either is 0. Example:
    // direction 1, gust -0.2 gives -0.2, so the positive cell is cleared, direction becomes -1 and
    // the negative animation starts; direction 0, gust 0.3 starts the positive one; direction 1,
    // gust 0.4 changes nothing.
    if (slot.gustDirection * slot.currentGust <= 0.0f) {
        if (slot.currentGust == 0.0f) {
            if (slot.gustDirection != 0.0f) {
                ClearCell(slot, SceneryInstance::kGustNegative);
                ClearCell(slot, SceneryInstance::kGustPositive);
                slot.gustDirection = 0.0f;
            }
        } else {
            if (slot.gustDirection != 0.0f)
                ClearCell(slot, slot.gustDirection > 0.0f ? SceneryInstance::kGustPositive : SceneryInstance::kGustNegative);
            slot.gustDirection = slot.currentGust > 0.0f ? 1.0f : -1.0f;
            const uint32_t k = slot.gustDirection > 0.0f ? SceneryInstance::kGustPositive : SceneryInstance::kGustNegative;
            ClearCell(slot, k);
            StartInCell(slot, k);
        }
    }

    const uint8_t active = slot.currentBreeze > 0.0f ? 1 : 0;
    // The breeze cell is cleared on each change, but its animation restarts only when the breeze
    // turns on.
    if (active != slot.breezePlaying) {
        ClearCell(slot, SceneryInstance::kBreeze);
        if (!slot.breezePlaying) StartInCell(slot, SceneryInstance::kBreeze);
        slot.breezePlaying = active;
    }

    const float g = slot.currentGust;
    const float b = slot.currentBreeze;
    float weights[SceneryInstance::kAnimCount];
    // Weights always sum to 1. Example: g = -0.4, b = 0.5 gives negative gust 0.4, positive gust
    // 0, still 0.6, breeze 0.3 and idle 0.3.
    weights[SceneryInstance::kGustNegative] = g < 0.0f ? -g : 0.0f;
    weights[SceneryInstance::kGustPositive] = g < 0.0f ? 0.0f : g;
    const float still = 1.0f - std::fabs(g);
    weights[SceneryInstance::kBreeze] = still * b;
    weights[SceneryInstance::kIdle] = still - weights[SceneryInstance::kBreeze];
    for (uint32_t k = 0; k < SceneryInstance::kAnimCount; ++k) {
        if (SceneryAnimLeaf* leaf = slot.Leaf(k)) {
            anims.ClearLeafFade(leaf);
            anims.SetLeafWeight(leaf, weights[k]);
        }
    }
    if (SceneryAnimLeaf* leaf = slot.Leaf(SceneryInstance::kBreeze))
        anims.SetLeafRate(leaf, std::fmax(3.0f * b - 0.5f, 1.0f));

    anims.ResetBlendTree(root, 1);
    // The root is advanced only when its not-advanced bit is clear.
    if (!(anims.GetRootFlags(root) & SceneryAnimSystem::kRootNotAdvanced)) anims.SourceAdvance(root, dt);
}

void SceneryInstances::Advance(float dt) {
    SceneryModelSystem& models = SceneryModelSystem::Get();
    for (uint32_t i = 0; i < slotCount_; ++i) {
        SceneryInstance& slot = slots_[i];
        if (slot.model && !slot.modelInstance) EnsureModelInstance(slot);
        // The visible flag comes from the last Render and starts at 1, so a new instance advances
        // before it is first drawn; a culled instance keeps its wind values frozen.
        if (!slot.modelInstance || !slot.visible) continue;
        models.SetTransform(slot.modelInstance, slot.WorldTransform());

        if (slot.gustDelay >= 0.0f) {
            slot.gustDelay -= dt;
            // The delay stays negative after firing, so the delayed gust is applied only once.
            if (slot.gustDelay < 0.0f) slot.gustTarget = slot.delayedGust;
        }
        // Example with dt 0.1: a target of 1 drops by 0.075 per update, while the current value
        // can move 0.8 toward it.
        slot.gustTarget = SceneryMoveToward(slot.gustTarget, 0.0f, kSceneryDecayRate * dt);
        slot.currentGust = SceneryMoveToward(slot.currentGust, slot.gustTarget, kSceneryFollowRate * dt);
        slot.breezeTarget = SceneryMoveToward(slot.breezeTarget, 0.0f, kSceneryDecayRate * dt);
        slot.currentBreeze = SceneryMoveToward(slot.currentBreeze, slot.breezeTarget, kSceneryFollowRate * dt);

        if (slot.root) AdvanceAnimations(slot, dt);
    }

    SceneryAnimSystem& anims = SceneryAnimSystem::Get();
    anims.FlushDeferredFrees();
    for (uint32_t i = 0; i < slotCount_; ++i) {
        const SceneryInstance& slot = slots_[i];
        // Asks roots of visible slots that have no model instance to animate.
        if (slot.root && slot.visible && !slot.modelInstance) anims.RequestAnimate(slot.root);
    }
}

void SceneryInstances::RequestPoses() {
    SceneryModelSystem& models = SceneryModelSystem::Get();
    SceneryAnimSystem& anims = SceneryAnimSystem::Get();
    for (uint32_t i = 0; i < slotCount_; ++i) {
        const SceneryInstance& slot = slots_[i];
        if (!slot.InUse() || !slot.visible || !slot.modelInstance || !slot.root) continue;
        // Slots whose model has no skeleton, or has zero bones, request no pose.
        if (!models.GetSkeleton(slot.model)) continue;
        const uint32_t bones = models.BoneCount(slot.model);
        if (bones) anims.RequestFullPose(slot.root, bones);
    }
}

void SceneryInstances::Render(fRenderView* view) {
    SceneryModelSystem& models = SceneryModelSystem::Get();
    // Without a view or camera nothing is culled; every slot with a model instance is queued and
    // marked visible.
    const f3dxFrustum* frustum = view && view->camera ? &view->camera->frustum : nullptr;
    for (uint32_t i = 0; i < slotCount_; ++i) {
        SceneryInstance& slot = slots_[i];
        if (!slot.modelInstance) continue;
        // Only spheres wholly outside are culled; they get visible 0, so the next Advance and
        // RequestPoses skip them.
        if (frustum && f3dxFrustum::TestSphere(slot.cullingCentre, slot.cullingRadius, *frustum) == kFrustumOutside) {
            slot.visible = 0;
            continue;
        }
        models.QueueForView(slot.modelInstance, view, 0, kSceneryQueueSortKey);
        slot.visible = 1;
    }
}
