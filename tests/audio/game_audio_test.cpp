// The game audio controller and its sound-effect instances over the offline
// device: handles and their reuse, ranking and slot choice, the silent first
// update and the instance volume, fades, the nested pause of all effects,
// the listener by camera mode, the screen fade, and a long run of starts
// around a moving avatar; then the music stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "audio/AudioDevice.h"
#include "audio/PositionalModel.h"
#include "audio/buffer/WindowsAudioBuffer.h"
#include "audio/game/ControllerAudioService.h"
#include "audio/game/GameAudio.h"
#include "audio/game/GameAudioHost.h"
#include "audio/game/MusicStream.h"
#include "audio/game/SoundInstance.h"
#include "audio/support/SoundScope.h"
#include "platform/audio/Audio.h"

using namespace soundtest;
using Log = SoundScope::Log;

namespace {

// Answers what the test sets and records which players were asked for.
class RecordingHost final : public GameAudioHost {
public:
    RecordingHost() { Install(this); }
    ~RecordingHost() { Install(nullptr); }

    int32_t GetLocalPlayerIndex() override { return player; }
    bool GetCamera3D(int32_t p, GameAudioCamera3D* out) override {
        asked.push_back("3d " + std::to_string(p));
        if (has3D) *out = camera;
        return has3D;
    }
    bool GetCamera2DPosition(int32_t p, float* x, float* y) override {
        asked.push_back("2d " + std::to_string(p));
        if (has2D) *x = x2D, *y = y2D;
        return has2D;
    }
    float GetScreenFadeLevel() override { return fade; }
    float GetMovieVolumeMultiplier() override { return movieMultiplier; }

    int32_t                  player = 0;
    bool                     has3D = false, has2D = false;
    GameAudioCamera3D        camera;
    float                    x2D = 0.0f, y2D = 0.0f;
    float                    fade = 0.0f;
    float                    movieMultiplier = 1.0f;
    std::vector<std::string> asked;
};

// The music tests add two 60 s tracks (at 2000 Hz, to keep them small).
ovw::OverlayDesc GameSounds(bool withTracks) {
    Effect none{"none", 1.0f, 1.0f, 100.0f, false, false, 0, {{"long"}}};
    none.countOverride = 0;
    std::vector<Tone> tones = {{"short", 22050, 1, 2205},
                               {"long", 8000, 1, 32000},
                               {"a", 8000, 1, 16000},
                               {"b", 8000, 1, 16000, false, 882.0f}};
    if (withTracks) {
        tones.push_back({"track", 2000, 1, 120000, false, 220.0f});
        tones.push_back({"trackskip", 2000, 1, 120000, false, 220.0f, 8192, SoundDataRecord::kFlagSkipPreUpdate});
    }
    return SoundOverlay(tones,
                        {{"fx", 1.0f, 1.0f, 100.0f, false, false, 0, {{"long"}}},
                         {"blip", 1.0f, 1.0f, 100.0f, false, false, 0, {{"short"}}},
                         {"pos", 1.0f, 1.0f, 11.0f, true, false, 0, {{"long"}}},
                         {"varied", 2.0f, 1.0f, 20.0f, true, true, 0,
                          {{"short", 0.5f, 1.0f, 0.8f, 1.2f}, {"long", 0.2f, 0.9f, 1.0f, 1.5f}}},
                         none});
}

void ExpectVec(const Vector4& v, float x, float y, float z, const char* what) {
    EXPECT_EQ(v.x, x) << what;
    EXPECT_EQ(v.y, y) << what;
    EXPECT_EQ(v.z, z) << what;
}

class GameAudioTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scope.Load(GameSounds(withTracks)));
        audio = std::make_unique<GameAudio>();
        SoundScope::TakeLog();
    }
    void TearDown() override { audio.reset(); }

    int32_t Play(const char* name, float volume = 1.0f, const Vector4& at = Vector4()) {
        int32_t h = 0;
        audio->PlaySound(&h, SoundScope::Effect(name), at, volume, 1, 0.0f, nullptr, nullptr);
        return h;
    }
    SoundInstance* Lookup(int32_t h) { return audio->instances.Lookup(h); }
    // One game frame: the controller, then the voices and the listener, then
    // the device mixes the frame's output.
    void Frame(float dt) {
        audio->Update(dt);
        Audio_UpdateListener(dt);
        SoundScope::Mix(static_cast<uint32_t>(dt * 44100.0f + 0.5f));
    }

    bool                       withTracks = false;
    SoundScope                 scope;  // first made, last gone
    RecordingHost              host;
    std::unique_ptr<GameAudio> audio;
};

