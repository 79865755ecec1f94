// The frame hand-over between the streaming thread and the main thread: a
// 200-frame clip played ten times faster than real time while the main
// thread updates every frame. Each frame carries one value in every byte,
// so a frame torn between two deliveries shows as mixed values. Run under
// the thread sanitizer too.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "render/f3d/f3dTexture.h"
#include "render/movie/fMovie2FrameTextures.h"
#include "support/MovieFixture.h"

namespace nullm = platform::media::null;

namespace {

class MovieThreads : public MovieFixture {};

// The one value of every byte of the set's planes, or -1 when they differ.
int OneValue(fMovie2FrameTextures* set) {
    int value = -1;
    for (f3dSurface* s : {set->ySurface, set->uSurface, set->vSurface}) {
        platform::gpu::LockedRect r;
        if (!s->Lock(&r, true)) return -1;
        for (uint32_t y = 0; y < s->GetHeight(); ++y) {
            const auto* row = static_cast<const uint8_t*>(r.bits) + y * r.pitch;
            for (uint32_t x = 0; x < s->GetWidth(); ++x) {
                if (value < 0) value = row[x];
                if (row[x] != value) {
                    s->Unlock();
                    return -2;
                }
            }
        }
        s->Unlock();
    }
    return value;
}

}  // namespace

TEST_F(MovieThreads, EveryDisplayedFrameIsWhole) {
    nullm::GetClip().frameCount = 200;
    nullm::GetClip().framesPerSecond = 25.0;
    nullm::GetTestSwitches().clockScale = 10.0;
    StartPlaying();
    std::set<int> shown;
    fMovie2FrameTextures* displayed = m_player->GetDisplayedSet();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (m_player->GetState() == kfMovie2Playing && std::chrono::steady_clock::now() < end) {
        m_player->Update();
        if (m_player->GetDisplayedSet() != displayed) {
            displayed = m_player->GetDisplayedSet();
            const int value = OneValue(displayed);
            ASSERT_GE(value, 0) << "a torn frame after " << shown.size() << " frames";
            shown.insert(value);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    EXPECT_EQ(m_player->GetState(), kfMovie2Ready);
    EXPECT_GE(shown.size(), 20u);
}
