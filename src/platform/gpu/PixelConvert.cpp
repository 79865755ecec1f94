/*
 * Converts single pixels between device formats and four floats in red, green, blue, alpha order,
 * and packs depth and stencil values. Packed unsigned normalised colour formats are driven by a
 * table of bit offsets and widths. Luminance, 16-bit and floating-point formats get their own
 * switch cases, and depth formats are handled by their own pair of functions. Half floats are
 * converted by hand with bit operations. Every encoder and decoder writes or reads one pixel at p,
 * which must hold at least that format's bytes.
 */
#include "platform/gpu/PixelConvert.h"

#include <cmath>
#include <cstring>

#include "platform/gpu/Format.h"

namespace platform::gpu {

namespace {

// Clamps to [0, 1], then rounds to nearest. For example, 0.5 with 8 bits gives 0.5 * 255 + 0.5,
// truncated to 128.
uint32_t ToUnorm(float v, uint32_t bits) {
    const uint32_t max = (1u << bits) - 1u;
    if (!(v > 0.0f)) return 0;  // also NaN
    if (v >= 1.0f) return max;
    return static_cast<uint32_t>(v * static_cast<float>(max) + 0.5f);
}

float FromUnorm(uint32_t v, uint32_t bits) { return static_cast<float>(v) / static_cast<float>((1u << bits) - 1u); }

uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint16_t Load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// Channel layout of the packed unsigned normalised formats: bit offset and
// width of red, green, blue, alpha (width 0: absent).
struct Packed {
    uint32_t format;
    uint8_t bytes;
    uint8_t shift[4];
    uint8_t width[4];
};
// The 16-bit formats A8 and G16R16 use unused channels with width 0. For G16R16, red is the low 16
// bits and green the high 16. R8G8B8 is the only 3-byte entry.
constexpr Packed kPacked[] = {
    {kFmtA8R8G8B8, 4, {16, 8, 0, 24}, {8, 8, 8, 8}},
    {kFmtX8R8G8B8, 4, {16, 8, 0, 24}, {8, 8, 8, 0}},
    {kFmtA8B8G8R8, 4, {0, 8, 16, 24}, {8, 8, 8, 8}},
    {kFmtX8B8G8R8, 4, {0, 8, 16, 24}, {8, 8, 8, 0}},
    {kFmtR5G6B5, 2, {11, 5, 0, 0}, {5, 6, 5, 0}},
    {kFmtX1R5G5B5, 2, {10, 5, 0, 15}, {5, 5, 5, 0}},
    {kFmtA1R5G5B5, 2, {10, 5, 0, 15}, {5, 5, 5, 1}},
    {kFmtA4R4G4B4, 2, {8, 4, 0, 12}, {4, 4, 4, 4}},
    {kFmtA8, 1, {0, 0, 0, 0}, {0, 0, 0, 8}},
    {kFmtA2R10G10B10, 4, {20, 10, 0, 30}, {10, 10, 10, 2}},
    {kFmtA2B10G10R10, 4, {0, 10, 20, 30}, {10, 10, 10, 2}},
    {kFmtG16R16, 4, {0, 16, 0, 0}, {16, 16, 0, 0}},
    {kFmtR8G8B8, 3, {16, 8, 0, 0}, {8, 8, 8, 0}},
};

const Packed* FindPacked(uint32_t format) {
    for (const Packed& p : kPacked)
        if (p.format == format) return &p;
    return nullptr;
}

uint64_t LoadBytes(const uint8_t* p, uint32_t n) {
    uint64_t v = 0;
    std::memcpy(&v, p, n);  // little-endian host
    return v;
}

}  // namespace

uint16_t FloatToHalf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    // Moves the exponent from the float bias of 127 to the half bias of 15.
    const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xFF) - 127 + 15;
    uint32_t mantissa = bits & 0x7FFFFFu;
    // Infinity keeps its sign. Any NaN becomes a half NaN with the 0x200 mantissa bit set.
    if (((bits >> 23) & 0xFF) == 0xFF) return static_cast<uint16_t>(sign | 0x7C00u | (mantissa ? 0x200u : 0u));
    if (exponent >= 31) return static_cast<uint16_t>(sign | 0x7C00u);
    if (exponent <= 0) {
        // Values below half the smallest half subnormal become zero with the sign kept.
        if (exponent < -10) return static_cast<uint16_t>(sign);
        // Adds back the implicit leading 1, so the shift below yields a subnormal. For example,
        // 2^-15 has exponent 0 here, and 0x800000 >> 14 gives 0x200.
        mantissa |= 0x800000u;
        const uint32_t shift = static_cast<uint32_t>(14 - exponent);
        uint32_t half = mantissa >> shift;
        // Rounds up when the first bit dropped by the shift is set.
        if ((mantissa >> (shift - 1)) & 1u) ++half;
        return static_cast<uint16_t>(sign | half);
    }
    uint32_t half = sign | static_cast<uint32_t>(exponent) << 10 | mantissa >> 13;
    if (mantissa & 0x1000u) ++half;  // round half up; may carry into the exponent
    return static_cast<uint16_t>(half);
}