TEST_F(GameAudioTest, HandlesNameTheirSlotUntilItIsReused) {
    EXPECT_EQ(GameAudio::Get(), audio.get());
    const int32_t first = Play("blip");
    const int32_t second = Play("fx");
    EXPECT_EQ(first, 65);
    EXPECT_EQ(second, 131);
    ASSERT_NE(Lookup(65), nullptr);
    EXPECT_EQ(Lookup(65), &audio->instances.slots[0]);
    for (int i = 0; i < 20; ++i) Frame(0.01f);  // the 0.1 s sound ends
    EXPECT_EQ(Lookup(65), nullptr);
    EXPECT_EQ(audio->instances.slots[0].handle, -1);
    EXPECT_NE(Lookup(131), nullptr);
    const int32_t again = Play("fx");
    EXPECT_EQ(again, SoundInstanceHandle(3, 0));
    EXPECT_EQ(Lookup(65), nullptr);
    EXPECT_NE(Lookup(again), nullptr);

    EXPECT_EQ(Lookup(-63), nullptr);
    EXPECT_EQ(Lookup(-1), nullptr);
    for (uint32_t s = 24; s < 32; ++s) EXPECT_EQ(Lookup(SoundInstanceHandle(3, s)), nullptr) << s;

    // The serial wraps after 2^26 starts: the same handle again, no overflow.
    audio->StopAllSounds();
    EXPECT_EQ(Lookup(131), nullptr);
    audio->instances.serial = 1u << 26;
    EXPECT_EQ(Play("fx"), 65);
    EXPECT_NE(Lookup(65), nullptr);
    audio->instances.serial = 0xFFFFFFFFu;
    EXPECT_EQ(Play("fx"), 1 + 2);  // serial 0, slot 1
}

