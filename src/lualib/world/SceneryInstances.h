// Scenery instances: placed copies of 3D models that decorate a level and
// sway in the wind. Scripts push each instance with breeze and gust values;
// an instance with animations answers with a blend of an idle animation, a
// gust animation for each side and a breeze animation. Instances are culled
// per view, and only those inside the last rendered view are transformed
// and animated. The table of a world is also the current table while it
// exists, through which the application's scene rendering draws it.
//
// Models and animation are reached through two narrow interfaces declared
// here; the game installs implementations over its model and animation
// systems. Until then the null model answers "not loaded" (no instance can
// be made) and the null animation system loads nothing.
#pragma once
#include <cstdint>

#include "core/cont/fTreeMap.h"
#include "core/math/Matrix44.h"
#include "core/math/Vector4.h"

class fRenderView;
class fResScope;
struct frSkeletonData;

// Opaque to the table: the model side's model data and instances, the
// animation side's clip references, roots and leaves.
struct SceneryModel;
struct SceneryModelInstance;
struct SceneryAnimClip;
struct SceneryAnimRoot;
struct SceneryAnimLeaf;

class SceneryModelSystem {
public:
    virtual ~SceneryModelSystem() = default;
    // The model of the name (with the model type's extension) in the
    // scope; null when it is not loaded.
    virtual SceneryModel* FindLoadedModel(fResScope* /*scope*/, const char* /*name*/) { return nullptr; }
    virtual void GetBounds(SceneryModel*, Vector4* centre, float* radius) {
        *centre = Vector4();
        *radius = 0.0f;
    }
    // The model's skeleton (null without one) and its bone count.
    virtual const frSkeletonData* GetSkeleton(SceneryModel*) { return nullptr; }
    virtual uint32_t BoneCount(SceneryModel*) { return 0; }
    // A model instance in the scene's model layer, animated by the root
    // (null for none), with the override map, made ready for the scene.
    virtual SceneryModelInstance* CreateInstance(fResScope*, SceneryModel*, SceneryAnimRoot*,
                                                 const StringTreeMap& /*overrides*/) {
        return nullptr;
    }
    virtual void SetTransform(SceneryModelInstance*, const Matrix44&) {}
    virtual void BindMaterials(SceneryModelInstance*, fResScope*, const StringTreeMap&) {}
    virtual void QueueForView(SceneryModelInstance*, fRenderView*, uint32_t /*meshSet*/, uint32_t /*sortKey*/) {}
    virtual void DeleteInstance(SceneryModelInstance*) {}

    static SceneryModelSystem& Get();
    // Not owned; null puts the null system back.
    static void Install(SceneryModelSystem* system);
};

class SceneryAnimSystem {
public:
    // Bit 7 of a root's flags: the root is not advanced.
    static constexpr uint32_t kRootNotAdvanced = 0x80;

    virtual ~SceneryAnimSystem() = default;
    // A reference to the clip of the name in the scope (null when none can
    // be made); the caller releases it.
    virtual SceneryAnimClip* AcquireClip(fResScope*, const char* /*name*/) { return nullptr; }
    virtual bool IsLoaded(SceneryAnimClip*) { return false; }
    virtual void ReleaseClip(SceneryAnimClip*) {}

    virtual SceneryAnimRoot* CreateRoot(const frSkeletonData*) { return nullptr; }
    virtual void DeleteRoot(SceneryAnimRoot*) {}
    // Starts the clip in the cell (a holder slot that the leaf keeps
    // pointed at itself while it plays), looping forwards from startTime at
    // rate 1 and weight 1.
    virtual void AddAnimation(SceneryAnimRoot*, SceneryAnimLeaf** /*cell*/, SceneryAnimClip*, float /*startTime*/) {}
    // Lets the cell's leaf go (it is finished) and empties the cell.
    virtual void ClearCell(SceneryAnimLeaf** cell) { *cell = nullptr; }
    virtual float GetLeafTime(SceneryAnimLeaf*) { return 0.0f; }
    virtual void SetLeafRate(SceneryAnimLeaf*, float) {}
    virtual void SetLeafWeight(SceneryAnimLeaf*, float) {}
    virtual void ClearLeafFade(SceneryAnimLeaf*) {}
    // The root's sources forget their cached state.
    virtual void InvalidateCaches(SceneryAnimRoot*) {}
    virtual void RemoveAllAnimations(SceneryAnimRoot*) {}
    virtual void ResetBlendTree(SceneryAnimRoot*, int32_t /*flag*/) {}
    virtual uint32_t GetRootFlags(SceneryAnimRoot*) { return 0; }
    virtual void SourceAdvance(SceneryAnimRoot*, float /*dt*/) {}
    virtual void RequestAnimate(SceneryAnimRoot*) {}
    // A pose of every one of the first boneCount bones.
    virtual void RequestFullPose(SceneryAnimRoot*, uint32_t /*boneCount*/) {}
    // The animation module's deferred frees.
    virtual void FlushDeferredFrees() {}

