// The shape and glyph drawing base and the font renderer: screen mapping,
// stream formats, batches, effects and their lifetime; and a string drawn
// with the glyph effect on the software backend.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "core/str/fString.h"
#include "render/f3d/f3dBuffer.h"
#include "render/f3d/f3dObjectTable.h"
#include "render/f3d/f3dVertexStreamFormat.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/f3dx/f3dxParameter.h"
#include "render/font/frFontRenderer.h"
#include "support/FontModuleFixture.h"
#include "support/SoftRenderFixture.h"

using namespace font_test;

namespace {

// Fixture for the renderer tests. It adds an effect pool of 65536 on the font fixture's device,
// and it destroys any renderer before giving up the pool.
class FontRendererTest : public FontModuleFixture {
protected:
    void SetUp() override {
        FontModuleFixture::SetUp();
        // A fatal failure in the base setup leaves no usable device, so no pool is made.
        if (HasFatalFailure()) return;
        m_pool = f3dxEffectPool::Create(m_device, 65536);
        ASSERT_NE(m_pool, nullptr);
    }
    void TearDown() override {
        // The renderer is reset before the pool is released because it works through that pool.
        // m_pool may already be null, since DestructionReleasesInOrder gives up the test's
        // reference itself.
        m_renderer.reset();
        if (m_pool) m_pool->Release();
        FontModuleFixture::TearDown();
    }
    std::unique_ptr<frFontRenderer> m_renderer;
    f3dxEffectPool* m_pool = nullptr;
};

}  // namespace

TEST_F(FontRendererTest, ScreenMapping) {
    m_renderer = std::make_unique<frFontRenderer>(m_pool, 15360, 5120);
    EXPECT_EQ(m_renderer->GetScreenWidth(), 64u);  // the default render target's size
    EXPECT_EQ(m_renderer->GetScreenHeight(), 32u);
    // At 1280 x 720 the half size is 640, 360. The scale holds the reciprocals of the half size.
    // The z and w half sizes are 0, so their scale entries are infinite.
    m_renderer->SetScreenSize(1280, 720);
    const float inf = std::numeric_limits<float>::infinity();
    const float half[4] = {640, 360, 0, 0}, scale[4] = {1.0f / 640, 1.0f / 360, inf, inf};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(m_renderer->GetHalfSize()[i], half[i]) << i;
        EXPECT_EQ(m_renderer->GetScale()[i], scale[i]) << i;
    }
    // A viewport scale of 360 gives 360 / 640 = 0.5625 for x and 360 / 360 = 1 for y.
    m_renderer->SetViewportScale(360);
    const float viewport[4] = {0.5625f, 1, 0, 0};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m_renderer->GetScale()[i], viewport[i]) << i;
    const float offset[4] = {0, 0.5f, 0, 0};
    // The offset replaces the whole half-size vector, as the readback of all four entries shows.
    m_renderer->SetOffset(offset);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m_renderer->GetHalfSize()[i], offset[i]) << i;
}

