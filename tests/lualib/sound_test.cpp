// The script Sound library over the recording audio service: sound values
// of valid, finished and invalid handles, the members and their fifth-
// character writes, fades, collection of looping sounds, the start
// arguments with world-mapped positions, the listener, avatar, reverb and
// effect-volume functions, and values of other classes where a sound or an
// orientation is expected.
#include <gtest/gtest.h>

#include "audio/support/RecordingGameAudio.h"
#include "input/ControllerDeviceState.h"
#include "lualib/Sound.h"
#include "luabind/ColourClass.h"
#include "lualib/orientation.h"
#include "lualib/support/SubgameScript.h"
#include "services/options/Options.h"
#include "services/support/ServicesFixture.h"

namespace {

// Tolerance for ExpectNear. World-mapped positions pass through float rotations, so exact equality
// with the fixture's own World() arithmetic cannot be relied on.
constexpr float kEps = 1e-5f;

// All four components are compared, w included. World() results therefore expect w = 1, and raw
// fv2/fv3 positions expect the w of 0 that Vector4 gives them.
void ExpectNear(const Vector4& a, const Vector4& b, const char* what) {
    EXPECT_NEAR(a.x, b.x, kEps) << what;
    EXPECT_NEAR(a.y, b.y, kEps) << what;
    EXPECT_NEAR(a.z, b.z, kEps) << what;
    EXPECT_NEAR(a.w, b.w, kEps) << what;
}

// The fixture sets a world transform with rotation and translation, so a mapped position always
// differs from the raw one. It registers a one-shot description "x" lasting 3 seconds and a
// looping one, "loop", lasting 2 seconds, then opens the orientation, colour and Sound libraries
// on the script host.
class SoundLibTest : public testsupport::ServicesTest {
protected:
    SoundLibTest() {
        Matrix34 r = Matrix34::Identity();
        // Rotating about both Y and X gives every axis a non-trivial image, so a mapping that used
        // the wrong row or skipped the rotation would show.
        r.RotateY(0.6f);
        r.RotateX(0.3f);
        s.view.world.rotation = r;
        // A non-zero translation separates positions (which get it) from directions (which must
        // not).
        s.view.world.translation = Vector4(10.0f, -2.0f, 3.0f, 0.0f);
        // The 3-second duration is what GetDuration reports and what StopWithFade clamps fades
        // against in MembersMethodsAndFades.
        audio.AddDescription("x", 3.0f);
        // The third argument marks the description as looping; CollectingALoopingSoundStopsIt
        // relies on this.
        audio.AddDescription("loop", 2.0f, true);
        s.Require("orientation", &orientation::luaopen);
        s.Require("colour", &colour::luaopen);
        s.Require("Sound", &Sound::luaopen);
    }

    // The handle in the sound value held by a global (-63 when none).
    int32_t Handle(const char* global) {
        // Global returns null when the global holds no Sound, so a missing or foreign value maps
        // to kInvalidSoundHandle.
        const Sound* sound = s.Global<Sound>(global);
        return sound ? sound->handle : kInvalidSoundHandle;
    }

    Vector4 World(const Vector4& p) const {
        const SubgameWorldTransform& w = s.view.world;
        // Each rotation row is weighted by the matching component of p, then the translation is
        // added. For example, p = (1, 0, 0) gives row[0] + translation.
        Vector4 q = w.rotation.row[0] * p.x + w.rotation.row[1] * p.y + w.rotation.row[2] * p.z + w.translation;
        // w is forced to 1 to match what the library writes for a mapped position.
        q.w = 1.0f;
        return q;
    }

