/*
 * Turns texture memory into filtered colours for the software shader lanes. DecodeTexel reads one
 * texel of any handled format, whether plain, signed or DXT block-compressed. Fetcher applies the
 * address modes and the border colour, converts sRGB, and does point or bilinear filtering within
 * one level. SampleTexture maps cube directions to faces, derives a level of detail from each 2 x
 * 2 quad, picks or blends mip levels, and writes only the active lanes. The timing switch and
 * total are process-wide relaxed atomics.
 */
#include "platform/gpu/soft/TextureSampler.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/gpu/Device.h"
#include "platform/gpu/Format.h"
#include "platform/gpu/PixelConvert.h"
#include "platform/gpu/soft/OutputMerger.h"

namespace platform::gpu::soft {

namespace {

// The red channel sits in the top 5 bits, green in the middle 6 and blue in the low 5; for example
// 0xF800 gives (1, 0, 0).
void Colour565(uint16_t c, float* rgb) {
    rgb[0] = static_cast<float>(c >> 11 & 31) / 31.0f;
    rgb[1] = static_cast<float>(c >> 5 & 63) / 63.0f;
    rgb[2] = static_cast<float>(c & 31) / 31.0f;
}

// Assembles the value byte by byte as little-endian, whatever the host order or the alignment.
uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// floor(f) as a texel index. Infinite, NaN and out-of-range coordinates
// give INT32_MIN, as the processor's conversion (and so the compiled
// fetches) give it.
int32_t FloorIndex(float f) {
    const float r = std::floor(f);
    // NaN fails both comparisons, and 2147483648 itself does not fit an int32_t, so both give
    // INT32_MIN.
    return r >= -2147483648.0f && r < 2147483648.0f ? static_cast<int32_t>(r) : INT32_MIN;
}

// The colour half of a DXT block (8 bytes) for texel i (0-15);
// threeColour allows the transparent index of DXT1.
void BlockColour(const uint8_t* b, uint32_t i, bool dxt1, float* rgba) {
    const uint16_t c0 = Load16(b), c1 = Load16(b + 2);
    float p0[3], p1[3];
    Colour565(c0, p0);
    Colour565(c1, p1);
    // Two index bits per texel, four texels per byte, one byte per block row: texel 6 reads bits
    // 4-5 of b[5].
    const uint32_t index = b[4 + i / 4] >> (2 * (i % 4)) & 3;
    rgba[3] = 1.0f;
    for (int k = 0; k < 3; ++k) {
        const float a = p0[k], c = p1[k];
        // Four-colour mode applies when c0 > c1, or always for the colour half of DXT3 and DXT5.
        // Otherwise there are three colours plus black at index 3.
        if (c0 > c1 || !dxt1) {
            const float v[4] = {a, c, (2 * a + c) / 3, (a + 2 * c) / 3};
            rgba[k] = v[index];
        } else {
            const float v[4] = {a, c, (a + c) / 2, 0.0f};
            rgba[k] = v[index];
        }
    }
    // Only DXT1's three-colour mode makes index 3 transparent.
    if (dxt1 && c0 <= c1 && index == 3) rgba[3] = 0.0f;
}

float Dxt5Alpha(const uint8_t* b, uint32_t i) {
    const float a0 = b[0] / 255.0f, a1 = b[1] / 255.0f;
    uint64_t bits = 0;
    for (int k = 0; k < 6; ++k) bits |= static_cast<uint64_t>(b[2 + k]) << (8 * k);
    // Sixteen 3-bit indices are packed in bytes 2-7, so texel 5 reads bits 15-17.
    const uint32_t index = static_cast<uint32_t>(bits >> (3 * i) & 7);
    if (index == 0) return a0;
    if (index == 1) return a1;
    // When a0 > a1 the ramp has eight steps: index 2 gives (6 a0 + a1) / 7.
    if (b[0] > b[1]) return ((8 - index) * a0 + (index - 1) * a1) / 7.0f;
    if (index == 6) return 0.0f;
    if (index == 7) return 1.0f;
    // Otherwise the ramp has six steps, with 0 and 1 fixed at indices 6 and 7; index 2 gives (4 a0
    // + a1) / 5.
    return ((6 - index) * a0 + (index - 1) * a1) / 5.0f;
}

// Texel coordinate under an address mode; -1 for the border.
inline int32_t Address(uint32_t mode, int32_t i, int32_t size) {
    switch (mode) {
        case kAddressMirror: {
            // Mirrored over a period of two sizes: with size 4, i = -1 gives 0 and i = 5 gives 2.
            const int32_t period = 2 * size;
            int32_t m = i % period;
            if (m < 0) m += period;
            return m < size ? m : period - 1 - m;
        }
        case kAddressClamp: return i < 0 ? 0 : i >= size ? size - 1 : i;
        case kAddressBorder: return i < 0 || i >= size ? -1 : i;
        case kAddressMirrorOnce: {
            // Negative coordinates are mirrored once and then clamped: i = -3 gives 2.
            const int32_t m = i < 0 ? -i - 1 : i;
            return m >= size ? size - 1 : m;
        }
        // Wrap, and any mode value not listed above, repeats the texture.
        default: {
            // The mask also wraps negative coordinates in two's complement: i = -1 with size 4
            // gives 3.
            if ((size & (size - 1)) == 0) return i & (size - 1);  // the same for power-of-two sizes
            int32_t m = i % size;
            return m < 0 ? m + size : m;
        }
    }
}

// Holds the view, the settings and the border colour already unpacked to floats, so that each
// lookup only addresses and decodes.
struct Fetcher {
    const TextureView& t;
    const SamplerSettings& s;
    float border[4];
    // 32-bit 8-bit-per-channel texels without sRGB are read directly, to the
    // same values DecodeTexel gives.
    bool argb = (t.format == kFmtA8R8G8B8 || t.format == kFmtX8R8G8B8) && !s.srgb;
    bool alpha = t.format == kFmtA8R8G8B8;