TEST_F(GameAudioTest, RankingTakesTheLowestStrictlyBelowAndRefusesOtherwise) {
    SoundInstanceTable& table = audio->instances;
    std::set<int32_t> handles;
    for (int i = 0; i < 24; ++i) handles.insert(Play("fx"));
    EXPECT_EQ(handles.size(), 24u);
    EXPECT_EQ(handles.count(kInvalidSoundHandle), 0u);
    for (const SoundInstance& s : table.slots) EXPECT_EQ(table.Score(s.request), 0u);
    EXPECT_EQ(Play("fx"), kInvalidSoundHandle);  // n = 24 for everyone: nothing ranks lower
    EXPECT_NE(Play("blip"), kInvalidSoundHandle);  // another description outranks a slot

    audio->StopAllSounds();
    for (int i = 0; i < 16; ++i) Play("fx");
    SoundPlayRequest r;
    SoundEffectDesc::FillRequest(&r, SoundScope::Effect("fx"));
    ASSERT_NE(r.sound, nullptr);
    EXPECT_EQ(table.Score(r), 0u);  // f = 1 - 16/16
    audio->StopAllSounds();

    // Hand-made slots without a description, ranked by priority alone.
    const float priorities[24] = {9, 9, 9, 9, 9, 2, 9, 9, 9, 2, 9, 9, 3, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    for (int s = 0; s < 24; ++s) {
        table.slots[s].handle = 1;
        table.slots[s].request.randomVolume = table.slots[s].request.volumeMultiplier = 1.0f;
        table.slots[s].request.priority = priorities[s];
    }
    const struct {
        float   priority;
        int32_t slot;
    } rows[] = {{2.5f, 5}, {9.5f, 5}, {2.0f, -1}, {1.0f, -1}};
    for (const auto& row : rows) {
        SoundPlayRequest q;
        q.randomVolume = q.volumeMultiplier = 1.0f;
        q.priority = row.priority;
        EXPECT_EQ(table.FindSlot(table.Score(q)), row.slot) << row.priority;
    }
    table.slots[3].handle = -1;
    EXPECT_EQ(table.FindSlot(0), 3);  // a free slot is taken at once
    for (SoundInstance& s : table.slots) s.Reset();

    // Positional: distance 6 from the avatar with min 1 and max 11.
    audio->SetAvatarPosition(0, Vector4(1, 0, 0), Vector4());
    SoundPlayRequest p;
    p.positional = 1;
    p.randomVolume = p.volumeMultiplier = p.priority = 1.0f;
    p.minDistance = 1.0f;
    p.maxDistance = 11.0f;
    p.position = Vector4(7, 0, 0);
    EXPECT_EQ(Audio_RankingGain(p.position, audio->avatars[0], 1.0f, 11.0f), 0.083333336f);
    EXPECT_EQ(table.Score(p), static_cast<uint32_t>(0.083333336f * 65536.0f));

    // Products outside the u32 range or not a number.
    const struct {
        float    priority;
        uint32_t score;
    } edges[] = {{std::nanf(""), 0u}, {-1.0f, 0u}, {1e30f, 0xFFFFFFFFu}, {INFINITY, 0xFFFFFFFFu}, {0.5f, 32768u}};
    for (const auto& e : edges) {
        SoundPlayRequest q;
        q.randomVolume = q.volumeMultiplier = 1.0f;
        q.priority = e.priority;
        EXPECT_EQ(table.Score(q), e.score) << e.priority;
    }
}

TEST_F(GameAudioTest, StartsSilentlyThenTakesTheInstanceVolume) {
    scope.options().SFXVolume = 0.5f;
    const int32_t h = Play("fx", 0.5f);
    ASSERT_NE(h, kInvalidSoundHandle);
    const Log start = SoundScope::TakeLog();
    // After the buffer is made (it ends silent): the updates before and
    // after the play reach the device at volume 0.
    const auto play = std::find(start.begin(), start.end(), "Buffer.Play");
    ASSERT_NE(play, start.end());
    const auto made = std::find(start.begin(), start.end(), "Buffer.SetVolume -10000");
    ASSERT_LT(made, play);
    EXPECT_EQ(std::count(made + 1, start.end(), "Buffer.SetVolume -10000"), 2);
    EXPECT_EQ(SoundScope::Count(Log(made + 1, start.end()), "Buffer.SetVolume"), 2u);
    SoundInstance* s = Lookup(h);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->state, SoundInstance::kPlaying);
    EXPECT_EQ(s->voice->volume, 0.25f);  // 0.5 x 1 x 0.5 x 1
    Frame(0.01f);
    EXPECT_EQ(SoundScope::Count(SoundScope::TakeLog(), "Buffer.SetVolume -1204"), 1u);

    // A multiplier above 1 holds for the rest of the frame only.
    s->SetVolumeMultiplier(2.0f);
    EXPECT_EQ(s->voice->volume, 1.0f);
    Frame(0.01f);
    EXPECT_EQ(s->request.volumeMultiplier, 1.0f);
    EXPECT_EQ(s->voice->volume, 0.5f);

    // The screen fade: half faded halves every effect, fully faded silences it.
    host.fade = 0.5f;
    Frame(0.01f);
    EXPECT_EQ(audio->master, 0.5f);
    EXPECT_EQ(s->voice->volume, 0.25f);
    host.fade = 1.0f;
    SoundScope::TakeLog();
    Frame(0.01f);
    EXPECT_EQ(audio->master, 0.0f);
    const Log faded = SoundScope::TakeLog();
    EXPECT_EQ(SoundScope::Count(faded, "Buffer.SetVolume -10000"), SoundScope::Count(faded, "Buffer.SetVolume"));
    EXPECT_GE(SoundScope::Count(faded, "Buffer.SetVolume"), 1u);

    // Nothing to start.
    EXPECT_EQ(Play("none"), kInvalidSoundHandle);
    EXPECT_EQ(Play("missing"), kInvalidSoundHandle);
    EXPECT_EQ(audio->instances.serial, 1u);
    // The controls.
    s->SetPitchMultiplier(1.5f);
    EXPECT_EQ(s->voice->pitch, 1.5f);
    s->SetPosition(Vector4(1, 2, 3));
    ExpectVec(s->voice->position, 1, 2, 3, "position");
}

