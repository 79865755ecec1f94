// A game audio service for tests: sound descriptions are registered by
// name with a duration and a looping flag; every start of one fills a slot
// of a 32-slot instance table (handle h lives in slot (h >> 1) & 31) and
// every call is recorded. Install it for the test's lifetime.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/GameAudioService.h"
#include "audio/game/SoundInstance.h"
#include "core/str/fString.h"

namespace audiotest {

class RecordingGameAudio final : public GameAudioService {
public:
    // Find masks the slot index with 31, so this count and that mask must change together.
    static constexpr int kSlots = 32;

    // Its address is handed out as a SoundEffectDesc pointer, and PlaySound casts it back, so any
    // desc passed to PlaySound must come from AddDescription or FindSoundEffectDesc of this same
    // object.
    struct Description {
        std::string name;
        float       duration = 1.0f;
        bool        looping = false;
    };
    // One entry per PlaySound call, including calls that got no slot; handle is then
    // kInvalidSoundHandle.
    struct Play {
        const SoundEffectDesc* desc;
        Vector4                position;
        float                  volume;
        int32_t                arg1;
        float                  arg2;
        int32_t                arg3;
        bool                   hasController;
        // A default-constructed record when no controller was passed; hasController tells the two
        // cases apart.
        SoundControllerRecord  controller;
        int32_t                handle;
    };
    // Recorded for every StopWithFade, also for handles that match no slot.
    struct Stop {
        int32_t handle;
        int32_t mode;
        float   fadeTime;
    };
    struct Pose {
        int32_t  player;
        Vector4  a;
        Vector4  b;  // the avatar's second position; unused for the camera
        // The identity matrix for avatar poses, which carry no orientation.
        Matrix34 orientation;
    };

    // Only one service is installed at a time: this object must outlive every call made through
    // GameAudioService, and the destructor clears the installation even if another object
    // installed itself since.
    RecordingGameAudio() { GameAudioService::Install(this); }
    ~RecordingGameAudio() { GameAudioService::Install(nullptr); }

    // Registers a description; its address is what FindSoundEffectDesc gives.
    const SoundEffectDesc* AddDescription(const std::string& name, float duration, bool looping = false) {
        // Each description is held by unique_ptr, so its address stays fixed while the vector
        // grows and the returned pointer stays valid for this object's lifetime.
        m_descs.push_back(std::make_unique<Description>(Description{name, duration, looping}));
        return reinterpret_cast<const SoundEffectDesc*>(m_descs.back().get());
    }

    // The sound ends by itself: its slot is freed and the handle invalid.
    void Finish(int32_t handle) {
        // Unknown or stale handles are ignored.
        if (Slot* s = Find(handle)) s->used = false;
    }
    void SetElapsed(int32_t handle, float seconds) {
        // The value GetElapsedTime will report for this instance's voice.
        if (Slot* s = Find(handle)) s->elapsed = seconds;
    }
    // The pitch last handed to the voice of handle's instance (0 when none).
    float VoicePitch(int32_t handle) {
        // Zero also for a freed slot, since Find rejects it.
        Slot* s = Find(handle);
        return s ? s->pitch : 0.0f;
    }
    SoundInstance* Instance(int32_t handle) { return LookupSound(handle); }

    // Linear search by name; with duplicate names the earliest registration wins, and an unknown
    // name gives nullptr.
    const SoundEffectDesc* FindSoundEffectDesc(const fString& name) override {
        for (const auto& d : m_descs)
            if (d->name == name.CStr()) return reinterpret_cast<const SoundEffectDesc*>(d.get());
        return nullptr;
    }

    int32_t GetListenerMode() const override { return listenerMode; }
    void    SetListenerMode(int32_t mode) override { listenerMode = mode; }
    int32_t GetAvatarCount() const override { return avatarCount; }
    void    SetAvatarCount(int32_t count) override { avatarCount = count; }

