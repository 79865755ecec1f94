#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/gpu/Device.h"
#include "platform/gpu/soft/OutputMerger.h"
#include "platform/gpu/soft/TextureSampler.h"

using namespace platform::gpu;
using namespace platform::gpu::soft;

TEST(SoftSampler, FormatsDecodeToTheirValues) {
    struct Row {
        uint32_t format;
        std::vector<uint8_t> bytes;  // one texel, or one 4 x 4 block read at texel (1, 0)
        float want[4];
    } rows[] = {
        {kFmtA8R8G8B8, {0x33, 0x66, 0xFF, 0x80}, {1, 0.4f, 0.2f, 128 / 255.0f}},
        {kFmtX8R8G8B8, {0x33, 0x66, 0xFF, 0x00}, {1, 0.4f, 0.2f, 1}},
        {kFmtR5G6B5, {0x1F, 0xF8}, {1, 0, 1, 1}},  // 0xF81F
        {kFmtA1R5G5B5, {0xE0, 0x83}, {0, 1, 0, 1}},  // 0x83E0
        {kFmtL8, {0x66}, {0.4f, 0.4f, 0.4f, 1}},
        {kFmtA8, {0x33}, {0, 0, 0, 0.2f}},
        {kFmtA8L8, {0x66, 0x33}, {0.4f, 0.4f, 0.4f, 0.2f}},
        {kFmtQ8W8V8U8, {0x7F, 0x81, 0x80, 0x00}, {1, -1, -1, 0}},
        {kFmtR32F, {0, 0, 0xC0, 0xBF}, {-1.5f, 0, 0, 1}},
        {kFmtR16F, {0x00, 0x38}, {0.5f, 0, 0, 1}},
        {kFmtA16B16G16R16F, {0x00, 0x3C, 0x00, 0xC0, 0x00, 0x38, 0x00, 0x00}, {1, -2, 0.5f, 0}},
        // DXT1, four colours (c0 > c1): white and black, texel 1 takes index 2 (2/3 white).
        {kFmtDXT1, {0xFF, 0xFF, 0x00, 0x00, 0x08, 0, 0, 0}, {2 / 3.0f, 2 / 3.0f, 2 / 3.0f, 1}},
        // DXT1, three colours and transparent (c0 <= c1): texel 1 index 3.
        {kFmtDXT1, {0x00, 0x00, 0xFF, 0xFF, 0x0C, 0, 0, 0}, {0, 0, 0, 0}},
        // DXT3: explicit alpha 0xA for texel 1; colour red (c0) at index 0.
        {kFmtDXT3, {0xA0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xF8, 0x00, 0x00, 0, 0, 0, 0}, {1, 0, 0, 10 / 15.0f}},
        // DXT5: alphas 255 and 0 (eight-step), texel 1 index 2: 6/7 of a0.
        {kFmtDXT5, {0xFF, 0x00, 0x10, 0, 0, 0, 0, 0, 0xE0, 0x07, 0x00, 0x00, 0, 0, 0, 0}, {0, 1, 0, 6 / 7.0f}},
    };
    for (const Row& row : rows) {
        const bool block = row.format == kFmtDXT1 || row.format == kFmtDXT3 || row.format == kFmtDXT5;
        EXPECT_TRUE(IsSampledFormat(row.format)) << row.format;
        std::vector<uint8_t> bytes = row.bytes;
        bytes.resize(64);
        TextureLevel level{bytes.data(), block ? 4u : 1u, block ? 4u : 1u, 16};
        float out[4];
        ASSERT_TRUE(DecodeTexel(row.format, level, block ? 1 : 0, 0, out)) << row.format;
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[k], row.want[k], 1e-6) << "format " << row.format << " component " << k;
    }
    EXPECT_FALSE(IsSampledFormat(kFmtD24S8));
}

namespace {

// A texture whose levels hold, texel by texel, red = x, green = y (in
// texels of that level, /64) and blue = level / 8.
struct MipTexture {
    std::vector<std::vector<uint8_t>> memory;
    TextureView view;
    explicit MipTexture(uint32_t size, uint32_t levels, uint32_t faces = 1) {
        view.format = kFmtA8R8G8B8;
        view.levelCount = levels;
        view.cube = faces == 6;
        for (uint32_t f = 0; f < faces; ++f)
            for (uint32_t l = 0; l < levels; ++l) {
                const uint32_t s = size >> l;
                memory.emplace_back(s * s * 4);
                std::vector<uint8_t>& m = memory.back();
                for (uint32_t y = 0; y < s; ++y)
                    for (uint32_t x = 0; x < s; ++x) {
                        uint8_t* p = &m[(y * s + x) * 4];
                        p[2] = static_cast<uint8_t>(x * 4);
                        p[1] = static_cast<uint8_t>(y * 4);
                        p[0] = static_cast<uint8_t>(l * 32 + f);
                        p[3] = 255;
                    }
                view.levels[f][l] = {m.data(), s, s, s * 4};
            }
    }
};

// One quad of lanes at texture coordinates (u, v) stepping du per pixel.
LaneVec Quad(float u, float v, float du, float w = 0) {
    LaneVec c{};
    for (uint32_t l = 0; l < kLanes; ++l) {
        c.c[0][l] = u + ((l & 1) ? du : 0);
        c.c[1][l] = v + ((l & 2) ? du : 0);
        c.c[2][l] = 0;
        c.c[3][l] = w;
    }
    return c;
}

}  // namespace

