// The movie player over the FFmpeg media backend: clips made at test time
// (wmv2 in an ASF ".wmv" file, and mpeg4), decoded in order, looped and
// ended; missing, empty, foreign and cut files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "platform/media/ffmpeg/FfmpegMedia.h"
#include "render/f3d/f3dTexture.h"
#include "render/movie/fMovie2FrameTextures.h"
#include "support/ClipEncoder.h"
#include "support/MovieFixture.h"

namespace {

constexpr uint32_t kW = 64, kH = 48, kFrames = 10;

uint8_t YAt(uint32_t i, uint32_t x, uint32_t y) { return uint8_t(40 + 12 * i + x / 2 + y / 2); }
uint8_t UAt(uint32_t i) { return uint8_t(100 + 4 * i); }
uint8_t VAt(uint32_t i) { return uint8_t(160 - 4 * i); }

void Fill(uint32_t i, uint8_t* y, uint8_t* u, uint8_t* v) {
    for (uint32_t r = 0; r < kH; ++r)
        for (uint32_t c = 0; c < kW; ++c) y[r * kW + c] = YAt(i, c, r);
    for (uint32_t k = 0; k < (kW / 2) * (kH / 2); ++k) {
        u[k] = UAt(i);
        v[k] = VAt(i);
    }
}

std::vector<uint8_t> Read(f3dSurface* s) {
    platform::gpu::LockedRect r;
    std::vector<uint8_t> out;
    if (!s->Lock(&r, true)) return out;
    for (uint32_t y = 0; y < s->GetHeight(); ++y) {
        const auto* row = static_cast<const uint8_t*>(r.bits) + y * r.pitch;
        out.insert(out.end(), row, row + s->GetWidth());
    }
    s->Unlock();
    return out;
}

// The mean absolute difference of a displayed set from frame i's planes.
double MeanError(fMovie2FrameTextures* set, uint32_t i) {
    const std::vector<uint8_t> y = Read(set->ySurface), u = Read(set->uSurface), v = Read(set->vSurface);
    if (y.size() != kW * kH || u.size() != kW * kH / 4 || v.size() != u.size()) return 1e9;
    double sum = 0;
    for (uint32_t r = 0; r < kH; ++r)
        for (uint32_t c = 0; c < kW; ++c) sum += std::abs(int(y[r * kW + c]) - int(YAt(i, c, r)));
    for (size_t k = 0; k < u.size(); ++k) sum += std::abs(int(u[k]) - UAt(i)) + std::abs(int(v[k]) - VAt(i));
    return sum / double(y.size() + u.size() + v.size());
}

// The frame whose planes the set is nearest to, and the error.
uint32_t Identify(fMovie2FrameTextures* set, double* error) {
    uint32_t best = 0;
    *error = 1e9;
    for (uint32_t i = 0; i < kFrames; ++i) {
        const double e = MeanError(set, i);
        if (e < *error) {
            *error = e;
            best = i;
        }
    }
    return best;
}

class MovieDecode : public MovieFixture {
protected:
    void SetUp() override {
        MovieFixture::SetUp();
        setenv("FE_MEDIA_BACKEND", "ffmpeg", 1);
        platform::media::ffmpeg::GetTestSwitches() = {};
        std::filesystem::create_directories(m_dir.Abs() + "/Videos");
    }
    void TearDown() override {
        platform::media::ffmpeg::GetTestSwitches() = {};
        MovieFixture::TearDown();
    }
    std::string Make(const char* name, const char* codec, const char* container, uint32_t frames = kFrames,
                     uint32_t framesPerSecond = 25) {
        testclip::ClipSpec spec;
        spec.framesPerSecond = framesPerSecond;
        spec.codec = codec;
        spec.container = container;
        spec.width = kW;
        spec.height = kH;
        spec.frames = frames;
        spec.fill = Fill;
        const std::string path = m_dir.Abs() + "/Videos/" + name;
        const std::string error = testclip::EncodeClip(path, spec);
        EXPECT_EQ(error, "");
        return path;
    }
    // Updates until the state leaves Playing, noting each new displayed
    // frame's index (checked against its planes). The update that sees the
    // clip end seeks back to the start, and the graph runs on, so the frame
    // it may show then is the first one again: not part of the pass.
    std::vector<uint32_t> PlayThrough() {
        std::vector<uint32_t> seen;
        fMovie2FrameTextures* shown = m_player->GetDisplayedSet();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_player->GetState() == kfMovie2Playing && std::chrono::steady_clock::now() < end) {
            m_player->Update();
            if (m_player->GetState() != kfMovie2Playing) break;
            if (m_player->GetDisplayedSet() != shown) {
                shown = m_player->GetDisplayedSet();
                double error;
                seen.push_back(Identify(shown, &error));
                EXPECT_LE(error, 3.0) << "frame " << seen.back();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return seen;
    }
};

}  // namespace

TEST_F(MovieDecode, ClipsPlayInOrderEndAndLoop) {
    struct Case {
        const char* file;
        const char* codec;
        const char* container;
        const char* open;  // the name the player is given
    };
    const Case cases[] = {
        {"Intro.wmv", "wmv2", "asf", "\\Videos\\intro.WMV"},  // the engine's separators and letter case
        {"intro_43.avi", "mpeg4", "avi", "/Videos/intro_43.avi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        // Ten frames a second: a frame stays long enough to be seen by the
        // polls below on a loaded machine (at 25 a busy run saw only 3).
        constexpr uint32_t kRate = 10;
        const std::string path = Make(c.file, c.codec, c.container, kFrames, kRate);
        const std::string name = m_dir.Abs() + c.open;
        ASSERT_NE(MakePlayer(name.c_str()), nullptr);
        ASSERT_TRUE(m_player->Open());
        EXPECT_EQ(m_player->GetWidth(), kW);
        EXPECT_EQ(m_player->GetHeight(), kH);
        EXPECT_EQ(m_player->GetDuration(), int64_t(testclip::ContainerDuration(path) * 1000.0));
        ASSERT_TRUE(m_player->CreateResources());
        ASSERT_TRUE(m_player->Play());
        const std::vector<uint32_t> seen = PlayThrough();
        ASSERT_GE(seen.size(), 5u);
        EXPECT_EQ(seen.front(), 0u);
        // A frame that arrives while the one before it still waits to be
        // copied is dropped (the player shows the newest frame), so on a busy
        // machine a pass can end without its last frame; the looping pass
        // below waits until it is shown. Here the pass must have got well
        // past the start before it ended.
        EXPECT_GE(seen.back(), kFrames / 2);
        for (size_t k = 1; k < seen.size(); ++k) EXPECT_GT(seen[k], seen[k - 1]);
        EXPECT_EQ(m_player->GetState(), kfMovie2Ready);
        // Back at the start; the graph keeps running after the seek, as a
        // graph does after the end of its streams, so the clock has moved on
        // by the time of the poll, but not past the first frame.
        EXPECT_GE(m_player->GetPosition(), 0);
        EXPECT_LT(m_player->GetPosition(), int64_t(1000 / kRate));

        // Looping: after the last frame the first comes again.
        m_player->SetLoop(true);
        ASSERT_TRUE(m_player->Play());
        fMovie2FrameTextures* shown = m_player->GetDisplayedSet();
        bool last = false, again = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!again && std::chrono::steady_clock::now() < end) {
            m_player->Update();
            if (m_player->GetDisplayedSet() != shown) {
                shown = m_player->GetDisplayedSet();
                double error;
                const uint32_t i = Identify(shown, &error);
                if (i == kFrames - 1) last = true;
                else if (last && i == 0) again = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(again);
        EXPECT_EQ(m_player->GetState(), kfMovie2Playing);
        EXPECT_TRUE(m_player->Finish());
        EXPECT_TRUE(m_player->Close());
        delete m_player;
        m_player = nullptr;
    }
}

TEST_F(MovieDecode, UnplayableFilesFailOpen) {
    const std::string dir = m_dir.Abs() + "/Videos/";
    // A sound file: a WAV header and a tenth of a second of silence.
    {
        std::ofstream wav(dir + "sound.wmv", std::ios::binary);
        const uint32_t rate = 8000, bytes = 1600;
        auto u32 = [&](uint32_t v) { wav.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](uint16_t v) { wav.write(reinterpret_cast<const char*>(&v), 2); };
        wav.write("RIFF", 4);
        u32(36 + bytes);
        wav.write("WAVEfmt ", 8);
        u32(16);
        u16(1);
        u16(1);
        u32(rate);
        u32(rate * 2);
        u16(2);
        u16(16);
        wav.write("data", 4);
        u32(bytes);
        wav.write(std::string(bytes, '\0').data(), bytes);
    }
    {
        std::ofstream noise(dir + "noise.wmv", std::ios::binary);
        std::mt19937 random(60);
        for (int i = 0; i < 4096; ++i) noise.put(char(random()));
    }
    for (const char* name : {"missing.wmv", "sound.wmv", "noise.wmv", ""}) {
        SCOPED_TRACE(name);
        const std::string path = *name ? dir + name : std::string();
        ASSERT_NE(MakePlayer(path.c_str()), nullptr);
        EXPECT_FALSE(m_player->Open());
        EXPECT_EQ(m_player->GetState(), kfMovie2Closed);
        EXPECT_EQ(m_player->GetRenderer(), nullptr);
        EXPECT_EQ(m_player->GetPosition(), -1);
        delete m_player;
        m_player = nullptr;
    }
}

TEST_F(MovieDecode, ACutClipPlaysItsFirstFramesAndEnds) {
    // ASF: its header is short, so half the file holds some frames.
    const std::string path = Make("cut.wmv", "wmv2", "asf");
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
    ASSERT_NE(MakePlayer(path.c_str()), nullptr);
    ASSERT_TRUE(m_player->Open());
    ASSERT_TRUE(m_player->CreateResources());
    ASSERT_TRUE(m_player->Play());
    const std::vector<uint32_t> seen = PlayThrough();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 0u);
    EXPECT_LT(seen.back(), kFrames - 1);
    EXPECT_EQ(m_player->GetState(), kfMovie2Ready);
}
