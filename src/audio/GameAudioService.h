// GameAudioService: what the layers above the audio subsystem use of the
// game's audio: sound-effect descriptions by name, starting sounds, the
// listener mode and pose, the avatars, reverb, and the table of playing
// sound instances with their voices. One implementation is installed at a
// time; until one is, a null service answers (no descriptions, so every
// start gives kInvalidSoundHandle, and no instances).
#pragma once
#include <cstdint>

#include "audio/AudioTypes.h"
#include "core/math/Matrix34.h"
#include "core/math/Vector4.h"

class fString;

class GameAudioService {
public:
    // The installed service, else the null one; never null.
    static GameAudioService& Get();
    // Installs a service (null withdraws it); not owned.
    static void Install(GameAudioService* service);

    // The "SoundEffectDesc" resource of that name in the game resource
    // scope; null when there is none.
    virtual const SoundEffectDesc* FindSoundEffectDesc(const fString& name) = 0;

    // ---- The game audio ----------------------------------------------------
    // Listener mode (kListener*; 0 when made) and avatar count (1 when made).
    virtual int32_t GetListenerMode() const = 0;
    virtual void    SetListenerMode(int32_t mode) = 0;
    virtual int32_t GetAvatarCount() const = 0;
    virtual void    SetAvatarCount(int32_t count) = 0;
    // Starts one variant of the description at the position and volume;
    // the three further arguments are handed to the variant's start. The
    // result is the new sound's handle, kInvalidSoundHandle when the
    // description is null or nothing could be played. controller: the
    // controller to play on, or null.
    virtual int32_t PlaySound(const SoundEffectDesc* desc, const Vector4& position, float volume, int32_t arg1,
                              float arg2, int32_t arg3, const SoundControllerRecord* controller) = 0;
    virtual void SetReverb(const ReverbRecord& reverb) = 0;
    // The listener pose, taken only while the avatar count is 1. The player
    // is not used.
    virtual void SetCameraPosition(int32_t player, const Vector4& position, const Matrix34& orientation) = 0;
    // Player 0..3's avatar position a; player 0 also places the audio
    // layer's avatars at a and b.
    virtual void SetAvatarPosition(int32_t player, const Vector4& a, const Vector4& b) = 0;
    // Nested pause of every sound effect; the stop of all of them.
    virtual void SetPauseAll(bool /*pause*/) {}
    virtual void StopAllSounds() {}

    // ---- The sound instance table -----------------------------------------
    // The instance a handle designates; null when the handle is no longer
    // (or never was) valid.
    virtual SoundInstance* LookupSound(int32_t handle) = 0;
    // Stops a playing sound (kSoundStopAtOnce, or kSoundStopFadeOut over
    // fadeTime seconds); nothing for an invalid handle.
    virtual void StopWithFade(int32_t handle, int32_t mode, float fadeTime) = 0;

    // ---- The music stream -------------------------------------------------
    // Without a stream: nothing is done, times are 0, the volume is 1.0.
    virtual void  PlayMusic(const fString& /*name*/, int32_t /*transition*/, float /*fadeTime*/,
                            float /*startFraction*/) {}
    virtual void  StopMusic(int32_t /*mode*/, float /*fadeTime*/) {}
    virtual void  SetMusicPaused(bool /*pause*/, int32_t /*mode*/, float /*fadeTime*/) {}
    virtual void  SetMusicTime(float /*seconds*/) {}
    virtual float GetMusicTotalTime() { return 0.0f; }
    virtual float GetMusicTimeElapsed() { return 0.0f; }
    // The stream's own volume factor.
    virtual float GetMusicVolume() { return 1.0f; }
    virtual void  SetMusicVolume(float /*volume*/) {}
    // The playing and paused bits of the stream's voice.
    virtual bool IsMusicPlaying() { return false; }
    virtual bool IsMusicPaused() { return false; }
    // The loaded sound of that name: its frame count over its rate, in
    // seconds; 0 when it is not loaded.
    virtual float GetSoundDuration(const fString& /*name*/) { return 0.0f; }

    // ---- Instances and voices ---------------------------------------------
    virtual float GetElapsedTime(const AudioVoice& voice) = 0;  // seconds
    virtual void  SetPitch(AudioVoice& voice, float pitch) = 0;
    // Moves the 3D sound.
    virtual void SetPosition(SoundInstance& sound, const Vector4& position) = 0;
    // Stores the multiplier and sets the voice's volume from it.
    virtual void SetVolumeMultiplier(SoundInstance& sound, float multiplier) = 0;

protected:
    ~GameAudioService() = default;
};

// The installed service's description of that name; null when none.
const SoundEffectDesc* FindSoundEffectDesc(const fString& name);