float HalfToFloat(uint16_t half) {
    const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
    uint32_t exponent = (half >> 10) & 0x1Fu;
    uint32_t mantissa = half & 0x3FFu;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {
            // Starts one above the half's subnormal exponent, then shifts the mantissa until its
            // implicit bit at 0x400 appears, lowering the exponent each step. Half 0x0001 shifts
            // 10 times and ends at 103, which is 2^-24.
            exponent = 127 - 15 + 1;
            while (!(mantissa & 0x400u)) {
                mantissa <<= 1;
                --exponent;
            }
            bits = sign | exponent << 23 | (mantissa & 0x3FFu) << 13;
        }
    } else if (exponent == 31) {
        // Infinity and NaN keep their mantissa bits, moved to the top of the float mantissa.
        bits = sign | 0x7F800000u | mantissa << 13;
    } else {
        bits = sign | (exponent + 127 - 15) << 23 | mantissa << 13;
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

bool IsDepthFormatCode(uint32_t format) {
    switch (format) {
        case kFmtD16Lockable: case kFmtD32: case kFmtD24S8: case kFmtD24X8: case kFmtD16: case kFmtD32FLockable:
        case kFmtD24FS8:
            return true;
        default:
            return false;
    }
}

bool HasStencil(uint32_t format) { return format == kFmtD24S8 || format == kFmtD24FS8; }

// True for exactly the formats that DecodePixel and EncodePixel handle.
bool IsConvertibleColourFormat(uint32_t format) {
    if (FindPacked(format)) return true;
    switch (format) {
        case kFmtL8: case kFmtA8L8: case kFmtL16: case kFmtA16B16G16R16: case kFmtR16F: case kFmtG16R16F:
        case kFmtA16B16G16R16F: case kFmtR32F: case kFmtG32R32F: case kFmtA32B32G32R32F:
            return true;
        default:
            return false;
    }
}

bool DecodePixel(uint32_t format, const uint8_t* p, float rgba[4]) {
    if (const Packed* k = FindPacked(format)) {
        // Each channel is masked to its width and scaled to [0, 1]. A channel of width 0 reads as
        // 0, or as 1 for alpha.
        const uint64_t v = LoadBytes(p, k->bytes);
        for (int c = 0; c < 4; ++c)
            rgba[c] = k->width[c] ? FromUnorm(static_cast<uint32_t>(v >> k->shift[c]) & ((1u << k->width[c]) - 1u),
                                              k->width[c])
                                  : (c == 3 ? 1.0f : 0.0f);
        return true;
    }
    // Formats without some channels get black with opaque alpha for the channels they lack.
    // Luminance is copied into red, green and blue.
    rgba[0] = rgba[1] = rgba[2] = 0.0f;
    rgba[3] = 1.0f;
    switch (format) {
        case kFmtL8: rgba[0] = rgba[1] = rgba[2] = FromUnorm(p[0], 8); return true;
        case kFmtA8L8:
            rgba[0] = rgba[1] = rgba[2] = FromUnorm(p[0], 8);
            rgba[3] = FromUnorm(p[1], 8);
            return true;
        case kFmtL16: rgba[0] = rgba[1] = rgba[2] = FromUnorm(Load16(p), 16); return true;
        case kFmtA16B16G16R16:
            for (int c = 0; c < 4; ++c) rgba[c] = FromUnorm(Load16(p + 2 * c), 16);
            return true;
        case kFmtR16F: rgba[0] = HalfToFloat(Load16(p)); return true;
        case kFmtG16R16F:
            rgba[0] = HalfToFloat(Load16(p));
            rgba[1] = HalfToFloat(Load16(p + 2));
            return true;
        case kFmtA16B16G16R16F:
            for (int c = 0; c < 4; ++c) rgba[c] = HalfToFloat(Load16(p + 2 * c));
            return true;
        // The float formats copy raw floats into rgba in channel order, with no clamping.
        case kFmtR32F: std::memcpy(&rgba[0], p, 4); return true;
        case kFmtG32R32F: std::memcpy(rgba, p, 8); return true;
        case kFmtA32B32G32R32F: std::memcpy(rgba, p, 16); return true;
        // An unknown format returns false with rgba already set to opaque black.
        default: return false;
    }
}

bool EncodePixel(uint32_t format, const float rgba[4], uint8_t* p) {
    if (const Packed* k = FindPacked(format)) {
        uint64_t v = 0;
        for (int c = 0; c < 4; ++c)
            if (k->width[c]) v |= static_cast<uint64_t>(ToUnorm(rgba[c], k->width[c])) << k->shift[c];
        std::memcpy(p, &v, k->bytes);
        return true;
    }
    // Luminance formats take only the red input, and channels a format lacks are dropped.
    const float lum = rgba[0];
    switch (format) {
        case kFmtL8: p[0] = static_cast<uint8_t>(ToUnorm(lum, 8)); return true;
        case kFmtA8L8:
            p[0] = static_cast<uint8_t>(ToUnorm(lum, 8));
            p[1] = static_cast<uint8_t>(ToUnorm(rgba[3], 8));
            return true;
        case kFmtL16: Store16(p, static_cast<uint16_t>(ToUnorm(lum, 16))); return true;
        case kFmtA16B16G16R16:
            for (int c = 0; c < 4; ++c) Store16(p + 2 * c, static_cast<uint16_t>(ToUnorm(rgba[c], 16)));
            return true;
        case kFmtR16F: Store16(p, FloatToHalf(rgba[0])); return true;
        case kFmtG16R16F:
            Store16(p, FloatToHalf(rgba[0]));
            Store16(p + 2, FloatToHalf(rgba[1]));
            return true;
        case kFmtA16B16G16R16F:
            for (int c = 0; c < 4; ++c) Store16(p + 2 * c, FloatToHalf(rgba[c]));
            return true;
        case kFmtR32F: std::memcpy(p, &rgba[0], 4); return true;
        case kFmtG32R32F: std::memcpy(p, rgba, 8); return true;
        case kFmtA32B32G32R32F: std::memcpy(p, rgba, 16); return true;
        default: return false;
    }
}

bool EncodePackedColour(uint32_t format, uint32_t colour, uint8_t* p) {
    // colour is 0xAARRGGBB, which is already the memory layout of these two formats, so it is
    // stored as it is. The alpha byte is kept for X8R8G8B8 too. Other formats go through floats;
    // for example, 0x80FF0000 into R5G6B5 gives red 31 << 11, which is 0xF800.
    if (format == kFmtA8R8G8B8 || format == kFmtX8R8G8B8) {
        Store32(p, colour);
        return true;
    }
    const float rgba[4] = {FromUnorm((colour >> 16) & 0xFF, 8), FromUnorm((colour >> 8) & 0xFF, 8),
                           FromUnorm(colour & 0xFF, 8), FromUnorm(colour >> 24, 8)};
    return EncodePixel(format, rgba, p);
}

bool EncodeDepthStencil(uint32_t format, bool writeDepth, float depth, bool writeStencil, uint32_t stencil,
                        uint8_t* p) {
    // Clamps depth to [0, 1]. NaN becomes 0, because depth > 0 is false for it.
    const float z = depth > 0.0f ? (depth < 1.0f ? depth : 1.0f) : 0.0f;
    switch (format) {
        case kFmtD16: case kFmtD16Lockable:
            if (writeDepth) Store16(p, static_cast<uint16_t>(ToUnorm(z, 16)));
            return true;
        case kFmtD32:
            // Scales in double and rounds, so that 1.0 maps exactly to 0xFFFFFFFF.
            if (writeDepth) Store32(p, static_cast<uint32_t>(std::llround(static_cast<double>(z) * 4294967295.0)));
            return true;
        case kFmtD32FLockable:
            if (writeDepth) std::memcpy(p, &z, 4);
            return true;
        case kFmtD24S8: case kFmtD24X8: case kFmtD24FS8: {
            // Depth is the top 24 bits and stencil the low byte. The value is read first so that
            // the part not being written keeps its old bits. D24FS8 depth is packed here as 24-bit
            // unsigned normalised, like D24S8.
            uint32_t v = Load32(p);
            if (writeDepth) v = (v & 0xFFu) | ToUnorm(z, 24) << 8;
            // D24X8 never has its low byte written.
            if (writeStencil && format != kFmtD24X8) v = (v & ~0xFFu) | (stencil & 0xFFu);
            Store32(p, v);
            return true;
        }
        default:
            return false;
    }
}

// stencil is set to 0 before the switch, so it reads 0 for formats without stencil and for unknown
// formats. depth is left untouched when the format is unknown.
bool DecodeDepthStencil(uint32_t format, const uint8_t* p, float* depth, uint32_t* stencil) {
    *stencil = 0;
    switch (format) {
        case kFmtD16: case kFmtD16Lockable: *depth = FromUnorm(Load16(p), 16); return true;
        case kFmtD32: *depth = static_cast<float>(Load32(p) / 4294967295.0); return true;
        case kFmtD32FLockable: std::memcpy(depth, p, 4); return true;
        case kFmtD24S8: case kFmtD24X8: case kFmtD24FS8: {
            const uint32_t v = Load32(p);
            *depth = FromUnorm(v >> 8, 24);
            if (format != kFmtD24X8) *stencil = v & 0xFFu;
            return true;
        }
        default:
            return false;
    }
}

}  // namespace platform::gpu