    // Fills the slot's voice from the description and its instance request with neutral
    // multipliers, then records the call whether or not a slot was found.
    int32_t PlaySound(const SoundEffectDesc* desc, const Vector4& position, float volume, int32_t arg1, float arg2,
                      int32_t arg3, const SoundControllerRecord* controller) override {
        int32_t handle = kInvalidSoundHandle;
        // A null desc takes no slot and returns kInvalidSoundHandle.
        if (desc) {
            const Description* d = reinterpret_cast<const Description*>(desc);
            // With all 32 slots in use the loop ends without a slot and the handle stays invalid.
            for (int i = 0; i < kSlots; ++i) {
                if (m_slots[i].used) continue;
                Slot& s = m_slots[i];
                // Clears whatever a previous sound left in the slot before it is reused.
                s.Reset();
                s.used = true;
                // Serial above bit 6, slot index in bits 1 to 5, bit 0 clear: the first play into
                // slot 3 gives (1 << 6) | (3 << 1) = 70, and Find maps 70 >> 1 = 35, & 31 = 3 back
                // to slot 3. The next play into the same slot gets a new serial, so 70 stops
                // matching.
                s.handle = static_cast<int32_t>((++m_serial << 6) | (uint32_t(i) << 1));
                s.voice.duration = d->duration;
                s.voice.stateFlags = d->looping ? AudioVoice::kLooping : 0;
                // The instance points at the voice inside the same slot, so tests can reach the
                // voice through LookupSound or Instance.
                s.instance.voice = &s.voice;
                s.instance.handle = s.handle;
                s.instance.request.volumeMultiplier = 1.0f;
                s.instance.request.pitchMultiplier = 1.0f;
                s.instance.request.randomVolume = 1.0f;
                s.instance.request.randomPitch = 1.0f;
                s.instance.request.position = position;
                handle = s.handle;
                break;
            }
        }
        // The controller is copied here, so the test may free its own record after the call.
        plays.push_back(Play{desc, position, volume, arg1, arg2, arg3, controller != nullptr,
                             controller ? *controller : SoundControllerRecord(), handle});
        return handle;
    }
    // Only the reverb type is kept; every other field of the record is dropped.
    void SetReverb(const ReverbRecord& reverb) override { this->reverb.SetType(reverb.type); }
    void SetCameraPosition(int32_t player, const Vector4& position, const Matrix34& orientation) override {
        // Camera poses carry no second position, so b is a zero vector.
        cameraPoses.push_back(Pose{player, position, Vector4(), orientation});
    }
    void SetAvatarPosition(int32_t player, const Vector4& a, const Vector4& b) override {
        avatarPoses.push_back(Pose{player, a, b, Matrix34::Identity()});
    }

    SoundInstance* LookupSound(int32_t handle) override {
        Slot* s = Find(handle);
        return s ? &s->instance : nullptr;
    }
    // The call is logged first; the slot is then freed at once, whatever the mode or fade time.
    void StopWithFade(int32_t handle, int32_t mode, float fadeTime) override {
        stops.push_back(Stop{handle, mode, fadeTime});
        if (Slot* s = Find(handle)) s->used = false;
    }

    // Matched by the voice's address among the slots, whether or not that slot is in use; voices
    // that belong to no slot read 0.
    float GetElapsedTime(const AudioVoice& voice) override {
        for (Slot& s : m_slots)
            if (&s.voice == &voice) return s.elapsed;
        return 0.0f;
    }
    // Stored per slot for VoicePitch; a voice that belongs to no slot is ignored.
    void SetPitch(AudioVoice& voice, float pitch) override {
        for (Slot& s : m_slots)
            if (&s.voice == &voice) s.pitch = pitch;
    }
    // Writes straight into the instance's request, where tests read it back.
    void SetPosition(SoundInstance& sound, const Vector4& position) override { sound.request.position = position; }
    void SetVolumeMultiplier(SoundInstance& sound, float multiplier) override {
        sound.request.volumeMultiplier = multiplier;
    }