    void Texel(const TextureLevel& level, int32_t x, int32_t y, float* rgba) const {
        At(level, Address(s.addressU, x, static_cast<int32_t>(level.width)),
           Address(s.addressV, y, static_cast<int32_t>(level.height)), rgba);
    }

    // The texel at addressed coordinates (-1: the border).
    void At(const TextureLevel& level, int32_t ax, int32_t ay, float* rgba) const {
        if (ax < 0 || ay < 0) {
            std::memcpy(rgba, border, sizeof(border));
            return;
        }
        // A level without memory skips this shortcut; DecodeTexel then fails and the texel reads
        // as opaque black.
        if (argb && level.bits) {
            uint32_t v;
            std::memcpy(&v, level.bits + static_cast<size_t>(ay) * level.pitch + static_cast<size_t>(ax) * 4, 4);
            rgba[0] = g_unorm8.v[v >> 16 & 0xFF];
            rgba[1] = g_unorm8.v[v >> 8 & 0xFF];
            rgba[2] = g_unorm8.v[v & 0xFF];
            rgba[3] = alpha ? g_unorm8.v[v >> 24] : 1.0f;
            return;
        }
        // A format DecodeTexel cannot read samples as opaque black.
        if (!DecodeTexel(t.format, level, static_cast<uint32_t>(ax), static_cast<uint32_t>(ay), rgba)) {
            rgba[0] = rgba[1] = rgba[2] = 0.0f;
            rgba[3] = 1.0f;
        }
        // Only decoded texels are linearised: the border colour returns earlier and is used as it
        // is.
        if (s.srgb)
            for (int k = 0; k < 3; ++k) rgba[k] = SrgbToLinear(rgba[k]);
    }

