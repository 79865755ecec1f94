// The sound device start-up, the per-frame listener and the positional model,
// over the offline backend.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "audio/AudioDevice.h"
#include "audio/PositionalModel.h"
#include "support/AudioDeviceReset.h"

namespace off = platform::audio::offline;

namespace {

// Each test starts and ends with ResetAudioDeviceForTests, because a second start-up without a
// reset is fatal (see SecondStartupIsFatal); SetUp then points FE_AUDIO_DRIVER at the offline
// backend so the device records its calls in a log.
class AudioDeviceTest : public testing::Test {
protected:
    void SetUp() override {
        ResetAudioDeviceForTests();
        setenv("FE_AUDIO_DRIVER", "offline", 1);
    }
    void TearDown() override { ResetAudioDeviceForTests(); }

    // Clears the offline device's log, runs one listener update, and returns only the calls that
    // update made; callers need an offline device, since CurrentDevice is null when creation
    // fails.
    static std::vector<std::string> UpdateLog() {
        off::CurrentDevice()->log.clear();
        Audio_UpdateListener(0.016f);
        return off::CurrentDevice()->log;
    }
};

// A failed device creation still reports success with an empty message and only turns audio off;
// each listener update still advances the voice update count by one.
TEST_F(AudioDeviceTest, FailedCreationRunsSilentButStillUpdatesVoices) {
    off::Switches().failCreation = true;
    const AudioInitResult r = Audio_InternalInitialise();
    EXPECT_EQ(r.ok, 1);
    EXPECT_STREQ(r.message.CStr(), "");
    EXPECT_TRUE(Audio_State().audioOff);
    EXPECT_EQ(Audio_State().device, nullptr);
    EXPECT_EQ(off::CurrentDevice(), nullptr);
    const uint32_t before = AudioVoice_UpdateCount();
    Audio_UpdateListener(0.016f);
    EXPECT_EQ(AudioVoice_UpdateCount(), before + 1);
}

// A refused primary format is reported as a failure but not as audio off; no listener or primary
// buffer is kept, so an update sends no listener calls yet still updates the voices.
TEST_F(AudioDeviceTest, RefusedPrimaryFormatLeavesNoListener) {
    off::Switches().refusePrimaryFormat = true;
    const AudioInitResult r = Audio_InternalInitialise();
    EXPECT_EQ(r.ok, 0);
    EXPECT_STREQ(r.message.CStr(), "Failed to  set primary buffer format");
    EXPECT_FALSE(Audio_State().audioOff);
    EXPECT_EQ(Audio_State().listener, nullptr);
    EXPECT_EQ(Audio_State().primaryBuffer, nullptr);
    EXPECT_EQ(off::CurrentDevice()->log.back(), "Device.SetCooperativeLevel 1");  // back to normal
    const uint32_t before = AudioVoice_UpdateCount();
    EXPECT_TRUE(UpdateLog().empty());
    EXPECT_EQ(AudioVoice_UpdateCount(), before + 1);
}

TEST_F(AudioDeviceTest, SecondStartupIsFatal) {
    // The threadsafe style runs the death statement in a freshly started child, so the first
    // Audio_InternalInitialise there starts from a clean process; the regex escapes the
    // parentheses.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Audio_InternalInitialise();
            Audio_InternalInitialise();
        },
        "static Initialise\\(\\) called more than once");
}

// A listener update sends six settings in a fixed order, each deferred, then one commit.
TEST_F(AudioDeviceTest, ListenerUpdateDefersEveryCallThenCommits) {
    const AudioInitResult r = Audio_InternalInitialise();
    ASSERT_EQ(r.ok, 1);
    ASSERT_NE(Audio_State().listener, nullptr);
    const std::vector<std::string> before = {
        "Listener.SetVelocity 0 0 0 deferred",
        "Listener.SetOrientation 0 0 1 0 1 0 deferred",
        "Listener.SetDistanceFactor 1 deferred",
        "Listener.SetPosition 0 0 0 deferred",
        "Listener.SetRolloffFactor 1 deferred",
        "Listener.SetDopplerFactor 1 deferred",
        "Listener.CommitDeferredSettings",
    };
    EXPECT_EQ(UpdateLog(), before);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Non-finite components come out as 0 in the logged calls: position z infinity gives 0, and
    // velocity y minus infinity gives 0.
    Audio_SetListenerCamera(Vector4(1, 2, inf), Vector4(1, 0, 0), Vector4(0, 1, 0), Vector4(nan, 0, 1));
    // Placing the avatar switches on avatar mode, which logs rolloff and Doppler factors of 0
    // where camera mode logged 1.
    Audio_SetListenerAvatar(Vector4(5, 0, 0), Vector4(0, -inf, 3));
    const std::vector<std::string> after = {
        "Listener.SetVelocity 0 0 3 deferred",
        "Listener.SetOrientation 0 0 1 0 1 0 deferred",
        "Listener.SetDistanceFactor 1 deferred",
        "Listener.SetPosition 1 2 0 deferred",
        "Listener.SetRolloffFactor 0 deferred",
        "Listener.SetDopplerFactor 0 deferred",
        "Listener.CommitDeferredSettings",
    };
    EXPECT_EQ(UpdateLog(), after);
    EXPECT_TRUE(Audio_State().avatarMode);
    // Index 4 is SetRolloffFactor; a second update keeps it at 0.
    EXPECT_EQ(UpdateLog()[4], "Listener.SetRolloffFactor 0 deferred");  // stays off

    // A restored primary buffer brings the listener back.
    Audio_RestorePrimary();
    EXPECT_NE(Audio_State().listener, nullptr);
    // The restored listener sends the full seven calls again.
    EXPECT_EQ(UpdateLog().size(), 7u);
}

