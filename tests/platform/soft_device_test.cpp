#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/gpu/PixelConvert.h"
#include "platform/gpu/soft/OutputMerger.h"
#include "platform/gpu/soft/ShaderJit.h"
#include "platform/support/PngImage.h"
#include "platform/support/SoftFixture.h"

using namespace platform::gpu;
using testsupport::ImagesMatch;

namespace {

class SoftDeviceTest : public soft_test::SoftFixture {
protected:
    // The window-space rectangle [x0, x1] x [y0, y1] (pixel centres at
    // integers) as a two-triangle strip, with texture coordinates u0..u1, v0..v1.
    std::vector<float> TexturedRectangle(float x0, float y0, float x1, float y1, float u0, float v0, float u1,
                                         float v1) const {
        auto X = [&](float x) { return x / (m_width / 2.0f) - 1.0f; };
        auto Y = [&](float y) { return 1.0f - y / (m_height / 2.0f); };
        return {X(x0), Y(y0), 0.5f, 1, u0, v0, X(x1), Y(y0), 0.5f, 1, u1, v0,
                X(x0), Y(y1), 0.5f, 1, u0, v1, X(x1), Y(y1), 0.5f, 1, u1, v1};
    }

    // `count` triangles of float4 position and float2 texture coordinate
    // with random corners over and past the target, depths in [-0.1, 1.1]
    // (the first `flat` triangles at the cleared depth, 0.6) and texture
    // coordinates in [0, 3].
    static std::vector<float> RandomTriangles(uint32_t seed, int count, int flat) {
        auto rnd = [&] { return static_cast<float>((seed = seed * 1664525u + 1013904223u) >> 8) / 16777216.0f; };
        std::vector<float> v;
        for (int t = 0; t < count * 3; ++t)
            v.insert(v.end(), {rnd() * 2.4f - 1.2f, rnd() * 2.4f - 1.2f, t < flat * 3 ? 0.6f : rnd() * 1.2f - 0.1f, 1.0f,
                               rnd() * 3, rnd() * 3});
        return v;
    }

    // Clears what `clearFlags` names (colour 0xFF204060, depth 0.6, stencil
    // 0x5A), draws the triangle list `v` under an occlusion query and
    // returns the pixels it counted.
    uint32_t ClearAndDrawCounted(const std::vector<float>& v, uint32_t clearFlags) {
        uint32_t count = 0;
        EXPECT_EQ(m_device->Clear(0, nullptr, clearFlags, 0xFF204060u, 0.6f, 0x5A), kOk);
        Query* query = nullptr;
        EXPECT_EQ(m_device->CreateQuery(kQueryOcclusion, &query), kOk);
        if (!query) return 0;
        Keep(query);
        EXPECT_EQ(query->Issue(kIssueBegin), kOk);
        Vertices(v);
        EXPECT_EQ(m_device->DrawPrimitive(kPrimTriangleList, 0, static_cast<uint32_t>(v.size() / 18)), kOk);
        EXPECT_EQ(query->Issue(kIssueEnd), kOk);
        EXPECT_EQ(query->GetData(&count, 4, kGetDataFlush), kOk);
        return count;
    }

    // The back buffer, kept.
    Surface* BackBuffer() {
        Surface* surface = nullptr;
        EXPECT_EQ(m_device->GetBackBuffer(&surface), kOk);
        return surface ? Keep(surface) : nullptr;
    }
    // An A8R8G8B8 render-target texture of w x h and its only level, both kept.
    Surface* TargetTexture(uint32_t w, uint32_t h, Texture** texture) {
        *texture = nullptr;
        Surface* level = nullptr;
        EXPECT_EQ(m_device->CreateTexture(w, h, 1, kUsageRenderTarget, kFmtA8R8G8B8, kPoolDefault, texture), kOk);
        if (*texture) {
            EXPECT_EQ(Keep(*texture)->GetSurfaceLevel(0, &level), kOk);
        }
        return level ? Keep(level) : nullptr;
    }

    // A surface's pixels, row by row, each `bytes` wide widened to a word.
    std::vector<uint32_t> SurfaceWords(Surface* surface, uint32_t bytes) {
        std::vector<uint32_t> out;
        LockedRect r;
        EXPECT_EQ(surface->LockRect(&r, nullptr, kLockReadOnly), kOk);
        for (uint32_t y = 0; y < m_height; ++y)
            for (uint32_t x = 0; x < m_width; ++x) {
                uint32_t word = 0;
                std::memcpy(&word, static_cast<uint8_t*>(r.bits) + y * r.pitch + x * bytes, bytes);
                out.push_back(word);
            }
        surface->UnlockRect();
        return out;
    }
};

constexpr const char* kPassVs = "vs_2_0\ndcl_position v0\ndcl_texcoord0 v1\nmov oPos, v0\nmov oT0, v1";

}  // namespace

// A full-target rectangle of two triangles drawn additively over black
// lights every pixel exactly once.
TEST_F(SoftDeviceTest, AdditiveRectangleLightsEveryPixelOnce) {
    MakeDevice(16, 12);
    Shaders(kPassVs, "ps_2_0\nmov oC0, c0");
    const float colour[4] = {0.25f, 0.5f, 0.125f, 1.0f};
    m_device->SetPixelShaderConstantF(0, colour, 1);
    m_device->SetRenderState(kRsAlphaBlendEnable, 1);
    m_device->SetRenderState(kRsSrcBlend, kBlendOne);
    m_device->SetRenderState(kRsDestBlend, kBlendOne);
    m_device->SetRenderState(kRsCullMode, kCullNone);
    Vertices(TexturedRectangle(-0.5f, -0.5f, 15.5f, 11.5f, 0, 0, 1, 1));
    ASSERT_EQ(m_device->DrawPrimitive(kPrimTriangleStrip, 0, 2), kOk);
    EXPECT_TRUE(ImagesMatch("additive", ReadBack(), std::vector<uint32_t>(16 * 12, 0xFF408020u), 16, 12));
}

// A 61 x 37 texture drawn over a 61 x 37 target comes out exactly, point
// and linear filtered, and turned by 180 degrees when its coordinates are;
// an X8R8G8B8 texture's texels come out with alpha 255, whatever their
// unused byte holds.
TEST_F(SoftDeviceTest, TextureCopiesExactly) {
    const uint32_t w = 61, h = 37;
    MakeDevice(w, h);
    Shaders(kPassVs, "ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmov oC0, r0");
    std::vector<uint32_t> texels(w * h);
    uint32_t seed = 99;
    for (uint32_t& t : texels) t = (seed = seed * 1664525u + 1013904223u);
    m_device->SetRenderState(kRsCullMode, kCullNone);
    for (uint32_t format : {kFmtA8R8G8B8, kFmtX8R8G8B8}) {
        Texture* tex = nullptr;
        ASSERT_EQ(m_device->CreateTexture(w, h, 1, 0, format, kPoolManaged, &tex), kOk);
        Keep(tex);
        LockedRect r;
        ASSERT_EQ(tex->LockRect(0, &r, nullptr, 0), kOk);
        for (uint32_t y = 0; y < h; ++y) std::memcpy(static_cast<uint8_t*>(r.bits) + y * r.pitch, &texels[y * w], w * 4);
        tex->UnlockRect(0);
        m_device->SetTexture(0, tex);
        const uint32_t alpha = format == kFmtX8R8G8B8 ? 0xFF000000u : 0u;
        for (uint32_t filter : {kFilterPoint, kFilterLinear}) {
            for (bool mirrored : {false, true}) {
                m_device->SetSamplerState(0, kSampMinFilter, filter);
                m_device->SetSamplerState(0, kSampMagFilter, filter);
                Vertices(mirrored ? TexturedRectangle(-0.5f, -0.5f, w - 0.5f, h - 0.5f, 1, 1, 0, 0)
                                  : TexturedRectangle(-0.5f, -0.5f, w - 0.5f, h - 0.5f, 0, 0, 1, 1));
                ASSERT_EQ(m_device->DrawPrimitive(kPrimTriangleStrip, 0, 2), kOk);
                std::vector<uint32_t> want(w * h);
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x)
                        want[y * w + x] = (mirrored ? texels[(h - 1 - y) * w + (w - 1 - x)] : texels[y * w + x]) | alpha;
                const std::string name = std::string(format == kFmtX8R8G8B8 ? "x8-" : "") +
                                         (filter == kFilterPoint ? "point" : "linear") + (mirrored ? "-mirrored" : "");
                EXPECT_TRUE(ImagesMatch(name.c_str(), ReadBack(), want, w, h));
            }
        }
    }
}

// A textured, tinted, blended draw with coordinates beyond the texture's
// edges and a kill gives the same image when its pixel shader is compiled
// (fetches and blending inline) and when the compiler refuses it, under
// the usual transparency blend and under others with a write mask.
TEST_F(SoftDeviceTest, CompiledAndRefusedShadersDrawTheSameImage) {
    const uint32_t w = 45, h = 29;
    const struct {
        uint32_t src, dest, op, mask;
    } blends[] = {
        {kBlendSrcAlpha, kBlendInvSrcAlpha, kBlendOpAdd, 0xF},
        {kBlendBlendFactor, kBlendInvDestColor, kBlendOpRevSubtract, 0xB},
        {kBlendSrcAlphaSat, kBlendOne, kBlendOpMax, 0x7},
    };
    for (const auto& blend : blends) {
        std::vector<uint32_t> images[2];
        for (int refused = 0; refused < 2; ++refused) {
            platform::gpu::soft::SetShaderJitRefuseAll(refused == 1);
            const uint64_t refusals = platform::gpu::soft::GetShaderJitStats().refused;
            MakeDevice(w, h, 2);
            Shaders(kPassVs, "ps_2_0\ndcl t0.xy\ndcl_2d s0\nsub r1, t0.x, c1.x\ntexkill r1\ntexld r0, t0, s0\n"
                             "mul r0, r0, c0\nmov oC0, r0");
            Texture* tex = nullptr;
            ASSERT_EQ(m_device->CreateTexture(13, 8, 1, 0, kFmtA8R8G8B8, kPoolManaged, &tex), kOk);
            Keep(tex);
            LockedRect r;
            ASSERT_EQ(tex->LockRect(0, &r, nullptr, 0), kOk);
            uint32_t seed = 7;
            for (uint32_t y = 0; y < 8; ++y)
                for (uint32_t x = 0; x < 13; ++x)
                    reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(r.bits) + y * r.pitch)[x] =
                        (seed = seed * 1664525u + 1013904223u);
            tex->UnlockRect(0);
            m_device->SetTexture(0, tex);
            m_device->SetSamplerState(0, kSampMinFilter, kFilterLinear);
            m_device->SetSamplerState(0, kSampMagFilter, kFilterLinear);
            m_device->SetSamplerState(0, kSampAddressV, kAddressClamp);
            const float tint[8] = {1.0f, 0.75f, 0.5f, 0.9f, 0.1f, 0, 0, 0};
            m_device->SetPixelShaderConstantF(0, tint, 2);
            m_device->SetRenderState(kRsAlphaBlendEnable, 1);
            m_device->SetRenderState(kRsSrcBlend, blend.src);
            m_device->SetRenderState(kRsDestBlend, blend.dest);
            m_device->SetRenderState(kRsBlendOp, blend.op);
            m_device->SetRenderState(kRsColorWriteEnable, blend.mask);
            m_device->SetRenderState(kRsBlendFactor, 0x80C04020u);
            m_device->Clear(0, nullptr, kClearTarget, 0xFF336699u, 1.0f, 0);
            Vertices(TexturedRectangle(-0.5f, -0.5f, w - 0.5f, h - 0.5f, -0.3f, -0.2f, 2.3f, 1.4f));
            ASSERT_EQ(m_device->DrawPrimitive(kPrimTriangleStrip, 0, 2), kOk);
            images[refused] = ReadBack();
            if (platform::gpu::soft::ShaderJitEnabled()) {
                EXPECT_EQ(platform::gpu::soft::GetShaderJitStats().refused > refusals, refused == 1);
            }
        }
        platform::gpu::soft::SetShaderJitRefuseAll(false);
        EXPECT_TRUE(ImagesMatch("compiled-vs-refused", images[0], images[1], w, h));
        EXPECT_NE(images[0][w * (h / 2) + w - 1], 0xFF336699u);  // drawn where t0.x >= 0.1
        EXPECT_EQ(images[0][w * (h / 2)], 0xFF336699u);          // killed at the left edge
    }
}

