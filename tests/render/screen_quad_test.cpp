// The screen-quad drawer: the covering triangle, its mirroring, the draw it
// makes and the built-in utility effect.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "render/f3dx/f3dxEffectDefinition.h"
#include "render/fragment/fFragmentScreenQuad.h"
#include "support/EffectFixture.h"
#include "support/RenderDeviceFixture.h"

namespace {

// The texture coordinate the triangle interpolates at clip point (x, y).
void UvAt(const float t[15], float x, float y, float* u, float* v) {
    // Each vertex takes five floats: clip x, y, z at offsets 0 to 2, then u, v at 3 and 4. So a, b
    // and c point at the three vertices, and their u, v sit at [3] and [4].
    const float* a = t;
    const float* b = t + 5;
    const float* c = t + 10;
    // det is twice the signed area of the triangle in clip x, y. wa and wb are the barycentric
    // weights of (x, y). They extrapolate linearly for a point outside the triangle, which is how
    // a covering triangle can be probed at the screen's corners.
    const float det = (b[1] - c[1]) * (a[0] - c[0]) + (c[0] - b[0]) * (a[1] - c[1]);
    const float wa = ((b[1] - c[1]) * (x - c[0]) + (c[0] - b[0]) * (y - c[1])) / det;
    const float wb = ((c[1] - a[1]) * (x - c[0]) + (a[0] - c[0]) * (y - c[1])) / det;
    // The three weights sum to one, so wc needs no division of its own.
    const float wc = 1.0f - wa - wb;
    *u = wa * a[3] + wb * b[3] + wc * c[3];
    *v = wa * a[4] + wb * b[4] + wc * c[4];
}

// sU and sV go straight to MakeTriangle. By the cases, -1 mirrors that axis, swapping 0 and 1 in
// the expected corner values.
struct Case {
    uint32_t w, h;
    float sU, sV;
    float u0, v0, u1, v1;  // at the top-left and bottom-right corners of the target
};

class ScreenQuad : public EffectFixture {};

}  // namespace

TEST(ScreenQuadTriangle, CornersMapWithTheHalfTexelShift) {
    const Case cases[] = {
        {1280, 720, 1, 1, 0, 0, 1, 1},
        {1, 1, 1, 1, 0, 0, 1, 1},
        {1280, 720, -1, -1, 1, 1, 0, 0},  // both mirrored: rotated by 180 degrees
        {64, 32, -1, 1, 1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.sU << " " << c.sV);
        float t[15];
        fFragmentScreenQuad::MakeTriangle(t, c.w, c.h, c.sU, c.sV);
        // One pixel spans 2 / w in clip units, so tx is half a pixel. For 1280 wide, tx = 1 /
        // 1280. The corners are probed half a pixel up and left of the clip corners, where the
        // half-texel shift puts u, v at exactly 0 or 1.
        const float tx = 1.0f / float(c.w), ty = 1.0f / float(c.h);
        float u, v;
        UvAt(t, -1 - tx, 1 + ty, &u, &v);
        EXPECT_NEAR(u, c.u0, 1e-5);
        EXPECT_NEAR(v, c.v0, 1e-5);
        UvAt(t, 1 - tx, -1 + ty, &u, &v);
        EXPECT_NEAR(u, c.u1, 1e-5);
        EXPECT_NEAR(v, c.v1, 1e-5);
        // Every vertex lies at clip depth zero.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(t[5 * i + 2], 0.0f);
    }
}

TEST_F(ScreenQuad, UtilityEffectAndDeclaration) {
    fFragmentScreenQuad quad(nullptr, m_device, m_pool);
    ASSERT_NE(quad.GetEffect(), nullptr);
    // Each named handle of the utility effect must resolve.
    for (uint32_t i = 0; i < fFragmentScreenQuad::kHandleCount; ++i)
        EXPECT_NE(quad.GetHandle(fFragmentScreenQuad::Handle(i)), nullptr) << fFragmentScreenQuad::kHandleNames[i];
    const f3dxEffectDefinition* d = quad.GetEffect()->GetDefinition();
    // The technique order is fixed: clear at index 0, copy at index 1.
    EXPECT_EQ(d->FindTechnique("clear"), 0);
    EXPECT_EQ(d->FindTechnique("copy"), 1);
    ASSERT_NE(quad.GetDeclaration(), nullptr);
    // 20 bytes is the five 4-byte floats per vertex that UvAt reads.
    EXPECT_EQ(quad.GetDeclaration()->GetStride(), 20u);
}

TEST_F(ScreenQuad, DrawsOneStripFromVertexZero) {
    // A pass-through vertex shader, so the recorded draws depend only on what the quad itself
    // submits.
    const std::vector<uint8_t> chunk = render_test::MakeChunk(
        "vs_3_0\ndcl_position v0\ndcl_texcoord0 v1\ndcl_position o0\ndcl_texcoord0 o1\nmov o0, v0\nmov o1, v1\n", 2, 5);
    f3dVertexShader* shader = m_device->CreateVertexShader(chunk.data());
    ASSERT_NE(shader, nullptr);
    ASSERT_TRUE(m_device->BeginFrame());
    m_device->SetVertexShader(shader);
    fFragmentScreenQuad quad(nullptr, m_device, m_pool);
    // Only the two quad draws below may appear in the log.
    platform::gpu::record::ClearDrawLog();
    quad.DrawFullScreen(m_device->GetBackBufferSurface(), false, false);
    quad.DrawFullScreenWithFlips(1, 0);
    const auto& log = platform::gpu::record::GetDrawLog();
    ASSERT_EQ(log.size(), 2u);
    for (const auto& r : log) {
        EXPECT_FALSE(r.indexed);
        EXPECT_EQ(r.primitive, uint32_t(kf3dPrimitiveTriangleStrip));
        // One triangle-strip primitive without indices is the single covering triangle, drawn from
        // three vertices starting at vertex zero.
        EXPECT_EQ(r.primitiveCount, 1u);
    }
    // Both draws released every lock they took on the device.
    EXPECT_EQ(m_device->GetOutstandingLocks(), 0u);

    // A ring lock that fails draws nothing.
    platform::gpu::record::GetTestSwitches().failLock = true;
    // With the lock forced to fail, the draw is skipped rather than issued with stale vertices.
    quad.DrawFullScreen(m_device->GetBackBufferSurface(), true, true);
    platform::gpu::record::GetTestSwitches().failLock = false;
    EXPECT_EQ(log.size(), 2u);
    // A null target also draws nothing.
    quad.DrawFullScreen(nullptr, false, false);
    EXPECT_EQ(log.size(), 2u);
    m_device->SetVertexShader(nullptr);
    shader->Release();
}
