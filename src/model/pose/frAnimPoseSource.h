// The face of an animation root that the model side sees: the skeleton it
// animates and its current pose, morph-target values and visibility bytes.
// The animation library derives its roots from this; the model library
// reads roots only through it.
#pragma once
#include <cstdint>
#include "core/cont/fSentinelList.h"
#include "core/math/Matrix44.h"

struct frSkeletonData;

class frAnimPoseSource {
public:
    enum : uint8_t {
        kHasPose = 1,
        kHasMorphValues = 2,
        kHasVisibility = 4,
    };

    // The source of a skeleton: contents from its counts, no buffers yet.
    explicit frAnimPoseSource(const frSkeletonData* skeleton);
    // Leaves the model side's list of sources to pose, if it is in one.
    virtual ~frAnimPoseSource() { poseLink.Unlink(); }
    frAnimPoseSource(const frAnimPoseSource&) = delete;
    frAnimPoseSource& operator=(const frAnimPoseSource&) = delete;

    // The pose the model side reads this frame (the front buffer).
    virtual Matrix44* CurrentPose() = 0;
    // Asks for the first boneCount bones of the pose, for a render item
    // (index, or -1 for none).
    virtual void RequestPose(int32_t renderItem, uint32_t boneCount) = 0;
    // Whether a pose was requested this frame.
    virtual bool PoseRequested() const = 0;

    // Words kept by the model side.
    fListNode poseLink{this};        // in the model side's list of sources to pose
    uint32_t frameStamp = 0;
    uint16_t requestedItems = 0;     // mask of render items that asked for a pose
    uint16_t requestedBones = 0;
    void* skinStates = nullptr;      // head of the model side's skin-state list

    const frSkeletonData* skeleton;
    Matrix44* pose = nullptr;
    float* floatValues = nullptr;    // null when the skeleton has no morph groups
    uint8_t* visibility = nullptr;   // null when the skeleton has no visibility flags
    uint8_t contents;
};
