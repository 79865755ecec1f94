// The game audio service over the living game audio controller, its sound
// instances and the music stream. Without a controller it answers as the null service:
// descriptions are still found by name, but nothing plays.
#pragma once
#include "audio/GameAudioService.h"

class ControllerAudioService final : public GameAudioService {
public:
    // The one instance the application installs.
    static ControllerAudioService& Instance();

    const SoundEffectDesc* FindSoundEffectDesc(const fString& name) override;

    int32_t GetListenerMode() const override;
    void    SetListenerMode(int32_t mode) override;
    int32_t GetAvatarCount() const override;
    void    SetAvatarCount(int32_t count) override;
    int32_t PlaySound(const SoundEffectDesc* desc, const Vector4& position, float volume, int32_t arg1, float arg2,
                      int32_t arg3, const SoundControllerRecord* controller) override;
    void    SetReverb(const ReverbRecord& reverb) override;
    void    SetCameraPosition(int32_t player, const Vector4& position, const Matrix34& orientation) override;
    void    SetAvatarPosition(int32_t player, const Vector4& a, const Vector4& b) override;
    void    SetPauseAll(bool pause) override;
    void    StopAllSounds() override;

    void  PlayMusic(const fString& name, int32_t transition, float fadeTime, float startFraction) override;
    void  StopMusic(int32_t mode, float fadeTime) override;
    void  SetMusicPaused(bool pause, int32_t mode, float fadeTime) override;
    void  SetMusicTime(float seconds) override;
    float GetMusicTotalTime() override;
    float GetMusicTimeElapsed() override;
    float GetMusicVolume() override;
    void  SetMusicVolume(float volume) override;
    bool  IsMusicPlaying() override;
    bool  IsMusicPaused() override;
    float GetSoundDuration(const fString& name) override;

    SoundInstance* LookupSound(int32_t handle) override;
    void           StopWithFade(int32_t handle, int32_t mode, float fadeTime) override;

    float GetElapsedTime(const AudioVoice& voice) override { return voice.GetElapsedTime(); }
    void  SetPitch(AudioVoice& voice, float pitch) override { voice.SetPitch(pitch); }
    void  SetPosition(SoundInstance& sound, const Vector4& position) override;
    void  SetVolumeMultiplier(SoundInstance& sound, float multiplier) override;

    // The reverb setting scripts observe.
    const AudioReverbState& GetReverb() const;

private:
    // Kept while no controller lives.
    int32_t          m_listenerMode = kListenerManual;
    int32_t          m_avatarCount = 1;
    AudioReverbState m_reverb;
};