TEST_F(FontRendererTest, FormatsBatchesEffectsAndHandles) {
    m_renderer = std::make_unique<frFontRenderer>(m_pool, 15360, 5120);
    // The four stream formats differ only in stride, and all of them are stream class 1.
    const uint16_t strides[4] = {16, 12, 24, 20};
    for (uint32_t i = 0; i < 4; ++i) {
        const f3dVertexStreamFormat* f = m_renderer->GetStreamFormat(f3dxFontRenderer::StreamFormat(i));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->GetStride(), strides[i]);
        EXPECT_EQ(f->GetStreamClass(), 1u);
    }
    const struct {
        int32_t mode;
        uint32_t primitive, vertices, stride;
    } batches[9] = {{-1, kf3dPrimitiveLineList, 2, 16},     {-1, kf3dPrimitiveTriangleList, 3, 16},
                    {-1, kf3dPrimitiveTriangleList, 3, 24}, {-1, kf3dPrimitiveQuadList, 4, 24},
                    {1, kf3dPrimitivePointList, 1, 12},     {1, kf3dPrimitiveLineList, 2, 12},
                    {1, kf3dPrimitiveTriangleList, 3, 12},  {1, kf3dPrimitiveTriangleList, 3, 24},
                    {1, kf3dPrimitiveQuadList, 4, 20}};
    // There are nine shape batches. The first four have mode -1 and the last five have mode 1.
    // None has a buffer until a caller assigns one.
    for (uint32_t i = 0; i < 9; ++i) {
        const f3dxShapeBatch& b = m_renderer->GetBatch(i);
        EXPECT_EQ(b.mode, batches[i].mode) << i;
        EXPECT_EQ(b.primitive, batches[i].primitive) << i;
        EXPECT_EQ(b.verticesPerPrimitive, batches[i].vertices) << i;
        ASSERT_NE(b.format, nullptr);
        EXPECT_EQ(b.format->GetStride(), batches[i].stride) << i;
        EXPECT_EQ(b.buffer, nullptr);
    }
    for (uint32_t i = 0; i < f3dxFontRenderer::kEffectCount; ++i)
        EXPECT_NE(m_renderer->GetEffect(f3dxFontRenderer::Effect(i)), nullptr) << i;
    // Every handle below kUnused resolves, and kUnused itself gives null.
    for (uint32_t i = 0; i < f3dxFontRenderer::kUnused; ++i)
        EXPECT_NE(m_renderer->GetHandle(f3dxFontRenderer::Handle(i)), nullptr) << i;
    EXPECT_EQ(m_renderer->GetHandle(f3dxFontRenderer::kUnused), nullptr);
    EXPECT_EQ(m_renderer->GetTexture(), frFont::GetCacheTexture());
    EXPECT_NE(m_renderer->GetTexture(), nullptr);
}

// The renderer is the pool's last user: destroying it destroys the pool
// with its effects; a batch buffer bound to stream slots leaves them first.
TEST_F(FontRendererTest, DestructionReleasesInOrder) {
    // The device reference count and the stream format count are taken before the renderer exists.
    // The end state can then prove that the renderer returned both.
    const uint16_t deviceRefs = m_device->GetRefCount();
    const uint32_t formats = m_device->GetStreamFormats().GetCount();
    m_renderer = std::make_unique<frFontRenderer>(m_pool, 15360, 5120);
    // The test drops its own pool reference, which leaves the renderer as the last user. Nulling
    // m_pool keeps TearDown from releasing it a second time.
    m_pool->Release();
    m_pool = nullptr;
    f3dxShapeBatch& batch = m_renderer->GetBatch(7);
    batch.buffer = m_device->CreateVertexBuffer(batch.format, 64, 0);
    ASSERT_NE(batch.buffer, nullptr);
    // Binding the same buffer to slots 0 and 3 checks that destruction clears every slot it
    // occupies, not just the first.
    m_device->SetStreamSource(0, batch.buffer, 0);
    m_device->SetStreamSource(3, batch.buffer, 0);
    m_renderer.reset();
    EXPECT_EQ(m_device->GetStreamBuffer(0), nullptr);
    EXPECT_EQ(m_device->GetStreamBuffer(3), nullptr);
    EXPECT_EQ(m_device->GetRefCount(), deviceRefs - 1);  // the pool's reference went with it
    // An unchanged format count means the renderer's stream formats left the device with it.
    EXPECT_EQ(m_device->GetStreamFormats().GetCount(), formats);
}

