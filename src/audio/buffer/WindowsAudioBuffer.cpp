/*
 * Drives one sound's static device buffer from its voice. Create hands out the silent buffer when
 * there is no device. Activate builds a 16-bit PCM format from the sound data, then creates and
 * fills the buffer and leaves it at minimum volume. Apply turns voice operation codes into device
 * calls. Update reads back play status and cursor, recomputes volume (and for 3D the distance
 * gain, Doppler pitch and position), then steps the pitch and pushes a changed frequency. Device
 * calls go through Call, which restores a lost buffer and retries once.
 */
#include "audio/buffer/WindowsAudioBuffer.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <thread>

#include "audio/AudioDevice.h"
#include "audio/PositionalModel.h"
#include "audio/data/SoundData.h"
#include "audio/voice/AudioVoice.h"
#include "core/debug/fReport.h"
#include "core/win/fWin32Utils.h"
#include "platform/sys/Debugger.h"

namespace pa = platform::audio;

namespace {

// A component with all exponent bits set (NaN or an infinity) goes to the
// device as 0.
float AudioBufferFinite(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits & 0x7F800000u) == 0x7F800000u ? 0.0f : v;
}

// Clamps to [lo, hi]; a NaN becomes 0.
float AudioPitchClamp(float v, float lo, float hi) {
    // A NaN is the only value that compares unequal to itself.
    if (v != v) return 0.0f;
    return v < lo ? lo : (v > hi ? hi : v);
}

constexpr uint32_t kStaticBufferFlags = pa::kBufferStatic | pa::kBufferCtrlFrequency | pa::kBufferCtrlPan |
                                        pa::kBufferCtrlVolume | pa::kBufferGlobalFocus |
                                        pa::kBufferGetCurrentPosition2;
static_assert(kStaticBufferFlags == 0x180E2, "static buffer capabilities");

}  // namespace

SilentAudioBuffer& SilentAudioBuffer::Instance() {
    static SilentAudioBuffer silent;
    return silent;
}

int32_t Audio_VolumeToAttenuation(float volume) {
    // The negated comparison also catches NaN, which fails every comparison; an unfocused main
    // window mutes every buffer.
    if (!fWin32Utils::HasFocus() || !(volume >= 0.001f)) return pa::kVolumeMin;
    if (volume >= 1.0f) return 0;
    // log10 v as log10 2 x log2 v at extended precision; each product is
    // rounded to single precision as it is formed.
    constexpr long double kLog10Of2 = 0.301029995663981195213738894724493027L;
    // Example: volume 0.5 gives log2 = -1, log10 = -0.30103, -6.0206 dB, -602.06 hundredths,
    // truncated to -602.
    const long double log10v = kLog10Of2 * std::log2(static_cast<long double>(volume));
    const float decibels = static_cast<float>(log10v * 20.0L);
    const float hundredths = static_cast<float>(static_cast<long double>(decibels) * 100.0L);
    return static_cast<int32_t>(hundredths);  // toward zero; within -6000..0 here
}

bool AudioPitchControl::Update(int32_t* frequency) {
    // Example: current 1, target 3 steps by 2 to 3; target 12 steps by 5 to 6, which clamps to 4.
    const float step = AudioPitchClamp(targetPitch - currentPitch, -5.0f, 5.0f);
    currentPitch = AudioPitchClamp(currentPitch + step, 0.0f, 4.0f);
    // currentPitch is finite and within [0, 4]; baseRate is a rate the
    // device accepted (at most 200000), so the product fits.
    const int32_t f = static_cast<int32_t>(currentPitch * static_cast<float>(baseRate));
    *frequency = f;
    // A false result lets the caller skip the device call when the frequency has not changed.
    return f != lastFrequency;
}

WindowsAudioBuffer* WindowsAudioStaticBuffer::Create() {
    const AudioDeviceState& s = Audio_State();
    if (s.audioOff || !s.device) return &SilentAudioBuffer::Instance();
    return new WindowsAudioStaticBuffer();
}

WindowsAudioStaticBuffer::~WindowsAudioStaticBuffer() {
    if (dsBuffer) dsBuffer->Release();
}

// Makes one device call under the lost-buffer rule: a lost buffer is
// restored and the call made once more. False when it is lost again: the
// caller's operation ends there.
template <class F>
bool WindowsAudioStaticBuffer::Call(F&& call) {
    // Only the lost-buffer code triggers a retry; any other failure counts as done for the caller.
    if (call() != pa::kAudioBufferLost) return true;
    Restore();
    return call() != pa::kAudioBufferLost;
}