TEST_F(GameAudioTest, FadesEndTheSlotWhenTheirTimeIsUp) {
    const int32_t h = Play("fx", 0.5f);
    Frame(0.01f);
    SoundInstance* s = Lookup(h);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->voice->effectiveVolume, 0.5f);
    audio->instances.StopWithFade(h, 3, 1.0f);
    EXPECT_EQ(s->state, SoundInstance::kFadingOut);
    EXPECT_EQ(s->voice->fadeTime, 2.0f);  // from 0.5 to silence in 1 s
    EXPECT_EQ(s->fadeRemaining, 1.0f);
    for (int i = 0; i < 3; ++i) {
        Frame(0.25f);
        EXPECT_EQ(Lookup(h), s) << i;
    }
    Frame(0.25f);
    EXPECT_EQ(Lookup(h), nullptr);
    EXPECT_EQ(s->state, SoundInstance::kIdle);
    EXPECT_EQ(s->voice->soundData, nullptr);

    // Stops without a fade, or while not playing, end at once.
    const int32_t a = Play("fx");
    audio->instances.StopWithFade(a, 3, 0.0f);
    EXPECT_EQ(Lookup(a), nullptr);
    const int32_t b = Play("fx");
    audio->instances.StopWithFade(b, 1, 2.0f);
    EXPECT_EQ(Lookup(b), nullptr);

    // A fading instance caught by the pause of all effects ends at once.
    const int32_t c = Play("fx");
    Frame(0.01f);
    audio->instances.StopWithFade(c, 3, 1.0f);
    audio->SetPauseAll(true);
    EXPECT_EQ(Lookup(c), nullptr);
    audio->SetPauseAll(false);
}

TEST_F(GameAudioTest, PausesNestAndAnUnmatchedResumeGoesBelowZero) {
    const int32_t h = Play("fx");
    SoundInstance* s = Lookup(h);
    ASSERT_NE(s, nullptr);
    const auto paused = [&] {
        return s->state == SoundInstance::kPausedByAll && (s->voice->stateFlags & AudioVoice::kPaused);
    };
    audio->SetPauseAll(true);
    audio->SetPauseAll(true);
    audio->SetPauseAll(false);
    Frame(0.01f);
    EXPECT_TRUE(paused());
    audio->SetPauseAll(false);
    EXPECT_EQ(s->state, SoundInstance::kPlaying);
    EXPECT_EQ(s->voice->stateFlags & AudioVoice::kPaused, 0);

    const struct {
        bool    pause;
        int32_t count;
        bool    paused;
    } rows[] = {{false, -1, false}, {true, 0, true}, {false, -1, true}, {true, 0, true}};
    for (const auto& row : rows) {
        audio->SetPauseAll(row.pause);
        EXPECT_EQ(audio->pauseCount, row.count);
        EXPECT_EQ(paused(), row.paused) << row.count;
    }
    Frame(0.01f);
    EXPECT_EQ(Lookup(h), s);  // a paused sound does not finish
    audio->StopAllSounds();
    EXPECT_EQ(Lookup(h), nullptr);
}