    void Filter(const TextureLevel& level, bool linear, float u, float v, float* rgba) const {
        const float x = u * static_cast<float>(level.width), y = v * static_cast<float>(level.height);
        if (!linear) {
            // Point filtering takes the texel containing the point: u = 0.5 on a level 4 wide
            // gives x = 2 and texel 2.
            Texel(level, FloorIndex(x), FloorIndex(y), rgba);
            return;
        }
        // Texel centres lie at n + 0.5. For x = 2.75, fx is 2.25, so texel 2 gets 75% and texel 3
        // gets 25%.
        const float fx = x - 0.5f, fy = y - 0.5f;
        const int32_t x0 = FloorIndex(fx), y0 = FloorIndex(fy);
        const float ax = fx - static_cast<float>(x0), ay = fy - static_cast<float>(y0);
        float t00[4], t10[4], t01[4], t11[4];
        const int32_t w = static_cast<int32_t>(level.width), h = static_cast<int32_t>(level.height);
        // Each neighbour is addressed on its own, so wrap and clamp apply to x0 + 1 separately,
        // and a neighbour outside a border-mode texture blends in the border colour.
        const int32_t xa = Address(s.addressU, x0, w), xb = Address(s.addressU, x0 + 1, w);
        const int32_t ya = Address(s.addressV, y0, h), yb = Address(s.addressV, y0 + 1, h);
        At(level, xa, ya, t00);
        At(level, xb, ya, t10);
        At(level, xa, yb, t01);
        At(level, xb, yb, t11);
        // The blend runs horizontally along both rows, then vertically between them.
        for (int k = 0; k < 4; ++k) {
            const float top = t00[k] + (t10[k] - t00[k]) * ax;
            const float bottom = t01[k] + (t11[k] - t01[k]) * ax;
            rgba[k] = top + (bottom - top) * ay;
        }
    }
};

// Cube face and its (u, v) in [0, 1] for a direction: the major axis picks
// the face (+x, -x, +y, -y, +z, -z).
void CubeFace(float x, float y, float z, uint32_t* face, float* u, float* v) {
    const float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    float sc, tc, ma;
    // Ties go to x, then y, so a zero vector picks face 0.
    if (ax >= ay && ax >= az) {
        *face = x >= 0 ? 0 : 1;
        ma = ax;
        sc = x >= 0 ? -z : z;
        tc = -y;
    } else if (ay >= az) {
        *face = y >= 0 ? 2 : 3;
        ma = ay;
        sc = x;
        tc = y >= 0 ? z : -z;
    } else {
        *face = z >= 0 ? 4 : 5;
        ma = az;
        sc = z >= 0 ? x : -x;
        tc = -y;
    }
    // sc / ma lies in [-1, 1] and is mapped to [0, 1]. For (1, 0, 0.5) the face is 0 and sc =
    // -0.5, so u = 0.25 and v = 0.5. A zero vector gives the face's centre.
    const float inv = ma > 0 ? 0.5f / ma : 0.0f;
    *u = sc * inv + 0.5f;
    *v = tc * inv + 0.5f;
}

std::atomic<bool> g_samplerTiming{false};
std::atomic<uint64_t> g_samplerNanoseconds{0};

}  // namespace

void SetSamplerTiming(bool on) { g_samplerTiming.store(on, std::memory_order_relaxed); }
bool SamplerTimingOn() { return g_samplerTiming.load(std::memory_order_relaxed); }
void AddSamplerNanoseconds(uint64_t ns) { g_samplerNanoseconds.fetch_add(ns, std::memory_order_relaxed); }
// The exchange reads and zeroes the total in one step, so time added concurrently is never lost
// between the read and the reset.
uint64_t TakeSamplerNanoseconds() { return g_samplerNanoseconds.exchange(0, std::memory_order_relaxed); }

bool IsSampledFormat(uint32_t format) {
    // The formats beyond the convertible ones are exactly those DecodeTexel decodes itself.
    return IsConvertibleColourFormat(format) || format == kFmtQ8W8V8U8 || format == kFmtV8U8 || format == kFmtDXT1 ||
           format == kFmtDXT3 || format == kFmtDXT5;
}

bool DecodeTexel(uint32_t format, const TextureLevel& level, uint32_t x, uint32_t y, float rgba[4]) {
    // Out-of-range coordinates or a level without memory fail rather than read.
    if (!level.bits || x >= level.width || y >= level.height) return false;
    if (format == kFmtDXT1 || format == kFmtDXT3 || format == kFmtDXT5) {
        const uint32_t blockBytes = format == kFmtDXT1 ? 8 : 16;
        // Blocks cover 4 x 4 texels and pitch spans one block row. For DXT5 at (9, 6), the block
        // is at pitch + 32 and the texel index i is 9.
        const uint8_t* b = level.bits + static_cast<size_t>(y / 4) * level.pitch + (x / 4) * blockBytes;
        const uint32_t i = (y % 4) * 4 + x % 4;
        if (format == kFmtDXT1) {
            BlockColour(b, i, true, rgba);
        } else {
            // DXT3 and DXT5 store alpha in the first 8 bytes and colour in the next 8, always in
            // four-colour mode.
            BlockColour(b + 8, i, false, rgba);
            // DXT3 stores 4 bits per texel, low nibble first: i = 9 reads the high nibble of b[4].
            rgba[3] = format == kFmtDXT3 ? static_cast<float>(b[i / 2] >> (4 * (i % 2)) & 15) / 15.0f : Dxt5Alpha(b, i);
        }
        return true;
    }
    FormatLayout layout;
    if (!GetFormatLayout(format, &layout)) return false;
    const uint8_t* p = level.bits + static_cast<size_t>(y) * level.pitch + static_cast<size_t>(x) * layout.bytesPerBlock;
    // Bytes are signed and divided by 127, with -128 clamped to -1. Byte k fills channel k, so
    // V8U8 sets red and green only, while Q8W8V8U8 overwrites the blue and alpha defaults.
    if (format == kFmtQ8W8V8U8 || format == kFmtV8U8) {
        rgba[2] = 0.0f;
        rgba[3] = 1.0f;
        const int n = format == kFmtV8U8 ? 2 : 4;
        for (int k = 0; k < n; ++k) {
            const float f = static_cast<float>(static_cast<int8_t>(p[k])) / 127.0f;
            rgba[k] = f < -1.0f ? -1.0f : f;
        }
        return true;
    }
    return DecodePixel(format, p, rgba);
}

void SampleTexture(const TextureView& t, const SamplerSettings& s, const LaneVec& coord, SampleKind kind,
                   uint32_t active, LaneVec* out) {
    // The border is unpacked from 0xAARRGGBB into red, green, blue, alpha order.
    Fetcher f{t, s, {(s.border >> 16 & 0xFF) / 255.0f, (s.border >> 8 & 0xFF) / 255.0f, (s.border & 0xFF) / 255.0f,
                     (s.border >> 24 & 0xFF) / 255.0f}};
    if (t.levelCount == 0) {
        // Every lane, active or not, reads opaque black when the texture has no levels.
        for (uint32_t l = 0; l < kLanes; ++l) out->c[0][l] = out->c[1][l] = out->c[2][l] = 0, out->c[3][l] = 1;
        return;
    }
    float u[kLanes], v[kLanes];
    uint32_t face[kLanes] = {};
    for (uint32_t l = 0; l < kLanes; ++l) {
        // Cube directions become face coordinates first, so the derivatives below are taken on the
        // face.
        if (t.cube) CubeFace(coord.c[0][l], coord.c[1][l], coord.c[2][l], &face[l], &u[l], &v[l]);
        else u[l] = coord.c[0][l], v[l] = coord.c[1][l];
    }
    const TextureLevel& top = t.levels[0][0];
    for (uint32_t quad = 0; quad < kLanes / 4; ++quad) {
        const uint32_t q = quad * 4;
        if (!(active >> q & 0xF)) continue;
        // Level of detail: the longer of the quad's screen-space steps, in texels.
        float lod;
        // With an explicit level, lane q's w sets it for the whole quad.
        if (kind == kSampleLod) {
            lod = coord.c[3][q];
        } else {
            const float w = static_cast<float>(top.width), h = static_cast<float>(top.height);
            // Lane q + 1 is the quad's step in x and lane q + 2 its step in y, scaled to texels of
            // level 0.
            const float dxu = (u[q + 1] - u[q]) * w, dxv = (v[q + 1] - v[q]) * h;
            const float dyu = (u[q + 2] - u[q]) * w, dyv = (v[q + 2] - v[q]) * h;
            const float rho = std::fmax(dxu * dxu + dxv * dxv, dyu * dyu + dyv * dyv);
            // rho is a squared length, so 0.5 log2 gives log2 of the step: a step of 4 texels
            // gives lod 2. No movement gives minus infinity, which magnifies.
            lod = rho > 0 ? 0.5f * std::log2(rho) : -INFINITY;
            if (kind == kSampleBias) lod += coord.c[3][q];
        }
        lod += s.lodBias;
        for (uint32_t l = q; l < q + 4; ++l) {
            if (!(active >> l & 1)) continue;
            float rgba[4] = {0, 0, 0, 1};
            // Lod at or below zero, or NaN, selects the magnification filter.
            const bool magnify = !(lod > 0.0f);
            // Any filter value at or above linear filters bilinearly.
            const bool linear = (magnify ? s.magFilter : s.minFilter) >= kFilterLinear;
            const TextureLevel* levels = t.levels[t.cube ? face[l] : 0];
            const float maxLevel = static_cast<float>(t.levelCount - 1);
            const float first = std::fmin(static_cast<float>(s.maxMipLevel), maxLevel);
            // Without mip filtering the most detailed level allowed is used.
            float level = s.mipFilter == kFilterNone ? first : std::fmax(std::fmin(std::fmax(lod, 0.0f), maxLevel), first);
            if (s.mipFilter == kFilterLinear || s.mipFilter == kFilterAnisotropic) {
                // Level 2.3 blends 70% of level 2 with 30% of level 3; the last level is used
                // alone.
                const uint32_t l0 = static_cast<uint32_t>(std::floor(level));
                const uint32_t l1 = l0 + 1 < t.levelCount ? l0 + 1 : l0;
                const float a = level - static_cast<float>(l0);
                float c0[4], c1[4];
                f.Filter(levels[l0], linear, u[l], v[l], c0);
                if (a > 0 && l1 != l0) {
                    f.Filter(levels[l1], linear, u[l], v[l], c1);
                    for (int k = 0; k < 4; ++k) rgba[k] = c0[k] + (c1[k] - c0[k]) * a;
                } else {
                    std::memcpy(rgba, c0, sizeof(c0));
                }
            } else {
                // Nearest mip rounds half up (2.5 gives 3) and is clamped to the last level.
                const uint32_t chosen = static_cast<uint32_t>(std::floor(level + 0.5f));
                f.Filter(levels[chosen < t.levelCount ? chosen : t.levelCount - 1], linear, u[l], v[l], rgba);
            }
            // Only active lanes are written; inactive lanes of out keep their previous values.
            for (int k = 0; k < 4; ++k) out->c[k][l] = rgba[k];
        }
    }
}

}  // namespace platform::gpu::soft
