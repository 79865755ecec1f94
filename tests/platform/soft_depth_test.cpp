// Two-sided stencil, depth bias and occlusion queries through the software
// device, each against a reference computed here.
#include <algorithm>
#include <cmath>

#include "platform/support/SoftFixture.h"

using namespace platform::gpu;

namespace {

class SoftDepthTest : public soft_test::SoftFixture {
protected:
    void Draw(const std::vector<float>& v) {
        Vertices(v);
        ASSERT_EQ(m_device->DrawPrimitive(kPrimTriangleStrip, 0, 2), kOk);
    }
    // Pixels [x0, x1) x [y0, y1) as a rectangle, front-facing or back-facing.
    std::vector<float> Pixels(int x0, int y0, int x1, int y1, float z, bool front = true) const {
        return front ? Rectangle(x0 - 0.5, y0 - 0.5, x1 - 0.5, y1 - 0.5, z) : Rectangle(x1 - 0.5, y0 - 0.5, x0 - 0.5, y1 - 0.5, z);
    }
};

struct Face {
    uint32_t func, fail, zfail, pass;
};

uint32_t StencilOp(uint32_t op, uint32_t s, uint32_t ref) {
    switch (op) {
        case kStencilOpZero: return 0;
        case kStencilOpReplace: return ref & 255;
        case kStencilOpIncrSat: return std::min(s + 1, 255u);
        case kStencilOpDecrSat: return s ? s - 1 : 0;
        case kStencilOpInvert: return ~s & 255;
        case kStencilOpIncr: return (s + 1) & 255;
        case kStencilOpDecr: return (s - 1) & 255;
        default: return s;
    }
}

bool Compare(uint32_t func, uint32_t a, uint32_t b) {
    switch (func) {
        case kCmpNever: return false;
        case kCmpLess: return a < b;
        case kCmpEqual: return a == b;
        case kCmpLessEqual: return a <= b;
        case kCmpGreater: return a > b;
        case kCmpNotEqual: return a != b;
        case kCmpGreaterEqual: return a >= b;
        default: return true;
    }
}

}  // namespace

// A front-facing and an overlapping back-facing rectangle over a cleared
// stencil: with two-sided stencil each face takes its own function and
// operations, through the read and write masks; without it both take the
// front's. Depth is cleared to 0.5, so a rectangle at 0.75 takes the
// depth-fail operation.
TEST_F(SoftDepthTest, TwoSidedStencilRows) {
    struct Row {
        bool twoSided;
        Face front, back;
        uint32_t ref, readMask, writeMask;
        float frontZ, backZ;
    } rows[] = {
        {true, {kCmpAlways, kStencilOpKeep, kStencilOpKeep, kStencilOpIncr},
         {kCmpAlways, kStencilOpKeep, kStencilOpKeep, kStencilOpReplace}, 0x3C, 0xFF, 0xFF, 0.25f, 0.25f},
        {false, {kCmpAlways, kStencilOpKeep, kStencilOpKeep, kStencilOpIncr},
         {kCmpAlways, kStencilOpKeep, kStencilOpKeep, kStencilOpReplace}, 0x3C, 0xFF, 0xFF, 0.25f, 0.25f},
        {true, {kCmpEqual, kStencilOpDecr, kStencilOpKeep, kStencilOpInvert},
         {kCmpNotEqual, kStencilOpZero, kStencilOpKeep, kStencilOpIncrSat}, 0x15, 0xFF, 0x0F, 0.25f, 0.25f},
        {true, {kCmpEqual, kStencilOpZero, kStencilOpKeep, kStencilOpIncr},
         {kCmpLess, kStencilOpInvert, kStencilOpKeep, kStencilOpDecrSat}, 0x1F, 0xF0, 0xFF, 0.25f, 0.25f},
        {true, {kCmpAlways, kStencilOpKeep, kStencilOpIncrSat, kStencilOpDecrSat},
         {kCmpGreaterEqual, kStencilOpKeep, kStencilOpDecr, kStencilOpInvert}, 0x40, 0xFF, 0x3F, 0.25f, 0.75f},
        {true, {kCmpAlways, kStencilOpKeep, kStencilOpReplace, kStencilOpKeep},
         {kCmpAlways, kStencilOpKeep, kStencilOpZero, kStencilOpIncr}, 0xA7, 0xFF, 0xFF, 0.75f, 0.75f},
    };
    constexpr uint32_t kCleared = 0x15;
    MakeDevice(32, 16, 4);
    DepthSurface();
    ColourShaders();
    Colour(1, 1, 1);
    m_device->SetRenderState(kRsZEnable, 1);
    m_device->SetRenderState(kRsZWriteEnable, 0);
    m_device->SetRenderState(kRsZFunc, kCmpLess);
    m_device->SetRenderState(kRsStencilEnable, 1);
    const int front[4] = {2, 2, 18, 14}, back[4] = {10, 4, 30, 12};
    for (const Row& row : rows) {
        ASSERT_EQ(m_device->Clear(0, nullptr, kClearTarget | kClearZBuffer | kClearStencil, 0xFF000000u, 0.5f, kCleared), kOk);
        m_device->SetRenderState(kRsTwoSidedStencilMode, row.twoSided);
        m_device->SetRenderState(kRsStencilFunc, row.front.func);
        m_device->SetRenderState(kRsStencilFail, row.front.fail);
        m_device->SetRenderState(kRsStencilZFail, row.front.zfail);
        m_device->SetRenderState(kRsStencilPass, row.front.pass);
        m_device->SetRenderState(kRsCcwStencilFunc, row.back.func);
        m_device->SetRenderState(kRsCcwStencilFail, row.back.fail);
        m_device->SetRenderState(kRsCcwStencilZFail, row.back.zfail);
        m_device->SetRenderState(kRsCcwStencilPass, row.back.pass);
        m_device->SetRenderState(kRsStencilRef, row.ref);
        m_device->SetRenderState(kRsStencilMask, row.readMask);
        m_device->SetRenderState(kRsStencilWriteMask, row.writeMask);
        Draw(Pixels(front[0], front[1], front[2], front[3], row.frontZ, true));
        Draw(Pixels(back[0], back[1], back[2], back[3], row.backZ, false));

        std::vector<float> depth;
        std::vector<uint32_t> stencil;
        ReadDepth(&depth, &stencil);
        const std::vector<uint32_t> image = ReadBack();
        int wrong = 0, lit = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x) {
                uint32_t s = kCleared;
                bool shown = false;
                for (int pass = 0; pass < 2; ++pass) {
                    const int* r = pass == 0 ? front : back;
                    if (x < r[0] || x >= r[2] || y < r[1] || y >= r[3]) continue;
                    const Face& f = pass == 1 && row.twoSided ? row.back : row.front;
                    const bool stencilPass = Compare(f.func, row.ref & row.readMask, s & row.readMask);
                    const bool depthPass = (pass == 0 ? row.frontZ : row.backZ) < 0.5f;
                    const uint32_t op = !stencilPass ? f.fail : !depthPass ? f.zfail : f.pass;
                    s = (s & ~row.writeMask) | (StencilOp(op, s, row.ref) & row.writeMask);
                    shown = shown || (stencilPass && depthPass);
                }
                wrong += stencil[y * 32 + x] != s;
                wrong += (image[y * 32 + x] == 0xFFFFFFFFu) != shown;
                lit += shown;
            }
        EXPECT_EQ(wrong, 0) << "row " << (&row - rows);
        if (&row == rows) {
            EXPECT_GT(lit, 0);
        }
    }
}