TEST_F(GameAudioTest, TheListenerFollowsTheCameraMode) {
    const Vector4 r(0, 0, -1), u(0, 1, 0), f(1, 0, 0);
    audio->SetCameraPosition(Vector4(7, 8, 9), r, u, f);
    ExpectVec(Audio_State().cameraPosition, 7, 8, 9, "manual");
    ExpectVec(Audio_State().cameraFront, 1, 0, 0, "manual front");

    host.player = 2;
    audio->cameraMode = kListenerAuto3D;
    audio->Update(0.01f);  // no camera: the last placement stays
    ExpectVec(Audio_State().cameraPosition, 7, 8, 9, "mode 1 without camera");
    EXPECT_EQ(host.asked, (std::vector<std::string>{"3d 2"}));

    audio->cameraMode = kListenerAuto2D;
    host.has2D = true;
    host.x2D = 3.0f;
    host.y2D = 4.0f;
    audio->Update(0.01f);
    ExpectVec(Audio_State().cameraPosition, 3, 4, -1, "mode 2");
    ExpectVec(audio->cameraPosition, 3, 4, -1, "mode 2 kept");
    ExpectVec(Audio_State().cameraRight, 1, 0, 0, "mode 2 right");
    ExpectVec(Audio_State().cameraUp, 0, 1, 0, "mode 2 up");
    ExpectVec(Audio_State().cameraFront, 0, 0, 1, "mode 2 front");

    host.has3D = true;
    host.camera.position = Vector4(5, 6, 7);
    host.camera.right = r;
    host.camera.up = u;
    host.camera.front = f;
    audio->cameraMode = kListenerAuto3D;
    audio->Update(0.01f);
    ExpectVec(Audio_State().cameraPosition, 5, 6, 7, "mode 1");
    ExpectVec(Audio_State().cameraFront, 1, 0, 0, "mode 1 front");

    audio->SetAvatarPosition(0, Vector4(1, 1, 1), Vector4(0, 0, 2));
    EXPECT_TRUE(Audio_State().avatarMode);
    ExpectVec(Audio_State().avatarPosition, 1, 1, 1, "avatar");
    audio->SetAvatarPosition(3, Vector4(9, 9, 9), Vector4());
    audio->SetAvatarPosition(4, Vector4(8, 8, 8), Vector4());  // ignored
    ExpectVec(Audio_State().avatarPosition, 1, 1, 1, "other avatars leave the listener");
    ExpectVec(audio->avatars[3], 9, 9, 9, "avatar 3");
    audio->cameraMode = kListenerAvatarPosCamDir;
    audio->Update(0.01f);
    ExpectVec(Audio_State().cameraPosition, 1, 1, 1, "mode 3");
    ExpectVec(Audio_State().cameraRight, 0, 0, -1, "mode 3 right");

    audio->cameraMode = kListenerManual;
    audio->Update(0.01f);
    audio->avatarCount = 2;  // only one avatar places the listener
    audio->SetCameraPosition(Vector4(0, 0, 0), r, u, f);
    ExpectVec(Audio_State().cameraPosition, 1, 1, 1, "two avatars");
    audio->avatarCount = 1;

    // Reverb is a setting only.
    audio->SetReverb(ReverbRecord{20});
    EXPECT_TRUE(audio->GetReverb().enabled);
    EXPECT_EQ(audio->GetReverb().preset, 6);
    audio->SetReverb(ReverbRecord{0});
    EXPECT_FALSE(audio->GetReverb().enabled);
    EXPECT_EQ(audio->GetReverb().preset, 6);
}

// Ten seconds at 60 frames per second with 40 starts per second of random
// descriptions around an avatar moving on a circle: a handle is valid
// exactly while its slot holds it, never again afterwards, and every device
// buffer made is released once the controller is gone.
TEST_F(GameAudioTest, ARunOfStartsAroundAMovingAvatarKeepsHandlesTrue) {
    std::mt19937 rng(20261214);
    std::uniform_real_distribution<float> offset(-12.0f, 12.0f);
    const char* names[] = {"fx", "blip", "pos", "varied"};
    std::vector<int32_t> live, dead;
    std::set<int32_t> issued;
    size_t made = 0, released = 0, refused = 0;
    float due = 0.0f;
    const auto countLog = [&] {
        const Log log = SoundScope::TakeLog();
        made += SoundScope::Count(log, "Device.CreateBuffer");
        released += SoundScope::Count(log, "Buffer.Release");
    };
    for (int frame = 0; frame < 600; ++frame) {
        const float angle = frame * 0.02f;
        const Vector4 avatar(5.0f * std::cos(angle), 0.0f, 5.0f * std::sin(angle));
        audio->SetAvatarPosition(0, avatar, Vector4());
        for (due += 40.0f / 60.0f; due >= 1.0f; due -= 1.0f) {
            const Vector4 at(avatar.x + offset(rng), offset(rng) * 0.25f, avatar.z + offset(rng));
            const int32_t h = Play(names[rng() % 4], 0.5f + (rng() % 4) * 0.25f, at);
            if (h == kInvalidSoundHandle) {
                ++refused;
                continue;
            }
            EXPECT_TRUE(issued.insert(h).second) << "handle reused " << h;
            live.push_back(h);
        }
        if (frame % 7 == 0 && !live.empty()) audio->instances.StopWithFade(live[rng() % live.size()], 3, 0.3f);
        if (frame % 50 == 10) audio->SetPauseAll(true);
        if (frame % 50 == 20) audio->SetPauseAll(false);
        Frame(1.0f / 60.0f);
        for (size_t i = 0; i < live.size();) {
            const int32_t h = live[i];
            const bool holds = audio->instances.slots[(h >> 1) & 31].handle == h;
            ASSERT_EQ(Lookup(h) != nullptr, holds) << h;
            if (holds) {
                ++i;
                continue;
            }
            dead.push_back(h);
            live[i] = live.back();
            live.pop_back();
        }
        countLog();
    }
    for (int32_t h : dead) ASSERT_EQ(Lookup(h), nullptr) << h;
    EXPECT_GT(dead.size(), 300u);
    audio.reset();
    AudioVoice::UpdateAll(0.0f);
    countLog();
    EXPECT_GT(made, 300u);
    EXPECT_EQ(made, released);
}

