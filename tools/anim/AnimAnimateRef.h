// The Animate stage for tests and benchmarks:
// - RefAnimate: a plain scalar form of the root's blend (one lane at a time,
//   the same formulas and summation order, the scalar sampler reference and
//   the same matrix product), which the root's Animate must equal bit for
//   bit;
// - DriveSkeleton: points a sample clip's channels at a skeleton's bones,
//   flags and morph targets so that the direct match binds them.
#pragma once
#include <cstdint>
#include <vector>

#include "anim/mask/frAnimBoneMask.h"
#include "core/math/Matrix44.h"

struct Animation;
struct frSkeletonData;
class fHeap;
class frAnimManagerRoot;

namespace anw {

struct RefPose {
    std::vector<Matrix44> pose;      // starts as the buffer's matrices
    std::vector<float> floats;       // T values
    std::vector<uint8_t> visibility;  // V bytes
    frAnimBoneMask pending{};         // after the call
    uint32_t state = 0;
};

// The pose buffer bufferIndex of root as Animate would leave it after one
// call with mask, starting from the root's present buffers and state (the
// root is not changed).
RefPose RefAnimate(const frAnimManagerRoot& root, const frAnimBoneMask& mask, uint32_t bufferIndex);

// Translation and rotation channel c drive bone firstBone + c (channels past
// the skeleton drive nothing), visibility channel c flag c and float channel
// c morph target c, with the skeleton's names, so the clip binds directly.
// False when the heap cannot hold the slot tables.
bool DriveSkeleton(Animation* clip, const frSkeletonData* skeleton, fHeap* heap, uint32_t firstBone = 0);

}  // namespace anw
