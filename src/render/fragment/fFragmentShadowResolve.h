// fFragmentShadowResolve: the screen-space shadow mask of a directional
// light's cascaded shadow map. It owns the two mask targets (A takes the
// filtered result when it is blurred into B; B always holds the mask), the
// stratified sampling-kernel textures of the jittered filter modes and the
// jitter texture, all made on first need, works out the constants a
// resolve pass reads from the light record and the view camera, and draws
// the resolve with its embedded effect.
#pragma once
#include <cstdint>

#include "core/math/Matrix44.h"

class f3dSurface;
class f3dTexture;
class f3dxEffect;
class fFragmentRenderLayer;
struct f3dxCamera;
struct f3dxParameter;
struct fFragmentDirectionalShadowRecord;

// What a resolve pass reads besides its textures.
struct fFragmentShadowResolveConstants {
    Matrix44 inverseProjection;
    Matrix44 view;
    Vector4 shadowUs[4];  // the record's rows, fourth lane relative to the camera
    Vector4 shadowVs[4];
    Vector4 shadowDepths[4];
    Vector4 endDistances;
    Vector4 texelSize;     // (1 / depth width, 1 / depth height, 0, 0)
    Vector4 atlasSize;     // (W, H, 0, 0) from the record's layout and tile size
    Vector4 kernelMADDs[4];
    Vector4 frustumJitterScales;
    Vector4 sampleJitterScaleOffset;
};

class fFragmentShadowResolve {
public:
    static constexpr uint32_t kKernelSize = 32;
    static constexpr uint32_t kJitterSize = 32;

    // The resolve effect's parameters and techniques, by index.
    enum Handle : uint32_t {
        kInvProjMatrix, kViewMatrix, kShadowUs, kShadowVs, kShadowDepths, kShadowEndDistances, kShadowMapSize,
        kShadowFadeData, kShadowClearColour, kUnpackZ, kTexelSize, kLastFrustum, kShadowKernelMADDs,
        kSampleJitterScaleOffset, kFrustumJitterScales, kProjectedTextureU, kProjectedTextureV,
        kProjectedTextureEnable, kShadowTexture, kDepthTexture, kSampleJitterTextures, kFrustumJitterTexture,
        kProjectedTexture, kHandleCount
    };
    enum Technique : uint32_t {
        kOneTapPCF, kFiveTapPCF, kEightJitterTap, kTwelveJitterTap, kSixteenJitterTap, kBlur, kTechniqueCount
    };
    static const char* const kHandleNames[kHandleCount];
    static const char* const kTechniqueNames[kTechniqueCount];

    // Mask textures A and B of width x height (none for an empty size).
    fFragmentShadowResolve(fFragmentRenderLayer* layer, uint32_t width, uint32_t height);
    virtual ~fFragmentShadowResolve();
    fFragmentShadowResolve(const fFragmentShadowResolve&) = delete;
    fFragmentShadowResolve& operator=(const fFragmentShadowResolve&) = delete;

    // The 2-, 3- and 4-sector kernel sets and the jitter texture, made once;
    // false when the device could not make them.
    bool EnsureKernels2();
    bool EnsureKernels3();
    bool EnsureKernels4();
    bool EnsureJitterTexture();

    // The figures of a resolve of the record seen by the camera over a
    // depth texture of that size. False for a record without cascades
    // (layout outside 0-3), which resolves nothing.
    static bool ComputeConstants(const fFragmentDirectionalShadowRecord& record, f3dxCamera& camera,
                                 uint32_t depthWidth, uint32_t depthHeight, fFragmentShadowResolveConstants& out);

    // Draws the record's shadow mask as seen by the camera over the depth
    // texture into mask B (through A and the blur when it is on), then
    // binds restoreColour and restoreDepth. False, with mask B cleared to
    // the clear value, when there is nothing to resolve (no record or a
    // record without cascades, no depth texture, no effect).
    bool Resolve(const fFragmentDirectionalShadowRecord* record, f3dxCamera* camera, f3dTexture* depthTexture,
                 f3dSurface* restoreColour, f3dSurface* restoreDepth);

    fFragmentRenderLayer* owner;
    f3dxEffect* effect = nullptr;
    const f3dxParameter* handles[kHandleCount] = {};
    int32_t techniques[kTechniqueCount] = {-1, -1, -1, -1, -1, -1};
    f3dTexture* maskA = nullptr;
    f3dTexture* maskB = nullptr;
    f3dSurface* maskSurfaceA = nullptr;
    f3dSurface* maskSurfaceB = nullptr;
    f3dTexture* kernels2[2] = {};
    f3dTexture* kernels3[3] = {};
    f3dTexture* kernels4[4] = {};
    f3dTexture* jitter = nullptr;
    uint32_t mode = 5;
    uint8_t blur = 1;
    f3dTexture* projectedTexture = nullptr;
    Vector4 projectedU;
    Vector4 projectedV;
    float clearValue = 1.0f;

private:
    // Fills mask B with the clear value.
    void ClearMaskB();
    // Selects the technique and draws a full-screen quad into the target.
    bool DrawPass(Technique technique, const f3dSurface* target);
    bool EnsureKernels(f3dTexture** set, uint32_t count, const float (*angles)[4]);
};
