// The per-pixel end of the pipeline: alpha test, depth and two-sided
// stencil tests with their operations, blending with every factor and
// operation (alpha separately when asked), colour write masks and sRGB
// conversion, all read from the draw's render states.
#pragma once
#include <cmath>
#include <cstdint>

#include "platform/gpu/Device.h"

namespace platform::gpu::soft {

struct StencilFace {
    uint32_t fail = 1, depthFail = 1, pass = 1;  // StencilOpValue
    uint32_t func = 8;                           // CompareFunc
};

struct MergeState {
    bool     alphaTest = false;
    uint32_t alphaFunc = 8, alphaRef = 0;
    bool     depthTest = false, depthWrite = false;
    uint32_t depthFunc = 4;
    bool     stencil = false, twoSided = false;
    StencilFace front, back;
    uint32_t stencilRef = 0, stencilMask = 0xFF, stencilWriteMask = 0xFF;
    bool     blend = false, separateAlpha = false;
    uint32_t srcBlend = 2, destBlend = 1, blendOp = 1;
    uint32_t srcBlendAlpha = 2, destBlendAlpha = 1, blendOpAlpha = 1;
    float    blendFactor[4] = {1, 1, 1, 1};
    uint32_t writeMask[4] = {0xF, 0xF, 0xF, 0xF};  // per target: bit 0 red .. bit 3 alpha
    bool     srgbWrite = false;
};

// The merge state of a render-state array (kRenderStateCount values).
MergeState MergeStateFromRenderStates(const uint32_t* values);

// func(a, b) for a CompareFunc: a is the incoming value, b the stored one.
bool CompareValues(uint32_t func, float a, float b);
bool CompareValues(uint32_t func, uint32_t a, uint32_t b);

// Alpha test against the 8-bit reference.
bool PassesAlphaTest(const MergeState& s, float alpha);

// Depth and stencil for one pixel of a face: updates *storedDepth (when
// depth is written) and *storedStencil; true when the pixel goes on to
// blending.
bool DepthStencilTest(const MergeState& s, bool frontFace, float depth, float* storedDepth, uint32_t* storedStencil);

// The stencil value an operation leaves (8 bits), before the write mask.
uint32_t ApplyStencilOp(uint32_t op, uint32_t stored, uint32_t ref);

// Blends src over dst into out (unclamped inputs; the caller clamps to the
// target's range).
void BlendColour(const MergeState& s, const float src[4], const float dst[4], float out[4]);

// The blend factors and operations of a merge state with the "both"
// factors and the shared alpha settings resolved, once per draw.
struct BlendFactors {
    uint32_t src = kBlendOne, dest = kBlendZero, srcAlpha = kBlendOne, destAlpha = kBlendZero;
    uint32_t op = kBlendOpAdd, opAlpha = kBlendOpAdd;
};
BlendFactors ResolveBlend(const MergeState& s);

// The factor for channel k (alpha is 3).
inline float BlendFactor(uint32_t factor, const float* s, const float* d, const float* blend, int k) {
    switch (factor) {
        case kBlendZero: return 0.0f;
        case kBlendOne: return 1.0f;
        case kBlendSrcColor: return s[k];
        case kBlendInvSrcColor: return 1.0f - s[k];
        case kBlendSrcAlpha: return s[3];
        case kBlendInvSrcAlpha: return 1.0f - s[3];
        case kBlendDestAlpha: return d[3];
        case kBlendInvDestAlpha: return 1.0f - d[3];
        case kBlendDestColor: return d[k];
        case kBlendInvDestColor: return 1.0f - d[k];
        case kBlendSrcAlphaSat: return k == 3 ? 1.0f : std::fmin(s[3], 1.0f - d[3]);
        case kBlendBlendFactor: return blend[k];
        case kBlendInvBlendFactor: return 1.0f - blend[k];
        default: return 1.0f;
    }
}

inline float BlendOperate(uint32_t op, float s, float sf, float d, float df) {
    switch (op) {
        case kBlendOpSubtract: return s * sf - d * df;
        case kBlendOpRevSubtract: return d * df - s * sf;
        case kBlendOpMin: return std::fmin(s, d);  // factors take no part in min and max
        case kBlendOpMax: return std::fmax(s, d);
        default: return s * sf + d * df;
    }
}

// BlendColour with the factors resolved (blending enabled).
inline void BlendResolved(const BlendFactors& f, const float* blend, const float src[4], const float dst[4], float out[4]) {
    if (f.op == kBlendOpAdd && f.opAlpha == kBlendOpAdd && f.src == kBlendSrcAlpha && f.dest == kBlendInvSrcAlpha &&
        f.srcAlpha == kBlendSrcAlpha && f.destAlpha == kBlendInvSrcAlpha) {
        // The usual transparency blend, as the general form computes it.
        const float a = src[3], inv = 1.0f - src[3];
        for (int k = 0; k < 4; ++k) out[k] = src[k] * a + dst[k] * inv;
        return;
    }
    for (int k = 0; k < 3; ++k)
        out[k] = BlendOperate(f.op, src[k], BlendFactor(f.src, src, dst, blend, k), dst[k],
                              BlendFactor(f.dest, src, dst, blend, k));
    out[3] = BlendOperate(f.opAlpha, src[3], BlendFactor(f.srcAlpha, src, dst, blend, 3), dst[3],
                          BlendFactor(f.destAlpha, src, dst, blend, 3));
}

float SrgbToLinear(float c);
float LinearToSrgb(float c);

// Merges a shaded colour (src, unclamped) into one pixel of a colour
// target through the pixel conversions: decoded, blended (through linear
// when sRGB writes are on), clamped to [0, 1], write mask channels not set
// kept, encoded. False (pixel untouched) for a format they do not take.
bool MergePixelGeneric(const MergeState& s, uint32_t mask, uint32_t format, const float src[4], uint8_t* pixel);

// The floating-point colour formats MergeFloatPixel takes (16- and 32-bit
// channels, one, two or four of them).
bool IsFloatTargetFormat(uint32_t format);

// MergePixelGeneric for a float target without sRGB writes, the same bits
// by a direct path: f is ResolveBlend(s), format one IsFloatTargetFormat
// takes (any other leaves the pixel untouched).
void MergeFloatPixel(const MergeState& s, const BlendFactors& f, uint32_t mask, uint32_t format, const float src[4],
                     uint8_t* pixel);

}  // namespace platform::gpu::soft
