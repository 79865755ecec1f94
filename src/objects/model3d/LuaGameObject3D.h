// The game object of kind 3: one 3D model that a script places in the
// world and hides or shows. The model is set by its registered name; its
// instance is made at the first advance after that, transformed by the
// object's position and orientation, and submitted to the scene's model
// render node once per view when its bounding sphere passes the view's
// frustum. It keeps the settings the blob-shadow pass reads, the
// per-object material overrides and a material substitution map (render
// style). Scripts play animations through numbered slots of an animation
// manager (a root for the model's skeleton) that the object owns.
#pragma once
#include <cstdint>

#include "core/cont/fTreeMap.h"
#include "core/math/Matrix34.h"
#include "core/math/Matrix44.h"
#include "core/math/Vector4.h"
#include "objects/core/GameObjectList.h"
#include "objects/core/LuaGameObject.h"
#include "objects/model3d/MaterialOverrideBlock.h"

struct lua_State;
class fResHandle;
class frAnimManagerRoot;
struct frAnimLeaf;
struct frAnimPlayParams;
class frModelInstance;
struct frModelData;
struct frSkeletonData;

class LuaGameObject3D : public LuaGameObject {
public:
    enum ObjectFlag : uint32_t {
        kFrustumClipping = 0x2,
        kPosOrientMirroring = 0x4,
        kAnimMirroring = 0x8,
        kRenderBlocked = 0x10,
        kVerticalMirror = 0x20,
        kProjectsShadow = 0x100,
        kDrawn = 0x200,
        kAnimateOffScreen = 0x400,
    };
    static constexpr uint32_t kInitialFlags = 0x20E;
    static constexpr uint16_t kNoBone = 255;
    static constexpr float kDefaultShadowRadius = 0.3f;
    // The root's flag that stops its source advance.
    static constexpr uint32_t kRootDisabled = 0x80;
    // The start parameters' hold bit (the leaf itself does not read it).
    static constexpr uint32_t kPlayHold = 0x2;

    LuaGameObject3D(uint32_t handle, int32_t kind, int32_t type, bool mirrored, bool delayCreationMessage);
    ~LuaGameObject3D() override;

    int32_t KindValue(int32_t) override { return 0; }
    bool KindTest(int32_t) override { return false; }
    // This object makes no ray test: false, nothing written.
    virtual bool RayHitCheck(const Vector4& from, const Vector4& to, Vector4* hitPosition, int32_t* hitId,
                             bool flag, Vector4* normal);
    // The model's skeleton; null without a model or when it has none.
    virtual const frSkeletonData* GetSkeleton(int32_t unused) const;

    // Per frame, in the manager's order.
    void Advance(float dt, float unpausedDt);
    void RequestAnimate();
    void ApplyMotion();
    void PostAdvance();
    // view: the fRenderView drawn.
    void Render(void* view);

    // The model of registry entry `index`; false when the index names no
    // model entry (model and instance kept) or the entry has no resource
    // (model null, the instance kept drawing the previous model).
    bool SetModelByIndex(int32_t index);
    void EnsureInstance();
    // Rows 0-2 (fourth components 0) and row 3 (fourth component 1) to the
    // instance, whose own scale multiplies the axis rows.
    static void SetTransform(frModelInstance* instance, const Vector4 rows[4]);
    // The orientation; an instance's axis rows are overwritten unscaled.
    void SetOrientationRows(const Vector4& r0, const Vector4& r1, const Vector4& r2);
    // Stores the position and moves the instance when any of x, y, z differs.
    void SetPosition(float x, float y, float z);

    // Substitutions from "key=value|..."; empty or "normal" (any case)
    // clears them. An instance rebinds its materials at once. Always true.
    bool SetRenderStyleString(const fString& style);
    // The device texture of the named texture resource, or 0.
    static void LookUpTexture(MaterialOverrideBlock* block, const char* name);

    // Animation slots. A slot outside 0..slotCount-1 is no slot.
    // A new root for the model's skeleton with n empty slots (an earlier
    // manager is destroyed first); nothing without a model, no manager
    // when the model has no skeleton. A count whose arrays cannot be made
    // leaves the root without slots, with a report.
    void CreateAnimManager(int32_t n);
    void DestroyAnimManager();
    // Names the slot's animation by registry index; true when the slot
    // exists and the animation is loaded.
    bool SetSlotAnimation(int32_t slot, int32_t registryIndex);
    // Replaces the slot's leaf by a new one of its named animation (nothing
    // starts when that is not loaded).
    void PlayInSlot(int32_t slot, const frAnimPlayParams& params);
    // Fades the slot's leaf out and releases it (at once for fadeTime <= 0).
    void StopSlot(int32_t slot, float fadeTime, bool advanceNow);
    static void FadeOutSlot(frAnimLeaf** record, float fadeTime);
    // Every leaf of the root goes; the slots keep their names.
    void StopAllAnimations();
    // The slot's playing leaf, or null (also for no slot).
    frAnimLeaf* SlotLeaf(int32_t slot) const;

    // Bones: from the root's current pose when there is a manager, else from
    // the skeleton's bind pose. Bone 255, an index at or past the bone count
    // and a model without a skeleton give zero, no write, identity.
    Vector4 GetBoneModelPosition(uint16_t bone) const;
    // False (out untouched) for no bone.
    bool GetBoneModelMatrix(uint16_t bone, Matrix44* out) const;
    void GetBoneOrientation(Matrix34* out, uint16_t bone) const;
    // The bone's model position in the world (vertical mirror negates its
    // x; scale is not applied).
    Vector4 GetBoneWorldPosition(uint16_t bone) const;

    // For the shadow pass.
    bool IsRenderable(int32_t, int32_t) const;
    void GetRenderMatrix(Matrix44* out) const;
    void UpdateShadowBone();

    // Registers the script class "LuaGameObject3D" and its methods; the
    // opener returns the class table.
    static void RegisterLua(lua_State* L);
    static int luaopen(lua_State* L);

    // The map every instance gets while the style map is empty.
    static StringTreeMap& EmptyStyleMap();

    uint32_t objectFlags = kInitialFlags;
    GameObjectListNode listNode;
    fResHandle* modelEntry = nullptr;
    const frModelData* model = nullptr;
    frModelInstance* instance = nullptr;
    frAnimManagerRoot* animRoot = nullptr;
    fResHandle** slotEntries = nullptr;
    frAnimLeaf*** slotRefs = nullptr;
    uint32_t* slotOneShot = nullptr;
    uint32_t hitPrimDisabledFlags = 0;
    Vector4 position;
    Matrix34 orientation = Matrix34::Identity();
    int8_t layer = 0;
    int8_t shadowPriority = -1;
    uint16_t shadowTrackBone = kNoBone;
    float scale = 1.0f;
    float alpha = 1.0f;
    float shadowRadius = kDefaultShadowRadius;
    float shadowState = -1.0f;
    float shadowRadiusExtension = 0.0f;
    fString shadowTrackBoneName;
    int32_t modelIndex = 0;
    int32_t slotCount = 0;
    int32_t* slotAnimIndices = nullptr;
    StringTreeMap styleMap;
    MaterialOverrideBlock overrides;
    uint8_t advanceWhenPaused = 0;

private:
    void DestroyInstance();
    void FreeSlots();
    // Bloom models that play on this object's root let go of it.
    static void DetachSharers(frAnimManagerRoot* root);
    bool Animates() const { return (objectFlags & (kDrawn | kAnimateOffScreen)) != 0; }
};
