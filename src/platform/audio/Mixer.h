// The device, buffers and listener every backend shares, and the mixer that
// sums the playing buffers into 44100 Hz 16-bit stereo. A backend derives
// from MixerDevice, supplies the output lock and calls Mix from its output.
//
// Mixing: per playing buffer and output frame, linear interpolation of the
// buffer's samples at a step of frequency / 44100 (32.32 fixed point), a
// gain of volume x pan (16.16 fixed point) per output channel, loop wrap,
// accumulation in int32, then a clamp to 16 bits.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/audio/Audio.h"

namespace platform::audio {

class MixerDevice;

struct Listener3D {
    Vec3  position;
    Vec3  velocity;
    Vec3  front{0, 0, 1};
    Vec3  top{0, 1, 0};
    float distanceFactor = 1.0f;
    float rolloffFactor = 1.0f;
    float dopplerFactor = 1.0f;
};

struct Buffer3D {
    Vec3  position;
    Vec3  velocity;
    float minDistance = 1.0f;
    float maxDistance = 1.0e9f;
};

// The calls a backend may answer with a lost buffer.
enum class BufferCall : uint8_t { None, Lock, Unlock, Play, Restore, SetVolume, SetFrequency, Stop };

class MixerListener final : public Listener {
public:
    explicit MixerListener(MixerDevice* device) : m_device(device) {}
    void Release() override {}
    int32_t SetPosition(float x, float y, float z, uint32_t apply) override;
    int32_t SetVelocity(float x, float y, float z, uint32_t apply) override;
    int32_t SetOrientation(float fx, float fy, float fz, float tx, float ty, float tz, uint32_t apply) override;
    int32_t SetDistanceFactor(float factor, uint32_t apply) override;
    int32_t SetRolloffFactor(float factor, uint32_t apply) override;
    int32_t SetDopplerFactor(float factor, uint32_t apply) override;
    int32_t CommitDeferredSettings() override;

    Listener3D pending;
    Listener3D current;  // what the mixer uses

private:
    template <class F>
    int32_t Change(uint32_t apply, F&& set);
    MixerDevice* m_device;
};

class MixerBuffer final : public Buffer {
public:
    MixerBuffer(MixerDevice* device, const BufferDesc& desc);
    void Release() override;
    int32_t Lock(void** data, uint32_t* bytes) override;
    int32_t Unlock(void* data, uint32_t bytes) override;
    int32_t Play(uint32_t flags) override;
    int32_t Stop() override;
    int32_t GetStatus(uint32_t* status) override;
    int32_t GetCurrentPosition(uint32_t* playBytes) override;
    int32_t SetCurrentPosition(uint32_t playBytes) override;
    int32_t SetVolume(int32_t hundredthsDb) override;
    int32_t SetPan(int32_t hundredthsDb) override;
    int32_t SetFrequency(uint32_t hz) override;
    int32_t GetFrequency(uint32_t* hz) override;
    int32_t Restore() override;
    int32_t SetPosition(float x, float y, float z, uint32_t apply) override;
    int32_t SetVelocity(float x, float y, float z, uint32_t apply) override;
    int32_t SetMinDistance(float distance, uint32_t apply) override;
    int32_t SetMaxDistance(float distance, uint32_t apply) override;

    // Adds this buffer into `acc` (2 x frames int32); the output lock is held.
    void MixInto(int32_t* acc, uint32_t frames, const Listener3D& listener);

    Buffer3D pending3D;
    Buffer3D current3D;

private:
    int32_t Guard(BufferCall call);
    template <class F>
    int32_t Change3D(uint32_t apply, F&& set);

    MixerDevice* m_device;
    WaveFormat   m_format;
    uint32_t     m_flags;
    uint32_t     m_frames;
    std::vector<int16_t> m_samples;
    std::vector<uint8_t> m_scratch;  // handed out by Lock
    uint64_t m_position = 0;         // frames, 32.32 fixed point
    uint32_t m_frequency;
    float    m_volumeGain = 1.0f;
    float    m_panLeft = 1.0f, m_panRight = 1.0f;
    bool     m_playing = false;
    bool     m_looping = false;
    bool     m_lost = false;
};

// A stream voice: a ring of stereo frames at the output rate, filled by its
// writer and drained by the mixer with the voice's gain.
class MixerStream final : public Stream {
public:
    MixerStream(MixerDevice* device, uint32_t capacityFrames);
    void Release() override;
    uint32_t Write(const int16_t* samples, uint32_t frames) override;
    int32_t Play() override;
    int32_t Stop() override;
    int32_t Flush() override;
    int32_t SetVolume(int32_t hundredthsDb) override;
    uint32_t GetQueuedFrames() override;

    // Adds the queued frames into `acc` (2 x frames int32); the output lock is held.
    void MixInto(int32_t* acc, uint32_t frames);

private:
    MixerDevice*         m_device;
    std::vector<int16_t> m_ring;  // 2 x capacity
    uint32_t m_capacity;
    uint32_t m_read = 0;          // frame index of the oldest queued frame
    uint32_t m_queued = 0;
    float    m_gain = 1.0f;
    bool     m_playing = false;
};

class MixerPrimary final : public PrimaryBuffer {
public:
    explicit MixerPrimary(MixerDevice* device) : m_device(device) {}
    void Release() override { delete this; }
    int32_t SetFormat(const WaveFormat& format) override;
    int32_t QueryListener(Listener** listener) override;

private:
    MixerDevice* m_device;
    bool m_formatSet = false;
};

class MixerDevice : public Device {
public:
    MixerDevice();
    void Release() override { delete this; }
    int32_t SetCooperativeLevel(void* window, uint32_t level) override;
    int32_t CreatePrimaryBuffer(PrimaryBuffer** primary) override;
    int32_t CreateBuffer(const BufferDesc& desc, Buffer** buffer) override;
    int32_t CreateStream(uint32_t capacityFrames, Stream** stream) override;

    // Mixes `frames` frames of every playing buffer into `out` (interleaved
    // stereo). The caller holds the output lock.
    void Mix(int16_t* out, uint32_t frames);

    // Backend hooks: the lock around main-thread changes (the output mixes
    // under it), the primary-format policy, injected losses and the call log.
    virtual void LockOutput() {}
    virtual void UnlockOutput() {}
    virtual bool AcceptsPrimaryFormat() { return true; }
    virtual bool LoseOn(BufferCall) { return false; }
    virtual void LogCall(const char* /*text*/) {}

    MixerListener listener{this};

protected:
    ~MixerDevice() override;

private:
    friend class MixerBuffer;
    friend class MixerListener;
    friend class MixerStream;
    std::vector<MixerBuffer*> m_buffers;
    std::vector<MixerStream*> m_streams;
    std::vector<int32_t>      m_acc;
};

// Unlocks the output on scope exit.
class OutputLock {
public:
    explicit OutputLock(MixerDevice* device) : m_device(device) { m_device->LockOutput(); }
    ~OutputLock() { m_device->UnlockOutput(); }
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;

private:
    MixerDevice* m_device;
};

}  // namespace platform::audio