// The alpha and depth tests folded into the compiled functions give the
// interpreter's image (ARGB, R32F and R5G6B5 targets), depth surface and pixel
// count, and those of the compiled shader merged pixel by pixel, over a
// table of test states:
// overlapping, textured, partly killed triangles with depths outside
// [0, 1], with and without depth bias, blend and a depth surface in use.
TEST_F(SoftDeviceTest, FoldedAlphaAndDepthTestsDrawAsTheInterpreter) {
    const uint32_t w = 70, h = 45;
    const struct {
        uint32_t zEnable, zWrite, zFunc, alphaTest, alphaFunc, alphaRef, blend;
        float bias, slope;
    } rows[] = {
        {1, 1, kCmpLess, 0, 0, 0, 0, 0.0f, 0.0f},
        {1, 0, kCmpLessEqual, 1, kCmpGreater, 0x60, 0, 0.0f, 0.0f},
        {1, 1, kCmpGreater, 1, kCmpLessEqual, 0x80, 1, 0.01f, 2.0f},
        {1, 1, kCmpEqual, 0, 0, 0, 1, 0.0f, 0.0f},
        {1, 1, kCmpNotEqual, 1, kCmpNotEqual, 0xFF, 0, -0.02f, 0.5f},
        {1, 1, kCmpGreaterEqual, 1, kCmpEqual, 0x80, 0, 0.0f, 0.0f},
        {1, 1, kCmpAlways, 1, kCmpLess, 0xC0, 1, 0.0f, 0.0f},
        {1, 1, kCmpNever, 0, 0, 0, 0, 0.0f, 0.0f},
        {0, 0, kCmpLess, 1, kCmpGreaterEqual, 0x40, 1, 0.0f, 0.0f},  // the alpha test alone
    };
    const std::vector<float> v = RandomTriangles(11, 60, 10);
    for (uint32_t format : {kFmtA8R8G8B8, kFmtR32F, kFmtR5G6B5}) {
        for (const auto& row : rows) {
            std::vector<uint32_t> images[3], depths[3];
            uint32_t counts[3] = {};
            for (int mode = 0; mode < 3; ++mode) {  // interpreted, compiled and merged apart, folded
                platform::gpu::soft::SetShaderJitEnabled(mode != 0);
                platform::gpu::soft::SetShaderJitFoldsTests(mode == 2);
                const platform::gpu::soft::ShaderJitStats before = platform::gpu::soft::GetShaderJitStats();
                MakeDevice(w, h, 2);
                DepthSurface();
                Surface* target = nullptr;
                if (format != kFmtA8R8G8B8) {
                    ASSERT_EQ(m_device->CreateRenderTarget(w, h, format, kMultisampleNone, 0, true, &target), kOk);
                    m_device->SetRenderTarget(0, Keep(target));
                }
                Shaders(kPassVs, "ps_2_0\ndcl t0.xy\ndcl_2d s0\nsub r1, t0.x, c1.x\ntexkill r1\ntexld r0, t0, s0\n"
                                 "mul r0, r0, c0\nmov oC0, r0");
                Texture* tex = nullptr;
                ASSERT_EQ(m_device->CreateTexture(8, 8, 1, 0, kFmtA8R8G8B8, kPoolManaged, &tex), kOk);
                Keep(tex);
                LockedRect r;
                ASSERT_EQ(tex->LockRect(0, &r, nullptr, 0), kOk);
                for (uint32_t i = 0; i < 64; ++i) static_cast<uint32_t*>(r.bits)[i] = (i * 0x05030701u) ^ 0x40000000u;
                tex->UnlockRect(0);
                m_device->SetTexture(0, tex);
                m_device->SetSamplerState(0, kSampMinFilter, kFilterLinear);
                m_device->SetSamplerState(0, kSampMagFilter, kFilterLinear);
                const float tint[8] = {1.0f, 0.9f, 0.8f, 1.0f, 0.2f, 0, 0, 0};
                m_device->SetPixelShaderConstantF(0, tint, 2);
                m_device->SetRenderState(kRsZEnable, row.zEnable);
                m_device->SetRenderState(kRsZWriteEnable, row.zWrite);
                m_device->SetRenderState(kRsZFunc, row.zFunc);
                m_device->SetRenderState(kRsAlphaTestEnable, row.alphaTest);
                m_device->SetRenderState(kRsAlphaFunc, row.alphaFunc);
                m_device->SetRenderState(kRsAlphaRef, row.alphaRef);
                m_device->SetRenderState(kRsAlphaBlendEnable, row.blend);
                m_device->SetRenderState(kRsSrcBlend, kBlendSrcAlpha);
                m_device->SetRenderState(kRsDestBlend, kBlendInvSrcAlpha);
                uint32_t bias, slope;
                std::memcpy(&bias, &row.bias, 4);
                std::memcpy(&slope, &row.slope, 4);
                m_device->SetRenderState(kRsDepthBias, bias);
                m_device->SetRenderState(kRsSlopeScaleDepthBias, slope);
                counts[mode] = ClearAndDrawCounted(v, kClearTarget | kClearZBuffer | kClearStencil);
                if (mode == 2 && platform::gpu::soft::ShaderJitEnabled() && platform::gpu::soft::ShaderJitFoldsTests()) {
                    // Each row's tests make a function of their own (unless
                    // FE_SOFT_JIT_FOLD_TESTS=0 keeps them out).
                    const platform::gpu::soft::ShaderJitStats after = platform::gpu::soft::GetShaderJitStats();
                    EXPECT_GT(after.compiled + after.loaded, before.compiled + before.loaded) << "row " << (&row - rows);
                }
                images[mode] = target ? SurfaceWords(target, format == kFmtR5G6B5 ? 2 : 4) : ReadBack();
                depths[mode] = SurfaceWords(m_depth, 4);
            }
            platform::gpu::soft::SetShaderJitEnabled(true);
            platform::gpu::soft::SetShaderJitFoldsTests(true);
            const std::string name = "folded-tests-" + std::to_string(format) + "-" + std::to_string(&row - rows);
            for (int mode = 1; mode < 3; ++mode) {
                EXPECT_TRUE(ImagesMatch(name.c_str(), images[0], images[mode], w, h)) << "mode " << mode;
                EXPECT_EQ(depths[mode], depths[0]) << name << " mode " << mode;
                EXPECT_EQ(counts[mode], counts[0]) << name << " mode " << mode;
            }
            if (row.zFunc == kCmpNever && row.zEnable) {
                EXPECT_EQ(counts[0], 0u);
            } else {
                EXPECT_GT(counts[0], 0u) << name;
            }
        }
    }
}

// The stencil test folded into the compiled function with the depth test:
// over a table of stencil states (one- and two-sided, compare functions,
// every operation, read and write masks, with and without the depth test,
// values the merge does not know), overlapping triangles of both windings
// that kill some pixels, drawn interpreted and compiled, give the same
// image, depth and stencil words and pixel count.
TEST_F(SoftDeviceTest, FoldedStencilTestsDrawAsTheInterpreter) {
    const uint32_t w = 70, h = 45;
    struct Face {
        uint32_t fail, depthFail, pass, func;
    };
    const struct {
        uint32_t zEnable, zWrite, zFunc, twoSided;
        Face front, back;
        uint32_t ref, mask, writeMask, alphaTest;
    } rows[] = {
        {1, 1, kCmpLess, 0, {kStencilOpKeep, kStencilOpKeep, kStencilOpIncr, kCmpAlways}, {}, 0, 0xFF, 0xFF, 0},
        {1, 0, kCmpLessEqual, 0, {kStencilOpDecr, kStencilOpIncrSat, kStencilOpReplace, kCmpEqual}, {},
         0x53, 0xF0, 0x3F, 0},
        {1, 1, kCmpGreater, 1, {kStencilOpInvert, kStencilOpDecrSat, kStencilOpIncr, kCmpLess},
         {kStencilOpZero, kStencilOpReplace, kStencilOpDecr, kCmpGreaterEqual}, 0x40, 0x7F, 0xFF, 1},
        {0, 1, kCmpLess, 1, {kStencilOpIncrSat, kStencilOpKeep, kStencilOpDecrSat, kCmpNotEqual},
         {kStencilOpKeep, kStencilOpKeep, kStencilOpInvert, kCmpNever}, 0x5A, 0xFF, 0xFF, 0},
        {1, 1, kCmpLessEqual, 1, {kStencilOpKeep, kStencilOpKeep, kStencilOpDecrSat, kCmpGreater},
         {kStencilOpKeep, kStencilOpKeep, kStencilOpIncrSat, kCmpLessEqual}, 0x5B, 0xFF, 0x0F, 0},
        {1, 0, kCmpLess, 0, {kStencilOpReplace, kStencilOpZero, kStencilOpInvert, kCmpGreater},
         {kStencilOpZero, kStencilOpZero, kStencilOpZero, kCmpNever}, 0x80, 0xFF, 0x00, 1},
        {1, 1, 0x104, 0, {0x109, kStencilOpKeep, kStencilOpIncr, 0x103}, {}, 0x10, 0xFF, 0xFF, 0},
    };
    const std::vector<float> v = RandomTriangles(37, 60, 10);
    for (const auto& row : rows) {
        std::vector<uint32_t> images[2], depths[2];
        uint32_t counts[2] = {};
        for (int mode = 0; mode < 2; ++mode) {  // interpreted, compiled with the tests folded
            platform::gpu::soft::SetShaderJitEnabled(mode != 0);
            MakeDevice(w, h, 2);
            DepthSurface();
            Shaders(kPassVs, "ps_2_0\ndcl t0.xy\nsub r1, t0.x, c1.x\ntexkill r1\nmul r0, t0.xyxy, c0\nmov oC0, r0");
            const float constants[8] = {0.3f, 0.25f, 0.2f, 0.4f, 0.2f, 0, 0, 0};
            m_device->SetPixelShaderConstantF(0, constants, 2);
            m_device->SetRenderState(kRsZEnable, row.zEnable);
            m_device->SetRenderState(kRsZWriteEnable, row.zWrite);
            m_device->SetRenderState(kRsZFunc, row.zFunc);
            m_device->SetRenderState(kRsAlphaTestEnable, row.alphaTest);
            m_device->SetRenderState(kRsAlphaFunc, kCmpGreater);
            m_device->SetRenderState(kRsAlphaRef, 0x50);
            m_device->SetRenderState(kRsStencilEnable, 1);
            m_device->SetRenderState(kRsTwoSidedStencilMode, row.twoSided);
            m_device->SetRenderState(kRsStencilFail, row.front.fail);
            m_device->SetRenderState(kRsStencilZFail, row.front.depthFail);
            m_device->SetRenderState(kRsStencilPass, row.front.pass);
            m_device->SetRenderState(kRsStencilFunc, row.front.func);
            if (row.back.func) {
                m_device->SetRenderState(kRsCcwStencilFail, row.back.fail);
                m_device->SetRenderState(kRsCcwStencilZFail, row.back.depthFail);
                m_device->SetRenderState(kRsCcwStencilPass, row.back.pass);
                m_device->SetRenderState(kRsCcwStencilFunc, row.back.func);
            }
            m_device->SetRenderState(kRsStencilRef, row.ref);
            m_device->SetRenderState(kRsStencilMask, row.mask);
            m_device->SetRenderState(kRsStencilWriteMask, row.writeMask);
            counts[mode] = ClearAndDrawCounted(v, kClearTarget | kClearZBuffer | kClearStencil);
            images[mode] = ReadBack();
            depths[mode] = SurfaceWords(m_depth, 4);
        }
        platform::gpu::soft::SetShaderJitEnabled(true);
        const std::string name = "folded-stencil-" + std::to_string(&row - rows);
        EXPECT_TRUE(ImagesMatch(name.c_str(), images[0], images[1], w, h));
        EXPECT_EQ(depths[1], depths[0]) << name;
        EXPECT_EQ(counts[1], counts[0]) << name;
        // The draw changes the stencil somewhere (unless it writes none)
        // and lets some pixels through.
        const bool changed = std::any_of(depths[0].begin(), depths[0].end(), [](uint32_t d) { return (d & 0xFF) != 0x5A; });
        EXPECT_EQ(changed, row.writeMask != 0) << name;
        EXPECT_GT(counts[0], 0u) << name;
    }
}

