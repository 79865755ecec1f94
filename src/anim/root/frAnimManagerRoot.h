// frAnimManagerRoot: the animation controller of one animated model. It owns
// the skeleton's double-buffered pose (one matrix per bone), morph-target
// values and visibility bytes, the leaves playing on it, and the per-frame
// state that decides which bones the Animate stage must evaluate.
//
// Buffer `frontIndex` is what the model side reads; the Animate stage writes
// buffer `backIndex` and sets `poseProduced`; frAnimModule::WaitForAnimate
// swaps the two. Every root stands in the module's registry from the end of
// its construction to the start of its destruction (a root made while the
// registry is missing is left out of it, and so never swapped).
#pragma once
#include <cstdint>

#include "anim/mask/frAnimBoneMask.h"
#include "core/cont/PtrList.h"
#include "model/pose/frAnimPoseSource.h"

struct Animation;
struct Vector4;
struct frAnimLeaf;
struct frAnimPlayParams;

// Values of frAnimManagerRoot::state.
enum : uint32_t {
    kAnimRootUpToDate = 0,     // nothing left to evaluate this frame
    kAnimRootBonesPending = 1, // some bones still pending
    kAnimRootEvaluateAll = 2,  // everything must be evaluated this frame
};
// Request flags.
enum : uint32_t {
    kAnimRootPoseRequested = 0x40,  // requestedBones holds this frame's first pose request
};
// Queues of the Animate work the requests post.
enum : uint32_t {
    kAnimQueueWanted = 1,
    kAnimQueuePose = 2,
};

using frAnimLeafList = PtrList<frAnimLeaf*>;

// One leaf's part in a bone's blend: its weight, the leaf and the channel
// that drives the bone.
struct frAnimBlendEntry {
    float weight;
    frAnimLeaf* leaf;
    uint32_t channel;
};

class frAnimManagerRoot : public frAnimPoseSource {
public:
    explicit frAnimManagerRoot(const frSkeletonData* skeleton);
    ~frAnimManagerRoot() override;

    // The pose buffer at frontIndex.
    Matrix44* CurrentPose() override;
    // The model side's request: the first min(boneCount, N) bones (the render
    // item is not used).
    void RequestPose(int32_t renderItem, uint32_t boneCount) override;
    // Whether a pose was requested this frame (flag 0x40).
    bool PoseRequested() const override;

    // Leaves (frAnimManagerRoot operations on the playing list).
    // A leaf for the clip on newLeaves; it plays from the next source
    // advance. holderSlot (or null) is pointed at it. A null clip or
    // parameters is reported and adds nothing.
    void AddAnimation(frAnimLeaf** holderSlot, Animation* animation, const frAnimPlayParams* params,
                      const char* name);
    // Destroys every leaf of leaves, then of newLeaves (nulling their holder
    // slots), and empties both lists.
    void RemoveAllAnimations();
    // Merges newLeaves, destroys finished leaves, advances and prepares the
    // others, and sorts the list when leaves were added.
    void AdvanceLeaves(float dt);

    // Per-frame requests.
    // Advances the leaves by dt; state 2 when any plays.
    void SourceAdvance(float dt);
    // Posts the wanted bones' Animate work; motionOut is not written.
    void RequestAnimate(Vector4* motionOut);
    // Root motion is not applied through the root: zero (motionOut may be null).
    void GetMotionDelta(Vector4* motionOut);
    // The first request of a frame is kept and posted on queue 2; later ones
    // post only their bones not yet requested, after the pose work before.
    void RequestPose(const frAnimBoneMask* mask);
    // wantedBones OR requestedBones, posted on queue 1, when any is wanted.
    void FinishRequests();
    // After the Animate wait: exchanges the buffers when a pose was produced;
    // always state 2 and every bone pending.
    void Swap();

    uint32_t BoneCount() const;

