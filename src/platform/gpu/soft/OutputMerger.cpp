/*
 * Decides and writes a pixel's final colour: the alpha test, the depth and stencil test with its
 * stencil update, blending, and the write into a target's memory under a per-channel mask.
 * MergeStateFromRenderStates reads the render states once into a MergeState, and each per-pixel
 * function then takes that state. MergePixelGeneric works with any format by decoding and
 * re-encoding through the pixel conversions, and handles sRGB around the blend. MergeFloatPixel
 * reads and writes float targets directly, using blend factors that ResolveBlend worked out
 * beforehand.
 */
#include "platform/gpu/soft/OutputMerger.h"

#include <cmath>
#include <cstring>

#include "platform/gpu/Device.h"
#include "platform/gpu/Format.h"
#include "platform/gpu/PixelConvert.h"

namespace platform::gpu::soft {

namespace {

// a is the incoming value and b the stored or reference one. With a float NaN, every ordered case
// and kCmpEqual give false, and kCmpNotEqual gives true.
template <typename T>
bool Compare(uint32_t func, T a, T b) {
    switch (func) {
        case kCmpNever: return false;
        case kCmpLess: return a < b;
        case kCmpEqual: return a == b;
        case kCmpLessEqual: return a <= b;
        case kCmpGreater: return a > b;
        case kCmpNotEqual: return a != b;
        case kCmpGreaterEqual: return a >= b;
        default: return true;  // kCmpAlways and unknown values
    }
}

}  // namespace

bool CompareValues(uint32_t func, float a, float b) { return Compare(func, a, b); }
bool CompareValues(uint32_t func, uint32_t a, uint32_t b) { return Compare(func, a, b); }

// v is indexed by render-state number. Alpha and stencil references and masks keep only their low
// byte, and depth is written only while the depth test is on.
MergeState MergeStateFromRenderStates(const uint32_t* v) {
    MergeState s;
    s.alphaTest = v[kRsAlphaTestEnable] != 0;
    s.alphaFunc = v[kRsAlphaFunc];
    s.alphaRef = v[kRsAlphaRef] & 0xFF;
    s.depthTest = v[kRsZEnable] != 0;
    s.depthWrite = s.depthTest && v[kRsZWriteEnable] != 0;
    s.depthFunc = v[kRsZFunc];
    s.stencil = v[kRsStencilEnable] != 0;
    s.twoSided = v[kRsTwoSidedStencilMode] != 0;
    s.front = {v[kRsStencilFail], v[kRsStencilZFail], v[kRsStencilPass], v[kRsStencilFunc]};
    s.back = {v[kRsCcwStencilFail], v[kRsCcwStencilZFail], v[kRsCcwStencilPass], v[kRsCcwStencilFunc]};
    s.stencilRef = v[kRsStencilRef] & 0xFF;
    s.stencilMask = v[kRsStencilMask] & 0xFF;
    s.stencilWriteMask = v[kRsStencilWriteMask] & 0xFF;
    s.blend = v[kRsAlphaBlendEnable] != 0;
    s.separateAlpha = v[kRsSeparateAlphaBlendEnable] != 0;
    s.srcBlend = v[kRsSrcBlend];
    s.destBlend = v[kRsDestBlend];
    s.blendOp = v[kRsBlendOp];
    s.srcBlendAlpha = v[kRsSrcBlendAlpha];
    s.destBlendAlpha = v[kRsDestBlendAlpha];
    s.blendOpAlpha = v[kRsBlendOpAlpha];
    // For example, f = 0x80FF0000 gives the factor (1, 0, 0, 128/255).
    const uint32_t f = v[kRsBlendFactor];  // 0xAARRGGBB
    s.blendFactor[0] = (f >> 16 & 0xFF) / 255.0f;
    s.blendFactor[1] = (f >> 8 & 0xFF) / 255.0f;
    s.blendFactor[2] = (f & 0xFF) / 255.0f;
    s.blendFactor[3] = (f >> 24 & 0xFF) / 255.0f;
    // Bit k of each mask enables channel k, as the merge functions test it with mask >> k & 1.
    s.writeMask[0] = v[kRsColorWriteEnable] & 0xF;
    s.writeMask[1] = v[kRsColorWriteEnable1] & 0xF;
    s.writeMask[2] = v[kRsColorWriteEnable2] & 0xF;
    s.writeMask[3] = v[kRsColorWriteEnable3] & 0xF;
    s.srgbWrite = v[kRsSrgbWriteEnable] != 0;
    return s;
}

bool PassesAlphaTest(const MergeState& s, float alpha) {
    if (!s.alphaTest) return true;
    const float clamped = alpha < 0.0f ? 0.0f : alpha > 1.0f ? 1.0f : alpha;
    // Alpha is brought to 0..255 to match the 8-bit reference: 0.5 rounds to 128, and out-of-range
    // alpha clamps first.
    const uint32_t a = static_cast<uint32_t>(std::lround(clamped * 255.0f));
    return Compare(s.alphaFunc, a, s.alphaRef);
}

// The saturating ops stop at 0 and 255, while Incr and Decr wrap: 255 increments to 0, and 0
// decrements to 255 through the unsigned mask. Unknown ops keep the stored value.
uint32_t ApplyStencilOp(uint32_t op, uint32_t stored, uint32_t ref) {
    switch (op) {
        case kStencilOpZero: return 0;
        case kStencilOpReplace: return ref & 0xFF;
        case kStencilOpIncrSat: return stored >= 0xFF ? 0xFF : stored + 1;
        case kStencilOpDecrSat: return stored == 0 ? 0 : stored - 1;
        case kStencilOpInvert: return ~stored & 0xFF;
        case kStencilOpIncr: return (stored + 1) & 0xFF;
        case kStencilOpDecr: return (stored - 1) & 0xFF;
        default: return stored;
    }
}

// Both the reference and the stored stencil are masked before comparing. For example, ref 0x12
// against stored 0x42 under mask 0x0F compares 0x02 with 0x02. The stencil op is the fail op if
// the stencil fails, else the depth-fail op if depth fails, else the pass op. The stencil is
// therefore written even for a rejected pixel, but only in the bits of the write mask.
bool DepthStencilTest(const MergeState& s, bool frontFace, float depth, float* storedDepth, uint32_t* storedStencil) {
    const bool depthPass = !s.depthTest || Compare(s.depthFunc, depth, *storedDepth);
    if (!s.stencil) {
        if (depthPass && s.depthWrite) *storedDepth = depth;
        return depthPass;
    }
    const StencilFace& face = s.twoSided && !frontFace ? s.back : s.front;
    const uint32_t stored = *storedStencil & 0xFF;
    const bool stencilPass = Compare(face.func, s.stencilRef & s.stencilMask, stored & s.stencilMask);
    const uint32_t op = !stencilPass ? face.fail : !depthPass ? face.depthFail : face.pass;
    const uint32_t next = ApplyStencilOp(op, stored, s.stencilRef);
    *storedStencil = (stored & ~s.stencilWriteMask) | (next & s.stencilWriteMask);
    const bool pass = stencilPass && depthPass;
    if (pass && s.depthWrite) *storedDepth = depth;
    return pass;
}

// Without separate alpha, the alpha factors and op copy the colour ones, after any "both" factor
// has been expanded.
BlendFactors ResolveBlend(const MergeState& s) {
    BlendFactors f;
    uint32_t sb = s.srcBlend, db = s.destBlend;
    // The "both" factors set the destination factor from the source's.
    if (sb == kBlendBothSrcAlpha) sb = kBlendSrcAlpha, db = kBlendInvSrcAlpha;
    else if (sb == kBlendBothInvSrcAlpha) sb = kBlendInvSrcAlpha, db = kBlendSrcAlpha;
    uint32_t sba = s.separateAlpha ? s.srcBlendAlpha : sb, dba = s.separateAlpha ? s.destBlendAlpha : db;
    // With separate alpha, a "both" factor in the alpha source likewise sets the alpha
    // destination.
    if (s.separateAlpha && sba == kBlendBothSrcAlpha) sba = kBlendSrcAlpha, dba = kBlendInvSrcAlpha;
    else if (s.separateAlpha && sba == kBlendBothInvSrcAlpha) sba = kBlendInvSrcAlpha, dba = kBlendSrcAlpha;
    f.src = sb, f.dest = db, f.srcAlpha = sba, f.destAlpha = dba;
    f.op = s.blendOp;
    f.opAlpha = s.separateAlpha ? s.blendOpAlpha : s.blendOp;
    return f;
}

void BlendColour(const MergeState& s, const float src[4], const float dst[4], float out[4]) {
    if (!s.blend) {
        for (int k = 0; k < 4; ++k) out[k] = src[k];
        return;
    }
    BlendResolved(ResolveBlend(s), s.blendFactor, src, dst, out);
}

// Standard sRGB decoding, with a linear segment below 0.04045.
float SrgbToLinear(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// Clamps to 0..1 before encoding, so out-of-range input gives 0 or 1.
float LinearToSrgb(float c) {
    if (c <= 0.0f) return 0.0f;
    if (c >= 1.0f) return 1.0f;
    return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

// False when the format cannot be decoded or encoded. With sRGB writes, the destination colour is
// linearised for the blend and the result is encoded back. Masked-out channels keep their decoded
// original unchanged.
bool MergePixelGeneric(const MergeState& s, uint32_t mask, uint32_t format, const float src[4], uint8_t* p) {
    float original[4], dst[4], out[4];
    if (!DecodePixel(format, p, original)) return false;
    std::memcpy(dst, original, sizeof(dst));
    if (s.srgbWrite)
        for (int k = 0; k < 3; ++k) dst[k] = SrgbToLinear(dst[k]);
    BlendColour(s, src, dst, out);
    for (int k = 0; k < 4; ++k) {
        out[k] = out[k] < 0.0f ? 0.0f : out[k] > 1.0f ? 1.0f : out[k];
        if (s.srgbWrite && k < 3) out[k] = LinearToSrgb(out[k]);
        if (!(mask >> k & 1)) out[k] = original[k];
    }
    return EncodePixel(format, out, p);
}

bool IsFloatTargetFormat(uint32_t format) {
    switch (format) {
        case kFmtR16F: case kFmtG16R16F: case kFmtA16B16G16R16F: case kFmtR32F: case kFmtG32R32F: case kFmtA32B32G32R32F:
            return true;
        default:
            return false;
    }
}

namespace {

// A float target's pixel: Channels channels of 16-bit (Half) or 32-bit
// floats; the rest read as the pixel conversions read them (0, and 1 for
// alpha) and are not written.
template <int Channels, bool Half>
void MergeFloat(const MergeState& s, const BlendFactors& f, uint32_t mask, const float src[4], uint8_t* p) {
    // Channels the format lacks read as 0, with alpha as 1. They take part in the blend but are
    // never written.
    float original[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    for (int k = 0; k < Channels; ++k) {
        if constexpr (Half) {
            uint16_t h;
            std::memcpy(&h, p + 2 * k, 2);
            original[k] = HalfToFloat(h);
        } else {
            std::memcpy(&original[k], p + 4 * k, 4);
        }
    }
    float out[4];
    if (s.blend) {
        BlendResolved(f, s.blendFactor, src, original, out);
    } else {
        for (int k = 0; k < 4; ++k) out[k] = src[k];
    }
    for (int k = 0; k < Channels; ++k) {
        // Comparisons with NaN are false, so a NaN result is stored as it is.
        float v = out[k] < 0.0f ? 0.0f : out[k] > 1.0f ? 1.0f : out[k];  // NaN stays
        if (!(mask >> k & 1)) v = original[k];
        if constexpr (Half) {
            const uint16_t h = FloatToHalf(v);
            std::memcpy(p + 2 * k, &h, 2);
        } else {
            std::memcpy(p + 4 * k, &v, 4);
        }
    }
}

}  // namespace

// Formats other than the six float ones are left untouched. IsFloatTargetFormat tells a caller
// when this path applies.
void MergeFloatPixel(const MergeState& s, const BlendFactors& f, uint32_t mask, uint32_t format, const float src[4],
                     uint8_t* p) {
    switch (format) {
        case kFmtR16F: MergeFloat<1, true>(s, f, mask, src, p); return;
        case kFmtG16R16F: MergeFloat<2, true>(s, f, mask, src, p); return;
        case kFmtA16B16G16R16F: MergeFloat<4, true>(s, f, mask, src, p); return;
        case kFmtR32F: MergeFloat<1, false>(s, f, mask, src, p); return;
        case kFmtG32R32F: MergeFloat<2, false>(s, f, mask, src, p); return;
        case kFmtA32B32G32R32F: MergeFloat<4, false>(s, f, mask, src, p); return;
        default: return;
    }
}

}  // namespace platform::gpu::soft
