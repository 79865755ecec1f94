// The game's audio controller: the levels every effect and the music are
// multiplied by, the avatar and camera positions the 3D listener is placed
// from, the camera mode that decides where the listener comes from each
// frame, the nested pause of all effects and the sound-effect instances.
// One lives with the game manager; GameAudio::Get() reaches it meanwhile.
// Main thread only.
#pragma once
#include <cstdint>

#include "audio/AudioTypes.h"
#include "audio/game/SoundInstance.h"
#include "core/math/Vector4.h"

// The music level: the subgames scale it while they run.
class GameAudioLevel {
public:
    virtual ~GameAudioLevel() = default;
    virtual void Touch() {}

    float level = 1.0f;
};

class GameAudio {
public:
    static constexpr int32_t kAvatarSlots = 4;

    GameAudio();
    ~GameAudio();
    GameAudio(const GameAudio&) = delete;
    GameAudio& operator=(const GameAudio&) = delete;

    // The living controller; null when there is none.
    static GameAudio* Get();

    // Places the listener by the camera mode, follows the screen fade with
    // the master level, gives movie sound the music's level (MusicVolume x
    // the music level x master) and updates the instances. The level goes
    // back to 1 with the controller.
    void Update(float dt);
    // Avatar 0..3 at position; avatar 0 also places the device's listener
    // avatar (which puts the device in avatar mode for good). Other indices
    // are ignored.
    void SetAvatarPosition(int32_t index, const Vector4& position, const Vector4& velocity);
    // The listener at position with the three rows, while one avatar is set.
    void SetCameraPosition(const Vector4& position, const Vector4& right, const Vector4& up, const Vector4& front);
    // Kept as a setting only: no sound plays with reverb.
    void SetReverb(const ReverbRecord& reverb) { reverb_.SetType(reverb.type); }
    const AudioReverbState& GetReverb() const { return reverb_; }
    // Nested: the first pause pauses the instances, the last unpause
    // resumes them. An unmatched unpause takes the count below 0.
    void SetPauseAll(bool pause);
    void StopAllSounds() { instances.StopAll(); }
    // Fills a request from the description and starts it; the handle, or
    // kInvalidSoundHandle when nothing started. The end listener and the
    // controller record do not change the sound.
    void PlaySound(int32_t* handle, const SoundEffectDesc* desc, const Vector4& position, float volume,
                   uint32_t value1, float value2, const void* endListener,
                   const SoundControllerRecord* controller);

    float              master = 1.0f;
    GameAudioLevel     musicLevel;
    int32_t            cameraMode = kListenerManual;
    int32_t            avatarCount = 1;
    Vector4            avatars[kAvatarSlots];
    Vector4            cameraPosition;
    int32_t            pauseCount = 0;
    SoundInstanceTable instances;

private:
    AudioReverbState reverb_;
};

// The current SFXVolume and MusicVolume options; 1.0 without an options
// record.
float GameAudio_SfxVolume();
float GameAudio_MusicVolume();