    static SceneryAnimSystem& Get();
    // Not owned; null puts the null system back.
    static void Install(SceneryAnimSystem* system);
};

struct SceneryInstance {
    enum : uint32_t { kGustNegative = 0, kIdle = 1, kGustPositive = 2, kBreeze = 3, kAnimCount = 4 };

    Vector4 position;
    Vector4 orientation[3];
    Vector4 cullingCentre;
    float cullingRadius = 0.0f;
    SceneryModel* model = nullptr;
    SceneryModelInstance* modelInstance = nullptr;
    float gustTarget = 0.0f;
    float currentGust = 0.0f;
    float breezeTarget = 0.0f;
    float currentBreeze = 0.0f;
    float gustDirection = 0.0f;
    float delayedGust = 0.0f;
    float gustDelay = -1.0f;
    uint8_t breezePlaying = 0;
    uint8_t visible = 1;
    SceneryAnimRoot* root = nullptr;
    SceneryAnimClip* animations[kAnimCount] = {};
    SceneryAnimLeaf** cells[kAnimCount] = {};  // each a small block of its own
    StringTreeMap materialOverrides;

    bool InUse() const { return model != nullptr; }
    // The leaf playing in cell k, or null.
    SceneryAnimLeaf* Leaf(uint32_t k) const { return cells[k] ? *cells[k] : nullptr; }
    // Rotation rows and the position (w = 1).
    Matrix44 WorldTransform() const;
};

class SceneryInstances {
public:
    static constexpr uint32_t kGrowBy = 32;
    static constexpr uint32_t kNoHandle = 0xFFFFFFFFu;

    // Every slot empty and visible; becomes the current table.
    SceneryInstances(fResScope* scope, uint32_t initialSlots);
    // Stops being the current table and releases the instances still in
    // use (model instance, root and cells) and every slot's references.
    ~SceneryInstances();
    SceneryInstances(const SceneryInstances&) = delete;
    SceneryInstances& operator=(const SceneryInstances&) = delete;

    static SceneryInstances* GetCurrent();

    // The new instance's handle, or kNoHandle when the model is not loaded.
    // Every name may be null; the instance is animated only when all four
    // animations are loaded.
    uint32_t Create(const char* model, const char* gustNegative, const char* idle, const char* gustPositive,
                    const char* breeze);
    void Destroy(uint32_t handle);
    void SetPosition(uint32_t handle, const Vector4& position);
    void SetOrientation(uint32_t handle, const Matrix44& orientation);
    void SetBreezeTarget(uint32_t handle, float value);
    // 0 for a free slot or a handle out of range.
    float GetBreezeTarget(uint32_t handle) const;
    void SetGustTarget(uint32_t handle, float value);
    void SetDelayedGust(uint32_t handle, float value, float seconds);
    void SetIdleAnimRate(uint32_t handle, float rate);
    void SetMaterialOverride(uint32_t handle, const char* text);

    void Advance(float dt);
    void RequestPoses();
    void Render(fRenderView* view);

    uint32_t GetCount() const { return count_; }
    uint32_t GetSlotCount() const { return slotCount_; }
    // The slot of the handle (in use or not); null out of range.
    const SceneryInstance* GetSlot(uint32_t handle) const { return handle < slotCount_ ? &slots_[handle] : nullptr; }

private:
    SceneryInstance* InUseSlot(uint32_t handle) const;
    bool Grow();
    void EnsureModelInstance(SceneryInstance& slot);
    void ReleaseInstance(SceneryInstance& slot);
    void ReleaseClips(SceneryInstance& slot);
    void AdvanceAnimations(SceneryInstance& slot, float dt);
    void StartInCell(SceneryInstance& slot, uint32_t k);
    void ClearCell(SceneryInstance& slot, uint32_t k);

    fResScope* scope_;
    SceneryInstance* slots_ = nullptr;
    uint32_t slotCount_ = 0;
    uint32_t count_ = 0;
};
