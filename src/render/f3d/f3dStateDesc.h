// Descriptions of the fixed-function state objects (blend, depth-stencil,
// raster, sampler), the enumerations their fields use, and the packed keys
// under which the device caches one shared object per distinct state.
// Callers fill a description (starting from its defaults) and hand it to
// the device's factory for the kind.
#pragma once
#include <cstdint>

// Comparison functions (alpha test, depth, stencil).
enum f3dCompare : uint32_t {
    kf3dCompareNever = 0,
    kf3dCompareLess = 1,
    kf3dCompareEqual = 2,
    kf3dCompareLessEqual = 3,
    kf3dCompareGreater = 4,
    kf3dCompareNotEqual = 5,
    kf3dCompareGreaterEqual = 6,
    kf3dCompareAlways = 7,
};

enum f3dBlendFactor : uint32_t {
    kf3dBlendZero = 0,
    kf3dBlendOne = 1,
    kf3dBlendSrcColour = 2,
    kf3dBlendInvSrcColour = 3,
    kf3dBlendSrcAlpha = 4,
    kf3dBlendInvSrcAlpha = 5,
    kf3dBlendDestAlpha = 6,
    kf3dBlendInvDestAlpha = 7,
    kf3dBlendDestColour = 8,
    kf3dBlendInvDestColour = 9,
    kf3dBlendBlendFactor = 10,
    kf3dBlendInvBlendFactor = 11,
};

enum f3dBlendOp : uint32_t {
    kf3dBlendOpAdd = 0,
    kf3dBlendOpSubtract = 1,
    kf3dBlendOpRevSubtract = 2,
    kf3dBlendOpMin = 3,
    kf3dBlendOpMax = 4,
};

enum f3dStencilOp : uint32_t {
    kf3dStencilKeep = 0,
    kf3dStencilZero = 1,
    kf3dStencilReplace = 2,
    kf3dStencilIncrSat = 3,
    kf3dStencilDecrSat = 4,
    kf3dStencilInvert = 5,
    kf3dStencilIncr = 6,
    kf3dStencilDecr = 7,
};

enum f3dFillMode : uint32_t { kf3dFillPoint = 0, kf3dFillWireframe = 1, kf3dFillSolid = 2 };
enum f3dCullMode : uint32_t { kf3dCullNone = 0, kf3dCullClockwise = 1, kf3dCullCounterClockwise = 2 };

enum f3dAddressMode : uint32_t {
    kf3dAddressWrap = 0,
    kf3dAddressMirror = 1,
    kf3dAddressClamp = 2,
    kf3dAddressBorder = 3,
    kf3dAddressMirrorOnce = 4,
};

// Filters 0-7 are a bit set; 8 is anisotropic.
enum f3dFilter : uint32_t {
    kf3dFilterPoint = 0,
    kf3dFilterMipLinear = 1,
    kf3dFilterMagLinear = 2,
    kf3dFilterMinLinear = 4,
    kf3dFilterLinear = 7,
    kf3dFilterAnisotropic = 8,
};

struct f3dBlendDesc {
    uint8_t  alphaToCoverage = 0;
    uint8_t  alphaTestEnable = 0;
    uint32_t alphaTestFunc = kf3dCompareGreater;  // stored, applied only with alpha testing on
    uint8_t  blendEnable[4] = {0, 0, 0, 0};       // per colour target
    uint32_t srcColour = kf3dBlendOne;
    uint32_t destColour = kf3dBlendZero;
    uint32_t colourOp = kf3dBlendOpAdd;
    uint32_t srcAlpha = kf3dBlendOne;
    uint32_t destAlpha = kf3dBlendZero;
    uint32_t alphaOp = kf3dBlendOpAdd;
    uint8_t  writeMask[4] = {0x0f, 0x0f, 0x0f, 0x0f};  // bits 0-3: red, green, blue, alpha
};

struct f3dDepthStencilDesc {
    uint8_t  depthEnable = 0;
    uint8_t  depthWrite = 0;
    uint32_t depthFunc = kf3dCompareLessEqual;
    uint8_t  stencilEnable = 0;
    uint8_t  stencilReadMask = 0xff;
    uint8_t  stencilWriteMask = 0xff;
    uint32_t frontFail = kf3dStencilKeep;
    uint32_t frontDepthFail = kf3dStencilKeep;
    uint32_t frontPass = kf3dStencilKeep;
    uint32_t frontFunc = kf3dCompareAlways;
    uint32_t backFail = kf3dStencilKeep;
    uint32_t backDepthFail = kf3dStencilKeep;
    uint32_t backPass = kf3dStencilKeep;
    uint32_t backFunc = kf3dCompareAlways;
    // Three flags that only enter the key.
    uint8_t  flag0 = 0;
    uint8_t  flag1 = 0;
    uint32_t flag2 = 1;
};

