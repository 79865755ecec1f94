// The GUI renderer on the software device: a textured quad drawn over a
// half-transparent coloured one through DrawBegin, submits and Flush, and a
// two-line text with an inline icon, each equal to the image the test
// composes from the GUI view and projection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "gui/display/DisplayInfo.h"
#include "gui/display/GuiLayout.h"
#include "gui/render/GUIQuad.h"
#include "gui/render/GUIIconTables.h"
#include "gui/render/GUIRenderer.h"
#include "gui/support/AuthoredFontFixture.h"
#include "gui/text/GUIText.h"
#include "gui/support/GUIRendererFixture.h"
#include "render/support/SoftRenderFixture.h"

namespace {

constexpr uint32_t kSize = 128;
constexpr uint32_t kDontCare = 0x01000000u;  // a pixel on an edge or in the texture's filtered band

class GUIRendererImageTest : public SoftRenderFixture, public guitest::GUIRendererSupport {
protected:
    void SetUp() override {
        SoftRenderFixture::SetUp();
        if (HasFatalFailure()) return;
        CreateDevice(kSize, kSize);
        if (HasFatalFailure()) return;
        Enter(true);
        if (HasFatalFailure()) return;
        ASSERT_NE(DisplayInfo::Create(), nullptr);
        ASSERT_EQ(GetDisplayInfo()->pixelWidth, int32_t(kSize));
        GetDisplayInfo()->SetGuiFrameMode(0, DisplayInfo::kGuiFrameUnit);
    }
    void TearDown() override {
        DisplayInfo::Destroy();
        Leave();
        SoftRenderFixture::TearDown();
    }