// Shaders reading vPos and vFace run compiled over whole runs of batches
// (the position and face set in the compiled code), and a folded depth
// test is also made before the shader (quads it fails whole are not
// shaded): over a table of shaders and tests, overlapping triangles of
// both windings, drawn interpreted and compiled, give the same image,
// depth words and pixel count. The screen-space fetch is the lit effects'
// shadow-mask read; the mip-level row (the level from the quad's
// coordinates) fails when a partly hidden quad does not shade its hidden
// lanes; the reciprocal row fetches at coordinates that grow without bound
// and turn infinite or NaN near a line across each triangle, in lanes
// that are merged and in lanes of quads that do not run.
TEST_F(SoftDeviceTest, PixelPositionFaceAndEarlyDepthDrawAsTheInterpreter) {
    const uint32_t w = 70, h = 45;
    const struct {
        const char* name;
        const char* ps;
        uint32_t zEnable, alphaTest, blend;
    } rows[] = {
        {"position", "ps_3_0\ndef c4, 0.013, 0.021, 0.5, 1\ndcl vPos.xy\nmul r0.xy, vPos, c4\nmov r0.zw, c4.zw\nmov oC0, r0", 0, 0,
         0},
        {"face", "ps_3_0\ndcl vFace\ndcl_texcoord0 v0.xy\ncmp r0, vFace, c0, c1\nmul r0.xy, r0, v0\nmov oC0, r0", 1, 0, 0},
        {"screen-fetch",
         "ps_3_0\ndef c4, 0.0, 1.0, 0.5, 0.0\ndcl_texcoord0 v0.xy\ndcl vPos.xy\ndcl_2d s0\nadd r4.xy, vPos, c4.z\n"
         "mul r4.xy, r4, c3.zw\ntexld r5, r4, s0\nmad r0, r5, c0, v0.xyxy\nmov oC0, r0",
         1, 0, 0},
        {"mip-level", "ps_3_0\ndcl_texcoord0 v0.xy\ndcl_2d s0\nmul r1, v0.xyxy, v0.yxyx\ntexld r0, r1, s0\nmov oC0, r0", 1, 0, 0},
        {"reciprocal",
         "ps_3_0\ndcl_texcoord0 v0.xy\ndcl_2d s0\nsub r1.x, v0.x, c0.x\nrcp r1.x, r1.x\nmul r1, r1.x, v0.xyxy\n"
         "texld r0, r1, s0\nmov oC0, r0",
         1, 0, 0},
        {"position-alpha-blend",
         "ps_3_0\ndef c4, 0.02, 0.03, 0.5, 1\ndcl vPos.xy\ndcl vFace\nmul r0, vPos.xyxy, c4.xyyx\n"
         "cmp r0.z, vFace, c4.z, c4.w\nmov oC0, r0",
         1, 1, 1},
    };
    const std::vector<float> v = RandomTriangles(23, 40, 0);
    for (const auto& row : rows) {
        std::vector<uint32_t> images[2], depths[2];
        uint32_t counts[2] = {};
        for (int mode = 0; mode < 2; ++mode) {  // interpreted, compiled
            platform::gpu::soft::SetShaderJitEnabled(mode != 0);
            MakeDevice(w, h, 2);
            DepthSurface();
            Shaders("vs_3_0\ndcl_position v0\ndcl_texcoord0 v1\ndcl_position o0\ndcl_texcoord0 o1\nmov o0, v0\nmov o1, v1",
                    row.ps);
            Texture* tex = nullptr;
            const bool mips = std::string(row.name) == "mip-level";
            ASSERT_EQ(m_device->CreateTexture(w, h, mips ? 4 : 1, 0, kFmtA8R8G8B8, kPoolManaged, &tex), kOk);
            Keep(tex);
            LockedRect r;
            for (uint32_t level = 0; level < (mips ? 4u : 1u); ++level) {
                ASSERT_EQ(tex->LockRect(level, &r, nullptr, 0), kOk);
                for (uint32_t y = 0; y < (h >> level); ++y)
                    for (uint32_t x = 0; x < (w >> level); ++x)
                        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(r.bits) + y * r.pitch)[x] =
                            (x * 0x05030701u + y * 0x0B0D0305u + level * 0x40404040u) | 0xFF000000u;
                tex->UnlockRect(level);
            }
            m_device->SetTexture(0, tex);
            m_device->SetSamplerState(0, kSampMinFilter, kFilterLinear);
            m_device->SetSamplerState(0, kSampMagFilter, kFilterLinear);
            m_device->SetSamplerState(0, kSampMipFilter, mips ? kFilterPoint : kFilterNone);
            const float constants[16] = {0.9f, 0.7f, 0.5f, 0.6f, 0.1f, 0.8f, 0.3f, 0.4f, 0, 0, 0, 0, 0, 0, 1.0f / w, 1.0f / h};
            m_device->SetPixelShaderConstantF(0, constants, 4);
            m_device->SetRenderState(kRsCullMode, kCullNone);
            m_device->SetRenderState(kRsZEnable, row.zEnable);
            m_device->SetRenderState(kRsZFunc, kCmpLessEqual);
            m_device->SetRenderState(kRsAlphaTestEnable, row.alphaTest);
            m_device->SetRenderState(kRsAlphaFunc, kCmpGreater);
            m_device->SetRenderState(kRsAlphaRef, 0x50);
            m_device->SetRenderState(kRsAlphaBlendEnable, row.blend);
            m_device->SetRenderState(kRsSrcBlend, kBlendSrcAlpha);
            m_device->SetRenderState(kRsDestBlend, kBlendInvSrcAlpha);
            counts[mode] = ClearAndDrawCounted(v, kClearTarget | kClearZBuffer);
            images[mode] = ReadBack();
            depths[mode] = SurfaceWords(m_depth, 4);
        }
        platform::gpu::soft::SetShaderJitEnabled(true);
        EXPECT_TRUE(ImagesMatch((std::string("position-face-") + row.name).c_str(), images[0], images[1], w, h));
        EXPECT_EQ(depths[1], depths[0]) << row.name;
        EXPECT_EQ(counts[1], counts[0]) << row.name;
        EXPECT_GT(counts[0], 0u) << row.name;
    }
}

// Depth: two overlapping rectangles at different depths give the same
// image in either order; a shader the table lacks is refused at creation.
TEST_F(SoftDeviceTest, DepthOrderAndRefusedShaders) {
    MakeDevice(16, 16);
    Surface* depth = nullptr;
    ASSERT_EQ(m_device->CreateDepthStencilSurface(16, 16, kFmtD24S8, kMultisampleNone, 0, true, &depth), kOk);
    m_device->SetDepthStencilSurface(Keep(depth));
    m_device->SetRenderState(kRsZEnable, 1);
    m_device->SetRenderState(kRsCullMode, kCullNone);
    Shaders("vs_2_0\ndcl_position v0\nmov oPos, v0", "ps_2_0\nmov oC0, c0");
    auto draw = [&](float z, float x0, uint32_t colour) {
        std::vector<float> v = TexturedRectangle(x0, 2, x0 + 8, 10, 0, 0, 1, 1);
        for (size_t i = 2; i < v.size(); i += 6) v[i] = z;
        Vertices(v);
        const float c[4] = {(colour >> 16 & 255) / 255.0f, (colour >> 8 & 255) / 255.0f, (colour & 255) / 255.0f, 1};
        m_device->SetPixelShaderConstantF(0, c, 1);
        ASSERT_EQ(m_device->DrawPrimitive(kPrimTriangleStrip, 0, 2), kOk);
    };
    std::vector<uint32_t> images[2];
    for (int order = 0; order < 2; ++order) {
        ASSERT_EQ(m_device->Clear(0, nullptr, kClearTarget | kClearZBuffer | kClearStencil, 0xFF000000u, 1.0f, 0), kOk);
        if (order == 0) draw(0.25f, 2, 0xFF0000), draw(0.75f, 6, 0x00FF00);
        else draw(0.75f, 6, 0x00FF00), draw(0.25f, 2, 0xFF0000);
        images[order] = ReadBack();
    }
    EXPECT_TRUE(ImagesMatch("depth-order", images[1], images[0], 16, 16));
    EXPECT_EQ(images[0][5 * 16 + 8], 0xFFFF0000u);   // the nearer one where they overlap
    EXPECT_EQ(images[0][5 * 16 + 13], 0xFF00FF00u);  // the farther one beside it
    EXPECT_EQ(images[0][0], 0xFF000000u);

    const char* refused = "vs_2_0\ndcl_position v0\nmov oPos, v0";
    std::vector<uint32_t> tokens;
    ASSERT_TRUE(shader::AssembleShader(refused, std::strlen(refused), &tokens).ok);
    tokens[tokens.size() - 4] = 0x02000025;  // the mov becomes an instruction outside the table
    VertexShader* vs = nullptr;
    EXPECT_EQ(m_device->CreateVertexShader(tokens.data(), tokens.size() * 4, &vs), kErrInvalidCall);
    EXPECT_EQ(vs, nullptr);
}

