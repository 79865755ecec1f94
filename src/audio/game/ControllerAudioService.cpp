/*
 * Gives controllers one entry point for sound effects, listener state, reverb and music. Each call
 * is forwarded to the GameAudio or MusicStream singleton when that singleton exists. Without
 * GameAudio, the listener mode, avatar count and reverb type are kept in the service's own fields
 * and read back from there. Calls that have nothing to forward to do nothing, and getters then
 * return neutral values such as 0 or a volume of 1.
 */
#include "audio/game/ControllerAudioService.h"

#include "audio/data/SoundData.h"
#include "audio/data/SoundEffectDesc.h"
#include "audio/game/GameAudio.h"
#include "audio/game/MusicStream.h"
#include "audio/game/SoundInstance.h"

// A function-local static, built on the first call and shared by every caller afterwards.
ControllerAudioService& ControllerAudioService::Instance() {
    static ControllerAudioService service;
    return service;
}

const SoundEffectDesc* ControllerAudioService::FindSoundEffectDesc(const fString& name) {
    return SoundEffectDesc::FindSoundEffectDesc(name);
}

// Reads the live value from GameAudio's cameraMode when GameAudio exists, otherwise the value
// stored by SetListenerMode.
int32_t ControllerAudioService::GetListenerMode() const {
    const GameAudio* audio = GameAudio::Get();
    return audio ? audio->cameraMode : m_listenerMode;
}

void ControllerAudioService::SetListenerMode(int32_t mode) {
    if (GameAudio* audio = GameAudio::Get())
        audio->cameraMode = mode;
    else
        m_listenerMode = mode;
}

int32_t ControllerAudioService::GetAvatarCount() const {
    const GameAudio* audio = GameAudio::Get();
    return audio ? audio->avatarCount : m_avatarCount;
}

void ControllerAudioService::SetAvatarCount(int32_t count) {
    if (GameAudio* audio = GameAudio::Get())
        audio->avatarCount = count;
    else
        m_avatarCount = count;
}

// The handle starts invalid and is returned that way when there is no GameAudio or PlaySound does
// not write it. arg1 keeps its bits as unsigned, arg3 is ignored, and a null is passed in the slot
// before controller.
int32_t ControllerAudioService::PlaySound(const SoundEffectDesc* desc, const Vector4& position, float volume,
                                          int32_t arg1, float arg2, int32_t /*arg3*/,
                                          const SoundControllerRecord* controller) {
    int32_t handle = kInvalidSoundHandle;
    if (GameAudio* audio = GameAudio::Get())
        audio->PlaySound(&handle, desc, position, volume, static_cast<uint32_t>(arg1), arg2, nullptr, controller);
    return handle;
}

// Without GameAudio only the reverb's type is remembered, in the service's fallback state.
void ControllerAudioService::SetReverb(const ReverbRecord& reverb) {
    if (GameAudio* audio = GameAudio::Get())
        audio->SetReverb(reverb);
    else
        m_reverb.SetType(reverb.type);
}

// The reference points into GameAudio's state or the service's own, so it is only valid while that
// owner lives.
const AudioReverbState& ControllerAudioService::GetReverb() const {
    const GameAudio* audio = GameAudio::Get();
    return audio ? audio->GetReverb() : m_reverb;
}

// The three orientation rows are passed as separate axis vectors; the player index is not used.
void ControllerAudioService::SetCameraPosition(int32_t /*player*/, const Vector4& position,
                                               const Matrix34& orientation) {
    if (GameAudio* audio = GameAudio::Get())
        audio->SetCameraPosition(position, orientation.row[0], orientation.row[1], orientation.row[2]);
}

void ControllerAudioService::SetAvatarPosition(int32_t player, const Vector4& a, const Vector4& b) {
    if (GameAudio* audio = GameAudio::Get()) audio->SetAvatarPosition(player, a, b);
}

void ControllerAudioService::SetPauseAll(bool pause) {
    if (GameAudio* audio = GameAudio::Get()) audio->SetPauseAll(pause);
}

void ControllerAudioService::StopAllSounds() {
    if (GameAudio* audio = GameAudio::Get()) audio->StopAllSounds();
}

// Null when GameAudio is absent or the handle names no live instance in its table.
SoundInstance* ControllerAudioService::LookupSound(int32_t handle) {
    GameAudio* audio = GameAudio::Get();
    return audio ? audio->instances.Lookup(handle) : nullptr;
}

void ControllerAudioService::StopWithFade(int32_t handle, int32_t mode, float fadeTime) {
    if (GameAudio* audio = GameAudio::Get()) audio->instances.StopWithFade(handle, mode, fadeTime);
}

// Acts on the given instance directly, with no check that GameAudio still exists.
void ControllerAudioService::SetPosition(SoundInstance& sound, const Vector4& position) { sound.SetPosition(position); }

void ControllerAudioService::SetVolumeMultiplier(SoundInstance& sound, float multiplier) {
    sound.SetVolumeMultiplier(multiplier);
}

void ControllerAudioService::PlayMusic(const fString& name, int32_t transition, float fadeTime, float startFraction) {
    if (MusicStream* music = MusicStream::Get()) music->Play(name, transition, fadeTime, startFraction);
}

void ControllerAudioService::StopMusic(int32_t mode, float fadeTime) {
    if (MusicStream* music = MusicStream::Get()) music->Stop(mode, fadeTime);
}

void ControllerAudioService::SetMusicPaused(bool pause, int32_t mode, float fadeTime) {
    if (MusicStream* music = MusicStream::Get()) music->SetPaused(pause, mode, fadeTime);
}

void ControllerAudioService::SetMusicTime(float seconds) {
    if (MusicStream* music = MusicStream::Get()) music->SetTime(seconds);
}

float ControllerAudioService::GetMusicTotalTime() {
    const MusicStream* music = MusicStream::Get();
    return music ? music->GetTotalTime() : 0.0f;
}

float ControllerAudioService::GetMusicTimeElapsed() {
    const MusicStream* music = MusicStream::Get();
    return music ? music->GetTimeElapsed() : 0.0f;
}

// Without a music stream, 1.0 is reported, meaning full volume.
float ControllerAudioService::GetMusicVolume() {
    const MusicStream* music = MusicStream::Get();
    return music ? music->volume : 1.0f;
}

void ControllerAudioService::SetMusicVolume(float volume) {
    if (MusicStream* music = MusicStream::Get()) music->volume = volume;
}

// Playing and paused are separate bits of the voice's state flags, so each query tests only its
// own bit.
bool ControllerAudioService::IsMusicPlaying() {
    const MusicStream* music = MusicStream::Get();
    return music && (music->voice->stateFlags & AudioVoice::kPlaying) != 0;
}

bool ControllerAudioService::IsMusicPaused() {
    const MusicStream* music = MusicStream::Get();
    return music && (music->voice->stateFlags & AudioVoice::kPaused) != 0;
}

// Frames divided by rate: 88200 frames at 44100 per second gives 2.0 seconds. A missing sound or a
// rate of 0 gives 0 rather than dividing by zero.
float ControllerAudioService::GetSoundDuration(const fString& name) {
    const SoundDataRecord* sound = FindAudio(name);
    if (!sound || sound->GetRate() == 0) return 0.0f;
    return static_cast<float>(sound->GetFrameCount()) / static_cast<float>(sound->GetRate());
}