TEST(SoftSampler, FiltersAddressingAndMips) {
    MipTexture tex(16, 5);
    SamplerSettings s;
    LaneVec out;
    // Point at a texel centre, then linear half-way between two texels.
    SampleTexture(tex.view, s, Quad(5.5f / 16, 2.5f / 16, 1 / 16.0f), kSampleImplicit, 1, &out);
    EXPECT_FLOAT_EQ(out.c[0][0], 20 / 255.0f);
    EXPECT_FLOAT_EQ(out.c[1][0], 8 / 255.0f);
    s.magFilter = s.minFilter = kFilterLinear;
    SampleTexture(tex.view, s, Quad(6.0f / 16, 2.5f / 16, 1 / 16.0f), kSampleImplicit, 1, &out);
    EXPECT_NEAR(out.c[0][0], 22 / 255.0f, 1e-6);

    // Address modes one texel outside each side, point filtered.
    s.magFilter = s.minFilter = kFilterPoint;
    s.border = 0x80FF0000;
    const struct {
        uint32_t mode;
        float u;
        float red;  // texel x * 4 / 255, or the border's red
    } rows[] = {
        {kAddressWrap, -0.5f / 16, 60},  {kAddressWrap, 16.5f / 16, 0},     {kAddressMirror, -0.5f / 16, 0},
        {kAddressMirror, 16.5f / 16, 60}, {kAddressMirror, 17.5f / 16, 56}, {kAddressClamp, -3.5f / 16, 0},
        {kAddressClamp, 20.5f / 16, 60}, {kAddressBorder, -0.5f / 16, 255}, {kAddressBorder, 16.5f / 16, 255},
        {kAddressMirrorOnce, -2.5f / 16, 8}, {kAddressMirrorOnce, 40.5f / 16, 60},
    };
    for (const auto& row : rows) {
        s.addressU = row.mode;
        SampleTexture(tex.view, s, Quad(row.u, 0.5f / 16, 1 / 16.0f), kSampleImplicit, 1, &out);
        EXPECT_FLOAT_EQ(out.c[0][0], row.red / 255.0f) << row.mode << " " << row.u * 16;
    }
    s.addressU = kAddressWrap;

    // Mips: two texels a pixel is level 1; trilinear between levels; bias,
    // highest level and an explicit level.
    const struct {
        uint32_t mipFilter;
        float step;  // texels of level 0 per pixel
        SampleKind kind;
        float w, bias;
        uint32_t maxMip;
        float level;
    } mips[] = {
        {kFilterPoint, 2, kSampleImplicit, 0, 0, 0, 1},   {kFilterPoint, 4, kSampleImplicit, 0, 0, 0, 2},
        {kFilterLinear, 2.828427f, kSampleImplicit, 0, 0, 0, 1.5f}, {kFilterLinear, 2, kSampleBias, 0.25f, 0, 0, 1.25f},
        {kFilterLinear, 2, kSampleImplicit, 0, 1.0f, 0, 2},          {kFilterPoint, 1, kSampleImplicit, 0, 0, 3, 3},
        {kFilterLinear, 1, kSampleLod, 3.5f, 0, 0, 3.5f},             {kFilterNone, 8, kSampleImplicit, 0, 0, 0, 0},
        {kFilterPoint, 1000, kSampleImplicit, 0, 0, 0, 4},            {kFilterLinear, 0.25f, kSampleImplicit, 0, 0, 0, 0},
    };
    for (const auto& m : mips) {
        s.mipFilter = m.mipFilter;
        s.lodBias = m.bias;
        s.maxMipLevel = m.maxMip;
        SampleTexture(tex.view, s, Quad(0.5f, 0.5f, m.step / 16, m.w), m.kind, 0xF, &out);
        EXPECT_NEAR(out.c[2][0] * 255.0f / 32, m.level, 0.01) << m.mipFilter << " step " << m.step;
    }

    // sRGB read converts before filtering.
    s = SamplerSettings();
    s.srgb = true;
    SampleTexture(tex.view, s, Quad(8.5f / 16, 0.5f / 16, 1 / 16.0f), kSampleImplicit, 1, &out);
    EXPECT_NEAR(out.c[0][0], SrgbToLinear(32 / 255.0f), 1e-6);
}

TEST(SoftSampler, CubeFaces) {
    MipTexture cube(4, 1, 6);
    SamplerSettings s;
    const float dirs[6][3] = {{1, 0.1f, 0.2f}, {-1, 0.2f, 0.1f}, {0.1f, 1, 0.2f}, {0.2f, -1, 0.1f}, {0.1f, 0.2f, 1}, {0.2f, 0.1f, -1}};
    for (uint32_t f = 0; f < 6; ++f) {
        LaneVec c{}, out;
        for (int k = 0; k < 3; ++k) c.c[k][0] = dirs[f][k];
        SampleTexture(cube.view, s, c, kSampleLod, 1, &out);
        EXPECT_FLOAT_EQ(out.c[2][0], f / 255.0f) << f;
    }
}
