// The per-pixel end of the pipeline: alpha test, depth and two-sided
// stencil tests with their operations, blending with every factor and
// operation (alpha separately when asked), colour write masks and sRGB
// conversion, all read from the draw's render states.
#pragma once
#include <cstdint>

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

float SrgbToLinear(float c);
float LinearToSrgb(float c);

}  // namespace platform::gpu::soft
