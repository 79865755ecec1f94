// Points, lines and the point and wireframe fill modes through the
// software device, across tile boundaries, against the rasterisation
// rules computed here.
#include <cmath>
#include <map>

#include "platform/support/SoftFixture.h"

using namespace platform::gpu;

namespace {

using Counts = std::map<std::pair<int, int>, int>;

// Window positions as the device holds them: in 1/256 pixels.
double Snap(double v) { return std::round(v * 256) / 256; }

// A point of the given size covers the centres of [x - s/2, x + s/2)^2.
void ReferencePoint(Counts& c, double x, double y, double size) {
    x = Snap(x), y = Snap(y);
    for (int py = static_cast<int>(std::ceil(y - size / 2)); py < y + size / 2; ++py)
        for (int px = static_cast<int>(std::ceil(x - size / 2)); px < x + size / 2; ++px) ++c[{px, py}];
}

// A line lights, per major pixel m crossed at m + 1/2 (travel direction),
// the minor pixel whose centre is nearest, a tie going to the smaller.
void ReferenceLine(Counts& c, double x0, double y0, double x1, double y1) {
    x0 = Snap(x0), y0 = Snap(y0), x1 = Snap(x1), y1 = Snap(y1);
    const bool xMajor = std::fabs(x1 - x0) >= std::fabs(y1 - y0);
    const double a0 = xMajor ? x0 : y0, a1 = xMajor ? x1 : y1, b0 = xMajor ? y0 : x0, b1 = xMajor ? y1 : x1;
    const int first = a1 > a0 ? static_cast<int>(std::floor(a0 - 0.5)) + 1 : static_cast<int>(std::ceil(a0 + 0.5)) - 1;
    const int last = a1 > a0 ? static_cast<int>(std::floor(a1 - 0.5)) : static_cast<int>(std::ceil(a1 + 0.5));
    const int step = a1 > a0 ? 1 : -1;
    if ((last - first) * step < 0) return;
    for (int m = first;; m += step) {
        const int n = static_cast<int>(std::ceil(b0 + (m - a0) * (b1 - b0) / (a1 - a0) - 0.5));
        ++c[xMajor ? std::make_pair(m, n) : std::make_pair(n, m)];
        if (m == last) break;
    }
}

class SoftPrimitiveTest : public soft_test::SoftFixture {
protected:
    // The image as counts of 1/16 steps of red per pixel.
    Counts Lit() {
        Counts c;
        const std::vector<uint32_t> pixels = ReadBack();
        for (uint32_t y = 0; y < m_height; ++y)
            for (uint32_t x = 0; x < m_width; ++x)
                if (const uint32_t r = pixels[y * m_width + x] >> 16 & 255) c[{int(x), int(y)}] = int(r / 16);
        return c;
    }
    void Clear() { ASSERT_EQ(m_device->Clear(0, nullptr, kClearTarget, 0xFF000000u, 1.0f, 0), kOk); }
    // The reference without the pixels outside the target.
    Counts OnTarget(Counts c) const {
        for (auto it = c.begin(); it != c.end();)
            it = it->first.first < 0 || it->first.second < 0 || it->first.first >= int(m_width) || it->first.second >= int(m_height)
                     ? c.erase(it)
                     : std::next(it);
        return c;
    }
};

}  // namespace