// Copies the sound's samples into the whole device buffer.
int32_t WindowsAudioStaticBuffer::Fill() {
    void* data = nullptr;
    uint32_t bytes = 0;
    const int32_t locked = dsBuffer->Lock(&data, &bytes);
    if (pa::AudioFailed(locked)) return locked;
    // A successful lock with no pointer is reported as an invalid parameter, so nothing is copied
    // or unlocked.
    if (!data) return pa::kAudioInvalidParam;
    const int16_t* samples = soundData ? soundData->GetSamples() : nullptr;
    // Copies no more than the smaller of the locked size and the sound's byte count; without
    // samples the buffer is unlocked unwritten.
    if (samples) std::memcpy(data, samples, bytes < bufferBytes ? bytes : bufferBytes);
    return dsBuffer->Unlock(data, bytes);
}

void WindowsAudioStaticBuffer::Restore() {
    // The primary buffer and listener are rebuilt first, since a loss may have taken them too.
    Audio_RestorePrimary();
    const AudioDeviceState& s = Audio_State();
    if (!dsBuffer) {
        // When no buffer exists yet, this only creates it, without filling; the creation lambda in
        // Activate then finds dsBuffer set and reports success.
        if (s.device && pa::AudioFailed(s.device->CreateBuffer(desc, &dsBuffer))) dsBuffer = nullptr;
        return;
    }
    while (dsBuffer->Restore() == pa::kAudioBufferLost) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Fill();
}

void WindowsAudioStaticBuffer::Activate() {
    dsBuffer = nullptr;
    ds3DBuffer = nullptr;
    const SoundDataRecord* data = soundData;
    const uint64_t sampleBytes = data ? data->GetSampleBytes() : 0;
    // The byte count is cut to 32 bits here; the storable test below rejects a record whose count
    // changed in that cast.
    bufferBytes = static_cast<uint32_t>(sampleBytes);
    format = pa::WaveFormat();
    format.formatTag = 1;
    format.channels = data ? data->channels : 0;
    format.samplesPerSec = data ? data->GetRate() : 0;
    format.bitsPerSample = 16;
    // Two bytes per 16-bit sample: stereo at 44100 Hz gives blockAlign 4 and 176400 bytes per
    // second.
    format.blockAlign = static_cast<uint16_t>(format.channels * 2);
    format.avgBytesPerSec = format.blockAlign * format.samplesPerSec;
    desc = pa::BufferDesc();
    desc.flags = kStaticBufferFlags;
    desc.bytes = bufferBytes;
    desc.format = &format;
    desc.algorithm = pa::kAlgorithmDefault;
    is3D = voice && (voice->stateFlags & AudioVoice::k3D) ? 1 : 0;
    if (is3D) {
        if (data && format.channels != 1) {
            const int32_t answer =
                ReportMessage(kReportFatalError, nullptr, "must have mono WAV data for 3D buffer", "Audio", 0,
                              __FILE__, __LINE__, "WindowsAudioStaticBuffer::Activate");
            if ((answer == kReportResultStop || answer == kReportResultStop2) && plat::IsDebuggerAttached())
                std::raise(SIGTRAP);
            ExitAfterFatalError();
        }
        // A 3D buffer must be mono; pan control is replaced by 3D control and the HRTF algorithm.
        desc.flags = (desc.flags & ~pa::kBufferCtrlPan) | pa::kBufferCtrl3D;
        desc.algorithm = pa::kAlgorithmHrtfLight;
    }
    dopplerPitch = 1.0f;
    distanceGain = 1.0f;
    // A record without sample storage (or with counts the device cannot
    // take) gets no device buffer: the voice plays it as silence.
    const AudioDeviceState& s = Audio_State();
    const bool storable = data && data->GetSamples() && sampleBytes == bufferBytes && s.device;
    if (storable) {
        Call([&] {
            if (dsBuffer) return int32_t(pa::kAudioOk);  // made by the restoration after a loss
            const int32_t r = s.device->CreateBuffer(desc, &dsBuffer);
            if (pa::AudioFailed(r)) dsBuffer = nullptr;
            return r;
        });
    }
    // Without a device buffer the voice sees a stopped, inactive buffer, and every Apply and
    // Update returns early.
    if (!dsBuffer) {
        flags &= ~kFlagPlaying;
        active = 0;
        state = kStateStopped;
        return;
    }
    pitch.baseRate = static_cast<int32_t>(format.samplesPerSec);
    pitch.currentPitch = pitch.targetPitch = 1.0f;
    pitch.enabled = 1;
    pitch.buffer = dsBuffer;
    if (is3D) ds3DBuffer = dsBuffer;
    // A fill that stays lost returns before kFlagCreated and active are set.
    if (!Call([&] { return Fill(); })) return;
    if (!is3D) {
        Apply(kApplyVolume);
        Apply(kApplyPitch);
        Apply(kApplyReserved13);
        // Volume and pitch are only recorded above, and the 2D buffer starts at minimum volume;
        // Update sets the real volume later.
        if (!Call([&] { return dsBuffer->SetVolume(pa::kVolumeMin); })) return;
    }
    flags |= kFlagCreated;
    active = 1;
}

