// Sound buffers and audio voices over the offline device: the volume and
// pitch laws, buffer set-up and the lost-buffer rule read from the device's
// call log, the voice's play, queue, fade, cull, seek and destruction rules,
// and mutated sound overlays played through voices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/AudioDevice.h"
#include "audio/buffer/WindowsAudioBuffer.h"
#include "audio/data/SoundData.h"
#include "audio/support/SoundOverlayBuilder.h"
#include "audio/voice/AudioVoice.h"
#include "core/file/fFileSystem.h"
#include "core/res/fGameResourceScope.h"
#include "core/res/fRes.h"
#include "core/res/fResLock.h"
#include "core/res/fResOverlayData.h"
#include "core/res/fResOverlayScope.h"
#include "core/res/fResScopeSet.h"
#include "core/support/OverlayDriver.h"
#include "core/support/TempDir.h"
#include "core/win/fWin32Utils.h"
#include "support/AudioDeviceReset.h"
#include "support/SoundScope.h"

using namespace soundtest;
namespace off = platform::audio::offline;
using Log = std::vector<std::string>;

namespace {

// Used throughout to check that every setter handles a value that is not a number.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Focus matters here: with the main window unfocused, every volume maps to -10000, as the first
// test checks.
void SetWindowFocus(bool focused) {
    fWin32Utils::WindowProc(fWin32Utils::GetMainWindow(), focused ? 7u : 8u, 0, 0);
}

size_t CountPrefix(const Log& log, const std::string& prefix) {
    // rfind(prefix, 0) == 0 is a starts-with test, so "Buffer.Play" also counts "Buffer.Play
    // looping".
    return size_t(std::count_if(log.begin(), log.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
}

// The rows fit 2000 times log10 of the volume: 0.5 gives -602, 0.25 gives -1204, 0.1 gives -2000,
// 0.001 gives -6000. Below 0.001, as well as zero, negative and NaN volumes, the value floors at
// -10000, and volumes above 1 cap at 0.
TEST(AudioLaws, VolumeToAttenuationRows) {
    SetWindowFocus(true);
    const struct {
        float volume;
        int32_t attenuation;
    } rows[] = {{0.0009f, -10000}, {0.001f, -6000}, {0.1f, -2000}, {0.25f, -1204}, {0.5f, -602},
                {1.0f, 0},         {1.2f, 0},       {0.0f, -10000}, {-1.0f, -10000}, {kNaN, -10000}};
    for (const auto& r : rows) EXPECT_EQ(Audio_VolumeToAttenuation(r.volume), r.attenuation) << r.volume;
    // Unfocused, even full volume is muted.
    SetWindowFocus(false);
    EXPECT_EQ(Audio_VolumeToAttenuation(0.5f), -10000);
    EXPECT_EQ(Audio_VolumeToAttenuation(1.0f), -10000);
    // Restores focus so later tests start focused.
    SetWindowFocus(true);
}

TEST(AudioLaws, PitchStepsAtMostFiveAndStaysWithinZeroToFour) {
    AudioPitchControl p;
    p.enabled = 1;
    p.baseRate = 22050;
    p.currentPitch = p.targetPitch = 1.0f;
    int32_t f = 0;
    // The pitch already equals its target, so only the zero recorded frequency makes this first
    // update report a change.
    ASSERT_TRUE(p.Update(&f));  // first: the recorded rate differs from 0
    EXPECT_EQ(f, 22050);
    // The test stores the sent rate itself; with it recorded and the pitch unchanged, Update
    // reports nothing.
    p.lastFrequency = f;
    EXPECT_FALSE(p.Update(&f));
    p.targetPitch = 10.0f;
    // A target of 10 is at most five above 1, and the result caps at 4: 4 x 22050 = 88200.
    ASSERT_TRUE(p.Update(&f));
    EXPECT_EQ(p.currentPitch, 4.0f);
    EXPECT_EQ(f, 88200);
    p.lastFrequency = f;
    p.targetPitch = -20.0f;  // one step of -5 from 4, then the floor
    ASSERT_TRUE(p.Update(&f));
    EXPECT_EQ(f, 0);
    p.lastFrequency = f;
    // A NaN target moves nothing and a later valid pitch recovers.
    p.targetPitch = kNaN;
    EXPECT_FALSE(p.Update(&f));
    EXPECT_EQ(p.currentPitch, 0.0f);
    p.targetPitch = 0.5f;
    // From 0, the step to 0.5 gives 0.5 x 22050 = 11025.
    ASSERT_TRUE(p.Update(&f));
    EXPECT_EQ(f, 11025);
}

// The offline device, the focused window and sounds loaded as one overlay
// into the game scope.
class VoiceTest : public testing::Test {
protected:
    void SetUp() override {
        // SoundScope resets the device state and starts the offline driver for each test.
        world = std::make_unique<SoundScope>();
        ASSERT_NE(off::CurrentDevice(), nullptr);
    }
    void TearDown() override {
        // The world goes first, and focus is restored afterwards in case a test left the window
        // unfocused.
        world.reset();
        SetWindowFocus(true);
    }
    // Pass expectLink false for overlays that are meant to fail their link.
    bool Load(const ovw::OverlayDesc& d, bool expectLink = true) { return world->Load(d, expectLink); }
    void Unload() { world->Unload(); }
    // nullptr when no loaded sound has that name.
    static const SoundDataRecord* Sound(const char* name) { return FindAudio(fString(name)); }
    static Log TakeLog() { return SoundScope::TakeLog(); }
    // Mixes `frames` output frames; the samples are appended to `out` when given.
    static void Mix(uint32_t frames, std::vector<int16_t>* out = nullptr) { SoundScope::Mix(frames, out); }

    std::unique_ptr<SoundScope> world;
};

// 0.1 s mono at 22050 Hz, a 4 s mono sound, a looping mono sound, a stereo one.
ovw::OverlayDesc BasicSounds() {
    // "long" is 32000 frames at 8000 Hz, that is 4 s; the two "skip" sounds carry
    // kFlagSkipPreUpdate, which the seek test relies on.
    return SoundOverlay({{"short", 22050, 1, 2205},
                         {"other", 22050, 1, 2205, false, 882.0f},
                         {"long", 8000, 1, 32000},
                         {"longskip", 8000, 1, 32000, false, 441.0f, 8192, SoundDataRecord::kFlagSkipPreUpdate},
                         {"shortskip", 22050, 1, 2205, false, 441.0f, 8192, SoundDataRecord::kFlagSkipPreUpdate},
                         {"loop", 22050, 1, 2205, true},
                         {"stereo", 22050, 2, 2205}},
                        {});
}

TEST_F(VoiceTest, BuffersStartSilentThenFollowVolumeFocusAndPitch) {
    ASSERT_TRUE(Load(BasicSounds()));
    TakeLog();
    AudioVoice voice(false, Sound("short"));
    ASSERT_TRUE(voice.buffer->IsDeviceBuffer());
    EXPECT_EQ(voice.buffer->flags & WindowsAudioBuffer::kFlagCreated, WindowsAudioBuffer::kFlagCreated);
    const Log made = TakeLog();
    ASSERT_GE(made.size(), 5u);
    // 4410 is twice the 2205 frames of "short"; the last field is 0 here, while the positional
    // buffer in the next test logs 2.
    EXPECT_EQ(made.front(), "Device.CreateBuffer 4410 0x180E2 0");
    EXPECT_EQ(made[1], "Buffer.Lock");
    EXPECT_EQ(made[2], "Buffer.Unlock");
    EXPECT_EQ(made.back(), "Buffer.SetVolume -10000");  // silent until its first update

    voice.SetVolume(0.5f);
    voice.SetPitch(10.0f);
    voice.Update(0.016f);
    // Volume 0.5 gives -602, and pitch 10 is capped at 4, giving 4 x 22050 = 88200.
    EXPECT_EQ(TakeLog(), (Log{"Buffer.SetVolume -602", "Buffer.SetFrequency 88200"}));
    voice.Update(0.016f);
    EXPECT_EQ(TakeLog(), (Log{"Buffer.SetVolume -602"}));  // an unchanged frequency is not sent

    SetWindowFocus(false);
    voice.Update(0.016f);
    // Losing focus mutes the voice but leaves the stored volume, which comes back on refocus.
    EXPECT_EQ(TakeLog(), (Log{"Buffer.SetVolume -10000"}));
    SetWindowFocus(true);
    voice.Update(0.016f);
    EXPECT_EQ(TakeLog(), (Log{"Buffer.SetVolume -602"}));

    // Values that are not numbers: silent, the pitch held, then recovered.
    voice.SetVolume(kNaN);
    EXPECT_EQ(voice.volume, 0.0f);
    voice.SetPitch(kNaN);
    voice.Update(0.016f);
    // Only the volume is sent: the NaN pitch leaves the frequency alone.
    EXPECT_EQ(TakeLog(), (Log{"Buffer.SetVolume -10000"}));
    voice.SetVolume(1.0f);
    voice.SetPitch(0.5f);
    voice.Update(0.016f);
    // Full volume is 0, and pitch 0.5 gives 11025.
    EXPECT_EQ(TakeLog(), (Log{"Buffer.SetVolume 0", "Buffer.SetFrequency 11025"}));
    const struct {
        float in, stored;
    } clamps[] = {{-1.0f, 0.0f},     {3.0f, 1.0f},      {0.25f, 0.25f},   {0.0f, 0.0f},
                  {kNaN, 0.0f},      {INFINITY, 1.0f},  {-INFINITY, 0.0f}, {1e30f, 1.0f}};
    for (const auto& c : clamps) {
        voice.SetVolume(c.in);
        EXPECT_EQ(voice.volume, c.stored);
    }
}

TEST_F(VoiceTest, PositionalBuffersTradePanForPositionAndDistances) {
    ASSERT_TRUE(Load(BasicSounds()));
    Audio_SetListenerAvatar(Vector4(0, 0, 0), Vector4(0, 0, 0));
    TakeLog();
    AudioVoice voice(true, nullptr);
    voice.SetPosition(Vector4(6, 0, 0));
    voice.SetMaxDistance(11.0f);
    voice.Play(Sound("short"), AudioVoice::kModeImmediate, 0.0f);
    ASSERT_TRUE(voice.buffer->IsDeviceBuffer());
    const Log log = TakeLog();
    EXPECT_EQ(log.front(), "Device.CreateBuffer 4410 0x180B2 2");
    // Only the updates made before Play set the volume; Play itself sends none.
    EXPECT_EQ(CountPrefix(log, "Buffer.SetVolume"), 2u);  // the two pre-play updates only
    // Gain (1/6) x (1 - 5/10) = 0.0833: -2158 hundredths.
    EXPECT_EQ(log[3], "Buffer.SetVolume -2158");
    EXPECT_EQ(log[4], "Buffer.SetPosition 6 0 0 deferred");
    EXPECT_EQ(log[5], "Buffer.SetFrequency 22050");
    EXPECT_EQ(log[6], "Buffer.Play");
    // The repeated identical value is not sent again.
    voice.SetMinDistance(2.0f);
    voice.SetMinDistance(2.0f);
    // A NaN maximum distance is sent as 0, and like the minimum it is deferred.
    voice.SetMaxDistance(kNaN);
    EXPECT_EQ(TakeLog(), (Log{"Buffer.SetMinDistance 2 deferred", "Buffer.SetMaxDistance 0 deferred"}));
}

TEST_F(VoiceTest, LostBuffersAreRestoredAndTheCallMadeOnceMore) {
    ASSERT_TRUE(Load(BasicSounds()));
    AudioVoice flat(false, Sound("short"));
    flat.Update(0.0f);
    TakeLog();
    // The first SetVolume reports its buffer lost; the log shows the primary buffer recreated, the
    // buffer restored and refilled with Lock and Unlock, and the same call made once more.
    off::Switches().loseOn = platform::audio::BufferCall::SetVolume;
    off::Switches().loseCount = 1;
    flat.Update(0.016f);
    EXPECT_EQ(TakeLog(), (Log{"Buffer.SetVolume 0", "Device.CreatePrimaryBuffer", "Buffer.Restore", "Buffer.Lock",
                              "Buffer.Unlock", "Buffer.SetVolume 0"}));
    // Restoring the primary buffer also leaves a listener in place.
    EXPECT_NE(Audio_State().listener, nullptr);

    // Lost twice on a positional buffer: the update ends at the volume.
    Audio_SetListenerAvatar(Vector4(0, 0, 0), Vector4(0, 0, 0));
    AudioVoice spatial(true, nullptr);
    spatial.SetPosition(Vector4(1, 0, 0));
    spatial.Play(Sound("shortskip"), AudioVoice::kModeImmediate, 0.0f);
    TakeLog();
    // The retry is lost as well, so this update sends nothing after the volume.
    off::Switches().loseCount = 2;
    spatial.Update(0.016f);
    EXPECT_EQ(TakeLog(), (Log{"Buffer.SetVolume 0", "Device.CreatePrimaryBuffer", "Buffer.Restore", "Buffer.Lock",
                              "Buffer.Unlock", "Buffer.SetVolume 0"}));
    // The next update sends what the cut-short update missed: one position and one frequency.
    spatial.Update(0.016f);
    const Log next = TakeLog();
    EXPECT_EQ(CountPrefix(next, "Buffer.SetPosition"), 1u);
    EXPECT_EQ(CountPrefix(next, "Buffer.SetFrequency"), 1u);

    // Play is not retried: the voice finishes at its next update.
    off::Switches().loseOn = platform::audio::BufferCall::Play;
    off::Switches().loseCount = 1;
    flat.Play(nullptr, AudioVoice::kModeImmediate, 0.0f);
    const Log played = TakeLog();
    EXPECT_EQ(CountPrefix(played, "Buffer.Play"), 1u);
    // The lost Play leaves the buffer stopped and the voice without its playing-on-device flag,
    // though the voice still counts as playing until its update.
    EXPECT_EQ(flat.buffer->state, WindowsAudioBuffer::kStateStopped);
    EXPECT_EQ(flat.stateFlags & AudioVoice::kDevicePlaying, 0);
    flat.Update(0.016f);
    EXPECT_EQ(flat.stateFlags & AudioVoice::kPlaying, 0);
    // That update ends the voice and gives up its device buffer.
    EXPECT_FALSE(flat.buffer->IsDeviceBuffer());
}

TEST_F(VoiceTest, FadesStepByDtOverFadeTime) {
    ASSERT_TRUE(Load(BasicSounds()));
    // A queued play on a voice that is not playing fades in; a fade time of 0
    // steps a whole 1.0 per update.
    AudioVoice in(false, nullptr);
    in.Play(Sound("shortskip"), AudioVoice::kModeQueue, 0.0f);
    // A queued start on an idle voice begins at 0 and climbs.
    EXPECT_EQ(in.effectiveVolume, 0.0f);
    float seen[3];
    for (float& v : seen) {
        in.Update(0.016f);
        v = in.effectiveVolume;
        // The volume is changed only after the second update's value has been read, so the third
        // update lands on 0.3.
        if (&v == &seen[1]) in.SetVolume(0.3f);
    }
    EXPECT_EQ(seen[0], 1.0f);
    EXPECT_EQ(seen[1], 2.0f);
    EXPECT_EQ(seen[2], 0.3f);

    // A volume that is not a number during a fade-in: the fade ends at the
    // next update instead of climbing on.
    AudioVoice nanIn(false, nullptr);
    nanIn.Play(Sound("shortskip"), AudioVoice::kModeQueue, 0.0f);
    nanIn.SetVolume(kNaN);
    nanIn.Update(0.016f);
    // The fade flag is already clear after one update, and the next update leaves the effective
    // volume at 0.
    EXPECT_EQ(nanIn.stateFlags & AudioVoice::kFading, 0);
    nanIn.Update(0.016f);
    EXPECT_EQ(nanIn.effectiveVolume, 0.0f);

    AudioVoice out(false, nullptr);
    out.Play(Sound("long"), AudioVoice::kModeImmediate, 0.0f);
    out.Stop(AudioVoice::kModeFade, 0.5f);
    TakeLog();
    // A 0.5 s fade in 0.125 s updates steps 0.25 each time: 1 to 0.75, 0.5, 0.25 and 0, with the
    // buffer kept and the voice still playing throughout.
    const float expected[] = {0.75f, 0.5f, 0.25f, 0.0f};
    for (float e : expected) {
        out.Update(0.125f);
        EXPECT_EQ(out.effectiveVolume, e);
        EXPECT_TRUE(out.buffer->IsDeviceBuffer());
        EXPECT_NE(out.stateFlags & AudioVoice::kPlaying, 0);
    }
    // Only the update after the volume reaches 0 ends the voice, releasing exactly one buffer.
    out.Update(0.125f);
    EXPECT_FALSE(out.buffer->IsDeviceBuffer());
    EXPECT_FALSE(out.queuedBuffer->IsDeviceBuffer());
    EXPECT_EQ(out.stateFlags & AudioVoice::kPlaying, 0);
    EXPECT_EQ(CountPrefix(TakeLog(), "Buffer.Release"), 1u);
}

TEST_F(VoiceTest, ReplayKeepsTheBufferAndAQueuedSoundFollowsWithoutAGap) {
    ASSERT_TRUE(Load(BasicSounds()));
    const SoundDataRecord* first = Sound("short");
    const SoundDataRecord* second = Sound("other");
    AudioVoice voice(false, nullptr);
    voice.Play(first, AudioVoice::kModeImmediate, 0.0f);
    WindowsAudioBuffer* const made = voice.buffer;
    TakeLog();
    // A null sound replays the current one on the same buffer without creating another.
    voice.Play(nullptr, AudioVoice::kModeImmediate, 0.0f);
    const Log replay = TakeLog();
    EXPECT_EQ(voice.buffer, made);
    EXPECT_EQ(CountPrefix(replay, "Device.CreateBuffer"), 0u);
    EXPECT_EQ(CountPrefix(replay, "Buffer.Play"), 1u);

    voice.Play(second, AudioVoice::kModeQueue, 0.0f);
    ASSERT_TRUE(voice.queuedBuffer->IsDeviceBuffer());
    // The queued sound does not replace the current one until the switch.
    EXPECT_EQ(voice.soundData, first);
    std::vector<int16_t> mixed;
    int switchedAt = -1;
    // Each 0.01 s update is followed by 441 mixed frames, so the mix keeps pace with the voice's
    // clock.
    for (int block = 0; block < 30; ++block) {
        voice.Update(0.01f);
        if (block == 5) {
            EXPECT_GT(voice.GetElapsedTime(), 0.04f);  // the queued buffer leaves it alone
        }
        if (switchedAt < 0 && voice.soundData == second) {
            switchedAt = block;
            EXPECT_EQ(voice.buffer->state, WindowsAudioBuffer::kStatePlaying);
            EXPECT_FALSE(voice.queuedBuffer->IsDeviceBuffer());
        }
        Mix(441, &mixed);
    }
    // "short" lasts 0.1 s, so the switch comes after ten 0.01 s updates.
    EXPECT_EQ(switchedAt, 10);
    // Longest run of silent frames between the first and the last sound.
    size_t firstSound = 0, lastSound = 0, run = 0, longest = 0;
    // Only the left channel of each interleaved stereo frame is inspected.
    for (size_t f = 0; f < mixed.size() / 2; ++f)
        if (mixed[2 * f] != 0) lastSound = f;
    while (mixed[2 * firstSound] == 0) ++firstSound;
    for (size_t f = firstSound; f <= lastSound; ++f) {
        run = mixed[2 * f] == 0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    // The gap at the switch may not exceed one 441-frame block.
    EXPECT_LE(longest, 441u);
    // The first sound fills about 4410 frames, so a last audible frame beyond 8410 shows that most
    // of the equally long second sound was heard.
    EXPECT_GT(lastSound, 4410u + 4000u);  // the second sound played on
    EXPECT_EQ(voice.stateFlags & AudioVoice::kPlaying, 0);  // and has finished
}

TEST_F(VoiceTest, FarLoopingVoicesAreCulledAndRestartInRange) {
    ASSERT_TRUE(Load(BasicSounds()));
    Audio_SetListenerAvatar(Vector4(0, 0, 0), Vector4(0, 0, 0));
    AudioVoice looping(true, nullptr);
    looping.SetMaxDistance(20.0f);
    // 30 units away is beyond the maximum distance of 20.
    looping.SetPosition(Vector4(30, 0, 0));
    TakeLog();
    looping.Play(Sound("loop"), AudioVoice::kModeImmediate, 0.0f);
    const uint16_t culled = AudioVoice::kPlaying | AudioVoice::kCulled;
    for (int k = 0; k < 3; ++k) {
        // A far looping voice counts as playing and culled and has no device buffer; no buffer is
        // created on any of these updates.
        EXPECT_EQ(looping.stateFlags & culled, culled) << k;
        EXPECT_FALSE(looping.buffer->IsDeviceBuffer());
        looping.Update(0.016f);
    }
    EXPECT_EQ(CountPrefix(TakeLog(), "Device.CreateBuffer"), 0u);
    looping.SetPosition(Vector4(5, 0, 0));
    looping.Update(0.016f);
    EXPECT_EQ(looping.stateFlags & culled, AudioVoice::kPlaying);
    ASSERT_TRUE(looping.buffer->IsDeviceBuffer());
    // Back in range, it restarts on a new buffer from position 0 with a looping Play.
    EXPECT_EQ(looping.buffer->playCursor, 0u);
    EXPECT_EQ(CountPrefix(TakeLog(), "Buffer.Play looping"), 1u);
    // Distance 25 is out of range again, so the voice is culled and its buffer given up.
    looping.SetPosition(Vector4(0, 25, 0));
    looping.Update(0.016f);
    EXPECT_EQ(looping.stateFlags & culled, culled);
    EXPECT_FALSE(looping.buffer->IsDeviceBuffer());

    AudioVoice once(true, nullptr);
    once.SetMaxDistance(20.0f);
    once.SetPosition(Vector4(30, 0, 0));
    once.Play(Sound("short"), AudioVoice::kModeImmediate, 0.0f);
    for (int k = 0; k < 2; ++k) {
        // A far sound that does not loop is not culled but simply not playing.
        EXPECT_EQ(once.stateFlags & culled, 0);
        EXPECT_FALSE(once.buffer->IsDeviceBuffer());
        once.Update(0.016f);
    }
}

TEST_F(VoiceTest, SeekReportsTheFractionUntilTheNextUpdate) {
    ASSERT_TRUE(Load(BasicSounds()));
    AudioVoice skip(false, Sound("longskip"));
    // 32000 frames at 8000 Hz gives 4 s.
    EXPECT_FLOAT_EQ(skip.duration, 4.0f);
    skip.SeekFraction(0.5f);
    // Until the next update the seek's own fraction is reported: half of 4 s.
    EXPECT_FLOAT_EQ(skip.GetElapsedTime(), 2.0f);
    Mix(22050);
    skip.Update(0.5f);
    // After the update, the time comes from the mixed output instead: 22050 mixed frames read as
    // about 0.5 s.
    EXPECT_NEAR(skip.GetElapsedTime(), 0.5f, 0.01f);
    skip.SetTime(1.0f);
    EXPECT_FLOAT_EQ(skip.GetElapsedTime(), 1.0f);
    // A NaN fraction reports 0, and a fraction above 1 reports the full 4 s.
    skip.SeekFraction(kNaN);
    EXPECT_EQ(skip.GetElapsedTime(), 0.0f);
    skip.SeekFraction(7.0f);
    EXPECT_FLOAT_EQ(skip.GetElapsedTime(), 4.0f);

    // Without the bit the pre-play updates already read the new buffer's cursor.
    AudioVoice plain(false, Sound("long"));
    plain.SeekFraction(0.5f);
    // Reads about 0, not 2 s as for the flagged sound above.
    EXPECT_NEAR(plain.GetElapsedTime(), 0.0f, 0.01f);
}

TEST_F(VoiceTest, MarkedVoicesAreFreedByTheNextUpdate) {
    ASSERT_TRUE(Load(BasicSounds()));
    auto* prepared = new AudioVoice(false, Sound("short"));
    auto* playing = new AudioVoice(false, nullptr);
    playing->Play(Sound("loop"), AudioVoice::kModeImmediate, 0.0f);
    auto* idle = new AudioVoice(false, nullptr);
    // A voice with no sound is not in the active list, yet marking it still gets it freed.
    EXPECT_EQ(idle->stateFlags & AudioVoice::kInActiveList, 0);
    // A voice that is not marked must survive both updates with its buffer.
    AudioVoice kept(false, Sound("other"));
    TakeLog();
    for (AudioVoice* v : {prepared, playing, idle}) v->MarkForDestruction();
    AudioVoice::UpdateAll(0.016f);
    EXPECT_EQ(CountPrefix(TakeLog(), "Buffer.Release"), 2u);  // leaks show in the sanitizer build
    AudioVoice::UpdateAll(0.016f);
    EXPECT_NE(kept.stateFlags & AudioVoice::kInActiveList, 0);
    EXPECT_TRUE(kept.buffer->IsDeviceBuffer());
}

TEST_F(VoiceTest, StereoDataOnAPositionalVoiceIsFatal) {
    // The threadsafe style reruns the test binary in a child process, so the dying voice starts
    // from a freshly built world.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(Load(BasicSounds()));
    EXPECT_DEATH({ AudioVoice voice(true, Sound("stereo")); }, "must have mono WAV data for 3D buffer");
}

TEST_F(VoiceTest, RecordsWithoutSamplesPlaySilently) {
    Tone cut{"cut", 22050, 1, 2205};
    cut.chunkDelta = -2;  // one sample short: no storage
    // Both records are meant to load but have no usable samples: one is a sample short, the other
    // has a rate of 50 Hz.
    ASSERT_TRUE(Load(SoundOverlay({cut, {"badrate", 50, 1, 100}}, {})));
    for (const char* name : {"cut", "badrate"}) {
        AudioVoice voice(false, nullptr);
        voice.Play(Sound(name), AudioVoice::kModeImmediate, 0.0f);
        EXPECT_FALSE(voice.buffer->IsDeviceBuffer()) << name;
        EXPECT_EQ(voice.stateFlags & AudioVoice::kPlaying, 0) << name;
        // Such a voice stays in the active list while not playing and holding no device buffer.
        EXPECT_NE(voice.stateFlags & AudioVoice::kInActiveList, 0) << name;
    }
}

TEST_F(VoiceTest, MutatedSoundsPlayForASecondWithoutHarm) {
    // Each load has 12 tones: six mono copies at 22050 Hz and six stereo looping copies at 11025
    // Hz.
    constexpr uint32_t kLoads = 12, kCopies = 6;
    std::vector<Tone> tones;
    for (uint32_t c = 0; c < kCopies; ++c) {
        const std::string n = std::to_string(c);
        tones.push_back({"a" + n, 22050, 1, 640});
        tones.push_back({"b" + n, 11025, 2, 400, true});
    }
    // A fixed seed makes the mutations the same on every run.
    std::mt19937 rng(20261214u);
    // Picks small values, values just below the maximum, single bits or fully random words.
    auto word = [&]() -> uint32_t {
        switch (rng() % 4) {
        case 0: return rng() % 8;
        case 1: return 0xFFFFFFFFu - rng() % 4;
        case 2: return 1u << (rng() % 32);
        default: return uint32_t(rng());
        }
    };
    Audio_SetListenerAvatar(Vector4(0, 0, 0), Vector4(0, 0, 0));
    const ovw::OverlayDesc fixture = SoundOverlay(tones, {});
    uint32_t played = 0;
    for (uint32_t load = 0; load < kLoads; ++load) {
        // Every load mutates a fresh copy of the fixture, so edits do not pile up from load to
        // load.
        ovw::OverlayDesc d = fixture;
        ovw::PartDesc& p = d.parts[0];
        std::vector<ovw::BlockDesc>& blocks = p.groups[0].blocks;
        for (uint32_t t = 0; t < tones.size(); ++t) {
            std::vector<uint8_t>& tone = blocks[t].data;
            // Zero to two edits per tone; the loop assumes block t and stream t both belong to
            // tone t.
            const uint32_t edits = rng() % 3;
            for (uint32_t k = 0; k < edits; ++k) {
                switch (rng() % 7) {
                case 0: tone[1] = uint8_t(rng() % 3 ? rng() % 4 : rng()); break;
                case 1: PutU32(tone, 8, rng() % 2 ? word() : 100 + rng() % 200000); break;
                case 2: PutU32(tone, 12, word()); break;
                case 3: PutU32(tone, 16, word()); break;
                case 4: PutU16(tone, 2, uint16_t(word())); break;
                // Truncates or pads the record to fewer than 48 bytes.
                case 5: tone.resize(rng() % 48, uint8_t(rng())); break;
                default: {
                    std::vector<uint8_t>& chunk = p.streams[t].chunks[0].data;
                    // Usually cuts the sample chunk or grows it by fewer than 16 bytes, and
                    // otherwise grows it by up to 4095 bytes.
                    chunk.resize(rng() % 3 ? rng() % (chunk.size() + 16) : chunk.size() + rng() % 4096, uint8_t(rng()));
                    break;
                }
                }
            }
        }
        // Overlays that fail to load are skipped without playing anything.
        if (!Load(d, false)) continue;
        std::vector<AudioVoice*> voices;
        for (const Tone& t : tones) {
            const SoundDataRecord* r = Sound(t.name.c_str());
            if (!r) continue;
            auto* flat = new AudioVoice(false, nullptr);
            // Pitches from 0 to 4 in steps of 0.5.
            flat->SetPitch(float(rng() % 9) * 0.5f);
            flat->Play(r, AudioVoice::kModeImmediate, 0.0f);
            voices.push_back(flat);
            // Only mono data goes to a positional voice, since stereo data there is fatal, as the
            // test above shows.
            if (r->GetChannelCount() == 1) {
                auto* spatial = new AudioVoice(true, nullptr);
                spatial->SetPosition(Vector4(float(rng() % 4), 0, 1));
                spatial->Play(r, AudioVoice::kModeQueue, 0.1f);
                spatial->Play(r, AudioVoice::kModeQueue, 0.0f);
                voices.push_back(spatial);
            }
            // Counts only the voices without position that got a device buffer: at most 12 per
            // load, 144 in all.
            played += flat->buffer->IsDeviceBuffer() ? 1 : 0;
        }
        // Ten 0.1 s updates, each followed by 4410 mixed frames, play about a second.
        for (int step = 0; step < 10; ++step) {
            AudioVoice::UpdateAll(0.1f);
            Mix(4410);
            if (step == 4 && !voices.empty()) voices[rng() % voices.size()]->SeekFraction(0.5f);
        }
        // Voices are marked and freed by the update before Unload drops the sound data they use.
        for (AudioVoice* v : voices) v->MarkForDestruction();
        AudioVoice::UpdateAll(0.1f);
        Unload();
    }
    // More than 36 of the up to 144 voices without position must have got a device buffer.
    EXPECT_GT(played, kLoads * kCopies / 2);
}

}  // namespace
