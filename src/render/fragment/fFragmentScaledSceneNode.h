// fFragmentScaledSceneNode: the glare node. Enabled, it extracts what of
// its input 2 exceeds a threshold into a reduced-size target, blurs that
// with the 7-tap rows into a second one, draws the glowing models of its
// pass range into the blurred result and composites it over the input in
// its own targets. Disabled, it copies the input into its targets and
// draws its pass range over it.
#pragma once
#include <cstdint>

#include "render/f3d/f3dColour.h"
#include "render/fragment/fFragmentMultiPassNode.h"
#include "render/fragment/fFragmentSceneNode.h"

class fFragmentGlareEffect;

class fFragmentScaledSceneNode : public fFragmentSceneNode {
public:
    static constexpr uint32_t kInputCount = 3;
    static constexpr uint32_t kSourceInput = 2;
    static constexpr float kDefaultGaussianWidth = 4.0f;

    // A scene node for the view and group drawing with the glare set (not
    // owned) at the size of its input divided by the factor.
    fFragmentScaledSceneNode(fFragmentPipeline* pipeline, fFragmentView* view, uint32_t groupIndex,
                             fFragmentGlareEffect* glare, float factor);
    ~fFragmentScaledSceneNode() override;

    void Execute() override;

    // The eight Gaussian weights e^(-i^2 k) with k = 1 / sigma^2 (10000
    // for sigma 0), so weight 0 is always 1.
    void SetGaussianWidth(float sigma);
    // The 7-tap weight and offset rows for a source of width x height pixels.
    void SetKernel(uint32_t width, uint32_t height);
    // Makes the two intermediate targets when they do not exist yet; later
    // calls with another size change nothing. False when they are missing.
    bool CreateTargets(uint32_t width, uint32_t height);

    fFragmentGlareEffect* glare;
    fFragmentPostTarget intermediate[2];
    float factor;
    uint8_t enabled = 0;
    uint8_t tinted = 0;
    float sourceThreshold = 0.0f;
    float glareBrightness = 0.0f;
    float bloomModelBlend = 1.0f;
    float fullBrightness = 2.0f;
    f3dColour tint = {0xFFFFFFFFu};
    float gaussianWeights[8] = {};
    float sharpness = 0.0f;
    float kernelWeights[16] = {};  // four rows (r, r, r, 1)
    float kernelOffsets[16] = {};  // four rows (dx, 0, 0, dy)
};
