// One logical sound channel of the device layer: the sound to play, its
// volume, pitch and 3D placement, and up to two sound buffers (the one that
// plays and one queued to follow it without a gap). Voices that are
// prepared, played or culled join one process-wide active list, which the
// per-frame UpdateAll walks. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/Vector4.h"

class AudioVoice;
class WindowsAudioBuffer;
struct SoundDataRecord;

// A node of the intrusive active list; the list has a sentinel node.
struct AudioVoiceLink {
    AudioVoiceLink* next = nullptr;
    AudioVoiceLink* previous = nullptr;
    AudioVoice*     owner = nullptr;
};

class AudioVoice {
public:
    // stateFlags
    static constexpr uint16_t kDevicePlaying = 0x1;  // the buffer reports the device playing
    static constexpr uint16_t kPlaying = 0x2;        // started and not finished
    static constexpr uint16_t kPaused = 0x4;
    static constexpr uint16_t kInActiveList = 0x8;
    static constexpr uint16_t kDestroy = 0x10;  // freed by the next UpdateAll
    static constexpr uint16_t kLooping = 0x40;
    static constexpr uint16_t k3D = 0x80;
    static constexpr uint16_t kFading = 0x100;
    static constexpr uint16_t kCulled = 0x200;  // out of range, silent, still playing for its owner

    // Play and Stop modes.
    static constexpr int32_t kModeImmediate = 1;
    static constexpr int32_t kModeQueue = 2;
    static constexpr int32_t kModeFade = 3;

    // pendingAction
    static constexpr int32_t kPendingNone = 0;
    static constexpr int32_t kPendingFadeIn = 2;
    static constexpr int32_t kPendingStop = 4;

    // Defaults; with data the sound is prepared at once (a buffer made).
    explicit AudioVoice(bool is3D = false, const SoundDataRecord* data = nullptr);
    // Releases both buffers and leaves the active list.
    ~AudioVoice();
    AudioVoice(const AudioVoice&) = delete;
    AudioVoice& operator=(const AudioVoice&) = delete;

    void SetSoundData(const SoundDataRecord* data);
    void Prepare(int32_t mode);
    void Play(const SoundDataRecord* data, int32_t mode, float fadeTime);
    void Pause(bool pause);
    void Stop(int32_t mode, float fadeTime);
    // Clamped to [0, 1].
    void SetVolume(float volume);
    void SetPitch(float pitch);
    void SetPosition(const Vector4& position);
    void SetMinDistance(float distance);
    void SetMaxDistance(float distance);
    float GetElapsedTime() const;  // seconds
    // Restarts the sound; the elapsed time reports the fraction until the
    // next update replaces it with the device's play position.
    void SeekFraction(float fraction);
    void SetTime(float seconds);
    void Update(float dt);

    // Owners never delete a voice made with new: this marks it (and puts it
    // in the active list when it is not there), so the next UpdateAll frees
    // it.
    void MarkForDestruction();

    // The per-frame update of every voice in the active list; voices marked
    // for destruction are stopped and freed.
    static void UpdateAll(float dt);

    int32_t                pendingAction = kPendingNone;
    float                  fadeTime = 0.0f;
    AudioVoiceLink         activeLink;
    WindowsAudioBuffer*    buffer;        // the silent buffer when none
    WindowsAudioBuffer*    queuedBuffer;  // the silent buffer when none
    const SoundDataRecord* soundData = nullptr;
    uint32_t               lengthBytes = 0;
    uint32_t               positionBytes = 0;
    float                  duration = 0.0f;  // seconds
    float                  pitch = 1.0f;
    Vector4                position{1000000000.0f, 1000000000.0f, 1000000000.0f};
    Vector4                velocity;
    float                  effectiveVolume = 1.0f;
    float                  volume = 1.0f;
    uint16_t               stateFlags = 0;
    float                  minDistance = 1.0f;
    float                  maxDistance = 1000000000.0f;

private:
    void AssignBuffer(WindowsAudioBuffer*& slot, const SoundDataRecord* data);
    void ReleaseBuffer(WindowsAudioBuffer*& slot);
    void ProcessPending();
    void JoinActiveList();
    void LeaveActiveList();
    float AvatarDistance() const;
};