    // Destroyed after the script host, so that the collector's last sweep
    // still reaches it.
    audiotest::RecordingGameAudio audio;
    // Declared after audio, so C++ destroys it first.
    subgametest::ScriptSubgame s;
};

TEST_F(SoundLibTest, InvalidAndFinishedSounds) {
    // NoPlay yields an invalid sound with duration 0, and two separate NoPlay values still compare
    // equal.
    EXPECT_EQ(s.Eval("Sound.NoPlay():IsValid(), Sound.NoPlay():GetDuration(), Sound.NoPlay() == Sound.NoPlay()"),
              "false 0 true");
    // Stopping an invalid sound, with or without a fade, must reach the audio service not at all.
    ASSERT_EQ(s.Run("Sound.NoPlay():Stop() Sound.NoPlay():StopWithFade(1)"), "");
    EXPECT_TRUE(audio.stops.empty());
    // An unknown description name and a call with no name both give invalid sounds.
    EXPECT_EQ(s.Eval("Sound.Play('missing'):IsValid(), Sound.Play():IsValid(), Sound.SFXHandle_Invalid"),
              "false false -63");

    // a starts at an fv2 position, which is not world-mapped, so its m_pos reads back as (1,2,0).
    // b is a separate instance, so a == b is false.
    ASSERT_EQ(s.Run("a = Sound.Play('x', fv2(1, 2)) b = Sound.Play('x')"), "");
    EXPECT_EQ(s.Eval("a:IsValid(), a:GetDuration(), a.m_pos, a == b, a == a"), "true 3 (1,2,0) false true");
    // Finish ends the instance inside the recording service while the script still holds the
    // value.
    audio.Finish(Handle("a"));
    // Writes to a finished sound must not fail; the next line shows they have no effect.
    ASSERT_EQ(s.Run("a.m_volume = 5 a:SetPosition(fv2(4, 4))"), "");
    // Every read of a finished sound falls back to zero or false, including the position just
    // written.
    EXPECT_EQ(s.Eval("a:IsValid(), a.m_pos, a.m_volume, a.m_pitch, a:GetVolumeMultiplier(), a:IsLooping()"),
              "false (0,0,0) 0 0 0 false");
    // b is unaffected by a finishing. Its volume defaults to 1. Unknown string keys on a sound
    // fall through to the library table, so methods and constants such as ReverbType_Cave are
    // reachable; a numeric key gives nil.
    EXPECT_EQ(s.Eval("b.m_volume, b:IsPaused(), b.IsValid == Sound.IsValid, b.ReverbType_Cave, b[1]"),
              "1 false true 23 nil");
}

TEST_F(SoundLibTest, MembersMethodsAndFades) {
    ASSERT_EQ(s.Run("s1 = Sound.Play('x') s2 = Sound.Play('x') s3 = Sound.Play('x')"), "");
    // Base pitch 1.5 on each instance, so a multiplier of 2 must give a voice pitch of 1.5 × 2 =
    // 3.
    for (const char* g : {"s1", "s2", "s3"}) audio.Instance(Handle(g))->basePitch = 1.5f;
    // Three routes to the same multiplier: the m_pitch member, the method, and an arbitrary key
    // whose fifth character is 't'.
    ASSERT_EQ(s.Run("s1.m_pitch = 2 s2:SetPitchMultiplier(2) s3.xxxxt = 2"), "");
    for (const char* g : {"s1", "s2", "s3"}) {
        EXPECT_EQ(audio.VoicePitch(Handle(g)), 3.0f) << g;
        EXPECT_EQ(audio.Instance(Handle(g))->pitchMultiplier, 2.0f) << g;
    }
    // m_pitch reads back the multiplier (2), not the voice pitch (3).
    EXPECT_EQ(s.Eval("s1.m_pitch, s3:GetPitchMultiplier()"), "2 2");

    // 'l' is the volume, 's' the position (unmapped); other keys do nothing.
    ASSERT_EQ(s.Run("s1.m_volume = 0.25 s2.abcds = fv3(1, 2, 3) s3.abc = 7 s3.abcdq = 7 s3[5] = 7"), "");
    // s3 keeps volume 1 and pitch 2 from before, so none of the unrecognised keys touched it. s2's
    // position is the raw fv3, not mapped.
    EXPECT_EQ(s.Eval("s1.m_volume, s1:GetVolumeMultiplier(), s2.m_pos, s3.m_volume, s3.m_pitch"),
              "0.25 0.25 (1,2,3) 1 2");
    // Unlike a member write, SetPosition maps a vector3 through the world transform. A non-number
    // volume multiplier is taken as 0.
    ASSERT_EQ(s.Run("s3:SetPosition(fv3(1, 2, 3)) s1:SetVolumeMultiplier('loud')"), "");
    ExpectNear(audio.Instance(Handle("s3"))->position, World(Vector4(1, 2, 3)), "SetPosition maps a vector3");
    EXPECT_EQ(audio.Instance(Handle("s1"))->volumeMultiplier, 0.0f);

    // A fade never outlasts the sound: 1 of 3 seconds left.
    audio.SetElapsed(Handle("s1"), 2.0f);
    // Both the library-function and the method forms are exercised. s1 has 3 − 2 = 1 second left,
    // so its requested 10-second fade must come out as 1.
    ASSERT_EQ(s.Run("Sound.StopWithFade(s1, 10) s2:StopWithFade(0.5) s3:Stop()"), "");
    ASSERT_EQ(audio.stops.size(), 3u);
    EXPECT_EQ(audio.stops[0].mode, kSoundStopFadeOut);
    EXPECT_EQ(audio.stops[0].fadeTime, 1.0f);
    // 0.5 is below s2's remaining 3 seconds, so it is kept as given.
    EXPECT_EQ(audio.stops[1].fadeTime, 0.5f);
    EXPECT_EQ(audio.stops[2].mode, kSoundStopAtOnce);
    EXPECT_EQ(audio.stops[2].fadeTime, 0.0f);
}

TEST_F(SoundLibTest, CollectingALoopingSoundStopsIt) {
    // l and o are locals of the do block and become unreachable at its end; keep stays referenced
    // by a global.
    ASSERT_EQ(s.Run("keep = Sound.Play('x') do local l = Sound.Play('loop') local o = Sound.Play('x') end"), "");
    ASSERT_EQ(audio.plays.size(), 3u);
    // Plays are recorded in call order, so index 1 is the looping sound and index 2 the one-shot.
    const int32_t looping = audio.plays[1].handle, oneShot = audio.plays[2].handle;
    ASSERT_EQ(s.Run("collectgarbage() collectgarbage()"), "");
    // Exactly one stop: only the looping sound's value being collected stops it.
    ASSERT_EQ(audio.stops.size(), 1u);
    EXPECT_EQ(audio.stops[0].handle, looping);
    EXPECT_EQ(audio.stops[0].mode, kSoundStopAtOnce);
    EXPECT_EQ(audio.stops[0].fadeTime, 0.0f);
    // The collected one-shot is left to play out in the service.
    EXPECT_NE(audio.LookupSound(oneShot), nullptr);
    EXPECT_EQ(s.Eval("keep:IsValid()"), "true");
}

TEST_F(SoundLibTest, StartArguments) {
    // Three position forms: a mapped vector3 with a volume, an unmapped vector2, and a non-vector.
    ASSERT_EQ(s.Run("Sound.Play('x', fv3(1, 2, 3), 0.5) Sound.Play('x', fv2(4, 5)) Sound.Play('x', 'here')"), "");
    ASSERT_EQ(audio.plays.size(), 3u);
    const auto& p = audio.plays[0];
    // The name is resolved to the same description FindSoundEffectDesc returns.
    EXPECT_EQ(p.desc, FindSoundEffectDesc(fString("x")));
    ExpectNear(p.position, World(Vector4(1, 2, 3)), "vector3 mapped");
    EXPECT_EQ(p.volume, 0.5f);
    // The remaining start arguments always take these fixed values for Play.
    EXPECT_EQ(p.arg1, 1);
    EXPECT_EQ(p.arg2, 0.0f);
    EXPECT_EQ(p.arg3, 0);
    EXPECT_FALSE(p.hasController);
    // A vector2 skips the world transform entirely; w stays 0 and no volume means 1.
    ExpectNear(audio.plays[1].position, Vector4(4, 5, 0, 0), "vector2 unmapped");
    EXPECT_EQ(audio.plays[1].volume, 1.0f);
    // A non-vector position is replaced by the zero vector.
    ExpectNear(audio.plays[2].position, Vector4(), "no position");

    // On the running player's controller; from a context without a
    // controller record, as Play at the origin.
    ControllerDeviceState record;
    // The record sits in slot 2 and the running context is set to 2, so PlayOnController finds it.
    s.view.records[2] = &record;
    s.view.context = 2;
    ASSERT_EQ(s.Run("Sound.PlayOnController('x', 0.7)"), "");
    EXPECT_TRUE(audio.plays[3].hasController);
    // The controller index is the player index from the record's bindings, with no flags set.
    EXPECT_EQ(audio.plays[3].controller.controllerIndex, record.GetBindings().PlayerIndex());
    EXPECT_EQ(audio.plays[3].controller.flags, 0);
    EXPECT_EQ(audio.plays[3].volume, 0.7f);
    // Slot 6 holds no record, which exercises the fallback to a plain play at the origin.
    s.view.context = 6;
    ASSERT_EQ(s.Run("Sound.PlayOnController('x')"), "");
    EXPECT_FALSE(audio.plays[4].hasController);
    ExpectNear(audio.plays[4].position, Vector4(), "origin");
    // record is a local of this test while s.view outlives it, so the slot is cleared before it
    // goes out of scope.
    s.view.records[2] = nullptr;
}

TEST_F(SoundLibTest, ListenerReverbAndAvatars) {
    // A non-zero reverb type enables reverb; the recorder shows preset 6 for type 20, and the
    // extra numeric arguments cause no error.
    ASSERT_EQ(s.Run("Sound.SetReverb(20, 1, 2, 3, 4)"), "");
    EXPECT_TRUE(audio.reverb.enabled);
    EXPECT_EQ(audio.reverb.preset, 6);
    // Type 0 disables reverb but leaves the preset as it was. SetReverbMix with no arguments is
    // accepted.
    ASSERT_EQ(s.Run("Sound.SetReverb(0) Sound.SetReverbMix()"), "");
    EXPECT_FALSE(audio.reverb.enabled);
    EXPECT_EQ(audio.reverb.preset, 6);

    // The mode is truncated: 2.7 gives 2. A non-number gives 0 on the next call.
    ASSERT_EQ(s.Run("Sound.SetCameraMode(2.7)"), "");
    EXPECT_EQ(audio.listenerMode, 2);
    ASSERT_EQ(s.Run("Sound.SetCameraMode('auto')"), "");
    EXPECT_EQ(audio.listenerMode, 0);
    // The count is pre-set to 3 so the change the call makes is visible; after
    // SetupMinigameAvatars(4) the recorder holds 1.
    audio.avatarCount = 3;
    ASSERT_EQ(s.Run("Sound.SetupMinigameAvatars(4)"), "");
    EXPECT_EQ(audio.avatarCount, 1);

    // Two call forms: (position, orientation) is mapped, and (player, position) uses a vector2.
    ASSERT_EQ(s.Run("o = orientation.new() o:rotateY(0.9) Sound.SetCameraPosition(fv3(1, 2, 3), o) "
                    "Sound.SetCameraPosition(3, fv2(4, 5))"),
              "");
    ASSERT_EQ(audio.cameraPoses.size(), 2u);
    ExpectNear(audio.cameraPoses[0].a, World(Vector4(1, 2, 3)), "listener mapped");
    const Matrix34 o = *s.Global<Matrix34>("o");
    for (int i = 0; i < 3; ++i) {
        // Each orientation row is expected to be rotated by the world rotation as a direction,
        // without the translation.
        Vector4 expected = TransformDirection(o.row[i], s.view.world.rotation);
        ExpectNear(audio.cameraPoses[0].orientation.row[i], expected, "orientation x R");
    }
    EXPECT_EQ(audio.cameraPoses[1].player, 0);  // not split: player 0
    // A vector2 listener is not mapped, and its z reads back as −1.
    ExpectNear(audio.cameraPoses[1].a, Vector4(4, 5, -1, 0), "2D listener");
    // With no orientation given, the identity rows are recorded.
    ExpectNear(audio.cameraPoses[1].orientation.row[0], Vector4(1, 0, 0, 0), "identity");
    // Neither a call with no arguments nor one with a vector2 followed by an orientation and a
    // number is recorded.
    ASSERT_EQ(s.Run("Sound.SetCameraPosition() Sound.SetCameraPosition(fv2(1, 1), o, 3)"), "");
    EXPECT_EQ(audio.cameraPoses.size(), 2u);

    // With one vector the second pose point copies the first. With a player number, two vector2
    // points are passed raw. A non-vector position records nothing.
    ASSERT_EQ(s.Run("Sound.SetAvatarPosition(fv3(1, 0, 0)) Sound.SetAvatarPosition(2, fv2(1, 2), fv2(3, 4)) "
                    "Sound.SetAvatarPosition(1, 'nowhere')"),
              "");
    ASSERT_EQ(audio.avatarPoses.size(), 2u);
    ExpectNear(audio.avatarPoses[0].a, World(Vector4(1, 0, 0)), "avatar a");
    ExpectNear(audio.avatarPoses[0].b, World(Vector4(1, 0, 0)), "b = a");
    // Not split, so player 2 is still recorded as player 0.
    EXPECT_EQ(audio.avatarPoses[1].player, 0);
    ExpectNear(audio.avatarPoses[1].b, Vector4(3, 4, 0, 0), "b unmapped");

    // Split screen: the player number counts; outside 1..4 nothing is set.
    s.view.splitMode = 2;
    // With split mode and two players, the player number is truncated and made zero-based: 2.9 → 2
    // → 1 and 4 → 3.
    s.view.playerCount = 2;
    ASSERT_EQ(s.Run("Sound.SetAvatarPosition(2.9, fv2(1, 2)) Sound.SetCameraPosition(4, fv2(1, 2))"), "");
    EXPECT_EQ(audio.avatarPoses.back().player, 1);
    EXPECT_EQ(audio.cameraPoses.back().player, 3);
    const size_t avatars = audio.avatarPoses.size(), cameras = audio.cameraPoses.size();
    // Zero, five, negative, NaN (0/0) and a huge value all fall outside 1..4, so neither pose list
    // grows.
    for (const char* n : {"0", "5", "-1", "0/0", "1e300"}) {
        ASSERT_EQ(s.Run(std::string("Sound.SetAvatarPosition(") + n + ", fv2(1, 2)) Sound.SetCameraPosition(" + n +
                        ", fv2(1, 2))"),
                  "");
    }
    EXPECT_EQ(audio.avatarPoses.size(), avatars);
    EXPECT_EQ(audio.cameraPoses.size(), cameras);

    // Without a subgame: not split, and positions are not moved.
    SubgameView::Install(nullptr);
    // With no view installed, the identity transform is used: positions keep their values and get
    // w = 1.
    ASSERT_EQ(s.Run("Sound.SetAvatarPosition(3, fv3(1, 2, 3)) Sound.Play('x', fv3(1, 2, 3))"), "");
    EXPECT_EQ(audio.avatarPoses.back().player, 0);
    ExpectNear(audio.avatarPoses.back().a, Vector4(1, 2, 3, 1), "identity transform");
    ExpectNear(audio.plays.back().position, Vector4(1, 2, 3, 1), "identity transform");
    // Reinstalled so later code and teardown see the fixture's view again.
    SubgameView::Install(&s.view);
}

TEST_F(SoundLibTest, GlobalEffectVolumeStaysInMemory) {
    // An on-disk value of 5 gives something the in-memory change can be compared against.
    Write("options.txt", "SFXVolume: 5\r\n");
    Options options;
    options.Load();
    Options::SetGlobal(&options);
    // A snapshot of the file, used to show the setter does not save.
    const std::string file = Read("options.txt");
    ASSERT_EQ(s.Run("Sound.SetGlobalEffectVolume(0.3)"), "");
    EXPECT_EQ(options.SFXVolume, 0.3f);
    // The volume is stored as a float, so reading it back in Lua gives 0.3 rounded to single
    // precision, which as a double is 0.30000001192092896.
    EXPECT_EQ(s.Eval("Sound.GetGlobalEffectVolume() == 0.30000001192092896"), "true");
    EXPECT_EQ(Read("options.txt"), file);
    // A non-number sets the volume to 0.
    ASSERT_EQ(s.Run("Sound.SetGlobalEffectVolume('loud')"), "");
    EXPECT_EQ(options.SFXVolume, 0.0f);
    // options is a local, so the global pointer is cleared before it is destroyed.
    Options::SetGlobal(nullptr);
}

// Values of another class where a sound or an orientation is expected act
// as invalid sounds and missing orientations.
TEST_F(SoundLibTest, ForeignValues) {
    // a is looping, so a wrongful stop or release of it would show in the stop list and in
    // LookupSound.
    ASSERT_EQ(s.Run("a = Sound.Play('loop') o = orientation.new() c = colour.new(1, 0, 0)"), "");
    const int32_t h = Handle("a");
    // Each call passes an orientation or colour where a Sound or orientation belongs: stops, pitch
    // and position writes, a member write, a direct finaliser call, and a camera pose with a
    // colour as orientation.
    const char* calls[] = {"Sound.Stop(o)",         "Sound.StopWithFade(c, 1)",  "Sound.SetPitchMultiplier(o, 3)",
                           "Sound.SetPosition(o, fv3(1, 1, 1))", "Sound.__newindex(o, 'm_volume', 9)",
                           "Sound.__gc(o)",         "Sound.SetCameraPosition(fv3(1, 2, 3), c)"};
    for (const char* call : calls) ASSERT_EQ(s.Run(call), "") << call;
    EXPECT_TRUE(audio.stops.empty());
    EXPECT_TRUE(audio.cameraPoses.empty());
    EXPECT_NE(audio.LookupSound(h), nullptr);
    // Foreign values read as invalid, with zero duration, never equal even to themselves, and with
    // a zero position. IsLooping(a) still being true shows a was not touched.
    EXPECT_EQ(s.Eval("Sound.IsValid(o), Sound.GetDuration(c), Sound.__eq(a, o), Sound.__eq(o, o), "
                     "Sound.__index(o, 'm_pos'), Sound.IsLooping(a)"),
              "false 0 false false (0,0,0) true");
    // The orientation was not touched.
    EXPECT_EQ(s.Global<Matrix34>("o")->row[0].x, 1.0f);
}

}  // namespace
