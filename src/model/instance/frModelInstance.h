// frModelInstance: one placement of a model part on a model render node: its
// transforms, its materials, the pose source that animates it and the skin
// state it shares with every other instance of the part on that source.
// Main thread only.
#pragma once
#include <cstdint>

#include "core/cont/fTreeMap.h"
#include "core/math/Matrix44.h"

struct RefPtrArray;
struct frModelData;
struct frModelSkinState;
struct frClothInstance;
class frAnimPoseSource;
class frSkeletonHandler;
class frModelRenderNode;
class frMeshRefSet;
class fRenderMaterial;
class fFragmentMaterialParams;
class fFragmentPassStateSet;
class RefCountedObject;

// The five material options of a construction or a BindMaterials call: the
// second is an extra parameter block, the third a material name
// substitution map (a slot whose name is a key takes the value's material).
struct frModelMaterialOptions {
    uint32_t a = 0;
    fFragmentMaterialParams* params = nullptr;
    StringTreeMap* substitutions = nullptr;
    uint32_t d = 0;
    uint32_t e = 0;
};

class frModelInstance {
public:
    enum : uint32_t {
        kParentBoneMask = 0xFFFF,  // 0xFFFF: the parent's origin
        kCreationShift = 16,
        kCreationMask = 0x7F0000,
        kAnimated = 0x800000,
        kVariantShift = 24,
    };

    // scope: the resource scope materials are looked up in (unused by the
    // fragment layer's look-up, kept for the callers that pass one).
    frModelInstance(frModelRenderNode* node, const void* scope, const frModelData* part, frAnimPoseSource* manager,
                    uint32_t flagBits, const frModelMaterialOptions& options);
    virtual ~frModelInstance();
    frModelInstance(const frModelInstance&) = delete;
    frModelInstance& operator=(const frModelInstance&) = delete;

    // Looks every material slot's name up through the node's layer and
    // binds what is found; a slot whose name finds nothing keeps its material.
    void BindMaterials(const void* scope, const frModelMaterialOptions& options);
    // Leaves the current pose source (or the node's list) and joins m's.
    void SetAnimationManager(frAnimPoseSource* m);
    void DetachAnimation();

    // Rows 0-2 of the world matrix = the transform's rows times the scale
    // (all four lanes); row 3 copied.
    void SetTransformScaled(const Matrix44& transform);
    // Slot k of the material table (made on first use); null clears.
    // False when the slot does not exist or memory runs out.
    bool SetMaterial(uint32_t slot, RefCountedObject* material);
    // Group g of the pass reference set (made on first use from the node's
    // layer); null clears. False when memory runs out.
    bool SetPassReference(uint32_t group, fRenderMaterial* material);
    // Links the handler to the part's skeleton and has it build its vertex
    // table into out from the part's render items; false when the part has
    // no skeleton or the handler refuses.
    bool BindSkeleton(frSkeletonHandler& handler, void* out);

    uint32_t ParentBone() const { return flags & kParentBoneMask; }
    void SetParent(frModelInstance* p, uint32_t bone) {
        parent = p;
        flags = (flags & ~uint32_t(kParentBoneMask)) | (bone & kParentBoneMask);
    }

    Matrix44 world;
    float scale;
    Matrix44 currentWorld;   // this frame's world, brought forward at submission
    Matrix44 previousWorld;  // the previous frame's (the render matrix of motion)
    frModelSkinState* skinState;
    frModelRenderNode* node;
    const frModelData* part;
    Matrix44* boneMatrices;  // the part skeleton's matrices, or null
    frAnimPoseSource* manager;
    frClothInstance* cloth;
    frMeshRefSet* passRefs;
    RefPtrArray* materials;
    uint32_t submitStamp;
    uint32_t matrixStamp;
    uint32_t flags;
    frModelInstance* parent;

private:
    // The list m's states live in: its own when it has a pose or morph
    // values, else the node's.
    frModelSkinState** StateList(frAnimPoseSource* m) const;
};
