// Sound buffers: the device side of one playing sound. A static device
// buffer holds the whole 16-bit sample data of one sound, filled once; the
// owning voice drives it only through the five operations below and the
// buffer reads the voice's volume, pitch, position and distances from it.
// Where a voice has no device buffer it holds the one silent buffer, whose
// operations do nothing.
#pragma once
#include <cstdint>

#include "platform/audio/Audio.h"

struct SoundDataRecord;
class AudioVoice;

class WindowsAudioBuffer {
public:
    // flags
    static constexpr uint32_t kFlagPlaying = 0x4;       // the device buffer plays
    static constexpr uint32_t kFlagPauseStopped = 0x8;  // stopped by a pause
    static constexpr uint32_t kFlagCreated = 0x10;
    static constexpr uint32_t kFlagSilent = 0x100;      // the silent buffer
    // state
    static constexpr uint32_t kStateStopped = 0;
    static constexpr uint32_t kStatePlaying = 2;
    // Apply codes; any other code does nothing.
    enum : uint32_t {
        kApplyPrepare = 1,
        kApplyPlay = 2,
        kApplyPause = 3,
        kApplyStop = 4,
        kApplyVolume = 7,
        kApplyPitch = 9,
        kApplyReserved13 = 13,
        kApplyPosition = 19,
        kApplyMinDistance = 25,
        kApplyMaxDistance = 26,
    };

    WindowsAudioBuffer() = default;
    WindowsAudioBuffer(const WindowsAudioBuffer&) = delete;
    WindowsAudioBuffer& operator=(const WindowsAudioBuffer&) = delete;
    virtual ~WindowsAudioBuffer() = default;
    virtual void Activate() = 0;
    virtual void Deactivate() = 0;
    virtual void Update(float dt) = 0;
    virtual void Apply(uint32_t code) = 0;
    virtual bool IsDeviceBuffer() const = 0;

    uint8_t                active = 0;  // the device buffer exists and is filled
    const SoundDataRecord* soundData = nullptr;
    AudioVoice*            voice = nullptr;
    uint32_t               state = kStateStopped;
    uint8_t                is3D = 0;
    float                  dopplerPitch = 1.0f;
    float                  distanceGain = 1.0f;
    uint32_t               bufferBytes = 0;
    uint32_t               playCursor = 0;
    uint32_t               flags = 0;
};

// The shared stand-in for "no device buffer"; one static instance.
class SilentAudioBuffer final : public WindowsAudioBuffer {
public:
    static SilentAudioBuffer& Instance();
    void Activate() override {}
    void Deactivate() override {}
    void Update(float) override {}
    void Apply(uint32_t) override {}
    bool IsDeviceBuffer() const override { return false; }

private:
    SilentAudioBuffer() { flags = kFlagSilent; }
};

// The linear volume 0..1 as an attenuation in hundredths of a decibel:
// -10000 while the main window is inactive, below 0.001 or for a NaN; 0
// from 1.0 on; else trunc(log10 v x 20 x 100) with each product rounded to
// single precision.
int32_t Audio_VolumeToAttenuation(float volume);

// Moves the current pitch toward the target (at most 5.0 per update) within
// [0, 4] and gives the device frequency ratio x recorded rate. A NaN pitch
// or step counts as 0, so a later valid pitch recovers.
struct AudioPitchControl {
    uint8_t                   enabled = 0;
    int32_t                   baseRate = 0;
    float                     currentPitch = 0.0f;
    float                     targetPitch = 0.0f;
    int32_t                   lastFrequency = 0;
    platform::audio::Buffer*  buffer = nullptr;

    // Steps the pitch; true (with the frequency) when it differs from the
    // last one given to the device.
    bool Update(int32_t* frequency);
};

class WindowsAudioStaticBuffer final : public WindowsAudioBuffer {
public:
    // The silent buffer when the device is off (or was never made), else a
    // new cleared buffer; the caller sets soundData and voice, then Activate.
    static WindowsAudioBuffer* Create();

    ~WindowsAudioStaticBuffer() override;
    void Activate() override;
    void Deactivate() override;
    void Update(float dt) override;
    void Apply(uint32_t code) override;
    bool IsDeviceBuffer() const override { return true; }

    // Brings the device buffer back after a loss and refills it.
    void Restore();

    platform::audio::Buffer*    dsBuffer = nullptr;
    platform::audio::Buffer*    ds3DBuffer = nullptr;  // the 3D side of dsBuffer (3D only)
    platform::audio::WaveFormat format;         // kept for re-creation
    platform::audio::BufferDesc desc;
    AudioPitchControl           pitch;

private:
    WindowsAudioStaticBuffer() = default;
    template <class F>
    bool Call(F&& call);
    int32_t Fill();
};