class MusicTest : public GameAudioTest {
protected:
    void SetUp() override {
        withTracks = true;
        GameAudioTest::SetUp();
        music = std::make_unique<MusicStream>();
    }
    void TearDown() override {
        music.reset();
        GameAudioTest::TearDown();
    }
    // One game frame in the game manager's order.
    void Step(float dt) {
        audio->Update(dt);
        music->Update(dt);
        Audio_UpdateListener(dt);
        SoundScope::Mix(static_cast<uint32_t>(dt * 44100.0f + 0.5f));
    }
    const SoundDataRecord* Track(const char* name) { return FindAudio(fString(name)); }

    std::unique_ptr<MusicStream> music;
};

TEST_F(MusicTest, AFadedTrackRisesFadesOutBeforeItsEndAndStops) {
    EXPECT_EQ(MusicStream::Get(), music.get());
    music->Play(fString("track"), 3, 2.0f, 0.0f);
    EXPECT_EQ(music->state, MusicStream::kFadingIn);
    EXPECT_EQ(music->endFadeTime, 2.0f);
    const float rising[] = {0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f, 1.0f};
    for (float v : rising) {
        Step(0.25f);
        EXPECT_EQ(music->voice->volume, v);
    }
    EXPECT_EQ(music->state, MusicStream::kPlaying);
    float fadeStartedAt = -1.0f, stoppedAt = -1.0f;
    for (int i = 0; i < 260 && stoppedAt < 0.0f; ++i) {
        const float before = music->GetTimeElapsed();
        Step(0.25f);
        if (fadeStartedAt < 0.0f && music->state == MusicStream::kFadingOut) fadeStartedAt = before;
        if (music->state == MusicStream::kStopped) stoppedAt = 2.0f + 0.25f * (i + 1);
    }
    // The voice's time is the device cursor of the frame before: the fade
    // starts in the first update that sees less than 2 s left, and takes 2 s.
    EXPECT_GT(fadeStartedAt, 58.0f);
    EXPECT_LE(fadeStartedAt, 58.25f);
    EXPECT_GE(stoppedAt, 60.25f);
    EXPECT_LE(stoppedAt, 60.75f);
    EXPECT_EQ(music->voice->soundData, nullptr);
}

