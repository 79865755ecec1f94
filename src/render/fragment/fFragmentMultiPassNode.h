// fFragmentMultiPassNode: the depth-of-field node. Input 2 is the sharp
// colour, input 3 the depth; output 0 receives the colour blurred where it
// lies nearer than the near range or farther than the far range. The
// passes run at a quarter of the input size in targets the node makes on
// the first frame with a range on and again whenever the depth's size
// changes.
#pragma once
#include <cstdint>

#include "render/f3dx/f3dxCamera.h"
#include "render/fragment/fFragmentNode.h"

class f3dxEffect;
class fFragmentDepthOfFieldEffect;

// One intermediate target: a one-level texture and its level-0 surface.
struct fFragmentPostTarget {
    f3dTexture* texture = nullptr;
    f3dSurface* surface = nullptr;
};

class fFragmentMultiPassNode : public fFragmentNode {
public:
    static constexpr uint32_t kInputCount = 4;
    static constexpr uint32_t kColourInput = 2;
    static constexpr uint32_t kDepthInput = 3;
    static constexpr uint32_t kLevels = 3;

    // A target-kind node with four inputs; it draws with the given
    // depth-of-field effect (not owned). The pipeline's first effect is
    // not used by these passes.
    fFragmentMultiPassNode(fFragmentPipeline* pipeline, f3dxEffect* firstEffect, fFragmentDepthOfFieldEffect* dof);
    ~fFragmentMultiPassNode() override;

    void SetNearRange(float start, float end) {
        nearStart = start;
        nearEnd = end;
    }
    void SetFarRange(float start, float end) {
        farStart = start;
        farEnd = end;
    }
    void Execute() override;

    // The size of level 0 for an input of width x height, and of the next
    // level after a level of that size (each halving rounds up).
    static uint32_t FirstLevelSize(uint32_t inputSize) { return ((inputSize + 1) / 2 + 1) / 2; }
    static uint32_t NextLevelSize(uint32_t size) { return (size + 1) / 2; }
    // Makes every target for an input of that size, releasing the old ones
    // when the size changed; false when one cannot be made.
    bool EnsureTargets(uint32_t width, uint32_t height);
    // Releases the texture and surface of every level, then the far pair.
    void ReleaseDofTargets();

    f3dxCamera camera;
    fFragmentDepthOfFieldEffect* dof;
    float nearStart = 2.0f;
    float nearEnd = 1.0f;
    float farStart = 3.0f;
    float farEnd = 4.0f;
    uint32_t targetWidth = 0;  // the input size the targets were made for
    uint32_t targetHeight = 0;
    uint8_t nearEnabled = 1;
    uint8_t farEnabled = 1;
    fFragmentPostTarget downsample[kLevels];
    fFragmentPostTarget nearBlur[kLevels];
    fFragmentPostTarget farBlur;
};