// Each different refusal is reported once, however its text was made: four
// pixel shaders with four different faults give four reports, and the first
// shader again gives none.
TEST_F(SoftDeviceTest, EachDifferentRefusalIsReported) {
    MakeDevice(8, 8);
    const char* text = "ps_2_0\nmov oC0, c0";
    std::vector<uint32_t> tokens;
    ASSERT_TRUE(shader::AssembleShader(text, std::strlen(text), &tokens).ok);
    testing::internal::CaptureStderr();
    for (uint32_t opcode : {86u, 87u, 37u, 88u, 86u}) {
        tokens[tokens.size() - 4] = 0x02000000u | opcode;
        PixelShader* ps = nullptr;
        EXPECT_EQ(m_device->CreatePixelShader(tokens.data(), tokens.size() * 4, &ps), kErrInvalidCall) << opcode;
    }
    const std::string said = testing::internal::GetCapturedStderr();
    std::set<std::string> reports;
    size_t count = 0;
    for (size_t at = said.find("pixel shader refused: "); at != std::string::npos;
         at = said.find("pixel shader refused: ", at + 1)) {
        reports.insert(said.substr(at, said.find('\n', at) - at));
        ++count;
    }
    EXPECT_EQ(count, 4u) << said;
    EXPECT_EQ(reports.size(), 4u) << said;
    EXPECT_NE(said.find("instruction 37 is not supported"), std::string::npos) << said;
}

namespace {

// A scene of overlapping, blended, depth-tested, textured triangles larger
// than one tile, drawn by a device with the given worker count in one draw
// of the given number of triangles.
std::vector<uint32_t> DrawScene(Driver* driver, uint32_t workers, int triangles = 40) {
    soft::SoftDevice::SetWorkerCount(workers);
    PresentParameters p;
    p.backBufferWidth = 128;
    p.backBufferHeight = 100;
    p.backBufferFormat = kFmtA8R8G8B8;
    p.windowed = true;
    Device* device = nullptr;
    EXPECT_EQ(driver->CreateDevice(0, nullptr, 0, &p, &device), kOk);
    std::vector<Object*> keep;
    const char* vsText = "vs_2_0\ndcl_position v0\ndcl_texcoord0 v1\nmov oPos, v0\nmov oT0, v1";
    const char* psText = "ps_2_0\ndcl t0\ndcl_2d s0\ntexld r0, t0, s0\nmul r0, r0, c0\nmov oC0, r0";
    std::vector<uint32_t> vsTokens, psTokens;
    shader::AssembleShader(vsText, std::strlen(vsText), &vsTokens);
    shader::AssembleShader(psText, std::strlen(psText), &psTokens);
    VertexShader* vs = nullptr;
    PixelShader* ps = nullptr;
    device->CreateVertexShader(vsTokens.data(), vsTokens.size() * 4, &vs);
    device->CreatePixelShader(psTokens.data(), psTokens.size() * 4, &ps);
    keep.insert(keep.end(), {vs, ps});
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    Texture* tex = nullptr;
    device->CreateTexture(8, 8, 1, 0, kFmtA8R8G8B8, kPoolManaged, &tex);
    keep.push_back(tex);
    LockedRect r;
    tex->LockRect(0, &r, nullptr, 0);
    for (uint32_t i = 0; i < 64; ++i) static_cast<uint32_t*>(r.bits)[i] = 0x80000000u | (i * 0x030507u);
    tex->UnlockRect(0);
    device->SetTexture(0, tex);
    device->SetSamplerState(0, kSampMinFilter, kFilterLinear);
    device->SetSamplerState(0, kSampMagFilter, kFilterLinear);
    const VertexElement elements[] = {{0, 0, kDeclFloat4, 0, shader::kUsagePosition, 0},
                                      {0, 16, kDeclFloat2, 0, shader::kUsageTexCoord, 0}, kVertexElementEnd};
    VertexDeclaration* decl = nullptr;
    device->CreateVertexDeclaration(elements, &decl);
    keep.push_back(decl);
    device->SetVertexDeclaration(decl);
    std::vector<float> v;
    uint32_t seed = 7;
    auto rnd = [&] { return static_cast<float>((seed = seed * 1664525u + 1013904223u) >> 8) / 16777216.0f; };
    for (int t = 0; t < triangles * 3; ++t) {
        const float w = 0.5f + rnd() * 2;
        v.insert(v.end(), {(rnd() * 2.4f - 1.2f) * w, (rnd() * 2.4f - 1.2f) * w, rnd() * w, w, rnd() * 3, rnd() * 3});
    }
    VertexBuffer* vb = nullptr;
    device->CreateVertexBuffer(static_cast<uint32_t>(v.size() * 4), 0, kPoolManaged, &vb);
    keep.push_back(vb);
    void* bits = nullptr;
    vb->Lock(0, 0, &bits, 0);
    std::memcpy(bits, v.data(), v.size() * 4);
    vb->Unlock();
    device->SetStreamSource(0, vb, 0, 24);
    device->SetRenderState(kRsCullMode, kCullNone);
    device->SetRenderState(kRsAlphaBlendEnable, 1);
    device->SetRenderState(kRsSrcBlend, kBlendSrcAlpha);
    device->SetRenderState(kRsDestBlend, kBlendInvSrcAlpha);
    const float tint[4] = {1, 0.9f, 0.8f, 1};
    device->SetPixelShaderConstantF(0, tint, 1);
    device->Clear(0, nullptr, kClearTarget, 0xFF102030u, 1.0f, 0);
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitive(kPrimTriangleList, 0, static_cast<uint32_t>(triangles)), kOk);
    device->EndScene();
    EXPECT_EQ(static_cast<soft::SoftDevice*>(device)->GetWorkerCount(), workers);
    Surface* bb = nullptr;
    device->GetBackBuffer(&bb);
    bb->LockRect(&r, nullptr, kLockReadOnly);
    std::vector<uint32_t> pixels(128 * 100);
    for (uint32_t y = 0; y < 100; ++y) std::memcpy(&pixels[y * 128], static_cast<uint8_t*>(r.bits) + y * r.pitch, 128 * 4);
    bb->UnlockRect();
    bb->Release();
    for (Object* o : keep) o->Release();
    device->Release();
    soft::SoftDevice::SetWorkerCount(0);
    return pixels;
}

}  // namespace

TEST(SoftDeviceWorkers, OneAndFourWorkersAreBitIdentical) {
    record::ResetForTest();
    Driver* driver = CreateDriver("soft");
    ASSERT_NE(driver, nullptr);
    // A small draw (its vertex stage on the submitting thread) and a large
    // one (spread over the workers).
    for (int triangles : {40, 1500}) {
        const std::vector<uint32_t> one = DrawScene(driver, 1, triangles);
        const std::vector<uint32_t> four = DrawScene(driver, 4, triangles);
        EXPECT_TRUE(ImagesMatch("workers", four, one, 128, 100)) << triangles << " triangles";
        int lit = 0;
        for (uint32_t p : one) lit += p != 0xFF102030u;
        EXPECT_GT(lit, 128 * 100 / 4);
    }
    delete driver;
    record::ResetForTest();
}

// An instanced indexed draw (stream 1 holding a per-instance offset, with
// a base vertex) equals the same rectangles drawn one by one.
TEST_F(SoftDeviceTest, InstancedDrawEqualsItsInstances) {
    MakeDevice(32, 16);
    Shaders("vs_2_0\ndcl_position v0\ndcl_texcoord0 v1\ndcl_texcoord1 v2\nmov r0, v0\nadd r0.xy, v0, v2\nmov oPos, r0\nmov oT0, v1",
            "ps_2_0\ndcl t0\nmov oC0, t0");
    m_device->SetRenderState(kRsCullMode, kCullNone);
    const VertexElement elements[] = {{0, 0, kDeclFloat4, 0, shader::kUsagePosition, 0},
                                      {0, 16, kDeclFloat2, 0, shader::kUsageTexCoord, 0},
                                      {1, 0, kDeclFloat2, 0, shader::kUsageTexCoord, 1},
                                      kVertexElementEnd};
    VertexDeclaration* decl = nullptr;
    ASSERT_EQ(m_device->CreateVertexDeclaration(elements, &decl), kOk);
    m_device->SetVertexDeclaration(Keep(decl));
    // Two dummy vertices first: the base vertex skips them.
    std::vector<float> quad(12, 0.0f);
    const std::vector<float> rect = TexturedRectangle(-0.5f, 2.5f, 6.5f, 9.5f, 0.1f, 0.2f, 0.9f, 0.7f);
    quad.insert(quad.end(), rect.begin(), rect.end());
    const float offsets[3][2] = {{0, 0}, {0.5f, 0}, {1.0f, -0.5f}};
    auto buffer = [&](const void* data, uint32_t bytes) {
        VertexBuffer* vb = nullptr;
        EXPECT_EQ(m_device->CreateVertexBuffer(bytes, 0, kPoolManaged, &vb), kOk);
        void* bits = nullptr;
        vb->Lock(0, 0, &bits, 0);
        std::memcpy(bits, data, bytes);
        vb->Unlock();
        return Keep(vb);
    };
    VertexBuffer* geometry = buffer(quad.data(), static_cast<uint32_t>(quad.size() * 4));
    VertexBuffer* instances = buffer(offsets, sizeof(offsets));
    Indices({0, 1, 2, 2, 1, 3});
    m_device->SetStreamSource(0, geometry, 0, 24);

    m_device->SetStreamSource(1, instances, 0, 8);
    m_device->SetStreamSourceFreq(0, kStreamIndexedData | 3);
    m_device->SetStreamSourceFreq(1, kStreamInstanceData | 1);
    ASSERT_EQ(m_device->DrawIndexedPrimitive(kPrimTriangleList, 2, 0, 4, 0, 2), kOk);
    const std::vector<uint32_t> instanced = ReadBack();

    m_device->SetStreamSourceFreq(0, 1);
    m_device->SetStreamSourceFreq(1, 1);
    ASSERT_EQ(m_device->Clear(0, nullptr, kClearTarget, 0xFF000000u, 1.0f, 0), kOk);
    for (uint32_t i = 0; i < 3; ++i) {
        // Stride 0 repeats one instance's offset for every vertex.
        m_device->SetStreamSource(1, instances, i * 8, 0);
        ASSERT_EQ(m_device->DrawIndexedPrimitive(kPrimTriangleList, 2, 0, 4, 0, 2), kOk);
    }
    const std::vector<uint32_t> separate = ReadBack();
    EXPECT_TRUE(ImagesMatch("instanced", instanced, separate, 32, 16));
    int lit = 0;
    for (uint32_t p : separate) lit += p != 0xFF000000u;
    EXPECT_EQ(lit, 3 * 7 * 7);  // three 7 x 7 rectangles
}