TEST_F(MusicTest, TransitionsBetweenTracks) {
    // A fade request while playing fades the same track out and back in.
    music->Play(fString("a"), 1, 0.0f, 0.0f);
    Step(0.1f);
    music->Play(fString("b"), 3, 1.0f, 0.0f);
    EXPECT_EQ(music->state, MusicStream::kFadingOut);
    for (int i = 0; i < 4; ++i) Step(0.25f);
    EXPECT_EQ(music->state, MusicStream::kFadingIn);
    EXPECT_EQ(music->voice->volume, 0.0f);
    Step(0.5f);
    EXPECT_EQ(music->voice->volume, 0.5f);
    Step(0.5f);
    EXPECT_EQ(music->state, MusicStream::kPlaying);
    EXPECT_EQ(music->voice->soundData, Track("a"));

    // At the end: A starts again, B follows it.
    music->Stop(1, 0.0f);
    music->Play(fString("a"), 1, 0.0f, 0.0f);
    for (int i = 0; i < 5; ++i) Step(0.1f);
    EXPECT_GT(music->GetTimeElapsed(), 0.3f);
    music->Play(fString("b"), 2, 0.0f, 0.0f);
    Step(0.1f);
    EXPECT_TRUE(music->voice->queuedBuffer->IsDeviceBuffer());
    EXPECT_LT(music->voice->positionBytes, 8000u * 2u / 5u);  // 0.2 s of A at most
    int switched = -1;
    for (int i = 0; i < 30 && switched < 0; ++i) {
        Step(0.1f);
        if (music->voice->soundData == Track("b")) switched = i;
    }
    EXPECT_GE(switched, 17);  // A played its 2 s again first
    EXPECT_EQ(music->state, MusicStream::kPlaying);
    EXPECT_NE(music->voice->stateFlags & AudioVoice::kPlaying, 0);

    // An unknown name changes nothing, whatever the state.
    for (int32_t transition : {1, 2, 3}) music->Play(fString("nope"), transition, 0.0f, 0.0f);
    EXPECT_EQ(music->state, MusicStream::kPlaying);
    EXPECT_EQ(music->voice->soundData, Track("b"));
    music->SetPaused(true, 1, 0.0f);
    music->Play(fString("nope"), 1, 0.0f, 0.0f);
    EXPECT_EQ(music->state, MusicStream::kPaused);
    music->SetPaused(false, 1, 0.0f);
    music->Stop(1, 0.0f);
    music->Play(fString("nope"), 1, 0.0f, 0.0f);
    EXPECT_EQ(music->state, MusicStream::kStopped);
    EXPECT_EQ(music->voice->soundData, nullptr);
}

TEST_F(MusicTest, PausesNestStopsFadeAndStoppedStreamsTellNoTime) {
    music->Play(fString("a"), 1, 0.0f, 0.0f);
    music->SetPaused(true, 1, 0.0f);
    music->SetPaused(true, 1, 0.0f);
    music->SetPaused(false, 1, 0.0f);
    EXPECT_EQ(music->state, MusicStream::kPaused);
    EXPECT_NE(music->voice->stateFlags & AudioVoice::kPaused, 0);
    music->SetPaused(false, 1, 0.0f);
    EXPECT_EQ(music->state, MusicStream::kPlaying);
    EXPECT_EQ(music->voice->stateFlags & AudioVoice::kPaused, 0);
    music->SetPaused(false, 1, 0.0f);  // unmatched: below 0, nothing resumed or paused
    EXPECT_EQ(music->pauseCount, -1);
    EXPECT_EQ(music->state, MusicStream::kPlaying);

    // A paused stream resumes through an empty Play, with a fade when asked.
    music->pauseCount = 0;
    music->SetPaused(true, 1, 0.0f);
    music->Play(fString(), 3, 0.5f, 0.0f);
    EXPECT_EQ(music->state, MusicStream::kFadingIn);
    EXPECT_EQ(music->pauseCount, 1);

    music->Stop(3, 0.0f);
    EXPECT_EQ(music->state, MusicStream::kFadingOut);
    Step(0.01f);
    EXPECT_EQ(music->state, MusicStream::kStopped);

    music->voice->SetSoundData(Track("a"));
    EXPECT_GT(music->voice->duration, 0.0f);
    EXPECT_EQ(music->GetTotalTime(), 0.0f);
    EXPECT_EQ(music->GetTimeElapsed(), 0.0f);
}