// Point lists with the state's size and with each vertex's own (oPts), and
// line lists and strips, some straddling the 64-pixel tiles, drawn
// additively: every pixel is lit as often as the rules say.
TEST_F(SoftPrimitiveTest, PointsAndLinesFollowTheirRules) {
    MakeDevice(128, 128, 4);
    Additive();
    const double points[][3] = {{10, 10, 1}, {63.5, 63.5, 4}, {64, 20, 1}, {100.2, 90.7, 5}, {0.3, 127.6, 3}, {40.5, 64, 2}};
    // The state's size.
    ColourShaders();
    Colour(16 / 255.0f, 0, 0);
    m_device->SetRenderState(kRsPointSize, 0x40400000u);  // 3.0f
    std::vector<float> v;
    for (const auto& p : points) Vertex(v, p[0], p[1]);
    Vertices(v);
    ASSERT_EQ(m_device->DrawPrimitive(kPrimPointList, 0, 6), kOk);
    Counts want;
    for (const auto& p : points) ReferencePoint(want, p[0], p[1], 3);
    EXPECT_EQ(Lit(), OnTarget(want));

    // Each vertex's size from its texture coordinate.
    Clear();
    Shaders("vs_2_0\ndcl_position v0\ndcl_texcoord0 v1\nmov oPos, v0\nmov oPts.x, v1.x", "ps_2_0\nmov oC0, c0");
    Colour(16 / 255.0f, 0, 0);
    v.clear();
    for (const auto& p : points) Vertex(v, p[0], p[1], 0.5f, static_cast<float>(p[2]));
    Vertices(v);
    ASSERT_EQ(m_device->DrawPrimitive(kPrimPointList, 0, 6), kOk);
    want.clear();
    for (const auto& p : points) ReferencePoint(want, p[0], p[1], p[2]);
    EXPECT_EQ(Lit(), OnTarget(want));

    // A line list and a strip.
    Clear();
    ColourShaders();
    Colour(16 / 255.0f, 0, 0);
    const double lines[][4] = {{5, 64, 120, 64}, {64, 3, 64, 125}, {20.3, 30.2, 110.7, 97.9}, {120.4, 10.6, 8.8, 50.1}};
    v.clear();
    want.clear();
    for (const auto& l : lines) {
        Vertex(v, l[0], l[1]), Vertex(v, l[2], l[3]);
        ReferenceLine(want, l[0], l[1], l[2], l[3]);
    }
    const double strip[][2] = {{2.5, 100.2}, {60.1, 110.3}, {70.6, 70.4}, {126.2, 126.1}};
    for (int i = 0; i < 4; ++i) Vertex(v, strip[i][0], strip[i][1]);
    for (int i = 0; i < 3; ++i) ReferenceLine(want, strip[i][0], strip[i][1], strip[i + 1][0], strip[i + 1][1]);
    Vertices(v);
    ASSERT_EQ(m_device->DrawPrimitive(kPrimLineList, 0, 4), kOk);
    ASSERT_EQ(m_device->DrawPrimitive(kPrimLineStrip, 8, 3), kOk);
    EXPECT_EQ(Lit(), OnTarget(want));
}

// Wireframe draws each triangle's edges as the same lines a line list
// would; point fill its vertices; both after culling.
TEST_F(SoftPrimitiveTest, FillModesDrawEdgesAndVerticesAfterCulling) {
    MakeDevice(96, 80, 3);
    Additive();
    ColourShaders();
    Colour(16 / 255.0f, 0, 0);
    const double tri[6][2] = {{5.2, 4.1}, {90.3, 20.7}, {30.6, 75.2}, {50.1, 10.1}, {12.2, 40.8}, {70.4, 60.3}};
    std::vector<float> v;
    for (const auto& p : tri) Vertex(v, p[0], p[1]);
    // The same edges as a line list after the triangles.
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < 3; ++i) {
            const auto& a = tri[t * 3 + i];
            const auto& b = tri[t * 3 + (i + 1) % 3];
            Vertex(v, a[0], a[1]), Vertex(v, b[0], b[1]);
        }
    Vertices(v);
    m_device->SetRenderState(kRsFillMode, kFillWireframe);
    ASSERT_EQ(m_device->DrawPrimitive(kPrimTriangleList, 0, 2), kOk);
    const Counts wire = Lit();
    Clear();
    ASSERT_EQ(m_device->DrawPrimitive(kPrimLineList, 6, 6), kOk);
    EXPECT_EQ(wire, Lit());
    EXPECT_GT(wire.size(), 200u);

    // The first triangle is clockwise on screen, the second counter-clockwise.
    Counts want;
    for (int i = 0; i < 3; ++i) ReferencePoint(want, tri[i][0], tri[i][1], 1);
    Clear();
    m_device->SetRenderState(kRsCullMode, kCullCcw);
    m_device->SetRenderState(kRsFillMode, kFillPoint);
    ASSERT_EQ(m_device->DrawPrimitive(kPrimTriangleList, 0, 2), kOk);
    EXPECT_EQ(Lit(), OnTarget(want));
    Clear();
    m_device->SetRenderState(kRsFillMode, kFillWireframe);
    m_device->SetRenderState(kRsCullMode, kCullCw);
    ASSERT_EQ(m_device->DrawPrimitive(kPrimTriangleList, 0, 1), kOk);
    EXPECT_TRUE(Lit().empty());
}

