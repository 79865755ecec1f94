// Movie sound over the FFmpeg media backend: a clip made at test time with
// a tone in its sound stream plays the tone on the offline audio output
// (resampled to the output's rate), pausing silences it, the movie's volume
// and the game's level apply, the end of the clip is heard before the
// rewind, and a clip without sound plays as before, making no voice.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/audio/Audio.h"
#include "platform/audio/offline/OfflineAudio.h"
#include "platform/media/ffmpeg/FfmpegMedia.h"
#include "support/ClipEncoder.h"
#include "support/MovieFixture.h"

namespace {

namespace pa = platform::audio;

constexpr uint32_t kToneHz = 1000;
constexpr uint32_t kChunk = pa::kOutputRate / 100;  // 10 ms of output
constexpr uint32_t kWindow = 2048;

// The share of the window's energy at `hz` (1 for a pure tone of that
// frequency), by the Goertzel recurrence over the left channel.
double ToneShare(const int16_t* stereo, uint32_t frames, double hz) {
    const double w = 2.0 * M_PI * hz / pa::kOutputRate, c = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0, energy = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        const double x = stereo[2 * i];
        const double s0 = x + c * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += x * x;
    }
    if (energy <= 0) return 0;
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return 2.0 * power / (double(frames) * energy);
}

bool Silent(const std::vector<int16_t>& samples) {
    return std::all_of(samples.begin(), samples.end(), [](int16_t s) { return s == 0; });
}

int Peak(const std::vector<int16_t>& samples) {
    int peak = 0;
    for (int16_t s : samples) peak = std::max(peak, std::abs(int(s)));
    return peak;
}