    // ---- The music stream: every call recorded, the answers set by the test.
    struct MusicPlay {
        std::string name;
        int32_t     transition;
        float       fadeTime;
        float       startFraction;
    };
    struct MusicMode {  // a stop, or a pause (flag) or resume
        bool    pause;
        int32_t mode;
        float   fadeTime;
    };
    void PlayMusic(const fString& name, int32_t transition, float fadeTime, float startFraction) override {
        // A null name is recorded as an empty string.
        musicPlays.push_back(MusicPlay{name.CStr() ? name.CStr() : "", transition, fadeTime, startFraction});
    }
    void StopMusic(int32_t mode, float fadeTime) override {
        musicStops.push_back(MusicMode{false, mode, fadeTime});
        // std::to_string prints six decimals, so StopMusic(2, 0.5f) logs "music stop 2 0.500000".
        controlCalls.push_back("music stop " + std::to_string(mode) + " " + std::to_string(fadeTime));
    }
    void SetMusicPaused(bool pause, int32_t mode, float fadeTime) override {
        musicPauses.push_back(MusicMode{pause, mode, fadeTime});
        controlCalls.push_back(std::string(pause ? "music pause " : "music resume ") + std::to_string(mode) + " " +
                               std::to_string(fadeTime));
    }
    // The pause and stop of every sound effect; logged with the music's
    // stops and pauses in call order.
    void SetPauseAll(bool pause) override { controlCalls.push_back(pause ? "pause all" : "resume all"); }
    void StopAllSounds() override { controlCalls.push_back("stop all"); }
    // One ordered log of music stops, pauses and resumes together with the all-sound pause and
    // stop, so a test can check their relative order.
    std::vector<std::string> controlCalls;
    void  SetMusicTime(float seconds) override { musicTimes.push_back(seconds); }
    // The getters return these fields unchanged; the test sets them to script the answers.
    float GetMusicTotalTime() override { return musicTotal; }
    float GetMusicTimeElapsed() override { return musicElapsed; }
    float GetMusicVolume() override { return musicVolume; }
    void  SetMusicVolume(float volume) override { musicVolume = volume; }
    bool  IsMusicPlaying() override { return musicPlaying; }
    bool  IsMusicPaused() override { return musicPaused; }
    float GetSoundDuration(const fString& name) override {
        soundDurationNames.push_back(name.CStr() ? name.CStr() : "");
        return soundDuration;
    }
    std::vector<MusicPlay>   musicPlays;
    std::vector<MusicMode>   musicStops;
    std::vector<MusicMode>   musicPauses;
    std::vector<float>       musicTimes;
    std::vector<std::string> soundDurationNames;
    float                    musicTotal = 0.0f;
    float                    musicElapsed = 0.0f;
    float                    musicVolume = 1.0f;
    float                    soundDuration = 0.0f;
    bool                     musicPlaying = false;
    bool                     musicPaused = false;

    // Defaults the game sees until it sets them: manual listener mode and one avatar.
    int32_t           listenerMode = kListenerManual;
    int32_t           avatarCount = 1;
    AudioReverbState  reverb;
    std::vector<Play> plays;
    std::vector<Stop> stops;
    std::vector<Pose> cameraPoses;
    std::vector<Pose> avatarPoses;

private:
    // The voice and instance live in the slot array for this object's lifetime; PlaySound links
    // the instance to its own slot's voice.
    struct Slot {
        bool          used = false;
        int32_t       handle = kInvalidSoundHandle;
        AudioVoice    voice;
        SoundInstance instance;
        float         elapsed = 0.0f;
        float         pitch = 0.0f;

        // Voices are not copied: a fresh slot keeps its voice object.
        void Reset() {
            used = false;
            handle = kInvalidSoundHandle;
            voice.duration = 0.0f;
            voice.stateFlags = 0;
            // Replaced wholesale, which also drops the voice pointer and handle of the previous
            // play until PlaySound sets them again.
            instance = SoundInstance();
            elapsed = 0.0f;
            pitch = 0.0f;
        }
    };

    // Handle 70 maps to slot 3 and is returned only if slot 3 is in use with handle 70; any
    // handle, including an invalid one, is reduced to a slot index first and then fails the
    // comparison.
    Slot* Find(int32_t handle) {
        Slot& s = m_slots[(static_cast<uint32_t>(handle) >> 1) & 31u];
        return s.used && s.handle == handle ? &s : nullptr;
    }

    Slot                                      m_slots[kSlots];
    // Pre-incremented in PlaySound, so the first handle carries serial 1 and is at least 64.
    uint32_t                                  m_serial = 0;
    std::vector<std::unique_ptr<Description>> m_descs;
};

}  // namespace audiotest