    // A GUI point in back-buffer pixels, through the GUI view and projection.
    static void ToPixel(float x, float y, float* px, float* py) {
        Matrix44 view, projection;
        GetGuiViewProjection(&view, &projection);
        auto apply = [](const Matrix44& m, const float in[4], float out[4]) {
            for (int c = 0; c < 4; ++c)
                out[c] = in[0] * m.row[0][c] + in[1] * m.row[1][c] + in[2] * m.row[2][c] + in[3] * m.row[3][c];
        };
        const float p[4] = {x, y, 0.5f, 1.0f};
        float v[4], c[4];
        apply(view, p, v);
        apply(projection, v, c);
        *px = (c[0] / c[3] + 1.0f) * 0.5f * float(kSize);
        *py = (1.0f - c[1] / c[3]) * 0.5f * float(kSize);
    }
    // Paints the rectangle's pixels with the colour (RGB), leaving its
    // edge pixels as don't-care.
    static void Paint(std::vector<uint32_t>& image, float x0, float y0, float x1, float y1, uint32_t (*colour)(int, int)) {
        float px0, py0, px1, py1;
        ToPixel(x0, y1, &px0, &py0);  // top-left
        ToPixel(x1, y0, &px1, &py1);  // bottom-right
        const int l = int(std::lround(px0)), t = int(std::lround(py0)), r = int(std::lround(px1)),
                  b = int(std::lround(py1));
        ASSERT_LT(l + 2, r);
        ASSERT_LT(t + 2, b);
        for (int y = std::max(t - 1, 0); y <= std::min(b, int(kSize) - 1); ++y)
            for (int x = std::max(l - 1, 0); x <= std::min(r, int(kSize) - 1); ++x) {
                const bool edge = x <= l || x >= r - 1 || y <= t || y >= b - 1;
                image[y * kSize + x] = edge ? kDontCare : colour(x - l, y - t);
            }
    }
    // Every pixel the reference cares about within one step per channel;
    // at least minimum of them compared.
    static void Compare(const std::vector<uint32_t>& out, const std::vector<uint32_t>& reference, uint32_t minimum) {
        ASSERT_EQ(out.size(), reference.size());
        int wrong = 0;
        uint32_t compared = 0;
        for (uint32_t i = 0; i < kSize * kSize; ++i) {
            if (reference[i] == kDontCare) continue;
            ++compared;
            const uint32_t got = out[i] & 0xFFFFFFu;
            bool close = true;
            for (int shift : {0, 8, 16})
                close = close && std::abs(int(got >> shift & 0xFF) - int(reference[i] >> shift & 0xFF)) <= 1;
            if (!close && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << i % kSize << "," << i / kSize << std::hex << ": " << got << " want "
                              << reference[i];
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_GE(compared, minimum);
    }
};

}  // namespace

TEST_F(GUIRendererImageTest, TexturedQuadOverAColouredOne) {
    // 4 x 4 texels: the top two rows red, the bottom two blue, so an upside-down quad shows.
    guitest::SolidTexture* white = MakeTexture(m_device, 1, 1, 0xFFFFFFFFu);
    guitest::SolidTexture* tex = MakeTexture(m_device, 4, 4, 0xFFFF0000u);
    ASSERT_TRUE(white && tex);
    int32_t pitch = 0;
    auto* bits = static_cast<uint8_t*>(tex->texture->Lock(0, 0, &pitch, false));
    ASSERT_NE(bits, nullptr);
    for (int y = 2; y < 4; ++y)
        for (int x = 0; x < 4; ++x) reinterpret_cast<uint32_t*>(bits + y * pitch)[x] = 0xFF0000FFu;
    tex->texture->Unlock(0, 0);

    GUIRenderer renderer(m_device, m_pool, nullptr, &white->header, &white->header);
    m_device->Clear(kf3dClearColourTargets, f3dColour{0xFF000000u}, 1.0f, 0);
    renderer.DrawBegin();
    renderer.SubmitQuad(Vector4(0.25f, 0.25f, 0), Vector4(0.625f, 0.625f, 0), f3dColour{0x8000FF00u}, nullptr);
    const GUIQuad quad = GUIQuad::FromTexture(&tex->header);
    renderer.SubmitQuad(Vector4(0.5f, 0.5f, 0), Vector4(0.75f, 0.75f, 0), f3dColour{0xFFFFFFFFu}, &quad);
    renderer.Flush();
    renderer.DrawEnd();
    const std::vector<uint32_t> out = ReadBackBuffer();
    ASSERT_EQ(out.size(), size_t(kSize * kSize));

    std::vector<uint32_t> reference(kSize * kSize, 0x000000u);
    Paint(reference, 0.25f, 0.25f, 0.625f, 0.625f, [](int, int) { return 0x008000u; });
    if (HasFatalFailure()) return;
    // Linear filtering blends the two texel rows across the middle of the quad.
    Paint(reference, 0.5f, 0.5f, 0.75f, 0.75f, [](int, int y) {
        return y < 11 ? 0xFF0000u : y > 20 ? 0x0000FFu : kDontCare;
    });
    if (HasFatalFailure()) return;

    Compare(out, reference, kSize * kSize * 3 / 4);
}

TEST_F(GUIRendererImageTest, TwoLinesOfTextWithAnInlineIcon) {
    guitest::SolidTexture* white = MakeTexture(m_device, 4, 4, 0xFFFFFFFFu);
    guitest::SolidTexture* red = MakeTexture(m_device, 4, 4, 0xFFFF0000u);
    ASSERT_TRUE(white && red);
    // An authored font whose glyphs fill their advance and the line, over
    // the white texture (its header placed where font references reach);
    // the space has no height.
    guitest::FontDef def = guitest::PlainFont();
    def.glyphs[0].top = 0.0f;
    guitest::PlacedFont font(guitest::BuildFontBlock(def));
    PushHeap(fResOverlayData::GetResourceHeap());
    auto* glyphTexture = static_cast<TextureHeader*>(MemAllocAligned(16, sizeof(TextureHeader), 0));
    PopHeap();
    ASSERT_NE(glyphTexture, nullptr);
    *glyphTexture = white->header;
    Ptr32<TextureHeader> slot{};
    ASSERT_TRUE(slot.TrySet(glyphTexture));
    std::memcpy(font.Data(), &slot, 4);
    GUIFontSet fonts;
    fonts.entries[0].font = font.Data();
    fonts.entries[0].fontSize = font.Size();
    const GUIQuad savedCross = GUIIconTable[0];
    GUIIconTable[0] = GUIQuad::FromTexture(&red->header);

    GUIRenderer renderer(m_device, m_pool, &fonts, &white->header, &white->header);
    GUIRenderer::SetSystemRenderer(&renderer);
    m_device->Clear(kf3dClearColourTargets, f3dColour{0xFF000000u}, 1.0f, 0);
    renderer.DrawBegin();
    const Vector4 size(0.125f, 0.125f, 0.0f, 0.0f);
    EXPECT_EQ(GUIText::DrawSymbol(nullptr, "`a b\nb[[cross]]", true, 12, Vector4(0.125f, 0.25f, 0, 0),
                                  Vector4(0.875f, 0.75f, 0, 0), 0, 0, 0.0f, 1.0f, &size, nullptr, 0xFFFFFFFFu,
                                  nullptr),
              2);
    renderer.Flush();
    renderer.DrawEnd();
    GUIRenderer::SetSystemRenderer(nullptr);
    GUIIconTable[0] = savedCross;
    MemFree(glyphTexture);
    const std::vector<uint32_t> out = ReadBackBuffer();

    // Line 1 from the top edge 0.75: a, a space, b; line 2: b, the icon's
    // gap of sy / 10, the icon (square, red).
    std::vector<uint32_t> reference(kSize * kSize, 0x000000u);
    const auto green = [](int, int) { return 0x00FF00u; };
    Paint(reference, 0.125f, 0.625f, 0.25f, 0.75f, green);
    Paint(reference, 0.375f, 0.625f, 0.5f, 0.75f, green);
    Paint(reference, 0.125f, 0.5f, 0.25f, 0.625f, green);
    Paint(reference, 0.2625f, 0.5f, 0.3875f, 0.625f, [](int, int) { return 0xFF0000u; });
    if (HasFatalFailure()) return;
    Compare(out, reference, kSize * kSize / 2);
}