TEST_F(MusicTest, SetTimeRestartsTheSoundAndReportsTheSeekWithTheSkipBit) {
    music->Play(fString("trackskip"), 1, 0.0f, 0.0f);
    EXPECT_EQ(music->GetTotalTime(), 60.0f);
    Step(0.1f);
    music->SetTime(10.0f);
    EXPECT_NEAR(music->GetTimeElapsed(), 10.0f, 1.0f / 2000.0f);
    Step(0.01f);
    EXPECT_LT(music->GetTimeElapsed(), 0.1f);  // the device cursor: from the first sample

    music->Stop(1, 0.0f);
    music->Play(fString("track"), 1, 0.0f, 0.0f);
    Step(0.1f);
    music->SetTime(10.0f);
    EXPECT_LT(music->GetTimeElapsed(), 0.01f);
}

TEST_F(MusicTest, TheVolumeIsTheProductOfOptionLevelMasterAndStream) {
    scope.options().MusicVolume = Options::VolumeFromStep(5);
    EXPECT_EQ(scope.options().MusicVolume, 0.25f);
    audio->musicLevel.level = 0.75f;
    host.fade = 0.5f;
    music->Play(fString("a"), 1, 0.0f, 0.0f);
    Step(0.01f);
    EXPECT_EQ(music->voice->volume, 0.09375f);
    music->volume = 0.5f;
    Step(0.01f);
    EXPECT_EQ(music->voice->volume, 0.046875f);
    // A paused stream keeps the volume it had.
    music->SetPaused(true, 1, 0.0f);
    music->volume = 1.0f;
    Step(0.01f);
    EXPECT_EQ(music->voice->volume, 0.046875f);
    // Movie sound takes the music's level without the track's own volume,
    // and full level again once the controller is gone.
    EXPECT_EQ(platform::audio::GetStreamLevel(), 0.09375f);
    // The game's movie multiplier scales the movies' level on top.
    host.movieMultiplier = 0.5f;
    Step(0.01f);
    EXPECT_EQ(platform::audio::GetStreamLevel(), 0.046875f);
    music.reset();
    audio.reset();
    EXPECT_EQ(platform::audio::GetStreamLevel(), 1.0f);
}

TEST_F(MusicTest, TheServiceReachesTheStreamAndTheSoundRecords) {
    ControllerAudioService& service = ControllerAudioService::Instance();
    EXPECT_EQ(service.GetSoundDuration(fString("track")), 60.0f);
    EXPECT_EQ(service.GetSoundDuration(fString("a")), 2.0f);
    EXPECT_EQ(service.GetSoundDuration(fString("nope")), 0.0f);
    service.PlayMusic(fString("a"), 1, 0.0f, 0.0f);
    EXPECT_TRUE(service.IsMusicPlaying());
    EXPECT_EQ(service.GetMusicTotalTime(), 2.0f);
    service.SetMusicPaused(true, 1, 0.0f);
    EXPECT_TRUE(service.IsMusicPaused());
    service.SetMusicPaused(false, 1, 0.0f);
    EXPECT_FALSE(service.IsMusicPaused());
    service.SetMusicVolume(0.5f);
    EXPECT_EQ(music->volume, 0.5f);
    service.StopMusic(1, 0.0f);
    EXPECT_EQ(music->state, MusicStream::kStopped);
    EXPECT_FALSE(service.IsMusicPlaying());

    // Effects through the service: a start, its slot and a stop.
    const int32_t h = service.PlaySound(service.FindSoundEffectDesc(fString("fx")), Vector4(), 1.0f, 1, 0.0f, 0,
                                        nullptr);
    ASSERT_NE(service.LookupSound(h), nullptr);
    service.SetVolumeMultiplier(*service.LookupSound(h), 0.5f);
    EXPECT_EQ(service.LookupSound(h)->request.volumeMultiplier, 0.5f);
    service.StopWithFade(h, 1, 0.0f);
    EXPECT_EQ(service.LookupSound(h), nullptr);

    music.reset();
    audio.reset();
    EXPECT_EQ(service.GetMusicVolume(), 1.0f);
    EXPECT_EQ(service.GetMusicTotalTime(), 0.0f);
    EXPECT_EQ(service.PlaySound(SoundScope::Effect("fx"), Vector4(), 1.0f, 1, 0.0f, 0, nullptr), kInvalidSoundHandle);
    service.PlayMusic(fString("a"), 1, 0.0f, 0.0f);  // nothing to play on
}

}  // namespace