struct f3dRasterDesc {
    uint32_t fillMode = kf3dFillSolid;
    uint32_t cullMode = kf3dCullNone;
    float    depthBias = 0.0f;
    float    slopeScaledDepthBias = 0.0f;
};

// The defaults are the effect runtime's default sampler.
struct f3dSamplerDesc {
    uint32_t filter = kf3dFilterMagLinear | kf3dFilterMinLinear;
    uint32_t addressU = kf3dAddressWrap;
    uint32_t addressV = kf3dAddressWrap;
    uint32_t addressW = kf3dAddressWrap;
    uint32_t maxAnisotropy = 1;
    uint32_t maxMipLevel = 12;  // the highest mip level; 0 turns mip mapping off
    uint32_t minMipLevel = 0;   // the most detailed mip level
    float    mipBias = 0.0f;
    uint32_t borderColour = 0xFFFFFFFFu;  // packed colour
    // Two small fields that only enter the key.
    uint32_t field0 = 0;
    uint32_t field1 = 0;
};

// Packed keys. The words are laid out as the key packing functions state.
struct f3dBlendKey {
    uint32_t word = 0;       // bit 0 alpha-to-coverage, 1-3 alpha function, 4-7 blend enables,
                             // 8-10 colour op, 11-14 colour source, 15-18 colour destination,
                             // 19-21 alpha op, 22-25 alpha source, 26-29 alpha destination
    uint8_t  writeMask[4] = {0, 0, 0, 0};
    uint64_t Value() const {
        return uint64_t(word) | uint64_t(writeMask[0]) << 32 | uint64_t(writeMask[1]) << 40 |
               uint64_t(writeMask[2]) << 48 | uint64_t(writeMask[3]) << 56;
    }
    bool operator<(const f3dBlendKey& o) const { return Value() < o.Value(); }
    bool operator==(const f3dBlendKey& o) const { return Value() == o.Value(); }
};

struct f3dDepthStencilKey {
    uint32_t word = 0;  // bit 0 depth write, 1-3 depth function, 4-15 front fail, depth-fail, pass,
                        // function (3 bits each), 16-27 the same for the back, 28-30 the flags
    uint8_t  readMask = 0;
    uint8_t  writeMask = 0;
    uint64_t Value() const { return uint64_t(word) | uint64_t(readMask) << 32 | uint64_t(writeMask) << 40; }
    bool operator<(const f3dDepthStencilKey& o) const { return Value() < o.Value(); }
    bool operator==(const f3dDepthStencilKey& o) const { return Value() == o.Value(); }
};

struct f3dRasterKey {
    uint32_t depthBias = 0;             // float bits
    uint32_t slopeScaledDepthBias = 0;  // float bits
    uint32_t mode = 0;                  // bits 0-1 fill mode, 2-3 cull mode
    bool operator<(const f3dRasterKey& o) const;  // byte-wise
    bool operator==(const f3dRasterKey& o) const {
        return depthBias == o.depthBias && slopeScaledDepthBias == o.slopeScaledDepthBias && mode == o.mode;
    }
};

struct f3dSamplerKey {
    uint32_t word = 0;          // bits 0-3 filter, 4-12 address u, v, w, 13-17 anisotropy,
                                // 18-21 highest mip, 22-25 most detailed mip, 26-29 field 0,
                                // 30-31 low bits of field 1
    uint32_t mipBias = 0;       // float bits of the final bias
    uint32_t borderColour = 0;  // 0 unless an address mode is border
    bool operator<(const f3dSamplerKey& o) const;
    bool operator==(const f3dSamplerKey& o) const {
        return word == o.word && mipBias == o.mipBias && borderColour == o.borderColour;
    }
};

// Key packing with its normalisations. The sampler key takes the device's
// maximum anisotropy and the global mip bias that is added to every bias.
f3dBlendKey f3dPackBlendKey(const f3dBlendDesc& desc);
f3dDepthStencilKey f3dPackDepthStencilKey(const f3dDepthStencilDesc& desc);
f3dRasterKey f3dPackRasterKey(const f3dRasterDesc& desc);
f3dSamplerKey f3dPackSamplerKey(const f3dSamplerDesc& desc, uint32_t deviceMaxAnisotropy, float globalMipBias);

// Field readers of the packed words.
inline uint32_t f3dKeyBits(uint32_t word, uint32_t first, uint32_t count) {
    return (word >> first) & ((1u << count) - 1u);
}