// Textured, depth-tested, blended points, lines and wireframe triangles
// give the same image with one worker and with four.
TEST_F(SoftPrimitiveTest, OneAndFourWorkersAreBitIdentical) {
    std::vector<uint32_t> images[2];
    for (int run = 0; run < 2; ++run) {
        MakeDevice(128, 100, run == 0 ? 1 : 4);
        DepthSurface();
        ASSERT_EQ(m_device->Clear(0, nullptr, kClearTarget | kClearZBuffer | kClearStencil, 0xFF102030u, 1.0f, 0), kOk);
        m_device->SetRenderState(kRsZEnable, 1);
        m_device->SetRenderState(kRsAlphaBlendEnable, 1);
        m_device->SetRenderState(kRsSrcBlend, kBlendSrcAlpha);
        m_device->SetRenderState(kRsDestBlend, kBlendInvSrcAlpha);
        Shaders("vs_2_0\ndcl_position v0\ndcl_texcoord0 v1\nmov oPos, v0\nmov oT0, v1\nmul r0.x, v1.x, c0.x\nmov oPts.x, r0.x",
                "ps_2_0\ndcl t0\ndcl_2d s0\ntexld r0, t0, s0\nmov oC0, r0");
        const float scale[4] = {4, 0, 0, 0};
        m_device->SetVertexShaderConstantF(0, scale, 1);
        Texture* tex = nullptr;
        ASSERT_EQ(m_device->CreateTexture(8, 8, 0, 0, kFmtA8R8G8B8, kPoolManaged, &tex), kOk);
        Keep(tex);
        for (uint32_t level = 0; level < tex->GetLevelCount(); ++level) {
            LockedRect r;
            ASSERT_EQ(tex->LockRect(level, &r, nullptr, 0), kOk);
            for (uint32_t i = 0; i < (64u >> (2 * level)); ++i) static_cast<uint32_t*>(r.bits)[i] = 0x90000000u | (i * 0x0B0705u << level);
            tex->UnlockRect(level);
        }
        m_device->SetTexture(0, tex);
        m_device->SetSamplerState(0, kSampMinFilter, kFilterLinear);
        m_device->SetSamplerState(0, kSampMagFilter, kFilterLinear);
        m_device->SetSamplerState(0, kSampMipFilter, kFilterLinear);
        std::vector<float> v;
        uint32_t seed = 31;
        auto rnd = [&] { return static_cast<float>((seed = seed * 1664525u + 1013904223u) >> 8) / 16777216.0f; };
        for (int i = 0; i < 90 * 3; ++i) {
            const float w = 0.5f + rnd() * 2;
            v.insert(v.end(), {(rnd() * 2.4f - 1.2f) * w, (rnd() * 2.4f - 1.2f) * w, rnd() * w, w, rnd() * 3, rnd() * 3});
        }
        Vertices(v);
        ASSERT_EQ(m_device->DrawPrimitive(kPrimPointList, 0, 60), kOk);
        ASSERT_EQ(m_device->DrawPrimitive(kPrimLineList, 60, 40), kOk);
        ASSERT_EQ(m_device->DrawPrimitive(kPrimLineStrip, 140, 30), kOk);
        m_device->SetRenderState(kRsFillMode, kFillWireframe);
        ASSERT_EQ(m_device->DrawPrimitive(kPrimTriangleList, 171, 33), kOk);
        images[run] = ReadBack();
        EXPECT_EQ(static_cast<soft::SoftDevice*>(m_device)->GetWorkerCount(), run == 0 ? 1u : 4u);
    }
    EXPECT_EQ(images[0], images[1]);
    int lit = 0;
    for (uint32_t p : images[0]) lit += p != 0xFF102030u;
    EXPECT_GT(lit, 1000);
}