// Depth bias and slope-scaled bias on a plane sloping in x: the stored
// depth is the interpolated depth plus bias plus scale times the largest
// screen gradient, clamped to [0, 1], at the surface's 24 bits.
TEST_F(SoftDepthTest, DepthBiasRows) {
    struct Row {
        float bias, slopeScale, zLeft, zRight;
    } rows[] = {
        {0, 0, 0.2f, 0.6f},   {0.125f, 0, 0.2f, 0.6f},  {-0.0625f, 0, 0.2f, 0.6f}, {0, 4, 0.2f, 0.6f},
        {0.01f, -2, 0.3f, 0.9f}, {0, 3, 0.9f, 0.3f},  {0.5f, 0, 0.4f, 0.8f},      {-0.5f, 0, 0.2f, 0.6f},
    };
    MakeDevice(32, 16, 4);
    DepthSurface();
    ColourShaders();
    Colour(1, 1, 1);
    m_device->SetRenderState(kRsZEnable, 1);
    m_device->SetRenderState(kRsZFunc, kCmpAlways);
    for (const Row& row : rows) {
        ASSERT_EQ(m_device->Clear(0, nullptr, kClearZBuffer, 0, 1.0f, 0), kOk);
        uint32_t bits;
        std::memcpy(&bits, &row.bias, 4);
        m_device->SetRenderState(kRsDepthBias, bits);
        std::memcpy(&bits, &row.slopeScale, 4);
        m_device->SetRenderState(kRsSlopeScaleDepthBias, bits);
        std::vector<float> v = Rectangle(-0.5, -0.5, 31.5, 15.5);
        for (int i = 0; i < 4; ++i) v[i * 6 + 2] = i % 2 ? row.zRight : row.zLeft;
        Vertices(v);
        ASSERT_EQ(m_device->DrawPrimitive(kPrimTriangleStrip, 0, 2), kOk);
        std::vector<float> depth;
        std::vector<uint32_t> stencil;
        ReadDepth(&depth, &stencil);
        const double gradient = std::fabs(row.zRight - row.zLeft) / 32.0;
        // The 24-bit step, and the gradient taken from float depths: an
        // error of about one float step scaled by the slope factor.
        const double tolerance = (3.0 + 2.0 * std::fabs(row.slopeScale)) / 16777215.0;
        int wrong = 0;
        double worst = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x) {
                double z = row.zLeft + (x + 0.5) / 32.0 * (row.zRight - row.zLeft) + row.bias + row.slopeScale * gradient;
                z = std::clamp(z, 0.0, 1.0);
                wrong += std::fabs(depth[y * 32 + x] - z) > tolerance;
                worst = std::max(worst, std::fabs(depth[y * 32 + x] - z) * 16777215.0);
            }
        EXPECT_EQ(wrong, 0) << "bias " << row.bias << " slope " << row.slopeScale << " worst " << worst;
    }
    // State restored for the fixture's later users.
    m_device->SetRenderState(kRsDepthBias, 0);
    m_device->SetRenderState(kRsSlopeScaleDepthBias, 0);
}