// The vertex range an indexed draw gives is only a hint: ranges that hold
// the indices exactly or loosely, miss some of them or are far too wide
// all draw the same image, with one worker and with four, whether the
// indices use every vertex between their least and greatest or skip one,
// and with a triangle whose indices cannot be read.
TEST_F(SoftDeviceTest, VertexRangeHintsDoNotChangeTheImage) {
    std::vector<uint32_t> first;
    for (uint32_t workers : {1u, 4u})
        for (bool gap : {false, true}) {
            MakeDevice(32, 16, workers);
            Shaders("vs_2_0\ndcl_position v0\ndcl_texcoord0 v1\nmov oPos, v0\nmov oT0, v1", "ps_2_0\ndcl t0\nmov oC0, t0");
            m_device->SetRenderState(kRsCullMode, kCullNone);
            // Three dummy vertices first, skipped by the base vertex; the
            // indices name vertices 1 to 4 after it, or 1 to 5 without 4
            // (one more dummy).
            std::vector<float> vertices(18, 0.0f);
            const std::vector<float> rect = TexturedRectangle(-0.5f, 2.5f, 6.5f, 9.5f, 0.1f, 0.2f, 0.9f, 0.7f);
            vertices.insert(vertices.end(), rect.begin(), rect.end());
            if (gap) vertices.insert(vertices.end() - 6, 6, 0.0f);
            Vertices(vertices);
            const uint16_t last = gap ? 5 : 4;
            Indices({1, 2, 3, 3, 2, last});
            const struct {
                uint32_t minVertex, count;
            } ranges[] = {{1, last}, {0, 40}, {2, 3}, {1, 3}, {0, 1}, {5, 2}, {0, 60000}};
            for (const auto& r : ranges) {
                ASSERT_EQ(m_device->Clear(0, nullptr, kClearTarget, 0xFF000000u, 1.0f, 0), kOk);
                ASSERT_EQ(m_device->DrawIndexedPrimitive(kPrimTriangleList, 2, r.minVertex, r.count, 0, 2), kOk);
                const std::vector<uint32_t> image = ReadBack();
                if (first.empty()) first = image;
                EXPECT_TRUE(ImagesMatch("range", image, first, 32, 16))
                    << workers << " workers, gap " << gap << ", " << r.minVertex << "+" << r.count;
            }
            // A third triangle past the end of the indices: its vertices
            // cannot be read and it draws nothing.
            ASSERT_EQ(m_device->Clear(0, nullptr, kClearTarget, 0xFF000000u, 1.0f, 0), kOk);
            if (m_device->DrawIndexedPrimitive(kPrimTriangleList, 2, 1, last, 0, 3) == kOk) {
                EXPECT_TRUE(ImagesMatch("unread", ReadBack(), first, 32, 16)) << workers << " workers, gap " << gap;
            }
        }
    int lit = 0;
    for (uint32_t p : first) lit += p != 0xFF000000u;
    EXPECT_EQ(lit, 7 * 7);
}

// A device reuses a finished draw's lists for the next: lines, points and
// wireframe triangles drawn after filled triangles come out as on a fresh
// device, with one worker and with three.
TEST_F(SoftDeviceTest, DrawsAfterFilledTrianglesMatchAFreshDevice) {
    const uint32_t w = 64, h = 48;
    struct Case {
        uint32_t primitive, count, fill;
    };
    const Case cases[] = {{kPrimLineList, 3, kFillSolid}, {kPrimPointList, 6, kFillSolid}, {kPrimTriangleList, 2, kFillWireframe}};
    for (uint32_t workers : {1u, 3u})
        for (const Case& c : cases) {
            auto draw = [&] {
                std::vector<float> v;
                Vertex(v, 3.5, 4.25), Vertex(v, 60.5, 40.75), Vertex(v, 10.25, 44.5);
                Vertex(v, 50.75, 2.5), Vertex(v, 20.5, 20.5), Vertex(v, 40.25, 30.5);
                Vertices(v);
                m_device->SetRenderState(kRsFillMode, c.fill);
                Colour(0, 1, 0);
                ASSERT_EQ(m_device->DrawPrimitive(c.primitive, 0, c.count), kOk);
                m_device->SetRenderState(kRsFillMode, kFillSolid);
            };
            MakeDevice(w, h, workers);
            ColourShaders();
            m_device->SetRenderState(kRsCullMode, kCullNone);
            ASSERT_EQ(m_device->Clear(0, nullptr, kClearTarget, 0xFF000000u, 1.0f, 0), kOk);
            draw();
            const std::vector<uint32_t> fresh = ReadBack();
            ASSERT_EQ(m_device->Clear(0, nullptr, kClearTarget, 0xFF000000u, 1.0f, 0), kOk);
            Vertices(Rectangle(-10, -10, 80, 60));  // more vertices than the draw after it
            Colour(1, 0, 0);
            ASSERT_EQ(m_device->DrawPrimitive(kPrimTriangleStrip, 0, 2), kOk);
            ASSERT_EQ(m_device->Clear(0, nullptr, kClearTarget, 0xFF000000u, 1.0f, 0), kOk);
            draw();
            EXPECT_TRUE(ImagesMatch("after filled", ReadBack(), fresh, w, h)) << workers << " workers, case " << c.primitive;
            int lit = 0;
            for (uint32_t p : fresh) lit += p != 0xFF000000u;
            EXPECT_GT(lit, 5) << c.primitive;
        }
}

// Lines far longer than the target, crossing its tiles and running off it
// on every side, drawn additively by four workers: on the target each
// lights what the whole line would. Lines within the guard band match the
// rule exactly (per major pixel m crossed at m + 1/2, the nearest minor
// pixel, a tie going to the smaller); lines the guard band cuts light one
// pixel per major step across the whole target, within a pixel of the line.
TEST_F(SoftDeviceTest, LongLinesLightTheSamePixelsInEveryTile) {
    const int w = 200, h = 150;  // four by three tiles
    MakeDevice(w, h, 4);
    Additive();
    ColourShaders();
    Colour(16 / 255.0f, 0, 0);
    const struct {
        double x0, y0, x1, y1;
        bool cut;  // reaches past the guard band
    } rows[] = {
        {-300.25, 20.5, 450.75, 130.25, false},   // x-major, rightwards
        {520.5, 140.25, -250.75, 10.75, false},   // x-major, leftwards
        {30.25, -400.5, 170.75, 500.25, false},   // y-major, downwards
        {190.25, 600.75, 5.5, -200.25, false},    // y-major, upwards
        {-6000.5, 40.25, 6200.25, 110.75, true},  // x-major, cut on both sides
        {160.75, 9000.25, 40.5, -8000.5, true},   // y-major, cut on both sides
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "line " << row.x0 << "," << row.y0 << " to " << row.x1 << "," << row.y1);
        ASSERT_EQ(m_device->Clear(0, nullptr, kClearTarget, 0xFF000000u, 1.0f, 0), kOk);
        std::vector<float> v;
        Vertex(v, row.x0, row.y0), Vertex(v, row.x1, row.y1);
        Vertices(v);
        ASSERT_EQ(m_device->DrawPrimitive(kPrimLineList, 0, 1), kOk);
        const std::vector<uint32_t> image = ReadBack();
        const bool xMajor = std::fabs(row.x1 - row.x0) >= std::fabs(row.y1 - row.y0);
        const double a0 = xMajor ? row.x0 : row.y0, a1 = xMajor ? row.x1 : row.y1;
        const double b0 = xMajor ? row.y0 : row.x0, b1 = xMajor ? row.y1 : row.x1;
        const int majorSize = xMajor ? w : h, minorSize = xMajor ? h : w;
        int lit = 0, want = 0;
        for (int m = 0; m < majorSize; ++m) {
            const double line = b0 + (m - a0) * (b1 - b0) / (a1 - a0);
            const int n = static_cast<int>(std::ceil(line - 0.5));
            if (n < 0 || n >= minorSize) continue;
            ++want;
            const uint32_t red = image[xMajor ? n * w + m : m * w + n] >> 16 & 255;
            if (!row.cut) {
                EXPECT_EQ(red, 16u) << "major pixel " << m;
                continue;
            }
            // The cut line's ends are rounded: its pixel may be the neighbour.
            uint32_t near = 0;
            for (int k = std::max(n - 1, 0); k <= std::min(n + 1, minorSize - 1); ++k)
                near += image[xMajor ? k * w + m : m * w + k] >> 16 & 255;
            EXPECT_EQ(near, 16u) << "major pixel " << m;
        }
        for (uint32_t p : image) lit += (p >> 16 & 255) != 0;
        EXPECT_EQ(lit, want);
    }
}

// Draws into a 16-bit 5-6-5 target read and write each pixel exactly as the
// pixel conversions and the blend do, with and without blending, under
// write masks, on 1 and 4 workers.
TEST_F(SoftDeviceTest, R5G6B5TargetsMergeAsThePixelConversions) {
    const uint32_t w = 37, h = 21;
    const struct {
        bool blend;
        uint32_t mask;
    } rows[] = {{false, 0xF}, {true, 0xF}, {true, 0x5}, {false, 0x2}};
    for (uint32_t workers : {1u, 4u})
        for (const auto& row : rows) {
            SCOPED_TRACE(testing::Message() << workers << " workers, blend " << row.blend << ", mask " << row.mask);
            MakeDevice(w, h, workers);
            Surface* target = nullptr;
            ASSERT_EQ(m_device->CreateRenderTarget(w, h, kFmtR5G6B5, kMultisampleNone, 0, true, &target), kOk);
            Keep(target);
            std::vector<uint16_t> before(w * h);
            uint32_t seed = 7;
            for (uint16_t& p : before) p = static_cast<uint16_t>((seed = seed * 1664525u + 1013904223u) >> 16);
            LockedRect r;
            ASSERT_EQ(target->LockRect(&r, nullptr, 0), kOk);
            for (uint32_t y = 0; y < h; ++y) std::memcpy(static_cast<uint8_t*>(r.bits) + y * r.pitch, &before[y * w], w * 2);
            target->UnlockRect();
            m_device->SetRenderTarget(0, target);
            ColourShaders();
            const float colour[4] = {0.7f, 0.33f, 1.2f, 0.45f};
            Colour(colour[0], colour[1], colour[2], colour[3]);
            m_device->SetRenderState(kRsAlphaBlendEnable, row.blend ? 1u : 0u);
            m_device->SetRenderState(kRsSrcBlend, kBlendSrcAlpha);
            m_device->SetRenderState(kRsDestBlend, kBlendInvSrcAlpha);
            m_device->SetRenderState(kRsColorWriteEnable, row.mask);
            Vertices(Rectangle(-0.5, -0.5, w - 0.5, h - 0.5));
            ASSERT_EQ(m_device->DrawPrimitive(kPrimTriangleStrip, 0, 2), kOk);
            uint32_t states[kRenderStateCount] = {};
            states[kRsAlphaBlendEnable] = row.blend;
            states[kRsSrcBlend] = kBlendSrcAlpha;
            states[kRsDestBlend] = kBlendInvSrcAlpha;
            states[kRsBlendOp] = kBlendOpAdd;
            const soft::MergeState merge = soft::MergeStateFromRenderStates(states);
            ASSERT_EQ(target->LockRect(&r, nullptr, 0), kOk);
            uint32_t wrong = 0;
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) {
                    float original[4], out[4];
                    DecodePixel(kFmtR5G6B5, reinterpret_cast<const uint8_t*>(&before[y * w + x]), original);
                    soft::BlendColour(merge, colour, original, out);
                    for (int k = 0; k < 4; ++k) {
                        out[k] = std::clamp(out[k], 0.0f, 1.0f);
                        if (!(row.mask >> k & 1)) out[k] = original[k];
                    }
                    uint16_t want = 0, got = 0;
                    EncodePixel(kFmtR5G6B5, out, reinterpret_cast<uint8_t*>(&want));
                    std::memcpy(&got, static_cast<const uint8_t*>(r.bits) + y * r.pitch + x * 2, 2);
                    wrong += want != got;
                }
            target->UnlockRect();
            EXPECT_EQ(wrong, 0u);
        }
}