// A vertex shader reads a texture bound to a vertex sampler: each point
// takes the texel its coordinate names.
TEST_F(SoftPrimitiveTest, VertexTextureFetch) {
    MakeDevice(8, 4);
    Shaders("vs_3_0\ndcl_position v0\ndcl_texcoord0 v1\ndcl_2d s0\ndcl_position o0\ndcl_texcoord0 o1\n"
            "texldl r0, v1, s0\nmov o0, v0\nmov o1, r0",
            "ps_3_0\ndcl_texcoord0 v0\nmov oC0, v0");
    Texture* tex = nullptr;
    ASSERT_EQ(m_device->CreateTexture(4, 1, 1, 0, kFmtA8R8G8B8, kPoolManaged, &tex), kOk);
    Keep(tex);
    const uint32_t texels[4] = {0xFF112233u, 0xFF445566u, 0xFF778899u, 0xFFAABBCCu};
    LockedRect r;
    ASSERT_EQ(tex->LockRect(0, &r, nullptr, 0), kOk);
    std::memcpy(r.bits, texels, sizeof(texels));
    tex->UnlockRect(0);
    ASSERT_EQ(m_device->SetTexture(kVertexSamplerBase, tex), kOk);
    std::vector<float> v;
    for (int k = 0; k < 4; ++k) Vertex(v, 1 + 2 * k, 2, 0.5f, (3 - k + 0.5f) / 4, 0.5f);
    Vertices(v);
    ASSERT_EQ(m_device->DrawPrimitive(kPrimPointList, 0, 4), kOk);
    const std::vector<uint32_t> image = ReadBack();
    for (int k = 0; k < 4; ++k) EXPECT_EQ(image[2 * 8 + 1 + 2 * k], texels[3 - k]) << k;
}

// Vertices far outside the window or not numbers at all draw nothing and
// leave the device working.
TEST_F(SoftPrimitiveTest, FarAndBrokenVerticesDrawNothing) {
    MakeDevice(16, 16);
    Additive();
    ColourShaders();
    Colour(16 / 255.0f, 0, 0);
    const float nan = std::nanf(""), inf = INFINITY;
    const std::vector<float> v = {1e25f, 1e25f, 0.5f, 1, 0, 0,  2e25f, 1e25f, 0.5f, 1, 0, 0,  1e25f, 3e25f, 0.5f, 1, 0, 0,
                                  nan, 0, 0.5f, 1, 0, 0,        0, 0, 0.5f, nan, 0, 0,        inf, 0, 0.5f, 1, 0, 0,
                                  0, inf, 0.5f, inf, 0, 0,      -inf, 0, 0.5f, 1, 0, 0,       0, 0, 0.5f, 1, 0, 0};
    Vertices(v);
    for (uint32_t fill : {kFillSolid, kFillWireframe, kFillPoint}) {
        m_device->SetRenderState(kRsFillMode, fill);
        ASSERT_EQ(m_device->DrawPrimitive(kPrimTriangleList, 0, 2), kOk);
        ASSERT_EQ(m_device->DrawPrimitive(kPrimTriangleStrip, 3, 4), kOk);
    }
    ASSERT_EQ(m_device->DrawPrimitive(kPrimLineStrip, 0, 7), kOk);
    ASSERT_EQ(m_device->DrawPrimitive(kPrimPointList, 0, 8), kOk);
    EXPECT_TRUE(Lit().empty());
    // The last vertex alone is an ordinary point in the middle.
    ASSERT_EQ(m_device->DrawPrimitive(kPrimPointList, 8, 1), kOk);
    EXPECT_EQ(Lit(), (Counts{{{8, 8}, 1}}));
}
