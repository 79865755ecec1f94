// A whole frame of the fragment render layer on the software backend: a
// pipeline node on the back buffer draws through the screen-quad drawer
// and the back buffer holds what it drew.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/job/fJobSystem.h"
#include "render/f3d/f3dTexture.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/fragment/fFragmentNode.h"
#include "render/fragment/fFragmentPipeline.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fFragmentScreenQuad.h"
#include "render/support/SoftRenderFixture.h"

namespace {

constexpr uint32_t kWidth = 32;
constexpr uint32_t kHeight = 16;
constexpr uint32_t kBlack = 0xFF000000u;

// Clears its target to black, then fills the left half with the clear
// technique of the utility effect in the colour given.
class HalfFillNode : public fFragmentNode {
public:
    HalfFillNode(fFragmentPipeline* p, fFragmentScreenQuad* quad_, const float colour_[4]) : fFragmentNode(p), quad(quad_) {
        Init();
        SetTargetFormat(kWidth, kHeight, f3dFormat_B8G8R8A8un_In8, 0);
        clearFlags = kFragmentClearColour;
        clearColour = f3dColour{kBlack};
        for (int i = 0; i < 4; ++i) colour[i] = colour_[i];
    }
    void Execute() override {
        f3dSurface* target = pipeline->BindNodeTargets(this, nullptr);
        f3dxEffect* effect = quad->GetEffect();
        if (!target || !effect) return;
        f3dDevice* device = pipeline->GetDevice();
        device->SetViewport(f3dViewport{0, 0, int32_t(kWidth / 2), int32_t(kHeight), 0.0f, 1.0f});
        effect->SetValue(quad->GetHandle(fFragmentScreenQuad::kClearColour), colour);
        f3dxEffectPool* pool = pipeline->layer->pool;
        pool->currentEffect = effect;
        pool->currentTechnique = fFragmentScreenQuad::kTechniqueClear;
        if (effect->Commit()) quad->DrawFullScreen(target, false, false);
        pool->currentEffect = nullptr;
        drawnInto = target;
    }
    fFragmentScreenQuad* quad;
    float colour[4];
    f3dSurface* drawnInto = nullptr;
};

class FragmentFrame : public SoftRenderFixture {
protected:
    void SetUp() override {
        SoftRenderFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(fJobSystem::Initialise());
        CreateDevice(kWidth, kHeight);
    }
    void TearDown() override {
        m_node.reset();
        m_layer.reset();
        fJobSystem::Shutdown();
        SoftRenderFixture::TearDown();
    }
    std::unique_ptr<fFragmentRenderLayer> m_layer;
    std::unique_ptr<HalfFillNode> m_node;
};

TEST_F(FragmentFrame, ANodeOnTheBackBufferDrawsAQuadThroughTheScreenQuadDrawer) {
    m_layer = std::make_unique<fFragmentRenderLayer>(nullptr, m_device, m_pool, nullptr, nullptr);
    ASSERT_EQ(m_layer->pipelines.Count(), 1u);
    fFragmentPipeline* pipe = m_layer->pipelines[0];
    const float colour[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    m_node = std::make_unique<HalfFillNode>(pipe, m_layer->screenQuad, colour);
    f3dSurface* back = m_device->GetBackBufferSurface();
    pipe->SetRoot(m_node.get());
    pipe->SetOutputSurface(back);

    // The back buffer starts as something else everywhere.
    m_device->SetRenderTarget(0, back);
    m_device->Clear(kf3dClearColourTargets, f3dColour{0xFF0000FFu}, 1.0f, 0);

    m_layer->Prepare();
    m_layer->Render();
    EXPECT_EQ(m_node->drawnInto, back);

    // Left half the quad's colour (red 255, green 127 or 128), right half
    // the node's clear.
    const std::vector<uint32_t> pixels = ReadBackBuffer();
    ASSERT_EQ(pixels.size(), size_t(kWidth) * kHeight);
    int wrong = 0;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const uint32_t got = pixels[y * kWidth + x];
            bool ok;
            if (x < kWidth / 2) {
                const uint32_t green = got >> 8 & 0xFF;
                ok = (got & 0xFFFF00FFu) == 0xFFFF0000u && (green == 127 || green == 128);
            } else {
                ok = got == kBlack;
            }
            if (!ok && ++wrong <= 3) ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got;
        }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