// The pool of draw lists keeps a frame's worth of sets for the next
// frame's draws, as they were given back, within its bounds: none of a set
// over 16 MiB, and no more than 48 MiB in all (each taken set making room
// again).
TEST(SoftDrawListPool, KeepsSetsWithinItsBounds) {
    soft::DrawListPool pool;
    auto set = [](size_t kib) {
        soft::DrawLists lists;
        lists.vertices.reserve((kib << 10) / sizeof(soft::TransformedVertex));
        return lists;
    };
    auto entries = [](size_t kib) { return (kib << 10) / sizeof(soft::TransformedVertex); };
    pool.Give(set(17 << 10));
    EXPECT_EQ(pool.Take().vertices.capacity(), 0u);  // too large to keep
    for (int i = 0; i < 4; ++i) pool.Give(set(15 << 10));  // the fourth passes 48 MiB
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pool.Take().vertices.capacity(), entries(15 << 10));
    EXPECT_EQ(pool.Take().vertices.capacity(), 0u);
    for (int round = 0; round < 2; ++round) {  // taking made the room again
        for (int i = 0; i < 3; ++i) pool.Give(set(15 << 10));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(pool.Take().vertices.capacity(), entries(15 << 10));
    }
    // A frame's worth of draws of moderate size: every set is kept.
    for (int i = 0; i < 150; ++i) pool.Give(set(256));
    for (int i = 0; i < 150; ++i) EXPECT_EQ(pool.Take().vertices.capacity(), entries(256)) << i;
    EXPECT_EQ(pool.Take().vertices.capacity(), 0u);
}

// The draws' block pool keeps up to its bound of blocks, of one size and
// alignment, and gives them out again; others go back to the heap.
TEST(SoftDrawBlockPool, KeepsBlocksOfOneSizeWithinItsBound) {
    soft::DrawBlockPool pool(3);
    std::vector<void*> blocks;
    for (int i = 0; i < 4; ++i) blocks.push_back(pool.Take(1000, 64));
    for (void* b : blocks) EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 64, 0u);
    for (void* b : blocks) pool.Give(b, 1000, 64);  // the fourth goes back
    void* other = pool.Take(2000, 64);                // another size: a new block
    for (void* b : blocks) EXPECT_NE(other, b);
    pool.Give(other, 2000, 64);                       // not kept beside the others
    std::vector<void*> again;
    for (int i = 0; i < 3; ++i) again.push_back(pool.Take(1000, 64));
    for (void* b : again) EXPECT_NE(std::find(blocks.begin(), blocks.begin() + 3, b), blocks.begin() + 3);
    for (void* b : again) pool.Give(b, 1000, 64);
    // Emptied, the pool keeps the next size given.
    for (int i = 0; i < 3; ++i) again[i] = pool.Take(1000, 64);
    void* large = pool.Take(5000, 128);
    pool.Give(large, 5000, 128);
    EXPECT_EQ(pool.Take(5000, 128), large);
    pool.Give(large, 5000, 128);
    for (void* b : again) pool.Give(b, 1000, 64);  // not kept: another size is
}

// A quad of one colour over the whole viewport is filled as a clear, with
// the pixels its draw leaves: A8R8G8B8 and X8R8G8B8 targets, colours in and
// out of range and NaN, the whole target or a viewport and scissor inside
// it, the colour from the draw's constant or the program's own, one worker
// and four; against the same quad blended one-to-zero, which is drawn.
// Quads that do not cover the viewport, or cover it with a mask or a depth
// test, are drawn.
TEST_F(SoftDeviceTest, OneColourQuadsOverTheViewportFillAsTheyDraw) {
    const uint32_t w = 45, h = 29;
    const float nan = std::nanf("");
    const float colours[][4] = {{0.3f, 0.7f, 0.1f, 0.55f}, {1.5f, -0.2f, 0.5f, 2.0f}, {nan, 0.25f, nan, 0.75f}};
    for (uint32_t workers : {1u, 4u})
        for (uint32_t format : {kFmtA8R8G8B8, kFmtX8R8G8B8})
            for (int part = 0; part < 2; ++part)
                for (int defined = 0; defined < 2; ++defined)
                    for (const auto& colour : colours) {
                        SCOPED_TRACE(testing::Message() << workers << " workers, format " << format << ", part " << part
                                                        << ", defined " << defined << ", colour " << colour[0]);
                        std::vector<uint32_t> images[2];
                        uint64_t filled[2] = {};
                        for (int drawn = 0; drawn < 2; ++drawn) {
                            MakeDevice(w, h, workers);
                            Surface* target = nullptr;
                            ASSERT_EQ(m_device->CreateRenderTarget(w, h, format, kMultisampleNone, 0, true, &target), kOk);
                            m_device->SetRenderTarget(0, Keep(target));
                            ASSERT_EQ(m_device->Clear(0, nullptr, kClearTarget, 0x12345678u, 1.0f, 0), kOk);
                            if (defined) {
                                char text[200];
                                std::snprintf(text, sizeof text, "ps_2_0\ndef c3, %.9g, %.9g, %.9g, %.9g\nmov oC0, c3",
                                              colour[0], colour[1], colour[2], colour[3]);
                                Shaders("vs_2_0\ndcl_position v0\nmov oPos, v0", text);
                            } else {
                                Shaders("vs_2_0\ndcl_position v0\nmov oPos, v0", "ps_2_0\nmov oC0, c0");
                                Colour(colour[0], colour[1], colour[2], colour[3]);
                            }
                            if (part) {
                                m_device->SetViewport(Viewport{3, 5, 31, 17, 0.0f, 1.0f});
                                const Rect scissor{7, 2, 40, 20};
                                m_device->SetScissorRect(scissor);
                                m_device->SetRenderState(kRsScissorTestEnable, 1);
                            }
                            m_device->SetRenderState(kRsAlphaBlendEnable, drawn ? 1u : 0u);
                            m_device->SetRenderState(kRsSrcBlend, kBlendOne);
                            m_device->SetRenderState(kRsDestBlend, kBlendZero);
                            Vertices(Rectangle(0, 0, w, h));
                            auto* soft = static_cast<soft::SoftDevice*>(m_device);
                            soft->TakeDrawStats();
                            ASSERT_EQ(m_device->DrawPrimitive(kPrimTriangleStrip, 0, 2), kOk);
                            filled[drawn] = soft->TakeDrawStats().filled;
                            images[drawn] = SurfaceWords(target, 4);
                        }
                        EXPECT_EQ(filled[0], 1u);
                        EXPECT_EQ(filled[1], 0u);
                        EXPECT_EQ(images[0], images[1]);
                    }
    // Drawn: a quad short of the viewport, one under a write mask, one under
    // a depth test.
    const struct {
        double right;
        uint32_t mask;
        bool depth;
    } drawnRows[] = {{w - 1.0, 0xF, false}, {double(w), 0x7, false}, {double(w), 0xF, true}};
    for (const auto& row : drawnRows) {
        MakeDevice(w, h, 4);
        if (row.depth) {
            DepthSurface();
            m_device->SetRenderState(kRsZEnable, 1);
        }
        Shaders("vs_2_0\ndcl_position v0\nmov oPos, v0", "ps_2_0\nmov oC0, c0");
        Colour(0.5f, 0.5f, 0.5f, 1.0f);
        m_device->SetRenderState(kRsColorWriteEnable, row.mask);
        Vertices(Rectangle(0, 0, row.right, h));
        auto* soft = static_cast<soft::SoftDevice*>(m_device);
        soft->TakeDrawStats();
        ASSERT_EQ(m_device->DrawPrimitive(kPrimTriangleStrip, 0, 2), kOk);
        EXPECT_EQ(soft->TakeDrawStats().filled, 0u);
    }
}

// A costly full-target pass drawn again with every input as before (its
// texture rewritten with the same texels) is not drawn but gives back its
// last pixels; a change to any one input (a constant, a texel, a sampler
// state, the vertices, what the target held before) draws it again. The images are those of a device that draws
// every pass, with one worker and with four.
TEST_F(SoftDeviceTest, RepeatedPassesRedrawOnlyWhatChanged) {
    const uint32_t w = 160, h = 120;  // large enough to be remembered
    std::string ps = "ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmul r1, r0, c0\n";
    for (int i = 0; i < 14; ++i) ps += "mad r1, r1, c0, c1\n";
    ps += "mov oC0, r1";
    Texture* texture = nullptr;
    const uint32_t fill = 0xFF204060u;
    float scale = 0.5f, offset = 0.125f, right = w - 0.5f;
    uint32_t clearColour = 0xFF102030u, texel = 0xFF80C040u, filter = kFilterLinear;
    const struct Step {
        const char* name;
        bool repeated;
        void (*change)(float& scale, float& offset, float& right, uint32_t& clearColour, uint32_t& texel, uint32_t& filter);
    } steps[] = {
        {"first", false, [](float&, float&, float&, uint32_t&, uint32_t&, uint32_t&) {}},
        {"unchanged", true, [](float&, float&, float&, uint32_t&, uint32_t&, uint32_t&) {}},
        {"constant", false, [](float&, float& o, float&, uint32_t&, uint32_t&, uint32_t&) { o = 0.25f; }},
        {"texel", false, [](float&, float&, float&, uint32_t&, uint32_t& t, uint32_t&) { t = 0xFF80C041u; }},
        {"target before", false, [](float&, float&, float&, uint32_t& c, uint32_t&, uint32_t&) { c = 0xFF102031u; }},
        {"sampler state", false, [](float&, float&, float&, uint32_t&, uint32_t&, uint32_t& f) { f = kFilterPoint; }},
        {"vertices", false, [](float&, float&, float& r, uint32_t&, uint32_t&, uint32_t&) { r = 100.5f; }},
    };
    for (uint32_t workers : {1u, 4u}) {
        std::vector<std::vector<uint32_t>> drawn[2];
        for (bool repeats : {false, true}) {
            scale = 0.5f, offset = 0.125f, right = w - 0.5f;
            clearColour = 0xFF102030u, texel = 0xFF80C040u, filter = kFilterLinear;
            soft::SoftDevice::SetDrawRepeats(repeats);
            MakeDevice(w, h, workers);
            soft::SoftDevice::SetDrawRepeats(true);
            auto* device = dynamic_cast<soft::SoftDevice*>(m_device);
            ASSERT_NE(device, nullptr);
            Shaders(kPassVs, ps.c_str());
            ASSERT_EQ(m_device->CreateTexture(8, 8, 1, 0, kFmtA8R8G8B8, kPoolManaged, &texture), kOk);
            Keep(texture);
            m_device->SetTexture(0, texture);
            Additive();
            // Each step's pass, then the same pass again.
            for (size_t n = 0; n < 2 * std::size(steps); ++n) {
                const Step& step = steps[n / 2];
                const bool again = n % 2 == 1;
                if (!again) step.change(scale, offset, right, clearColour, texel, filter);
                LockedRect r;
                ASSERT_EQ(texture->LockRect(0, &r, nullptr, 0), kOk);
                for (uint32_t y = 0; y < 8; ++y)
                    for (uint32_t x = 0; x < 8; ++x)
                        std::memcpy(static_cast<uint8_t*>(r.bits) + y * r.pitch + x * 4, &(x == 3 && y == 4 ? texel : fill), 4);
                texture->UnlockRect(0);
                const float c0[4] = {scale, scale, scale, 1}, c1[4] = {offset, offset, 0, 0};
                m_device->SetPixelShaderConstantF(0, c0, 1);
                m_device->SetPixelShaderConstantF(1, c1, 1);
                m_device->SetSamplerState(0, kSampMinFilter, filter);
                m_device->SetSamplerState(0, kSampMagFilter, filter);
                Vertices(TexturedRectangle(-0.5f, -0.5f, right, h - 0.5f, 0, 0, 1, 1));
                ASSERT_EQ(m_device->Clear(0, nullptr, kClearTarget, clearColour, 1.0f, 0), kOk);
                device->TakeDrawsRepeated();
                ASSERT_EQ(m_device->DrawPrimitive(kPrimTriangleStrip, 0, 2), kOk);
                drawn[repeats].push_back(ReadBack());
                EXPECT_EQ(device->TakeDrawsRepeated() == 1, repeats && (again || step.repeated))
                    << step.name << (again ? " again, " : ", ") << workers << " workers";
            }
        }
        for (size_t n = 0; n < drawn[0].size(); ++n)
            EXPECT_TRUE(ImagesMatch(steps[n / 2].name, drawn[1][n], drawn[0][n], w, h)) << workers << " workers";
    }
}