// The backend comes from FE_AUDIO_DRIVER, else SDL; SDL runs on its dummy
// driver here, and a driver it does not know leaves the engine silent.
TEST_F(AudioDeviceTest, BackendChoice) {
    struct Row {
        const char* backend;    // FE_AUDIO_DRIVER, null for unset
        const char* sdlDriver;  // SDL_AUDIODRIVER
        bool silent;
        bool offline;
    };
    // Unset backend with the dummy SDL driver gives sound but no offline device; an unknown SDL
    // driver still returns ok 1 but stays silent; the offline backend ignores SDL_AUDIODRIVER.
    const Row rows[] = {
        {nullptr, "dummy", false, false},
        {nullptr, "nonesuch", true, false},
        {"offline", "nonesuch", false, true},
    };
    // Copies the value before setenv runs, because setenv may invalidate the pointer getenv
    // returned.
    const char* oldDriver = std::getenv("SDL_AUDIODRIVER");
    const std::string keep = oldDriver ? oldDriver : "";
    for (const Row& row : rows) {
        // The per-row reset lets start-up run once per row.
        ResetAudioDeviceForTests();
        if (row.backend) setenv("FE_AUDIO_DRIVER", row.backend, 1);
        else unsetenv("FE_AUDIO_DRIVER");
        setenv("SDL_AUDIODRIVER", row.sdlDriver, 1);
        const AudioInitResult r = Audio_InternalInitialise();
        EXPECT_EQ(r.ok, 1) << row.sdlDriver;
        EXPECT_EQ(Audio_State().audioOff, row.silent) << row.sdlDriver;
        EXPECT_EQ(Audio_State().listener != nullptr, !row.silent) << row.sdlDriver;
        EXPECT_EQ(off::CurrentDevice() != nullptr, row.offline) << row.sdlDriver;
    }
    if (oldDriver) setenv("SDL_AUDIODRIVER", keep.c_str(), 1);
    else unsetenv("SDL_AUDIODRIVER");
}

TEST_F(AudioDeviceTest, PositionalModel) {
    struct GainRow {
        float d, min, max, gain;
    };
    // Gain is 1 at or below min and 0 at max; at d 6 between min 1 and max 11 it is exactly 1/12.
    const GainRow rows[] = {
        {6, 1, 11, 0.083333336f}, {11, 1, 11, 0.0f}, {1, 1, 11, 1.0f}, {0, 1, 11, 1.0f},
        {2, 5, 3, 1.0f},  // max below min: 1 below min ...
        {6, 5, 3, 0.0f},  // ... and 0 beyond
        {0.000005f, 0.000001f, 1, 1.0f},
    };
    // EXPECT_EQ compares floats exactly, so each row holds the exact float result.
    for (const GainRow& row : rows)
        EXPECT_EQ(Audio_DistanceGain(row.d, row.min, row.max), row.gain) << row.d << " " << row.min << " " << row.max;

    // Plain and ranking variants differ below the 0.01 near threshold.
    EXPECT_NEAR(Audio_DistanceGain(0.005f, 0.001f, 1.0f), 0.1992f, 0.0001f);
    // The source sits 0.005 from the listener point, the same distance as above, yet ranking gives
    // the full 1.
    EXPECT_EQ(Audio_RankingGain(Vector4(3, 4.005f, 0), Vector4(3, 4, 0), 0.001f, 1.0f), 1.0f);
    EXPECT_NEAR(Audio_RankingGain(Vector4(0, 0, 6), Vector4(0, 0, 0), 1, 11), 0.083333336f, 1e-7f);

    // A source at the avatar: d 0, gain 1, dir (0, 0, 1).
    Audio_SetListenerAvatar(Vector4(2, 3, 4), Vector4());
    const AudioCameraOffset at = Audio_CameraOffset(Vector4(2, 3, 4));
    EXPECT_EQ(at.distance, 0.0f);
    EXPECT_EQ(Audio_DistanceGain(at.distance, 1, 11), 1.0f);
    EXPECT_EQ(at.dir.x, 0.0f);
    EXPECT_EQ(at.dir.y, 0.0f);
    EXPECT_EQ(at.dir.z, 1.0f);

    // Camera rows: a camera turned to face +x sees a source on +x straight ahead.
    Audio_SetListenerCamera(Vector4(), Vector4(0, 0, -1), Vector4(0, 1, 0), Vector4(1, 0, 0));
    // The distance 6 is measured from the avatar at (2, 3, 4), not the camera at the origin, since
    // avatar mode stays on; the camera front (1, 0, 0) turns that +x offset into dir.z 1.
    const AudioCameraOffset ahead = Audio_CameraOffset(Vector4(8, 3, 4));
    EXPECT_EQ(ahead.distance, 6.0f);
    EXPECT_EQ(ahead.dir.z, 1.0f);

    // A still source, the listener moving towards it at 33.5 along dir.
    Audio_SetListenerAvatar(Vector4(2, 3, 4), Vector4(33.5f, 0, 0));
    EXPECT_EQ(Audio_DopplerPitch(Vector4(), ahead.dir, 1.0f), 0.90000004f);
    // Doubling the last argument doubles the pitch.
    EXPECT_EQ(Audio_DopplerPitch(Vector4(), ahead.dir, 2.0f), 0.90000004f * 2.0f);
    // Moving away along dir raises the pitch.
    EXPECT_GT(Audio_DopplerPitch(Vector4(50, 0, 0), ahead.dir, 1.0f), 1.0f);
}

}  // namespace
