// A recording device with an effect pool and the null media backend: a
// player of the backend's clip, and a wait for the player to reach a state
// while the main thread updates it.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/media/null/NullMedia.h"
#include "render/movie/fMovie2.h"
#include "render/movie/fMovie2Player.h"
#include "render/support/EffectFixture.h"

class MovieFixture : public EffectFixture {
protected:
    void SetUp() override {
        platform::media::null::ResetForTest();
        setenv("FE_MEDIA_BACKEND", "null", 1);
        EffectFixture::SetUp();
    }
    void TearDown() override {
        delete m_player;
        m_player = nullptr;
        EXPECT_EQ(platform::media::null::GetLiveGraphCount(), 0u);
        EffectFixture::TearDown();
        unsetenv("FE_MEDIA_BACKEND");
        platform::media::null::ResetForTest();
    }

    fMovie2Player* MakePlayer(const char* name = "Videos/intro.wmv") {
        m_player = static_cast<fMovie2Player*>(fMovie2::CreatePlayer(fString(name), m_device, nullptr, m_pool));
        return m_player;
    }
    // Open, CreateResources and Play.
    void StartPlaying() {
        ASSERT_NE(MakePlayer(), nullptr);
        ASSERT_TRUE(m_player->Open());
        ASSERT_TRUE(m_player->CreateResources());
        ASSERT_TRUE(m_player->Play());
    }
    // Calls Update until the predicate holds (at most two seconds).
    template <class F>
    bool UpdateUntil(F done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < end) {
            m_player->Update();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    fMovie2Player* m_player = nullptr;
};