// A pass that keeps changing is left alone for a while, but not for long
// once it holds still: after a run of changed draws (a constant, or the
// texture it samples), the same draw is repeated again within a few draws,
// and each image is the one the same inputs gave when drawn.
TEST_F(SoftDeviceTest, RepeatedPassesAreTakenUpSoonAfterTheyHoldStill) {
    const uint32_t w = 160, h = 120;
    MakeDevice(w, h, 2);
    auto* device = dynamic_cast<soft::SoftDevice*>(m_device);
    ASSERT_NE(device, nullptr);
    Shaders(kPassVs, "ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmad oC0, r0, c0, c1");
    Texture* texture = nullptr;
    ASSERT_EQ(m_device->CreateTexture(8, 8, 1, 0, kFmtA8R8G8B8, kPoolManaged, &texture), kOk);
    Keep(texture);
    m_device->SetTexture(0, texture);
    Vertices(TexturedRectangle(-0.5f, -0.5f, w - 0.5f, h - 0.5f, 0, 0, 1, 1));
    std::map<std::pair<float, uint32_t>, std::vector<uint32_t>> images;
    // Draws the pass with offset o over texels t; true when it was repeated.
    const auto draw = [&](float o, uint32_t t) {
        LockedRect r;
        EXPECT_EQ(texture->LockRect(0, &r, nullptr, 0), kOk);
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x) std::memcpy(static_cast<uint8_t*>(r.bits) + y * r.pitch + x * 4, &t, 4);
        texture->UnlockRect(0);
        const float c0[4] = {0.5f, 0.5f, 0.5f, 1}, c1[4] = {o, o, 0, 0};
        m_device->SetPixelShaderConstantF(0, c0, 1);
        m_device->SetPixelShaderConstantF(1, c1, 1);
        EXPECT_EQ(m_device->Clear(0, nullptr, kClearTarget, 0xFF000000u, 1.0f, 0), kOk);
        device->TakeDrawsRepeated();
        EXPECT_EQ(m_device->DrawPrimitive(kPrimTriangleStrip, 0, 2), kOk);
        const bool repeated = device->TakeDrawsRepeated() == 1;
        std::vector<uint32_t> image = ReadBack();
        const auto [first, drawn] = images.try_emplace({o, t}, image);
        EXPECT_TRUE(!drawn || !repeated) << "the first draw of its inputs was not drawn";
        if (!drawn) {
            EXPECT_TRUE(ImagesMatch("repeated", image, first->second, w, h)) << o << " " << t;
        }
        return repeated;
    };
    for (const bool texels : {false, true}) {
        // Twelve changed draws: the cache rests in between, longer each time.
        for (int i = 0; i < 12; ++i) draw(texels ? 0.25f : 0.01f * i, texels ? 0xFF000000u + i : 0xFF102030u);
        int still = 0;
        while (still < 30 && !draw(0.25f, 0xFF102030u)) ++still;
        EXPECT_LE(still, texels ? 20 : 10) << (texels ? "after changed texels" : "after changed constants");
    }
}

// The draw counts are kept whether or not draws are timed; the vertex
// stage's time is only taken while timing is on, and taking the counts
// starts them again.
TEST_F(SoftDeviceTest, DrawStatsCountAlwaysAndTimeOnlyWhenAsked) {
    for (uint32_t workers : {1u, 4u}) {
        MakeDevice(32, 16, workers);
        auto* device = dynamic_cast<soft::SoftDevice*>(m_device);
        ASSERT_NE(device, nullptr);
        Shaders(kPassVs, "ps_2_0\nmov oC0, c0");
        m_device->SetRenderState(kRsCullMode, kCullNone);
        Vertices(TexturedRectangle(-0.5f, -0.5f, 31.5f, 15.5f, 0, 0, 1, 1));
        for (bool timed : {false, true, false}) {
            device->SetDrawTiming(timed);
            device->TakeDrawStats();
            ASSERT_EQ(m_device->DrawPrimitive(kPrimTriangleStrip, 0, 2), kOk);
            ASSERT_EQ(m_device->DrawPrimitive(kPrimTriangleList, 0, 1), kOk);
            const soft::SoftDevice::DrawStats stats = device->TakeDrawStats();
            EXPECT_EQ(stats.draws, 2u) << workers << " workers, timed " << timed;
            EXPECT_EQ(stats.primitives, 3u);
            EXPECT_EQ(stats.vertices, 4u + 3u);
            EXPECT_EQ(stats.vertexNanoseconds != 0, timed) << workers << " workers";
            EXPECT_EQ(device->TakeDrawStats().draws, 0u);
        }
        device->FinishDraws();
    }
}

// A depth surface without stencil bits reads stencil 0 and keeps no stencil
// writes. Over a table of stencil tests, overlapping triangles of both
// windings drawn on D24X8 (interpreted and compiled) give the image, the
// depth and the pixel count of the same draw on D24S8 whose stencil is 0
// and stays 0 (write mask 0): a test that passes against 0 lets the depth
// test alone decide, one that fails draws nothing.
TEST_F(SoftDeviceTest, StencilTestsWithoutStencilBitsDrawAsStencilZero) {
    const uint32_t w = 70, h = 45;
    const struct {
        uint32_t twoSided, frontFunc, backFunc, ref, mask;
        bool draws;
    } rows[] = {
        {0, kCmpAlways, 0, 0x33, 0xFF, true},
        {0, kCmpEqual, 0, 0x80, 0x7F, true},       // the reference masked to 0
        {0, kCmpEqual, 0, 0x01, 0xFF, false},
        {0, kCmpLessEqual, 0, 0x00, 0xFF, true},
        {0, kCmpGreater, 0, 0x05, 0xFF, true},     // reference 5 over stored 0
        {0, kCmpLess, 0, 0x05, 0xFF, false},
        {0, kCmpNever, 0, 0x00, 0xFF, false},
        {1, kCmpGreaterEqual, kCmpNever, 0x10, 0xFF, true},  // front faces only
        {1, kCmpNotEqual, kCmpAlways, 0x03, 0xFF, true},
        {1, kCmpNotEqual, kCmpNotEqual, 0x00, 0xFF, false},
    };
    std::vector<float> v;
    uint32_t seed = 91;
    auto rnd = [&] { return static_cast<float>((seed = seed * 1664525u + 1013904223u) >> 8) / 16777216.0f; };
    for (int t = 0; t < 60 * 3; ++t)  // the first ten flat at the cleared depth
        v.insert(v.end(), {rnd() * 2.4f - 1.2f, rnd() * 2.4f - 1.2f, t < 30 ? 0.6f : rnd() * 1.2f - 0.1f, 1.0f, rnd() * 3, rnd() * 3});
    for (const auto& row : rows) {
        const std::string name = "no-stencil-bits-" + std::to_string(&row - rows);
        // D24X8 interpreted, D24X8 compiled, D24S8 interpreted (the reference).
        std::vector<uint32_t> images[3], depths[3];
        uint32_t counts[3] = {};
        for (int mode = 0; mode < 3; ++mode) {
            platform::gpu::soft::SetShaderJitEnabled(mode == 1);
            MakeDevice(w, h, mode == 1 ? 4 : 1);
            const uint32_t format = mode == 2 ? kFmtD24S8 : kFmtD24X8;
            ASSERT_EQ(m_device->CreateDepthStencilSurface(w, h, format, kMultisampleNone, 0, false, &m_depth), kOk);
            m_device->SetDepthStencilSurface(Keep(m_depth));
            Shaders(kPassVs, "ps_2_0\ndcl t0.xy\nmul r0, t0.xyxy, c0\nmov oC0, r0");
            const float constants[4] = {0.3f, 0.25f, 0.2f, 0.4f};
            m_device->SetPixelShaderConstantF(0, constants, 1);
            m_device->SetRenderState(kRsCullMode, kCullNone);
            m_device->SetRenderState(kRsZEnable, 1);
            m_device->SetRenderState(kRsZWriteEnable, 1);
            m_device->SetRenderState(kRsZFunc, kCmpLess);
            m_device->SetRenderState(kRsStencilEnable, 1);
            m_device->SetRenderState(kRsTwoSidedStencilMode, row.twoSided);
            m_device->SetRenderState(kRsStencilFail, kStencilOpIncr);
            m_device->SetRenderState(kRsStencilZFail, kStencilOpReplace);
            m_device->SetRenderState(kRsStencilPass, kStencilOpInvert);
            m_device->SetRenderState(kRsStencilFunc, row.frontFunc);
            if (row.twoSided) {
                m_device->SetRenderState(kRsCcwStencilFail, kStencilOpReplace);
                m_device->SetRenderState(kRsCcwStencilZFail, kStencilOpDecr);
                m_device->SetRenderState(kRsCcwStencilPass, kStencilOpIncrSat);
                m_device->SetRenderState(kRsCcwStencilFunc, row.backFunc);
            }
            m_device->SetRenderState(kRsStencilRef, row.ref);
            m_device->SetRenderState(kRsStencilMask, row.mask);
            m_device->SetRenderState(kRsStencilWriteMask, mode == 2 ? 0x00 : 0xFF);
            ASSERT_EQ(m_device->Clear(0, nullptr, kClearTarget | kClearZBuffer | (mode == 2 ? kClearStencil : 0u), 0xFF204060u,
                                      0.6f, 0),
                      kOk);
            Query* query = nullptr;
            ASSERT_EQ(m_device->CreateQuery(kQueryOcclusion, &query), kOk);
            Keep(query);
            ASSERT_EQ(query->Issue(kIssueBegin), kOk);
            Vertices(v);
            ASSERT_EQ(m_device->DrawPrimitive(kPrimTriangleList, 0, 60), kOk);
            ASSERT_EQ(query->Issue(kIssueEnd), kOk);
            ASSERT_EQ(query->GetData(&counts[mode], 4, kGetDataFlush), kOk);
            images[mode] = ReadBack();
            LockedRect r;
            ASSERT_EQ(m_depth->LockRect(&r, nullptr, kLockReadOnly), kOk);
            for (uint32_t y = 0; y < h; ++y) {
                const auto* line = reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(r.bits) + y * r.pitch);
                for (uint32_t x = 0; x < w; ++x) depths[mode].push_back(line[x] >> 8);
            }
            m_depth->UnlockRect();
        }
        platform::gpu::soft::SetShaderJitEnabled(true);
        for (int mode = 0; mode < 2; ++mode) {
            EXPECT_TRUE(ImagesMatch(name.c_str(), images[2], images[mode], w, h)) << (mode ? "compiled" : "interpreted");
            EXPECT_EQ(depths[mode], depths[2]) << name << (mode ? " compiled" : " interpreted");
            EXPECT_EQ(counts[mode], counts[2]) << name << (mode ? " compiled" : " interpreted");
        }
        EXPECT_EQ(counts[2] > 0, row.draws) << name;
    }
}

