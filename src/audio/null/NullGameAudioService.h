// The game audio service while no audio subsystem runs: it knows no sound
// descriptions and plays nothing, so every handle is invalid; it keeps the
// listener mode, avatar count and reverb setting it is given.
#pragma once
#include "audio/GameAudioService.h"
#include "audio/game/SoundInstance.h"

class NullGameAudioService final : public GameAudioService {
public:
    const SoundEffectDesc* FindSoundEffectDesc(const fString&) override { return nullptr; }

    int32_t GetListenerMode() const override { return m_listenerMode; }
    void    SetListenerMode(int32_t mode) override { m_listenerMode = mode; }
    int32_t GetAvatarCount() const override { return m_avatarCount; }
    void    SetAvatarCount(int32_t count) override { m_avatarCount = count; }
    int32_t PlaySound(const SoundEffectDesc*, const Vector4&, float, int32_t, float, int32_t,
                      const SoundControllerRecord*) override {
        return kInvalidSoundHandle;
    }
    void SetReverb(const ReverbRecord& reverb) override { m_reverb.SetType(reverb.type); }
    void SetCameraPosition(int32_t, const Vector4&, const Matrix34&) override {}
    void SetAvatarPosition(int32_t, const Vector4&, const Vector4&) override {}

    SoundInstance* LookupSound(int32_t) override { return nullptr; }
    void           StopWithFade(int32_t, int32_t, float) override {}

    float GetElapsedTime(const AudioVoice&) override { return 0.0f; }
    void  SetPitch(AudioVoice&, float) override {}
    void  SetPosition(SoundInstance&, const Vector4&) override {}
    void  SetVolumeMultiplier(SoundInstance& sound, float multiplier) override {
        sound.request.volumeMultiplier = multiplier;
    }

    const AudioReverbState& GetReverb() const { return m_reverb; }

private:
    int32_t          m_listenerMode = kListenerManual;
    int32_t          m_avatarCount = 1;
    AudioReverbState m_reverb;
};
