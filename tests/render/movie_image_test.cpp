// The conversion on the software device: a frame's planes become RGB by the
// BT.601 limited-range formula in the output texture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/media/null/NullMedia.h"
#include "render/f3d/f3dTexture.h"
#include "render/movie/fMovie2.h"
#include "render/movie/fMovie2Player.h"
#include "render/movie/fMovie2TextureRenderer.h"
#include "support/SoftRenderFixture.h"

namespace nullm = platform::media::null;

namespace {

constexpr uint32_t kW = 32, kH = 16;

class MovieImage : public SoftRenderFixture {
protected:
    // The null backend is reset and chosen before the base fixture's SetUp, so the player this
    // test makes reads a clip that starts from default settings.
    void SetUp() override {
        nullm::ResetForTest();
        setenv("FE_MEDIA_BACKEND", "null", 1);
        SoftRenderFixture::SetUp();
    }
    void TearDown() override {
        // The player is deleted first, while the device made by the base fixture still exists; the
        // backend override and the null clip state are cleared last.
        delete m_player;
        SoftRenderFixture::TearDown();
        unsetenv("FE_MEDIA_BACKEND");
        nullm::ResetForTest();
    }
    fMovie2Player* m_player = nullptr;
};

// Clamps to [0, 1], scales to 255 and rounds to the nearest integer; for example, 0.5 gives 127.5,
// which rounds to 128.
uint8_t Channel(float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

}  // namespace

TEST_F(MovieImage, OutputIsTheBt601Conversion) {
    CreateDevice(64, 64);
    // One frame of varied planes: Y across the whole range, U and V in steps.
    std::vector<uint8_t> frame(kW * kH + kW * kH / 2);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) frame[y * kW + x] = uint8_t(16 + 7 * x + 3 * y);
    const uint32_t cw = kW / 2, ch = kH / 2;
    // In YV12 the V plane comes straight after Y, and U follows V.
    uint8_t* v = frame.data() + kW * kH;
    uint8_t* u = v + cw * ch;
    for (uint32_t y = 0; y < ch; ++y)
        for (uint32_t x = 0; x < cw; ++x) {
            u[y * cw + x] = uint8_t(64 + 9 * x);
            v[y * cw + x] = uint8_t(200 - 15 * y);
        }
    nullm::GetClip().width = kW;
    nullm::GetClip().height = kH;
    nullm::GetClip().frameCount = 1;
    nullm::GetClip().fill = [frame](uint32_t, uint8_t* out) { std::copy(frame.begin(), frame.end(), out); };
    // A clock scale of 0 lets the single frame through without waiting on the clip's timing.
    nullm::GetTestSwitches().clockScale = 0.0;

    m_player = static_cast<fMovie2Player*>(fMovie2::CreatePlayer(fString("clip.wmv"), m_device, nullptr, m_pool));
    ASSERT_TRUE(m_player->Open());
    ASSERT_TRUE(m_player->CreateResources());
    ASSERT_TRUE(m_player->Play());
    f3dTexture* out = nullptr;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!out && std::chrono::steady_clock::now() < end) out = m_player->RenderFrame();
    ASSERT_NE(out, nullptr);

    int32_t pitch = 0;
    const auto* bits = static_cast<const uint8_t*>(out->Lock(0, 0, &pitch, true));
    ASSERT_NE(bits, nullptr);
    int worst = 0;
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            // Chroma is at half resolution, so pixel (x, y) uses the sample at (x/2, y/2).
            const float Y = frame[y * kW + x] / 255.0f, U = u[(y / 2) * cw + x / 2] / 255.0f,
                        V = v[(y / 2) * cw + x / 2] / 255.0f;
            // Limited range: 16/255 (about 0.0627, taken as 0.0625) is black, and 1.164 stretches
            // the range; Y = 235 gives (0.9216 - 0.0625) * 1.164, about 1.0, which is 255.
            const float l = 1.164f * (Y - 0.0625f);
            // The bytes are in B, G, R, A order to match the four-byte output pixels read below,
            // with alpha always 255.
            const uint8_t want[4] = {Channel(l + 2.018f * (U - 0.5f)),  // B
                                     Channel(l - 0.391f * (U - 0.5f) - 0.813f * (V - 0.5f)),
                                     Channel(l + 1.596f * (V - 0.5f)), 255};
            const uint8_t* got = bits + y * pitch + x * 4;
            for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(got[c]) - int(want[c])));
        }
    out->Unlock(0, 0);
    // A difference of up to 2 per channel is allowed for rounding.
    EXPECT_LE(worst, 2);
}