// A vertex shader that samples a texture a queued draw renders into sees
// the draw's pixels (the queued draws finish first), while draws whose
// vertex shaders declare no sampler leave the same texture bound to a
// vertex sampler alone.
TEST_F(SoftDeviceTest, VertexFetchesSeeTheQueuedDrawsOfTheirTexture) {
    MakeDevice(8, 4, 4);
    Surface* backBuffer = BackBuffer();
    Texture* tex = nullptr;
    Surface* level = TargetTexture(4, 1, &tex);
    ASSERT_TRUE(backBuffer && level);
    const uint32_t colours[3] = {0xFF336699u, 0xFFCC9966u, 0xFF10E070u};
    for (uint32_t colour : colours) {
        // Render into the texture, queued on the workers.
        m_device->SetRenderTarget(0, level);
        m_device->SetTexture(kVertexSamplerBase, tex);
        Shaders(kPassVs, "ps_2_0\nmov oC0, c0");
        const float c[4] = {static_cast<float>(colour >> 16 & 0xFF) / 255.0f, static_cast<float>(colour >> 8 & 0xFF) / 255.0f,
                            static_cast<float>(colour & 0xFF) / 255.0f, 1.0f};
        m_device->SetPixelShaderConstantF(0, c, 1);
        m_device->SetRenderState(kRsCullMode, kCullNone);
        Vertices({-1, 1, 0.5f, 1, 0, 0, 3, 1, 0.5f, 1, 0, 0, -1, -3, 0.5f, 1, 0, 0});
        ASSERT_EQ(m_device->DrawPrimitive(kPrimTriangleList, 0, 1), kOk);
        // Into the back buffer, its vertices' colours fetched from the texture.
        m_device->SetRenderTarget(0, backBuffer);
        Shaders("vs_3_0\ndcl_position v0\ndcl_texcoord0 v1\ndcl_2d s0\ndcl_position o0\ndcl_texcoord0 o1\n"
                "texldl r0, v1, s0\nmov o0, v0\nmov o1, r0",
                "ps_3_0\ndcl_texcoord0 v0\nmov oC0, v0");
        std::vector<float> v;
        for (int k = 0; k < 4; ++k) Vertex(v, 1 + 2 * k, 2, 0.5f, (k + 0.5f) / 4, 0.5f);
        Vertices(v);
        ASSERT_EQ(m_device->DrawPrimitive(kPrimPointList, 0, 4), kOk);
        const std::vector<uint32_t> image = ReadBack();
        for (int k = 0; k < 4; ++k) EXPECT_EQ(image[2 * 8 + 1 + 2 * k], colour) << k;
    }
}

TEST_F(SoftDeviceTest, ClearsFollowTheQueuedDrawsOfTheirPixelsAndTextures) {
    // Several tiles, four workers: clears are queued on their tiles after
    // the draws before them, and wait for draws that sample what they clear.
    constexpr uint32_t kW = 300, kH = 200;
    MakeDevice(kW, kH, 4);
    DepthSurface();
    Surface* backBuffer = BackBuffer();
    Texture* tex = nullptr;
    Surface* level = TargetTexture(256, 256, &tex);
    ASSERT_TRUE(backBuffer && level);
    const Viewport whole{0, 0, kW, kH, 0.0f, 1.0f}, corner{40, 30, 150, 100, 0.0f, 1.0f};
    auto target = [&](Surface* colour, Surface* depth) {
        m_device->SetRenderTarget(0, colour);
        m_device->SetDepthStencilSurface(depth);
    };
    for (uint32_t round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const uint32_t a = 0xFF000000u | (round * 0x0A1B2Cu & 0xFFFFFFu), b = a ^ 0x00FF00FFu;
        const float red = static_cast<float>(a >> 16 & 0xFF) / 255.0f, green = static_cast<float>(a >> 8 & 0xFF) / 255.0f,
                    blue = static_cast<float>(a & 0xFF) / 255.0f;
        // The texture filled with a by a queued draw; the back buffer
        // copies it; the texture is cleared to b.
        target(level, nullptr);
        ASSERT_EQ(m_device->Clear(0, nullptr, kClearTarget, 0xFF000000u, 1.0f, 0), kOk);
        ColourShaders();
        Colour(red, green, blue);
        m_device->SetRenderState(kRsZEnable, 0);
        Vertices({-1, 1, 0.5f, 1, 0, 0, 3, 1, 0.5f, 1, 0, 0, -1, -3, 0.5f, 1, 0, 0});
        ASSERT_EQ(m_device->DrawPrimitive(kPrimTriangleList, 0, 1), kOk);
        target(backBuffer, m_depth);
        ASSERT_EQ(m_device->Clear(0, nullptr, kClearZBuffer | kClearStencil, 0, 1.0f, 0), kOk);
        Shaders(kPassVs, "ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmov oC0, r0");
        m_device->SetTexture(0, tex);
        // (Turned over, its tiles read texels of other tiles; depth 0.3.)
        m_device->SetRenderState(kRsZEnable, 1);
        m_device->SetRenderState(kRsZWriteEnable, 1);
        m_device->SetRenderState(kRsZFunc, kCmpLess);
        std::vector<float> v = TexturedRectangle(-0.5f, -0.5f, kW - 0.5f, kH - 0.5f, 1, 1, 0, 0);
        for (size_t k = 2; k < v.size(); k += 6) v[k] = 0.3f;
        Vertices(v);
        ASSERT_EQ(m_device->DrawPrimitive(kPrimTriangleStrip, 0, 2), kOk);
        m_device->SetTexture(0, nullptr);
        target(level, nullptr);
        ASSERT_EQ(m_device->Clear(0, nullptr, kClearTarget, b, 1.0f, 0), kOk);
        // Then depth 0.2 written over the back buffer (its colour left
        // alone); a corner cleared to b, and the depth (not the stencil:
        // written pixel by pixel) to 1.
        target(backBuffer, m_depth);
        ColourShaders();
        m_device->SetRenderState(kRsColorWriteEnable, 0);
        Vertices(Rectangle(-0.5, -0.5, kW - 0.5, kH - 0.5, 0.2f));
        ASSERT_EQ(m_device->DrawPrimitive(kPrimTriangleStrip, 0, 2), kOk);
        m_device->SetRenderState(kRsColorWriteEnable, 0xF);
        m_device->SetViewport(corner);
        ASSERT_EQ(m_device->Clear(0, nullptr, kClearTarget, b, 1.0f, 0), kOk);
        m_device->SetViewport(whole);
        ASSERT_EQ(m_device->Clear(0, nullptr, kClearZBuffer, 0, 1.0f, 0), kOk);

        const std::vector<uint32_t> image = ReadBack();
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x) {
                const bool inCorner = x >= corner.x && x < corner.x + corner.width && y >= corner.y && y < corner.y + corner.height;
                wrong += image[y * kW + x] != (inCorner ? b : a);
            }
        EXPECT_EQ(wrong, 0u);
        std::vector<float> depth;
        std::vector<uint32_t> stencil;
        ReadDepth(&depth, &stencil);
        EXPECT_EQ(std::count(depth.begin(), depth.end(), 1.0f), static_cast<long>(kW * kH));
        LockedRect r;
        ASSERT_EQ(level->LockRect(&r, nullptr, kLockReadOnly), kOk);
        uint32_t texel = 0;
        std::memcpy(&texel, static_cast<const uint8_t*>(r.bits) + 100 * r.pitch + 100 * 4, 4);
        level->UnlockRect();
        EXPECT_EQ(texel, b);
    }
}

// Clears pass over the tiles that already hold their colour: what queued
// draws wrote since (a corner of a tile included), a clear of a part of a
// tile, a clear to another colour and a write through a lock are all
// cleared again, whatever lies between them and the next read.
TEST_F(SoftDeviceTest, ClearsRewriteEveryTileDrawnOrWrittenSinceTheLast) {
    constexpr uint32_t kW = 300, kH = 200;
    MakeDevice(kW, kH, 4);
    DepthSurface();
    Surface* backBuffer = BackBuffer();
    ASSERT_TRUE(backBuffer);
    m_device->SetRenderTarget(0, backBuffer);
    m_device->SetDepthStencilSurface(m_depth);
    m_device->SetRenderState(kRsZEnable, 0);
    ColourShaders();
    Colour(1, 0, 0);
    constexpr uint32_t kV = 0xFF336699u, kW2 = 0xFF00FF00u;
    const Viewport whole{0, 0, kW, kH, 0.0f, 1.0f}, corner{140, 20, 30, 40, 0.0f, 1.0f};
    auto clear = [&](uint32_t colour) { ASSERT_EQ(m_device->Clear(0, nullptr, kClearTarget, colour, 1.0f, 0), kOk); };
    auto draw = [&](double x0, double y0, double x1, double y1) {
        Vertices(Rectangle(x0, y0, x1, y1));
        ASSERT_EQ(m_device->DrawPrimitive(kPrimTriangleStrip, 0, 2), kOk);
    };
    struct Step {
        const char* name;
        std::function<void()> between;  // after a clear to kV, before the last clear to kV
    };
    const Step steps[] = {
        {"a draw in one tile", [&] { draw(10, 10, 50, 50); }},
        {"a draw over every tile", [&] { draw(-0.5, -0.5, kW - 0.5, kH - 0.5); }},
        {"a draw, then a clear of part of its tiles",
         [&] {
             draw(-0.5, -0.5, kW - 0.5, kH - 0.5);
             m_device->SetViewport(corner);
             clear(kV);
             m_device->SetViewport(whole);
         }},
        {"a clear to another colour", [&] { clear(kW2); }},
        {"a pixel written through a lock",
         [&] {
             LockedRect r;
             ASSERT_EQ(backBuffer->LockRect(&r, nullptr, 0), kOk);
             std::memcpy(static_cast<uint8_t*>(r.bits) + 5 * r.pitch + 290 * 4, &kW2, 4);
             backBuffer->UnlockRect();
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        clear(kV);
        step.between();
        clear(kV);
        const std::vector<uint32_t> image = ReadBack();
        EXPECT_EQ(std::count(image.begin(), image.end(), kV), static_cast<long>(kW * kH));
    }
}
