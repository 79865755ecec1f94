// fFragmentDepthOfFieldEffect: the depth-of-field effect, its parameters
// and techniques, with one operation per pass. Each operation sets the
// pass's parameters, makes the effect the pool's current one with the
// pass's technique and commits it; the caller sets the target and draws
// the full-screen triangle. One per application, shared by its
// multi-pass nodes.
#pragma once
#include <cstdint>

class f3dTexture;
struct f3dxCamera;
class f3dxEffect;
class fFragmentRenderLayer;
struct f3dxParameter;

class fFragmentDepthOfFieldEffect {
public:
    enum Handle {
        kColourTexture, kDepthTexture, kDofTexture, kHalfDofTexture, kNearDofTexture, kFarDofTexture,
        kDofScaleOffsets, kDepthWeightScaleOffsets, kSharpenScaleOffset, kTexelSize, kHandleCount
    };
    enum Technique {
        kQuaterDownsample, kDownsample, kBlur, kNearBlur, kBlend, kBlendNear, kBlendFar, kDisabled, kTechniqueCount
    };
    static const char* const kHandleNames[kHandleCount];
    static const char* const kTechniqueNames[kTechniqueCount];
    // The blur codes that bound the near and far ranges (126.5 / 255 and
    // 128.5 / 255).
    static constexpr float kNearCode = 0.49607843f;
    static constexpr float kFarCode = 0.50392157f;

    // Loads the embedded effect into the layer's effect pool and finds the
    // handles and techniques (-1 when missing).
    explicit fFragmentDepthOfFieldEffect(fFragmentRenderLayer* layer);
    ~fFragmentDepthOfFieldEffect();
    fFragmentDepthOfFieldEffect(const fFragmentDepthOfFieldEffect&) = delete;
    fFragmentDepthOfFieldEffect& operator=(const fFragmentDepthOfFieldEffect&) = delete;

    // "c_dofScaleOffsets" from the two ranges (a range given the wrong way
    // round gives zero scale and offset) and "c_sharpenScaleOffset" as
    // (2^(1 / levels), 0). The camera is not read.
    void SetRanges(const f3dxCamera* camera, float nearStart, float nearEnd, float farStart, float farEnd,
                   uint32_t levels);
    bool QuaterDownsample(f3dTexture* colour, f3dTexture* depth);
    bool Downsample(f3dTexture* source);
    bool Blur(f3dTexture* source, uint32_t level, uint32_t levels);
    bool NearBlur(f3dTexture* source, f3dTexture* previous, uint32_t level, uint32_t levels);
    bool FarBlur(f3dTexture* source);
    bool Blend(f3dTexture* colour, f3dTexture* depth, f3dTexture* nearBlur, f3dTexture* farBlur);
    bool BlendNear(f3dTexture* colour, f3dTexture* nearBlur);
    bool BlendFar(f3dTexture* colour, f3dTexture* depth, f3dTexture* farBlur);
    bool Disabled(f3dTexture* colour);

    // The scale and offset of the depth weights of near level a of b
    // levels, and of the far blur.
    static void NearWeights(uint32_t level, uint32_t levels, float* scale, float* offset);
    static void FarWeights(float* scale, float* offset);
    // The three rows (s/4, o/4), (s/8, o/8), (s/16, o/16), zeros after.
    static void WeightRows(float scale, float offset, float rows[12]);

    f3dxEffect* GetEffect() const { return effect; }
    const f3dxParameter* GetHandle(Handle h) const { return handles[h]; }

    fFragmentRenderLayer* layer;
    f3dxEffect* effect = nullptr;
    const f3dxParameter* handles[kHandleCount] = {};
    int32_t techniques[kTechniqueCount] = {-1, -1, -1, -1, -1, -1, -1, -1};

private:
    bool Select(Technique t);
    void SetTexture(Handle h, f3dTexture* texture);
    void SetTexelSize(const f3dTexture* source);
    void SetWeights(float scale, float offset);
};