// An occluder, then a partly hidden rectangle inside a query: the count is
// the reference's visible pixels. Queries nest, restart on a second begin,
// leave out samples that fail the alpha or stencil test, and answer only
// once ended.
TEST_F(SoftDepthTest, OcclusionQueryCountsVisiblePixels) {
    MakeDevice(40, 32, 4);
    DepthSurface();
    ColourShaders();
    Colour(1, 1, 1);
    ASSERT_EQ(m_device->Clear(0, nullptr, kClearTarget | kClearZBuffer | kClearStencil, 0xFF000000u, 1.0f, 0), kOk);
    m_device->SetRenderState(kRsZEnable, 1);
    m_device->SetRenderState(kRsZWriteEnable, 1);
    m_device->SetRenderState(kRsZFunc, kCmpLessEqual);
    Query *outer = nullptr, *inner = nullptr;
    ASSERT_EQ(m_device->CreateQuery(kQueryOcclusion, &outer), kOk);
    ASSERT_EQ(m_device->CreateQuery(kQueryOcclusion, &inner), kOk);
    Keep(outer), Keep(inner);
    uint32_t count = 12345;
    EXPECT_EQ(outer->GetData(&count, 4, kGetDataFlush), kErrInvalidCall);  // never issued

    ASSERT_EQ(outer->Issue(kIssueBegin), kOk);
    Draw(Pixels(4, 4, 20, 20, 0.25f));  // the occluder: 256 pixels
    ASSERT_EQ(inner->Issue(kIssueBegin), kOk);
    Draw(Pixels(12, 8, 36, 30, 0.5f));  // 24 x 22, of which 8 x 12 hidden
    EXPECT_EQ(inner->GetData(&count, 4, kGetDataFlush), kErrInvalidCall);  // not ended
    ASSERT_EQ(inner->Issue(kIssueEnd), kOk);
    ASSERT_EQ(outer->Issue(kIssueEnd), kOk);
    EXPECT_EQ(inner->GetData(&count, 4, kGetDataFlush), kOk);
    EXPECT_EQ(count, 24u * 22u - 8u * 12u);
    EXPECT_EQ(outer->GetData(&count, 4, kGetDataFlush), kOk);
    EXPECT_EQ(count, 256u + 24u * 22u - 8u * 12u);
    uint16_t small = 0;
    EXPECT_EQ(outer->GetData(&small, 2, kGetDataFlush), kErrInvalidCall);
    EXPECT_EQ(outer->GetData(nullptr, 0, kGetDataFlush), kOk);
    // The visible pixels the image shows agree with the count.
    int shown = 0;
    for (uint32_t p : ReadBack()) shown += p == 0xFFFFFFFFu;
    EXPECT_EQ(shown, 256 + 24 * 22 - 8 * 12);

    // A second begin restarts; failing alpha or stencil samples are not
    // counted; a rectangle wholly behind the occluder counts nothing.
    ASSERT_EQ(inner->Issue(kIssueBegin), kOk);
    Draw(Pixels(0, 0, 4, 4, 0.0f));
    ASSERT_EQ(inner->Issue(kIssueBegin), kOk);
    Draw(Pixels(6, 6, 18, 18, 0.5f));
    m_device->SetRenderState(kRsAlphaTestEnable, 1);
    m_device->SetRenderState(kRsAlphaFunc, kCmpGreater);
    m_device->SetRenderState(kRsAlphaRef, 0x80);
    Colour(1, 1, 1, 0.25f);
    Draw(Pixels(0, 0, 40, 32, 0.0f));
    m_device->SetRenderState(kRsAlphaTestEnable, 0);
    m_device->SetRenderState(kRsStencilEnable, 1);
    m_device->SetRenderState(kRsStencilFunc, kCmpNotEqual);  // the stencil holds 0 everywhere
    m_device->SetRenderState(kRsStencilRef, 0);
    Draw(Pixels(0, 0, 40, 32, 0.0f));
    m_device->SetRenderState(kRsStencilEnable, 0);
    Draw(Pixels(0, 0, 3, 5, 0.0f));  // 15 pixels that pass
    ASSERT_EQ(inner->Issue(kIssueEnd), kOk);
    EXPECT_EQ(inner->GetData(&count, 4, 0), kOk);
    EXPECT_EQ(count, 15u);

    // A query released while counting leaves the device drawing.
    Query* dropped = nullptr;
    ASSERT_EQ(m_device->CreateQuery(kQueryOcclusion, &dropped), kOk);
    ASSERT_EQ(dropped->Issue(kIssueBegin), kOk);
    dropped->Release();
    Draw(Pixels(0, 0, 2, 2, 0.0f));
    EXPECT_EQ(m_device->CreateQuery(kQueryOcclusion, nullptr), kOk);
}