    // The Animate stage: blends the playing leaves into pose buffer
    // bufferIndex for the bones of mask that are still pending (and, once a
    // frame, the morph values and visibility bytes); sets poseProduced.
    // Allocates nothing: the entry lists and temporary arrays are the root's
    // scratch.
    void Animate(const frAnimBoneMask* mask, uint32_t bufferIndex);
    // Every pending bone of mask in index order: blended rows, then the
    // product with the parent's matrix already in the buffer.
    void EvaluateListPose(const frAnimBoneMask* mask, uint32_t bufferIndex);
    // Rows 0-2 (rotation) and row 3 (translation) of a bone's local matrix.
    void BlendBoneRotation(uint32_t bone, Matrix44* out, uint32_t parent);
    void BlendBoneTranslation(uint32_t bone, Matrix44* out, uint32_t parent);
    void EvaluateFloatChannels(uint32_t bufferIndex);
    void EvaluateVisibility(uint32_t bufferIndex);

    // The model-space pose the model side may read now: the back buffer once
    // a pose was produced this frame (before the swap), else the front one.
    Matrix44* GetModelSpaceMatrices();
    // No source keeps a per-frame cache: counts the change only.
    void InvalidateCaches();
    // The next Animate blends every bone afresh (the matrices are kept, so a
    // model drawn before then still shows its last pose).
    void ResetBlendTree(bool flag);

    frAnimLeafList leaves;
    frAnimLeafList newLeaves;
    Matrix44* poseBuffers[2] = {nullptr, nullptr};
    uint32_t frontIndex = 0;
    uint32_t backIndex = 1;
    uint32_t state = kAnimRootEvaluateAll;
    frAnimBoneMask pendingBones{};
    frAnimBoneMask requestedBones{};  // hides the model side's u16 of the same name
    frAnimBoneMask wantedBones{};
    uint32_t flags = 0;
    uint8_t poseProduced = 0;
    float* floatBuffers[2] = {nullptr, nullptr};
    frAnimBoneMask visibilityOverrideValue{};
    frAnimBoneMask visibilityOverridden{};
    uint8_t* visibilityBuffers[2] = {nullptr, nullptr};
    const float* bindPose = nullptr;  // the skeleton's 32-byte bind records
    uint32_t changeCount = 0;         // InvalidateCaches calls

    // Animate's scratch, grown when leaves join the playing list: entries
    // (one per playing leaf), a clip's sampled float channels and visibility
    // bytes, and one leaf's morph-target values (T, sized at construction).
    frAnimBlendEntry* blendEntries = nullptr;
    uint32_t blendEntryCapacity = 0;
    float* channelScratch = nullptr;
    uint32_t channelScratchCapacity = 0;
    uint8_t* visibilityScratch = nullptr;
    uint32_t visibilityScratchCapacity = 0;
    float* targetScratch = nullptr;

private:
    void GrowScratch();
    void PostAnimate(const frAnimBoneMask* mask, uint32_t queue, uint32_t waitQueue);
    void RefreshCurrent();
};

// Stable insertion sort of a playing list by priority, larger first
// (unsigned compare): each leaf moves toward the front past every leaf of a
// smaller priority, which shift one node back.
void SortLeavesByPriority(frAnimLeafList* leaves);

// One leaf's sample of a channel for the bone being blended: motion removed,
// mirrored by the lane rules (mirroredBone and the bone's parent against the
// leaf's designated parent), then folded into the accumulator: blend 0
// replaces it, blend 1 interpolates toward the sample by weight (rotations:
// weight is the fraction of the running weight, after hemisphere alignment).
void AccumulateLeafRotation(const frAnimLeaf* leaf, Vector4* accumulator, uint32_t channel, uint32_t blend,
                            uint32_t mirroredBone, uint32_t parent, float weight);
void AccumulateLeafTranslation(const frAnimLeaf* leaf, Vector4* accumulator, uint32_t channel, uint32_t blend,
                               uint32_t mirroredBone, uint32_t parent, float weight);
