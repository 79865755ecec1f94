// The sound output: the shared mixer through the offline backend, and the
// SDL backend on SDL's disk and dummy drivers (never a real device).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/Audio.h"
#include "platform/audio/Mixer.h"
#include "platform/audio/offline/OfflineAudio.h"

namespace pa = platform::audio;
namespace off = platform::audio::offline;

namespace {

// Tests the sound output in two layers. MixerTest creates the offline device through CreateDevice
// and fills buffers with one Lock, copy and Unlock in MakeBuffer. It then pulls interleaved 16-bit
// stereo frames by calling the device's Mix by hand, so cursor, gain, pan, clamping and loss can
// be checked sample by sample. The offline Switches are cleared before and after each test so a
// forced buffer loss cannot carry over. The SDL tests choose SDL's disk or dummy driver through
// environment variables held by EnvGuard, read the disk driver's raw output back, and issue buffer
// calls while the driver's thread mixes. kAllControls asks for a static buffer with frequency, pan
// and volume controls.
constexpr uint32_t kAllControls = pa::kBufferStatic | pa::kBufferCtrlFrequency | pa::kBufferCtrlPan |
                                  pa::kBufferCtrlVolume;

// blockAlign is bytes per frame and avgBytesPerSec is the rate times that value; for example, two
// 16-bit channels at 44100 give 4 and 176400.
pa::WaveFormat Format(uint16_t channels, uint32_t rate, uint16_t bits = 16) {
    pa::WaveFormat f;
    f.channels = channels;
    f.samplesPerSec = rate;
    f.bitsPerSample = bits;
    f.blockAlign = (uint16_t)(channels * bits / 8);
    f.avgBytesPerSec = rate * f.blockAlign;
    return f;
}

// Creation failure returns null before any lock. Otherwise the whole buffer is locked once and
// must come back at exactly the requested size.
pa::Buffer* MakeBuffer(pa::Device* device, const std::vector<int16_t>& samples, uint16_t channels, uint32_t rate,
                       uint32_t flags = kAllControls) {
    const pa::WaveFormat format = Format(channels, rate);
    pa::BufferDesc desc;
    desc.flags = flags;
    desc.bytes = (uint32_t)(samples.size() * 2);
    desc.format = &format;
    pa::Buffer* buffer = nullptr;
    if (pa::AudioFailed(device->CreateBuffer(desc, &buffer))) return nullptr;
    void* data = nullptr;
    uint32_t bytes = 0;
    EXPECT_EQ(buffer->Lock(&data, &bytes), pa::kAudioOk);
    EXPECT_EQ(bytes, desc.bytes);
    std::memcpy(data, samples.data(), bytes);
    EXPECT_EQ(buffer->Unlock(data, bytes), pa::kAudioOk);
    return buffer;
}

// A sine of `periodFrames` frames a period, one second long at `rate`.
std::vector<int16_t> Sine(uint32_t rate, uint32_t periodFrames, double amplitude, uint32_t frames = 0) {
    // frames of 0 means one second, that is, rate frames.
    std::vector<int16_t> out(frames ? frames : rate);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = (int16_t)std::lround(amplitude * std::sin(2.0 * M_PI * (double)(i % periodFrames) / periodFrames));
    return out;
}

// Works over frames [from, to) of one channel of interleaved stereo, and to of 0 means the end. A
// sine of peak A has an RMS of A / sqrt 2, so 8192 gives about 5793.
double Rms(const std::vector<int16_t>& stereo, int channel, size_t from = 0, size_t to = 0) {
    double sum = 0;
    const size_t frames = stereo.size() / 2, end = to ? to : frames;
    for (size_t i = from; i < end; ++i) sum += (double)stereo[2 * i + channel] * stereo[2 * i + channel];
    return std::sqrt(sum / (double)(end - from));
}

uint32_t Cursor(pa::Buffer* buffer) {
    uint32_t at = 0;
    EXPECT_EQ(buffer->GetCurrentPosition(&at), pa::kAudioOk);
    return at;
}

bool Playing(pa::Buffer* buffer) {
    uint32_t status = 0;
    EXPECT_EQ(buffer->GetStatus(&status), pa::kAudioOk);
    return (status & pa::kStatusPlaying) != 0;
}

class MixerTest : public testing::Test {
protected:
    void SetUp() override {
        // Switches are cleared before the device exists, so a loss set up by an earlier test
        // cannot fire here.
        off::Switches() = {};
        ASSERT_EQ(pa::CreateDevice("offline", &m_device), pa::kAudioOk);
        dev = off::CurrentDevice();
        ASSERT_EQ(dev, m_device);
    }
    void TearDown() override {
        m_device->Release();
        off::Switches() = {};
    }
    std::vector<int16_t> Mix(uint32_t frames) {
        std::vector<int16_t> out(frames * 2);
        dev->Mix(out.data(), frames);
        return out;
    }