TEST_F(FontRendererTest, OperationsUseTheRenderersFont) {
    m_renderer = std::make_unique<frFontRenderer>(m_pool, 15360, 5120);
    const fString text("ab");
    frFontRun run;
    // Before any font is set, Measure reports kfrFontNoFont rather than measuring.
    EXPECT_EQ(m_renderer->Measure(1.0f, &text, &run), kfrFontNoFont);
    frFontHeader* font = AddFont(BuildFont(SimpleFont({PatternGlyph(4, 5, 1), PatternGlyph(6, 3, 2)})));
    m_renderer->SetFont(font);
    ASSERT_EQ(m_renderer->Measure(1.0f, &text, &run), kfrFontOk);
    EXPECT_EQ(run.count, 2u);
    // The stride is 12 bytes, so each vertex is three floats. The 72 floats hold 24 vertices,
    // which is room for the 12 vertices of the two glyph quads of "ab".
    std::vector<float> v(12 * 6, 0.0f);
    frFontStreams s;
    s.position = v.data();
    s.stride = 12;
    const float pen[2] = {0, 0};
    EXPECT_EQ(m_renderer->Draw(1.0f, 1.0f, &text, s, pen, 0, &run), kfrFontOk);
    EXPECT_NE(v[3], 0.0f);  // the first quad's second corner
    // An identity frame at the origin, with the pen at zero, must reproduce Draw's positions
    // exactly.
    const float axes[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    const float origin[4] = {0, 0, 0, 1};
    std::vector<float> o(v.size(), 0.0f);
    s.position = o.data();
    EXPECT_EQ(m_renderer->DrawOriented(1.0f, 1.0f, &text, s, axes, origin, 0, nullptr), kfrFontOk);
    EXPECT_EQ(o, v);
}

namespace {

constexpr uint32_t kWidth = 64, kHeight = 32;

// Software-rendered 64 x 32 target with the font module registered at cache side 1216. It draws
// one string and compares every pixel.
class FontImage : public SoftRenderFixture {
protected:
    void SetUp() override {
        SoftRenderFixture::SetUp();
        if (HasFatalFailure()) return;
        CreateDevice(kWidth, kHeight);
        if (HasFatalFailure()) return;
        frFont::RegisterModule(m_device, nullptr, 1216, 512, 1);
    }
    void TearDown() override {
        // The test makes the renderer's glyph effect current in the pool, so that pointer is
        // cleared before the renderer goes.
        if (m_pool) m_pool->currentEffect = nullptr;
        m_renderer.reset();
        if (m_font) {
            // The font leaves the module before its data block and header are freed.
            frFont::RemoveFont(m_font->data.Get());
            MemFree(m_font->data.Get());
            MemFree(m_font);
        }
        frFont::UnregisterModule();
        SoftRenderFixture::TearDown();
    }
    std::unique_ptr<frFontRenderer> m_renderer;
    frFontHeader* m_font = nullptr;
};

}  // namespace

// A string written as interleaved vertices and drawn as batch 7's
// triangle list with the glyph effect and the cache texture: each glyph's
// coverage times the colour, over the background.
TEST_F(FontImage, GlyphsDrawTheirCoverage) {
    const FontSpec spec = SimpleFont({PatternGlyph(5, 9, 1), PatternGlyph(7, 4, 2), PatternGlyph(3, 12, 3),
                                      PatternGlyph(10, 6, 4)});
    m_font = MakeFontHeader(BuildFont(spec), 1.0f, 1.0f, 0.0f);  // scale 1216: a texel a pixel
    ASSERT_TRUE(frFont::AddFont(m_font));
    m_renderer = std::make_unique<frFontRenderer>(m_pool, 15360, 5120);
    m_renderer->SetFont(m_font);
    f3dxEffect* effect = m_renderer->GetEffect(f3dxFontRenderer::kEffectFont);
    ASSERT_NE(effect, nullptr);

    const uint32_t background = 0xFF204060u, colour = 0xFFF0A030u;
    m_device->Clear(kf3dClearColourTargets, f3dColour{background}, 1.0f, 0);
    // Pixels to clip space, shifted by half a pixel so texel centres land
    // on pixel centres.
    const float transform[16] = {2.0f / kWidth, 0, 0, 0, 0, -2.0f / kHeight, 0, 0, 0, 0, 1, 0,
                                 -1.0f - 1.0f / kWidth, 1.0f + 1.0f / kHeight, 0, 1};
    effect->SetMatrix(m_renderer->GetHandle(f3dxFontRenderer::kTransformFont), transform);
    f3dObjectTable& table = m_device->GetObjectTable();
    const f3dxParameter* t = m_renderer->GetHandle(f3dxFontRenderer::kFontTexture);
    // The texture parameter is bound by storing an object-table handle for the cache texture in
    // the effect word at the parameter's location. Then its binding stamps are moved. All of this
    // happens before Commit, so the committed state includes the texture.
    table.Store(effect->GetWord(t->location), table.GetHandle(m_renderer->GetTexture(), kf3dObjectTexture));
    effect->MoveBindingStamps(t->flags);
    m_pool->currentEffect = effect;
    m_pool->currentTechnique = 0;
    ASSERT_TRUE(effect->Commit());

    const fString text("dbca");
    frFontRun run;
    ASSERT_EQ(m_renderer->Measure(1.0f, &text, &run), kfrFontOk);
    ASSERT_EQ(run.count, 4u);
    const f3dxShapeBatch& batch = m_renderer->GetBatch(7);
    // Each vertex is 24 bytes. Position takes three floats at byte 0, the colour word is at byte
    // 12, and the texture coordinates start at byte 16.
    auto* v = static_cast<uint8_t*>(m_device->LockStreamVertices(0, batch.format, run.vertexCount));
    ASSERT_NE(v, nullptr);
    frFontStreams s;
    s.position = reinterpret_cast<float*>(v);
    s.colour = reinterpret_cast<uint32_t*>(v + 12);
    s.texcoord = reinterpret_cast<float*>(v + 16);
    s.stride = 24;
    const float pen[2] = {2.0f, 30.0f};
    ASSERT_EQ(m_renderer->Draw(1.0f, 1.0f, &text, s, pen, colour, &run), kfrFontOk);
    // Where each quad's top-left pixel is.
    std::vector<std::pair<int, int>> corners;
    // Each glyph is six vertices, two triangles, and vertex 4 of each is read back. For q = 1 it
    // starts at byte 24 * (6 + 4) = 240.
    for (uint32_t q = 0; q < run.count; ++q) {
        float x, y;
        std::memcpy(&x, v + 24 * (6 * q + 4), 4);
        std::memcpy(&y, v + 24 * (6 * q + 4) + 4, 4);
        corners.push_back({int(std::lround(x)), int(std::lround(y))});
    }
    // The stream is unlocked before drawing. Two triangles per glyph makes 8 primitives for
    // "dbca".
    m_device->UnlockStream(0);
    m_device->Draw(batch.primitive, run.count * 2, 0);

    std::vector<uint32_t> want(size_t(kWidth) * kHeight, background);
    // Quad q draws character q of "dbca". With 'a' as glyph 0 through 'd' as glyph 3, the glyph
    // indices in drawing order are 3, 1, 2, 0.
    const int order[4] = {3, 1, 2, 0};
    for (uint32_t q = 0; q < 4; ++q) {
        const GlyphSpec& g = spec.glyphs[order[q]];
        const std::vector<uint8_t> cov = DecodeGlyph(g);
        for (uint32_t r = 0; r < g.height; ++r)
            for (uint32_t c = 0; c < g.width; ++c) {
                const int x = corners[q].first + int(c), y = corners[q].second + int(r);
                // Every covered pixel must fall inside the target, or the expected image would be
                // written out of bounds.
                ASSERT_TRUE(x >= 0 && x < int(kWidth) && y >= 0 && y < int(kHeight)) << x << "," << y;
                // Each 8-bit channel blends the colour by coverage over the background and is
                // rounded. Coverage 255 gives the colour exactly and coverage 0 the background.
                // Alpha, 0xFF in both, stays 0xFF = 255 * k + 255 * (1 - k).
                const float k = cov[r * g.width + c] / 255.0f;
                uint32_t out = 0;
                for (int shift = 0; shift < 32; shift += 8) {
                    const float src = float(colour >> shift & 0xFF) * k;
                    const float dst = float(background >> shift & 0xFF) * (1.0f - k);
                    out |= uint32_t(std::lround(std::min(255.0f, src + dst))) << shift;
                }
                want[size_t(y) * kWidth + x] = out;
            }
    }
    const std::vector<uint32_t> got = ReadBackBuffer();
    ASSERT_EQ(got.size(), want.size());
    // Every wrong pixel is counted, but only the first five are described, which keeps a broken
    // draw from flooding the log.
    int wrong = 0;
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i] && ++wrong <= 5)
            ADD_FAILURE() << "pixel " << i % kWidth << "," << i / kWidth << std::hex << ": " << got[i] << " want "
                          << want[i];
    EXPECT_EQ(wrong, 0);
}