class MovieSound : public MovieFixture {
protected:
    void SetUp() override {
        MovieFixture::SetUp();
        setenv("FE_MEDIA_BACKEND", "ffmpeg", 1);
        platform::media::ffmpeg::GetTestSwitches() = {};
        pa::offline::Switches() = {};
        std::filesystem::create_directories(m_dir.Abs() + "/Videos");
        ASSERT_EQ(pa::CreateDevice("offline", &m_output), pa::kAudioOk);
        pa::SetStreamDevice(m_output);
    }
    void TearDown() override {
        // The movie's voice goes with its graph, before the output.
        delete m_player;
        m_player = nullptr;
        pa::SetStreamDevice(nullptr);
        pa::SetStreamLevel(1.0f);
        if (m_output) m_output->Release();
        platform::media::ffmpeg::GetTestSwitches() = {};
        MovieFixture::TearDown();
    }
    std::string Make(const char* name, uint32_t toneHz, uint32_t frames) {
        testclip::ClipSpec spec;
        spec.codec = "mpeg4";
        spec.container = "avi";
        spec.frames = frames;
        spec.toneHz = toneHz;
        spec.fill = [](uint32_t i, uint8_t* y, uint8_t* u, uint8_t* v) {
            std::fill_n(y, 64 * 48, uint8_t(40 + 4 * i));
            std::fill_n(u, 32 * 24, uint8_t(128));
            std::fill_n(v, 32 * 24, uint8_t(128));
        };
        const std::string path = m_dir.Abs() + "/Videos/" + name;
        EXPECT_EQ(testclip::EncodeClip(path, spec), "");
        return path;
    }
    void Start(const std::string& path) {
        ASSERT_NE(MakePlayer(path.c_str()), nullptr);
        ASSERT_TRUE(m_player->Open());
        ASSERT_TRUE(m_player->CreateResources());
        ASSERT_TRUE(m_player->Play());
    }
    // Mixes the next 10 ms of output, as the output thread would.
    std::vector<int16_t> Mix() {
        std::vector<int16_t> out(size_t(kChunk) * 2);
        auto* device = pa::offline::CurrentDevice();
        pa::OutputLock lock(device);
        device->Mix(out.data(), kChunk);
        return out;
    }
    // Updates the player and mixes at about the output's pace until the last
    // kWindow frames hold the tone or the player leaves Playing; whether the
    // tone was found while the movie still played.
    bool HearTone() {
        std::vector<int16_t> heard;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (m_player->GetState() == kfMovie2Playing && std::chrono::steady_clock::now() < end) {
            m_player->Update();
            const std::vector<int16_t> chunk = Mix();
            heard.insert(heard.end(), chunk.begin(), chunk.end());
            const uint32_t frames = uint32_t(heard.size() / 2);
            if (frames >= kWindow) {
                const int16_t* window = heard.data() + size_t(frames - kWindow) * 2;
                if (ToneShare(window, kWindow, kToneHz) > 0.8 && ToneShare(window, kWindow, kToneHz * 1.5) < 0.1)
                    return m_player->GetState() == kfMovie2Playing;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Updates the player and mixes at about the output's pace for up to a
    // second; whether any sound came out.
    bool HearSound() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < end) {
            if (!Silent(Mix())) return true;
            m_player->Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    pa::Device* m_output = nullptr;
};

}  // namespace

TEST_F(MovieSound, ToneIsHeardWhilePlayingAndPauseSilencesIt) {
    // Three seconds at 25 frames a second; the tone at 22050 Hz, mono.
    Start(Make("tone.avi", kToneHz, 75));
    EXPECT_TRUE(HearTone());

    ASSERT_TRUE(m_player->Pause());
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(Silent(Mix()));
    // Sound is heard again on resuming: what was queued at the pause, or,
    // where the decoding thread had fallen behind the output (a busy
    // machine) and nothing was, what it decodes next.
    ASSERT_TRUE(m_player->Resume());
    EXPECT_TRUE(HearSound());

    // Stopping drops what was queued.
    ASSERT_TRUE(m_player->Stop());
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(Silent(Mix()));
    ASSERT_TRUE(m_player->Play());
    EXPECT_TRUE(HearTone());
}

TEST_F(MovieSound, ClipWithoutSoundPlaysAsBeforeWithoutAVoice) {
    Start(Make("silent.avi", 0, 10));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_player->GetState() == kfMovie2Playing && std::chrono::steady_clock::now() < end) {
        m_player->Update();
        EXPECT_TRUE(Silent(Mix()));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(m_player->GetState(), kfMovie2Ready);
    EXPECT_NE(m_player->GetDisplayedSet(), nullptr);
    const auto& log = pa::offline::CurrentDevice()->log;
    EXPECT_EQ(std::count(log.begin(), log.end(), "Device.CreateStream 176400"), 0);
}

// A renderer that takes every frame and keeps none.
class DropRenderer final : public platform::media::BaseVideoRenderer {
public:
    DropRenderer() : BaseVideoRenderer(platform::media::ClassId{}, "drop", nullptr, nullptr) {}
    platform::Result CheckMediaType(const platform::media::MediaType*) override { return platform::kOk; }
    platform::Result SetMediaType(const platform::media::MediaType*) override { return platform::kOk; }
    platform::Result DoRenderSample(platform::media::MediaSample*) override { return platform::kOk; }
};

TEST_F(MovieSound, VolumeAndMissingOutput) {
    namespace media = platform::media;
    const std::string path = Make("tone.avi", kToneHz, 50);
    // The graph's volume interface sets the voice's level: silence at the bottom.
    media::GraphBuilder* graph = nullptr;
    ASSERT_EQ(media::CreateFilterGraph(&graph), platform::kOk);
    auto* renderer = new DropRenderer;
    ASSERT_EQ(graph->AddFilter(renderer, u"drop"), platform::kOk);
    const std::u16string wide(path.begin(), path.end());
    ASSERT_EQ(graph->RenderFile(wide.c_str(), nullptr), platform::kOk);
    media::BasicAudio* volume = nullptr;
    media::MediaControl* control = nullptr;
    ASSERT_EQ(graph->QueryInterface(media::kIidBasicAudio, reinterpret_cast<void**>(&volume)), platform::kOk);
    ASSERT_EQ(graph->QueryInterface(media::kIidMediaControl, reinterpret_cast<void**>(&control)), platform::kOk);
    EXPECT_EQ(volume->SetVolume(-10000), platform::kOk);
    ASSERT_EQ(control->Run(), platform::kOk);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(Silent(Mix()));
    EXPECT_EQ(volume->SetVolume(0), platform::kOk);
    EXPECT_FALSE(Silent(Mix()));
    // The game's level scales the voice on top of its own volume.
    const int full = Peak(Mix());
    pa::SetStreamLevel(0.5f);
    const int half = Peak(Mix());
    EXPECT_NEAR(half, full / 2, full / 20);
    pa::SetStreamLevel(0.0f);
    EXPECT_TRUE(Silent(Mix()));
    pa::SetStreamLevel(1.0f);
    control->Release();
    volume->Release();
    graph->Release();

    // Without an output the same clip plays silent, making no voice.
    const auto& log = pa::offline::CurrentDevice()->log;
    const auto voices = std::count(log.begin(), log.end(), "Device.CreateStream 176400");
    EXPECT_EQ(voices, 1);
    pa::SetStreamDevice(nullptr);
    Start(path);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Device.CreateStream 176400"), voices);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < end) {
        m_player->Update();
        EXPECT_TRUE(Silent(Mix()));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST_F(MovieSound, TheClipsLastSoundIsHeardBeforeTheRewind) {
    // 0.4 s of tone; the output takes it slower than real time, so at the
    // last frame some of it is still queued. All of it is heard.
    Start(Make("end.avi", kToneHz, 10));
    constexpr size_t kToneFrames = size_t(pa::kOutputRate) * 2 / 5;
    size_t first = SIZE_MAX, last = 0, at = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_player->GetState() == kfMovie2Playing && std::chrono::steady_clock::now() < end) {
        m_player->Update();
        const std::vector<int16_t> chunk = Mix();
        for (size_t i = 0; i < chunk.size() / 2; ++i, ++at)
            if (chunk[2 * i] != 0) {
                first = std::min(first, at);
                last = at;
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    ASSERT_EQ(m_player->GetState(), kfMovie2Ready);
    ASSERT_NE(first, SIZE_MAX);
    EXPECT_GE(last - first + 1, kToneFrames - kChunk);
    // Back at the start the clip is not heard again until it is played.
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(Silent(Mix()));
    }
    ASSERT_TRUE(m_player->Play());
    EXPECT_TRUE(HearTone());
}