    pa::Device* m_device = nullptr;
    off::OfflineDevice* dev = nullptr;
};

TEST_F(MixerTest, SineAtHalfGainReachesBothChannelsAndAdvancesTheCursor) {
    pa::Buffer* b = MakeBuffer(dev, Sine(22050, 50, 16384), 1, 22050);
    ASSERT_NE(b, nullptr);
    // -602 hundredths of a decibel is half amplitude, so the peak of 16384 becomes 8192.
    EXPECT_EQ(b->SetVolume(-602), pa::kAudioOk);
    EXPECT_EQ(b->Play(pa::kPlayLooping), pa::kAudioOk);
    const std::vector<int16_t> out = Mix(4410);
    EXPECT_NEAR(Rms(out, 0), 5793, 58);
    EXPECT_NEAR(Rms(out, 1), 5793, 58);
    // The cursor counts bytes: 4410 output frames at twice the buffer's rate consume 2205 mono
    // 16-bit frames, which is 4410 bytes.
    EXPECT_EQ(Cursor(b), 4410u);
    // Out-of-range volumes are refused; -10000 is silent.
    EXPECT_EQ(b->SetVolume(1), pa::kAudioInvalidParam);
    EXPECT_EQ(b->SetVolume(-10001), pa::kAudioInvalidParam);
    EXPECT_EQ(b->SetVolume(-10000), pa::kAudioOk);
    EXPECT_EQ(Rms(Mix(441), 0), 0.0);
}

TEST_F(MixerTest, CursorStopsRewindsAndResumes) {
    pa::Buffer* b = MakeBuffer(dev, std::vector<int16_t>(1000, 1000), 1, 44100);
    ASSERT_EQ(b->Play(0), pa::kAudioOk);
    EXPECT_EQ(Mix(600)[2 * 599], 1000);
    // 600 output frames read 600 mono samples at the buffer's own rate, which is 1200 bytes.
    EXPECT_EQ(Cursor(b), 1200u);
    ASSERT_EQ(b->Stop(), pa::kAudioOk);
    EXPECT_FALSE(Playing(b));
    EXPECT_EQ(Mix(100)[0], 0);
    EXPECT_EQ(Cursor(b), 1200u);  // Stop keeps the cursor
    ASSERT_EQ(b->Play(0), pa::kAudioOk);
    const std::vector<int16_t> out = Mix(500);
    EXPECT_EQ(out[2 * 399], 1000);  // the 400 frames left, then silence
    EXPECT_EQ(out[2 * 400], 0);
    EXPECT_FALSE(Playing(b));
    EXPECT_EQ(Cursor(b), 0u);  // a non-looping buffer ends at 0

    // A looping one wraps.
    ASSERT_EQ(b->Play(pa::kPlayLooping), pa::kAudioOk);
    Mix(2500);
    EXPECT_TRUE(Playing(b));
    // 2500 frames from 0 wrap twice through the 1000 samples and stop 500 samples in, at byte
    // 1000.
    EXPECT_EQ(Cursor(b), 1000u);
}

TEST_F(MixerTest, FrequencyAndFormatLimits) {
    pa::Buffer* b = MakeBuffer(dev, std::vector<int16_t>(44100, 100), 2, 22050);
    ASSERT_NE(b, nullptr);
    uint32_t hz = 0;
    EXPECT_EQ(b->SetFrequency(44100), pa::kAudioOk);
    EXPECT_EQ(b->SetFrequency(50), pa::kAudioInvalidParam);
    EXPECT_EQ(b->SetFrequency(300000), pa::kAudioInvalidParam);
    EXPECT_EQ(b->GetFrequency(&hz), pa::kAudioOk);
    EXPECT_EQ(hz, 44100u);  // the previous rate is kept
    ASSERT_EQ(b->Play(0), pa::kAudioOk);
    Mix(100);
    // At 44100 a stereo buffer steps one frame per output frame: 100 frames make 400 bytes.
    EXPECT_EQ(Cursor(b), 400u);
    EXPECT_EQ(b->SetFrequency(0), pa::kAudioOk);  // back to the recorded rate
    Mix(100);
    // Back at 22050 it steps half a frame each time: 50 frames make 200 more bytes.
    EXPECT_EQ(Cursor(b), 600u);

    struct Row {
        uint16_t channels;
        uint32_t rate;
        uint16_t bits;
        uint32_t bytes;
        int32_t  result;
    };
    // Creation accepts 1 or 2 channels, 16 bits and rates from 100 to 200000. A size of 0, or one
    // that is not a whole number of frames, such as 6 bytes of stereo, is an invalid parameter.
    const Row rows[] = {
        {1, 100, 16, 2, pa::kAudioOk},         {2, 200000, 16, 4, pa::kAudioOk},
        {3, 22050, 16, 6, pa::kAudioBadFormat}, {1, 22050, 8, 2, pa::kAudioBadFormat},
        {1, 99, 16, 2, pa::kAudioBadFormat},    {1, 200001, 16, 2, pa::kAudioBadFormat},
        {1, 22050, 16, 0, pa::kAudioInvalidParam}, {2, 22050, 16, 6, pa::kAudioInvalidParam},
    };
    for (const Row& row : rows) {
        const pa::WaveFormat f = Format(row.channels, row.rate, row.bits);
        pa::BufferDesc desc;
        desc.flags = kAllControls;
        desc.bytes = row.bytes;
        desc.format = &f;
        pa::Buffer* made = nullptr;
        EXPECT_EQ(dev->CreateBuffer(desc, &made), row.result) << row.channels << " " << row.rate << " " << row.bits;
        // made is set only when creation succeeds, so only those buffers are released.
        if (made) made->Release();
    }
    // Controls a buffer was not made with are refused.
    pa::Buffer* plain = MakeBuffer(dev, {1, 2}, 1, 22050, pa::kBufferStatic);
    EXPECT_EQ(plain->SetVolume(0), pa::kAudioUnsupported);
    EXPECT_EQ(plain->SetPosition(1, 0, 0, pa::kApplyImmediate), pa::kAudioUnsupported);
}

TEST_F(MixerTest, ThreeDimensionalPanAndRolloff) {
    pa::PrimaryBuffer* primary = nullptr;
    ASSERT_EQ(dev->CreatePrimaryBuffer(&primary), pa::kAudioOk);
    pa::Listener* listener = nullptr;
    EXPECT_EQ(primary->QueryListener(&listener), pa::kAudioUnsupported);  // no format yet
    ASSERT_EQ(primary->SetFormat(Format(2, 44100)), pa::kAudioOk);
    EXPECT_EQ(primary->SetFormat(Format(2, 48000)), pa::kAudioBadFormat);
    ASSERT_EQ(primary->QueryListener(&listener), pa::kAudioOk);

    pa::Buffer* b = MakeBuffer(dev, std::vector<int16_t>(4410, 8000), 1, 44100, kAllControls | pa::kBufferCtrl3D);
    ASSERT_EQ(b->Play(pa::kPlayLooping), pa::kAudioOk);
    // Deferred settings wait for the commit.
    ASSERT_EQ(b->SetPosition(5, 0, 0, pa::kApplyDeferred), pa::kAudioOk);
    ASSERT_EQ(b->SetMinDistance(5, pa::kApplyDeferred), pa::kAudioOk);
    std::vector<int16_t> out = Mix(10);
    EXPECT_EQ(out[0], 8000);  // still centred at the listener
    ASSERT_EQ(listener->CommitDeferredSettings(), pa::kAudioOk);
    out = Mix(10);
    EXPECT_EQ(out[0], 0);     // +x: silent on the left
    EXPECT_EQ(out[1], 8000);  // full on the right

    // Straight ahead at 4 x min with rolloff 1: a quarter of the gain.
    ASSERT_EQ(b->SetPosition(0, 0, 20, pa::kApplyImmediate), pa::kAudioOk);
    out = Mix(10);
    EXPECT_EQ(out[0], 2000);
    EXPECT_EQ(out[1], 2000);
    // Held from the max distance on; rolloff 0: none.
    ASSERT_EQ(b->SetMaxDistance(10, pa::kApplyImmediate), pa::kAudioOk);
    // With a max of 10 the distance is held at 10, twice the min, so 8000 / 2 = 4000.
    EXPECT_EQ(Mix(10)[0], 4000);
    ASSERT_EQ(listener->SetRolloffFactor(0, pa::kApplyImmediate), pa::kAudioOk);
    EXPECT_EQ(Mix(10)[0], 8000);
    // The listener turned to face +x (top x front = -z): the source is on the left.
    ASSERT_EQ(listener->SetOrientation(1, 0, 0, 0, 1, 0, pa::kApplyImmediate), pa::kAudioOk);
    out = Mix(10);
    EXPECT_EQ(out[0], 8000);
    EXPECT_EQ(out[1], 0);
    primary->Release();
}

TEST_F(MixerTest, MixClampsAndRestoreKeepsSamplesAfterALoss) {
    pa::Buffer* a = MakeBuffer(dev, std::vector<int16_t>(100, 30000), 1, 44100);
    pa::Buffer* b = MakeBuffer(dev, std::vector<int16_t>(100, 30000), 1, 44100);
    ASSERT_EQ(a->Play(pa::kPlayLooping), pa::kAudioOk);
    ASSERT_EQ(b->Play(pa::kPlayLooping), pa::kAudioOk);
    // Two samples of 30000 sum to 60000 and are clamped to the 16-bit limit.
    EXPECT_EQ(Mix(10)[0], 32767);
    b->Release();

    off::Switches().loseOn = pa::BufferCall::Play;
    // Only the next two Play calls report a loss; the third succeeds after Restore.
    off::Switches().loseCount = 2;
    ASSERT_EQ(a->Stop(), pa::kAudioOk);
    EXPECT_EQ(a->Play(0), pa::kAudioBufferLost);
    EXPECT_EQ(a->Play(0), pa::kAudioBufferLost);
    void* data = nullptr;
    uint32_t bytes = 0;
    EXPECT_EQ(a->Lock(&data, &bytes), pa::kAudioBufferLost);  // lost until restored
    // A lost buffer adds nothing to the mix.
    EXPECT_EQ(Mix(10)[0], 0);
    EXPECT_EQ(a->Restore(), pa::kAudioOk);
    EXPECT_EQ(a->Play(pa::kPlayLooping), pa::kAudioOk);
    // Restore keeps the samples written before the loss, so the mix reads 30000 again without a
    // new Lock.
    EXPECT_EQ(Mix(10)[0], 30000);
}

// ---- the SDL backend ----

class EnvGuard {
public:
    // The name is kept as a pointer, so the string passed in must outlive the guard. On
    // destruction the old value is restored, or the variable is unset if there was none.
    EnvGuard(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old, m_had = true;
        setenv(name, value, 1);
    }
    ~EnvGuard() {
        if (m_had) setenv(m_name, m_old.c_str(), 1);
        else unsetenv(m_name);
    }

private:
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

TEST(SdlAudio, ToneReachesTheDiskDriverFileAtItsLevel) {
    // mkdtemp replaces XXXXXX with a unique folder, so separate runs never share an output file.
    char folder[] = "/tmp/fe_audio_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/out.raw";
    {
        EnvGuard driver("SDL_AUDIODRIVER", "disk");
        EnvGuard path("SDL_DISKAUDIOFILE", file.c_str());
        pa::Device* device = nullptr;
        ASSERT_EQ(pa::CreateDevice("sdl", &device), pa::kAudioOk);
        // 0.2 s of a 441 Hz sine at 16384, played at -602 (half gain).
        pa::Buffer* b = MakeBuffer(device, Sine(44100, 100, 16384, 8820), 1, 44100);
        ASSERT_EQ(b->SetVolume(-602), pa::kAudioOk);
        ASSERT_EQ(b->Play(0), pa::kAudioOk);
        // Waits up to about one second for the 0.2 s tone to finish.
        for (int i = 0; i < 100 && Playing(b); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(Playing(b));
        device->Release();
    }
    std::vector<int16_t> out;
    if (FILE* f = std::fopen(file.c_str(), "rb")) {
        int16_t frame[2];
        while (std::fread(frame, sizeof frame, 1, f) == 1) out.insert(out.end(), frame, frame + 2);
        std::fclose(f);
    }
    std::remove(file.c_str());
    rmdir(folder);
    // Find the tone: the first audible frame, then 0.1 s of it.
    size_t start = 0;
    while (start < out.size() / 2 && out[2 * start] == 0 && out[2 * start + 2] == 0) ++start;
    ASSERT_GE(out.size() / 2, start + 4410);
    // The expected RMS matches the offline test, 8192 / sqrt 2 ≈ 5793 within 1 percent, over 4410
    // frames.
    EXPECT_NEAR(Rms(out, 0, start, start + 4410), 5793, 58);
    EXPECT_NEAR(Rms(out, 1, start, start + 4410), 5793, 58);
}

TEST(SdlAudio, UnknownDriverFailsCreation) {
    EnvGuard driver("SDL_AUDIODRIVER", "nonesuch");
    pa::Device* device = nullptr;
    EXPECT_EQ(pa::CreateDevice("sdl", &device), pa::kAudioNoDriver);
    // A failed creation leaves the output pointer null.
    EXPECT_EQ(device, nullptr);
    // An unknown backend name gives the same error as an unknown SDL driver.
    EXPECT_EQ(pa::CreateDevice("nonesuch", &device), pa::kAudioNoDriver);
}

// Buffer calls from this thread while the dummy driver's thread mixes.
TEST(SdlAudio, MainThreadCallsWhileTheCallbackMixes) {
    EnvGuard driver("SDL_AUDIODRIVER", "dummy");
    pa::Device* device = nullptr;
    ASSERT_EQ(pa::CreateDevice("sdl", &device), pa::kAudioOk);
    pa::Buffer* a = MakeBuffer(device, Sine(22050, 50, 8000), 1, 22050, kAllControls | pa::kBufferCtrl3D);
    ASSERT_EQ(a->Play(pa::kPlayLooping), pa::kAudioOk);
    // For half a second, each round creates, plays and releases a short buffer and changes a's
    // volume, rate and 3D position while the callback may be mixing.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    uint32_t round = 0;
    while (std::chrono::steady_clock::now() < end) {
        pa::Buffer* b = MakeBuffer(device, Sine(44100, 100, 4000, 2000), 1, 44100);
        b->Play(round % 2 ? pa::kPlayLooping : 0);
        // The values stay within the accepted ranges: volumes from 0 to -2999 and rates from 11025
        // to 41024.
        a->SetVolume(-(int32_t)(round % 3000));
        a->SetFrequency(11025 + round % 30000);
        a->SetPosition((float)(round % 7), 0, 1, pa::kApplyImmediate);
        Cursor(a);
        Playing(b);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        b->Release();
        ++round;
    }
    // The round count only shows that the loop ran; the test's point is that nothing fails or
    // hangs.
    EXPECT_GT(round, 10u);
    device->Release();
}

}  // namespace
