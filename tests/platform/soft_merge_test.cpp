/*
 * Tests the software output-merger stage: blend equations, alpha test, stencil ops with the
 * depth/stencil test, sRGB conversion, and merging into float render targets. Each test fills a
 * zeroed render-state array, turns it into a MergeState with MergeStateFromRenderStates, and
 * checks the stage functions against hand-worked rows. The last test runs two merge paths over the
 * same stored bytes and requires identical results: MergeFloatPixel, which takes factors resolved
 * ahead by ResolveBlend, and MergePixelGeneric.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/gpu/Device.h"
#include "platform/gpu/Format.h"
#include "platform/gpu/PixelConvert.h"
#include "platform/gpu/soft/OutputMerger.h"

using namespace platform::gpu;
using namespace platform::gpu::soft;

TEST(SoftMerge, BlendRows) {
    // s and d are the source and destination colours in RGBA order; index 3 is the alpha that
    // factors such as SrcAlpha and DestAlpha read.
    const float s[4] = {0.8f, 0.4f, 0.2f, 0.6f};
    const float d[4] = {0.2f, 0.5f, 1.0f, 0.3f};
    // Factor channels come from the packed word as ARGB: red takes bits 16-23 (0x40) and alpha
    // takes the top byte (0x80).
    const float f[4] = {64 / 255.0f, 32 / 255.0f, 16 / 255.0f, 128 / 255.0f};  // 0x80402010
    // Each want is worked by hand. The first row is s*0.6 + d*0.4, so red = 0.8*0.6 + 0.2*0.4 =
    // 0.56. Results are not clamped: RevSubtract One/DestColor gives 0.2*0.2 - 0.8 = -0.76. Min
    // and Max ignore the factors. SrcAlphaSat uses min(0.6, 1-0.3) = 0.6 for colour and one for
    // alpha. BothSrcAlpha replaces the Zero destination with InvSrcAlpha, so it matches the first
    // row.
    struct Row {
        uint32_t op, src, dst;
        float want[4];
    } rows[] = {
        {kBlendOpAdd, kBlendSrcAlpha, kBlendInvSrcAlpha, {0.56f, 0.44f, 0.52f, 0.48f}},
        {kBlendOpSubtract, kBlendOne, kBlendOne, {0.6f, -0.1f, -0.8f, 0.3f}},
        {kBlendOpRevSubtract, kBlendOne, kBlendDestColor, {-0.76f, -0.15f, 0.8f, -0.51f}},
        {kBlendOpMin, kBlendZero, kBlendZero, {0.2f, 0.4f, 0.2f, 0.3f}},
        {kBlendOpMax, kBlendZero, kBlendZero, {0.8f, 0.5f, 1.0f, 0.6f}},
        {kBlendOpAdd, kBlendSrcColor, kBlendInvDestColor, {0.8f, 0.41f, 0.04f, 0.57f}},
        {kBlendOpAdd, kBlendDestAlpha, kBlendInvDestAlpha, {0.38f, 0.47f, 0.76f, 0.39f}},
        {kBlendOpAdd, kBlendSrcAlphaSat, kBlendZero, {0.48f, 0.24f, 0.12f, 0.6f}},
        {kBlendOpAdd, kBlendBothSrcAlpha, kBlendZero, {0.56f, 0.44f, 0.52f, 0.48f}},
        {kBlendOpAdd, kBlendBothInvSrcAlpha, kBlendZero, {0.44f, 0.46f, 0.68f, 0.42f}},
        {kBlendOpAdd, kBlendInvSrcColor, kBlendSrcColor, {0.32f, 0.44f, 0.36f, 0.42f}},
        {kBlendOpAdd, kBlendBlendFactor, kBlendInvBlendFactor,
         {s[0] * f[0] + d[0] * (1 - f[0]), s[1] * f[1] + d[1] * (1 - f[1]), s[2] * f[2] + d[2] * (1 - f[2]),
          s[3] * f[3] + d[3] * (1 - f[3])}},
    };
    // Every state left unset reads as 0, so tests, writes and separate alpha start off.
    uint32_t states[kRenderStateCount] = {};
    states[kRsAlphaBlendEnable] = 1;
    states[kRsBlendFactor] = 0x80402010;
    for (const Row& row : rows) {
        states[kRsBlendOp] = row.op;
        states[kRsSrcBlend] = row.src;
        states[kRsDestBlend] = row.dst;
        // Rebuilt for each row so that the row's op and factors take effect.
        const MergeState m = MergeStateFromRenderStates(states);
        float out[4];
        BlendColour(m, s, d, out);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(out[k], row.want[k], 1e-5) << "op " << row.op << " " << row.src << "/" << row.dst << " " << k;
    }
    // Separate alpha: colour copies the source, alpha keeps the destination's
    // minus the source's.
    states[kRsBlendOp] = kBlendOpAdd;
    states[kRsSrcBlend] = kBlendOne;
    states[kRsDestBlend] = kBlendZero;
    // With separate alpha on, alpha uses its own op and factors: 0.3*1 - 0.6*1 = -0.3. Colour
    // still uses One/Zero and copies 0.8.
    states[kRsSeparateAlphaBlendEnable] = 1;
    states[kRsBlendOpAlpha] = kBlendOpRevSubtract;
    states[kRsSrcBlendAlpha] = kBlendOne;
    states[kRsDestBlendAlpha] = kBlendOne;
    float out[4];
    BlendColour(MergeStateFromRenderStates(states), s, d, out);
    EXPECT_FLOAT_EQ(out[0], 0.8f);
    EXPECT_FLOAT_EQ(out[2], 0.2f);
    EXPECT_NEAR(out[3], 0.3f - 0.6f, 1e-6);
    // Blending off writes the source; write masks are read per target.
    states[kRsAlphaBlendEnable] = 0;
    // BlendColour ignores write masks: out[1] still equals the source although 0x5 clears bit 1.
    // The masks are only carried per target in the merge state.
    states[kRsColorWriteEnable] = 0x5;
    states[kRsColorWriteEnable3] = 0x8;
    const MergeState m = MergeStateFromRenderStates(states);
    BlendColour(m, s, d, out);
    EXPECT_EQ(out[1], s[1]);
    EXPECT_EQ(m.writeMask[0], 0x5u);
    EXPECT_EQ(m.writeMask[3], 0x8u);
}

TEST(SoftMerge, AlphaTestRows) {
    uint32_t states[kRenderStateCount] = {};
    states[kRsAlphaTestEnable] = 1;
    // The reference is compared with alpha scaled by 255, rounded and clamped to 0..255. So 0.51
    // gives 130 > 128, 0.4 gives 102 < 128, and 2.0 becomes 255, which fails LessEqual. Always
    // passes even for -3.
    states[kRsAlphaRef] = 128;
    const struct {
        uint32_t func;
        float alpha;
        bool pass;
    } rows[] = {
        {kCmpGreater, 0.5f, false},  // 127.5 rounds to 128
        {kCmpGreater, 0.51f, true},  {kCmpGreaterEqual, 0.5f, true}, {kCmpLess, 0.4f, true},
        {kCmpEqual, 128 / 255.0f, true}, {kCmpNotEqual, 128 / 255.0f, false}, {kCmpNever, 1.0f, false},
        {kCmpAlways, -3.0f, true},   {kCmpLessEqual, 2.0f, false},  // clamped to 255
    };
    for (const auto& row : rows) {
        states[kRsAlphaFunc] = row.func;
        EXPECT_EQ(PassesAlphaTest(MergeStateFromRenderStates(states), row.alpha), row.pass) << row.func << " " << row.alpha;
    }
    states[kRsAlphaTestEnable] = 0;
    // With the test off, every fragment passes, even at alpha 0.
    EXPECT_TRUE(PassesAlphaTest(MergeStateFromRenderStates(states), 0.0f));
}

TEST(SoftMerge, DepthAndStencilRows) {
    const struct {
        uint32_t op, stored, want;
    } ops[] = {
        {kStencilOpKeep, 5, 5},      {kStencilOpZero, 5, 0},      {kStencilOpReplace, 5, 9},
        {kStencilOpIncrSat, 255, 255}, {kStencilOpIncrSat, 5, 6}, {kStencilOpDecrSat, 0, 0},
        {kStencilOpInvert, 5, 250},  {kStencilOpIncr, 255, 0},    {kStencilOpDecr, 0, 255},
    };
    // The reference is 9 for every op, and only Replace uses it. Saturating ops stop at 0 and 255,
    // wrapping ops roll over (255+1 to 0, 0-1 to 255), and Invert flips all 8 bits (5 to 250).
    for (const auto& row : ops) EXPECT_EQ(ApplyStencilOp(row.op, row.stored, 9), row.want) << row.op;

    uint32_t states[kRenderStateCount] = {};
    states[kRsZEnable] = 1;
    states[kRsZWriteEnable] = 1;
    states[kRsZFunc] = kCmpLess;
    states[kRsStencilEnable] = 1;
    states[kRsStencilFunc] = kCmpEqual;
    states[kRsStencilRef] = 0x0F;
    states[kRsStencilMask] = 0x0F;
    // The comparison reads through mask 0x0F, while only bits inside the write mask 0x3C change.
    states[kRsStencilWriteMask] = 0x3C;
    states[kRsStencilFail] = kStencilOpZero;
    states[kRsStencilZFail] = kStencilOpInvert;
    states[kRsStencilPass] = kStencilOpReplace;
    // Two-sided mode sends back faces (front false) to the Ccw function and ops.
    states[kRsTwoSidedStencilMode] = 1;
    states[kRsCcwStencilFunc] = kCmpNever;
    states[kRsCcwStencilFail] = kStencilOpIncr;
    states[kRsCcwStencilZFail] = kStencilOpKeep;
    states[kRsCcwStencilPass] = kStencilOpKeep;
    const MergeState m = MergeStateFromRenderStates(states);
    // Row one gives 0xC3 | 0x0C = 0xCF and writes depth 0.25. Row two inverts 0xFF to 0x00,
    // leaving 0xC3, and keeps depth 0.5. In row three, 0xF0 & 0x0F = 0 differs from 0x0F, so
    // zeroing leaves 0xC0. The back face fails Never even though depth would pass, and
    // incrementing 3 to 4 gives 0x07.
    struct Row {
        bool front;
        float depth, stored;
        uint32_t stencil;
        bool pass;
        float wantDepth;
        uint32_t wantStencil;
    } rows[] = {
        // Front: stencil passes (0x?F & 0x0F == 0x0F); replace through the write mask 0x3C.
        {true, 0.25f, 0.5f, 0xFF, true, 0.25f, (0xFF & ~0x3Cu) | (0x0F & 0x3Cu)},
        // Depth fails: invert through the mask, depth kept.
        {true, 0.75f, 0.5f, 0xFF, false, 0.5f, (0xFF & ~0x3Cu) | (0x00 & 0x3Cu)},
        // Stencil fails: zero through the mask.
        {true, 0.25f, 0.5f, 0xF0, false, 0.5f, 0xF0 & ~0x3Cu},
        // Back face: never passes, increments through the mask.
        {false, 0.25f, 0.5f, 0x03, false, 0.5f, (0x03 & ~0x3Cu) | (0x04 & 0x3Cu)},
    };
    for (const Row& row : rows) {
        // Depth and stencil are in/out: the test reads the stored values through the pointers and
        // writes the results back.
        float depth = row.stored;
        uint32_t stencil = row.stencil;
        EXPECT_EQ(DepthStencilTest(m, row.front, row.depth, &depth, &stencil), row.pass);
        EXPECT_EQ(depth, row.wantDepth);
        EXPECT_EQ(stencil, row.wantStencil);
    }
    // Depth alone, without writes.
    states[kRsStencilEnable] = 0;
    states[kRsZWriteEnable] = 0;
    float depth = 0.5f;
    uint32_t stencil = 7;
    // Depth 0.25 < 0.5 passes, but with writes off the stored depth stays. With stencil off, the
    // stencil value is left alone.
    EXPECT_TRUE(DepthStencilTest(MergeStateFromRenderStates(states), true, 0.25f, &depth, &stencil));
    EXPECT_EQ(depth, 0.5f);
    EXPECT_EQ(stencil, 7u);
}

TEST(SoftMerge, SrgbConversions) {
    EXPECT_NEAR(LinearToSrgb(0.5f), 0.735357f, 1e-5);
    EXPECT_NEAR(SrgbToLinear(0.5f), 0.214041f, 1e-5);
    // Values this small lie on the linear segment, which is scaled by 12.92.
    EXPECT_NEAR(LinearToSrgb(0.002f), 0.002f * 12.92f, 1e-7);
    // Every 8-bit code survives decode then encode to within 0.01 of a step.
    for (int i = 0; i <= 255; ++i) EXPECT_NEAR(LinearToSrgb(SrgbToLinear(i / 255.0f)) * 255.0f, i, 0.01) << i;
    // Inputs outside 0..1 clamp to the ends of the range.
    EXPECT_EQ(LinearToSrgb(2.0f), 1.0f);
    EXPECT_EQ(LinearToSrgb(-1.0f), 0.0f);
}

// The float targets' direct merge leaves the same bytes as the merge through
// the pixel conversions: every float format, over blend states (the
// pipeline's among them), write masks, and sources and stored pixels that
// are out of range, infinite, NaN, half subnormals and halves' rounding
// cases.
TEST(SoftMerge, FloatTargetsMergeAsThePixelConversions) {
    const uint32_t formats[] = {kFmtR16F, kFmtG16R16F, kFmtA16B16G16R16F, kFmtR32F, kFmtG32R32F, kFmtA32B32G32R32F};
    struct Blend {
        uint32_t on, op, src, dst, separate, opAlpha, srcAlpha, dstAlpha;
    } blends[] = {
        {0, kBlendOpAdd, kBlendOne, kBlendZero, 0, 0, 0, 0},
        {1, kBlendOpAdd, kBlendSrcAlpha, kBlendInvSrcAlpha, 0, 0, 0, 0},
        {1, kBlendOpAdd, kBlendOne, kBlendOne, 0, 0, 0, 0},
        {1, kBlendOpAdd, kBlendDestColor, kBlendZero, 0, 0, 0, 0},
        {1, kBlendOpMin, kBlendOne, kBlendOne, 0, 0, 0, 0},
        {1, kBlendOpMax, kBlendOne, kBlendOne, 0, 0, 0, 0},
        {1, kBlendOpRevSubtract, kBlendInvDestAlpha, kBlendSrcColor, 0, 0, 0, 0},
        {1, kBlendOpSubtract, kBlendSrcAlphaSat, kBlendBlendFactor, 0, 0, 0, 0},
        {1, kBlendOpAdd, kBlendBothInvSrcAlpha, kBlendZero, 0, 0, 0, 0},
        {1, kBlendOpAdd, kBlendOne, kBlendZero, 1, kBlendOpRevSubtract, kBlendDestAlpha, kBlendInvBlendFactor},
    };
    // Mask 0x0 writes no channel, so both paths must leave the stored bytes as they are.
    const uint32_t masks[] = {0xF, 0x1, 0x2, 0x6, 0x8, 0x0};
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float values[] = {0.0f, 0.25f, 0.7f, 1.0f, -0.5f, 3.0f, nan, inf, -inf, 1e-6f, 0.333333f, 2.9802322e-8f, -0.0f, 0.50024414f};
    // n is 14, so the strides below index modulo 14.
    const size_t n = sizeof(values) / sizeof(values[0]);
    uint32_t states[kRenderStateCount] = {};
    states[kRsBlendFactor] = 0x80402010;
    for (const Blend& b : blends) {
        states[kRsAlphaBlendEnable] = b.on;
        states[kRsBlendOp] = b.op, states[kRsSrcBlend] = b.src, states[kRsDestBlend] = b.dst;
        states[kRsSeparateAlphaBlendEnable] = b.separate;
        states[kRsBlendOpAlpha] = b.opAlpha, states[kRsSrcBlendAlpha] = b.srcAlpha, states[kRsDestBlendAlpha] = b.dstAlpha;
        const MergeState m = MergeStateFromRenderStates(states);
        // Factors are resolved once per blend state and reused for every pixel by the direct path;
        // the generic path works from m alone.
        const BlendFactors f = ResolveBlend(m);
        for (uint32_t format : formats) {
            ASSERT_TRUE(IsFloatTargetFormat(format));
            for (uint32_t mask : masks)
                for (size_t i = 0; i < n; ++i) {
                    // Sources and stored pixels walk the values at different
                    // strides so that channels meet in many pairs.
                    const float src[4] = {values[i], values[(i + 3) % n], values[(i + 7) % n], values[(i + 5) % n]};
                    const float stored[4] = {values[(i * 5 + 1) % n], values[(i * 3 + 2) % n], values[(i + 9) % n],
                                             values[(i * 7 + 4) % n]};
                    // 16 bytes hold the widest pixel, four 32-bit floats. Because both buffers
                    // start zeroed, the full-buffer compare also requires that neither path touch
                    // bytes past a narrower pixel.
                    uint8_t generic[16] = {}, direct[16] = {};
                    // The stored pixel goes through the encoder first, so both paths start from
                    // bytes the format can hold, for half formats values already rounded.
                    ASSERT_TRUE(EncodePixel(format, stored, generic));
                    std::memcpy(direct, generic, sizeof(direct));
                    ASSERT_TRUE(MergePixelGeneric(m, mask, format, src, generic));
                    MergeFloatPixel(m, f, mask, format, src, direct);
                    // Bytes are compared rather than floats so that NaN results, which never
                    // compare equal as floats, must match bit for bit, as must -0.0 against 0.0.
                    ASSERT_EQ(std::memcmp(generic, direct, sizeof(direct)), 0)
                        << "format " << format << " blend " << (&b - blends) << " mask " << mask << " value " << i;
                }
        }
    }
    // Integer formats, including one with 16 bits per channel, are not float targets.
    EXPECT_FALSE(IsFloatTargetFormat(kFmtA8R8G8B8));
    EXPECT_FALSE(IsFloatTargetFormat(kFmtA16B16G16R16));
}
