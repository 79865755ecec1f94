// The game audio seam: the null service answered until one is installed,
// the reverb rule, and the recording fake's instance table.
#include <gtest/gtest.h>

#include "audio/GameAudioService.h"
#include "audio/null/NullGameAudioService.h"
#include "audio/support/RecordingGameAudio.h"
#include "core/str/fString.h"

namespace {

TEST(GameAudioService, NullServiceKnowsNoSoundAndPlaysNothing) {
    GameAudioService& audio = GameAudioService::Get();
    EXPECT_EQ(FindSoundEffectDesc(fString("GUISound_Tick")), nullptr);
    EXPECT_EQ(audio.PlaySound(nullptr, Vector4(), 1.0f, 1, 0.0f, 0, nullptr), kInvalidSoundHandle);
    EXPECT_EQ(audio.LookupSound(kInvalidSoundHandle), nullptr);
    EXPECT_EQ(audio.LookupSound(0), nullptr);
    audio.StopWithFade(kInvalidSoundHandle, kSoundStopAtOnce, 0.0f);  // nothing to stop
    EXPECT_EQ(audio.GetListenerMode(), kListenerManual);
    EXPECT_EQ(audio.GetAvatarCount(), 1);
}

TEST(GameAudioService, InstalledServiceAnswersUntilWithdrawn) {
    {
        audiotest::RecordingGameAudio fake;
        const SoundEffectDesc* desc = fake.AddDescription("Boom", 2.0f);
        EXPECT_EQ(&GameAudioService::Get(), &fake);
        EXPECT_EQ(FindSoundEffectDesc(fString("Boom")), desc);
        const int32_t h = fake.PlaySound(desc, Vector4(), 1.0f, 1, 0.0f, 0, nullptr);
        ASSERT_NE(fake.LookupSound(h), nullptr);
        // Another handle of the same slot is not this sound.
        EXPECT_EQ(fake.LookupSound(h + 64), nullptr);
        fake.Finish(h);
        EXPECT_EQ(fake.LookupSound(h), nullptr);
    }
    EXPECT_EQ(FindSoundEffectDesc(fString("Boom")), nullptr);
}

TEST(AudioReverbState, TypeSwitchesReverbAndPresetRange) {
    struct Case {
        int32_t type;
        bool    enabled;
        int32_t preset;  // from a preset of 5 before
    };
    const Case cases[] = {{0, false, 5}, {14, true, 0}, {20, true, 6}, {43, true, 29},
                          {44, true, 5}, {13, true, 5}, {-1, true, 5}};
    for (const Case& c : cases) {
        AudioReverbState state;
        state.preset = 5;
        state.SetType(c.type);
        EXPECT_EQ(state.type, c.type);
        EXPECT_EQ(state.enabled, c.enabled) << c.type;
        EXPECT_EQ(state.preset, c.preset) << c.type;
    }
}

}  // namespace
