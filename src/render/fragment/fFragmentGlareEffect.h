// fFragmentGlareEffect: the glare parameter set. The source effect
// extracts, blurs (7-tap rows), composites and copies (techniques 0-3);
// the blur effect blurs and combines with intensities and saturations.
// "gBloomModelBlend" lives in the global parameter block: the glowing
// models' materials read it. The scaled-scene node draws with the set.
#pragma once
#include <cstdint>

class f3dxEffect;
class fFragmentRenderLayer;
struct f3dxParameter;

class fFragmentGlareEffect {
public:
    enum SourceHandle {
        kScreenTexture, kIllumTexture, kGlareTexture, kGlareSourceThreshold, kGlareBrightness, kGlareColour,
        kFullBrightness, kTextureWeights, kTextureOffsets, kSourceHandleCount
    };
    enum BlurHandle {
        kBlurScreenTexture, kBlurGlareTexture, kAddUV, kWeightsSum, kSamplesOffsets, kGlareThreshold,
        kGlareThresholdScale, kGlareIntensity, kOriginalColourIntensity, kGlareSaturation,
        kOriginalColourSaturation, kBlurHandleCount
    };
    // Source effect passes.
    enum Pass { kPassExtract, kPassBlur, kPassComposite, kPassCopy };
    static const char* const kSourceHandleNames[kSourceHandleCount];
    static const char* const kBlurHandleNames[kBlurHandleCount];

    // Loads both effects into the layer's effect pool and finds the
    // handles; "gBloomModelBlend" is looked up in the layer's global
    // effect (else, without one, through the source effect, which
    // declares the same global).
    explicit fFragmentGlareEffect(fFragmentRenderLayer* layer);
    ~fFragmentGlareEffect();
    fFragmentGlareEffect(const fFragmentGlareEffect&) = delete;
    fFragmentGlareEffect& operator=(const fFragmentGlareEffect&) = delete;

    // Writes "gBloomModelBlend".
    void SetBloomModelBlend(float value);
    // The effect through which "gBloomModelBlend" is written.
    f3dxEffect* BloomModelBlendOwner() const;

    fFragmentRenderLayer* layer;
    f3dxEffect* sourceEffect = nullptr;
    const f3dxParameter* bloomModelBlend = nullptr;
    const f3dxParameter* sourceHandles[kSourceHandleCount] = {};
    f3dxEffect* blurEffect = nullptr;
    const f3dxParameter* blurHandles[kBlurHandleCount] = {};
    uint32_t counter = 0;
};

// fFragmentHDREffect: the HDR parameter set. The application makes it at
// start-up and holds it; no pass draws with it.
class fFragmentHDREffect {
public:
    enum Handle {
        kSrcTexture, kSrcTexture2, kSrcTexture3, kSrcTexture4, kSrcTexture5, kSrcTexture6, kUVOffsets, kRamp,
        kWeights0, kWeights1, kHDRGlareScale, kMaskScaleData, kOutlineData, kEnableOutline, kHDRParams,
        kHandleCount
    };
    static const char* const kHandleNames[kHandleCount];

    // Loads the HDR effect into the layer's effect pool and finds the handles.
    explicit fFragmentHDREffect(fFragmentRenderLayer* layer);
    ~fFragmentHDREffect();
    fFragmentHDREffect(const fFragmentHDREffect&) = delete;
    fFragmentHDREffect& operator=(const fFragmentHDREffect&) = delete;

    fFragmentRenderLayer* layer;
    f3dxEffect* effect = nullptr;
    const f3dxParameter* handles[kHandleCount] = {};
    float scale = 2.0f;
    uint32_t values[4] = {};
};
