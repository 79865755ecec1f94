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

private:
    void PostAnimate(const frAnimBoneMask* mask, uint32_t queue, uint32_t waitQueue);
    void RefreshCurrent();
};

// Stable insertion sort of a playing list by priority, larger first
// (unsigned compare): each leaf moves toward the front past every leaf of a
// smaller priority, which shift one node back.
void SortLeavesByPriority(frAnimLeafList* leaves);
