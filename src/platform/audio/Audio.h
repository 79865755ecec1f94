// The platform's sound output: one device, its primary buffer and output
// format, the 3D listener, and static secondary buffers with their 3D side.
// Backends differ only in where the mixed output goes; every backend mixes
// with the shared Mixer (platform/audio/Mixer.h).
//
// Objects are released with Release(); buffers and the listener belong to
// their device and must be released before it.
//
// A non-looping buffer that reaches its end stops with its cursor back at 0.
#pragma once
#include <cstdint>

namespace platform::audio {

// Results: 0 is success, every failure has its high bit set.
enum : int32_t {
    kAudioOk = 0,
    kAudioBufferLost = (int32_t)0x88780096,
    kAudioInvalidParam = (int32_t)0x80070057,
    kAudioBadFormat = (int32_t)0x88780064,
    kAudioUnsupported = (int32_t)0x80004001,
    kAudioNoDriver = (int32_t)0x88780078,
    kAudioOutOfMemory = (int32_t)0x8007000E,
};
inline bool AudioFailed(int32_t result) { return result < 0; }

// PCM only: format tag 1.
struct WaveFormat {
    uint16_t formatTag = 1;
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
};

// Buffer flags.
enum : uint32_t {
    kBufferPrimary = 0x01,
    kBufferStatic = 0x02,
    kBufferCtrl3D = 0x10,
    kBufferCtrlFrequency = 0x20,
    kBufferCtrlPan = 0x40,
    kBufferCtrlVolume = 0x80,
    kBufferGlobalFocus = 0x8000,
    kBufferGetCurrentPosition2 = 0x10000,
};

// 3D processing of a buffer made with kBufferCtrl3D.
enum : uint32_t { kAlgorithmDefault = 0, kAlgorithmHrtfLight = 2 };

// Cooperative levels.
enum : uint32_t { kCoopNormal = 1, kCoopPriority = 2 };

// Play flags and status bits.
constexpr uint32_t kPlayLooping = 1;
constexpr uint32_t kStatusPlaying = 1, kStatusLost = 2, kStatusLooping = 4;

// 3D settings are applied at once or kept until CommitDeferredSettings.
enum : uint32_t { kApplyImmediate = 0, kApplyDeferred = 1 };

constexpr int32_t kVolumeMin = -10000;  // hundredths of a decibel: silent
constexpr int32_t kVolumeMax = 0;
constexpr int32_t kPanLeft = -10000;
constexpr int32_t kPanRight = 10000;
constexpr uint32_t kFrequencyMin = 100;
constexpr uint32_t kFrequencyMax = 200000;
constexpr uint32_t kFrequencyOriginal = 0;

// The one output format: 44100 Hz, 16 bits, 2 channels.
constexpr uint32_t kOutputRate = 44100;

struct BufferDesc {
    uint32_t flags = 0;
    uint32_t bytes = 0;               // 0 for the primary buffer
    const WaveFormat* format = nullptr;  // null for the primary buffer
    uint32_t algorithm = kAlgorithmDefault;
};

struct Vec3 {
    float x = 0, y = 0, z = 0;
};

class Listener {
public:
    virtual void Release() = 0;
    virtual int32_t SetPosition(float x, float y, float z, uint32_t apply) = 0;
    virtual int32_t SetVelocity(float x, float y, float z, uint32_t apply) = 0;
    virtual int32_t SetOrientation(float fx, float fy, float fz, float tx, float ty, float tz, uint32_t apply) = 0;
    virtual int32_t SetDistanceFactor(float factor, uint32_t apply) = 0;
    virtual int32_t SetRolloffFactor(float factor, uint32_t apply) = 0;
    virtual int32_t SetDopplerFactor(float factor, uint32_t apply) = 0;
    virtual int32_t CommitDeferredSettings() = 0;

protected:
    virtual ~Listener() = default;
};

class PrimaryBuffer {
public:
    virtual void Release() = 0;
    virtual int32_t SetFormat(const WaveFormat& format) = 0;
    // The device's listener; kAudioUnsupported until a format was accepted.
    virtual int32_t QueryListener(Listener** listener) = 0;

protected:
    virtual ~PrimaryBuffer() = default;
};

class Buffer {
public:
    virtual void Release() = 0;
    // The whole buffer only: Lock hands out a scratch copy of its samples,
    // Unlock copies it in.
    virtual int32_t Lock(void** data, uint32_t* bytes) = 0;
    virtual int32_t Unlock(void* data, uint32_t bytes) = 0;
    virtual int32_t Play(uint32_t flags) = 0;  // from the cursor
    virtual int32_t Stop() = 0;                // keeps the cursor
    virtual int32_t GetStatus(uint32_t* status) = 0;
    virtual int32_t GetCurrentPosition(uint32_t* playBytes) = 0;
    virtual int32_t SetCurrentPosition(uint32_t playBytes) = 0;
    virtual int32_t SetVolume(int32_t hundredthsDb) = 0;
    virtual int32_t SetPan(int32_t hundredthsDb) = 0;
    virtual int32_t SetFrequency(uint32_t hz) = 0;  // 0: the recorded rate
    virtual int32_t GetFrequency(uint32_t* hz) = 0;
    virtual int32_t Restore() = 0;
    // The 3D side (buffers made with kBufferCtrl3D).
    virtual int32_t SetPosition(float x, float y, float z, uint32_t apply) = 0;
    virtual int32_t SetVelocity(float x, float y, float z, uint32_t apply) = 0;
    virtual int32_t SetMinDistance(float distance, uint32_t apply) = 0;
    virtual int32_t SetMaxDistance(float distance, uint32_t apply) = 0;

protected:
    virtual ~Buffer() = default;
};

// A voice that plays what its writer queues: interleaved 16-bit stereo at
// kOutputRate, from any thread. While playing, an empty queue plays silence.
class Stream {
public:
    virtual void Release() = 0;
    // Queues up to `frames` frames; answers how many were taken (the queue
    // holds at most the capacity it was made with).
    virtual uint32_t Write(const int16_t* samples, uint32_t frames) = 0;
    virtual int32_t Play() = 0;
    virtual int32_t Stop() = 0;   // keeps the queue
    virtual int32_t Flush() = 0;  // drops the queue
    virtual int32_t SetVolume(int32_t hundredthsDb) = 0;
    virtual uint32_t GetQueuedFrames() = 0;

protected:
    virtual ~Stream() = default;
};

class Device {
public:
    virtual void Release() = 0;
    virtual int32_t SetCooperativeLevel(void* window, uint32_t level) = 0;
    virtual int32_t CreatePrimaryBuffer(PrimaryBuffer** primary) = 0;
    virtual int32_t CreateBuffer(const BufferDesc& desc, Buffer** buffer) = 0;
    // A stream voice queueing at most `capacityFrames` (1 to 10 s of output).
    virtual int32_t CreateStream(uint32_t capacityFrames, Stream** stream) = 0;

protected:
    virtual ~Device() = default;
};

// Makes the device of the backend named `name`, else of the FE_AUDIO_DRIVER
// setting, else "sdl". Fails (kAudioNoDriver) for an unknown backend or a
// device that cannot be opened.
int32_t CreateDevice(const char* name, Device** device);

// The device that media streams (movie sound) play on: the process's output,
// recorded by whoever made it and cleared before it is released. Null: media
// play silent.
void SetStreamDevice(Device* device);
Device* GetStreamDevice();
// The game's level for media sound, 0 to 1 (1 until set): every stream
// voice's own volume is multiplied by it.
void SetStreamLevel(float level);
float GetStreamLevel();

// Checks a secondary buffer's format: PCM, 1 or 2 channels, 16 bits,
// 100 to 200000 Hz, consistent block align and byte rate.
bool IsBufferFormatValid(const WaveFormat& format);

}  // namespace platform::audio