void WindowsAudioStaticBuffer::Deactivate() {
    Apply(kApplyStop);
    ds3DBuffer = nullptr;
    pitch.enabled = 0;
    if (dsBuffer) {
        Apply(kApplyStop);
        dsBuffer->Release();
        dsBuffer = nullptr;
        pitch.buffer = nullptr;
    }
    active = 0;
}

void WindowsAudioStaticBuffer::Apply(uint32_t code) {
    if (!dsBuffer || !voice) return;
    switch (code) {
    case kApplyPlay: {
        const bool looping = (voice->stateFlags & AudioVoice::kLooping) != 0;
        if (pa::AudioFailed(dsBuffer->Play(looping ? pa::kPlayLooping : 0))) {
            // A failed play clears the pause mark as well, so a later resume sees a plain stopped
            // buffer.
            flags &= ~(kFlagPlaying | kFlagPauseStopped);
            state = kStateStopped;
        } else {
            flags = (flags | kFlagPlaying) & ~kFlagPauseStopped;
            state = kStatePlaying;
        }
        break;
    }
    case kApplyPause:
        // Pause stops the device buffer but keeps the state, marking the stop with
        // kFlagPauseStopped.
        if (!Call([&] { return dsBuffer->Stop(); })) return;
        flags |= kFlagPauseStopped;
        break;
    case kApplyStop:
        if (!Call([&] { return dsBuffer->Stop(); })) return;
        flags &= ~kFlagPlaying;
        state = kStateStopped;
        break;
    case kApplyVolume:
        // A 3D buffer's volume includes the distance gain and is set in Update instead.
        if (is3D) break;
        Call([&] { return dsBuffer->SetVolume(Audio_VolumeToAttenuation(voice->effectiveVolume)); });
        break;
    case kApplyPitch:
        // For 3D the target pitch is the Doppler pitch set in Update.
        if (!is3D) pitch.targetPitch = voice->pitch;
        break;
    case kApplyMinDistance:
        if (ds3DBuffer)
            Call([&] { return ds3DBuffer->SetMinDistance(AudioBufferFinite(voice->minDistance), pa::kApplyDeferred); });
        break;
    case kApplyMaxDistance:
        if (ds3DBuffer)
            Call([&] { return ds3DBuffer->SetMaxDistance(AudioBufferFinite(voice->maxDistance), pa::kApplyDeferred); });
        break;
    default:  // prepare, position and the rest: nothing on the device
        break;
    }
}

void WindowsAudioStaticBuffer::Update(float /*dt*/) {
    if (!dsBuffer || !voice) return;
    uint32_t status = 0;
    if (!Call([&] { return dsBuffer->GetStatus(&status); })) return;
    const bool playing = (status & pa::kStatusPlaying) != 0;
    flags = playing ? (flags | kFlagPlaying) : (flags & ~kFlagPlaying);
    // The cursor is read only while playing; a stopped buffer keeps its last cursor.
    if (playing && !Call([&] { return dsBuffer->GetCurrentPosition(&playCursor); })) return;
    // Only the playing buffer sets the voice's position: a queued buffer
    // waiting at its start would otherwise reset the elapsed time.
    if (voice->buffer == this) voice->positionBytes = playCursor;
    // A sound that reached its end on the device is marked stopped here.
    if (state == kStatePlaying && !playing) state = kStateStopped;
    if (!is3D) {
        Apply(kApplyVolume);
    } else {
        const AudioDeviceState& s = Audio_State();
        const AudioCameraOffset offset = Audio_CameraOffset(voice->position);
        dopplerPitch = Audio_DopplerPitch(voice->velocity, offset.dir, voice->pitch);
        distanceGain = Audio_DistanceGain(offset.distance, voice->minDistance, voice->maxDistance);
        // In avatar mode the listener's rolloff is 0, so distance loudness is applied here in
        // software; otherwise the device applies it.
        const float gain = (s.avatarMode ? distanceGain : 1.0f) * voice->effectiveVolume;
        if (!Call([&] { return dsBuffer->SetVolume(Audio_VolumeToAttenuation(gain)); })) return;
        pitch.targetPitch = dopplerPitch;
        const Vector4& p = voice->position;
        if (!Call([&] {
                return ds3DBuffer->SetPosition(AudioBufferFinite(p.x), AudioBufferFinite(p.y), AudioBufferFinite(p.z),
                                               pa::kApplyDeferred);
            }))
            return;
    }
    if (pitch.enabled) {
        int32_t frequency = 0;
        if (pitch.Update(&frequency)) {
            // A negative frequency cannot occur from the clamped pitch and rate, but is sent as 0
            // rather than wrapping.
            const uint32_t hz = frequency < 0 ? 0u : static_cast<uint32_t>(frequency);
            if (!Call([&] { return dsBuffer->SetFrequency(hz); })) return;
            // Recorded only after the device accepted it, so a failed set is tried again on the
            // next update.
            pitch.lastFrequency = frequency;
        }
    }
}
