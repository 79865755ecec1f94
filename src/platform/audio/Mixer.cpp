/*
 * Implements the software mixer behind every backend. The listener, primary buffer, secondary
 * buffers and stream voices change their state under the device's output lock, and
 * MixerDevice::Mix reads that state to sum all voices into 16-bit stereo. Listener and buffer 3D
 * settings are written to a pending copy and, unless deferred, also to the current copy the mixer
 * reads; CommitDeferredSettings copies pending to current for the listener and every buffer at
 * once. Buffers and streams join the device's lists when created and remove themselves on Release,
 * and the device releases any left in its destructor.
 */
#include "platform/audio/Mixer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace platform::audio {

namespace {

// Every value other than kApplyDeferred is logged as immediate, matching how Change and Change3D
// treat it.
const char* ApplyName(uint32_t apply) { return apply == kApplyDeferred ? "deferred" : "immediate"; }

void LogVec(MixerDevice* device, const char* what, float x, float y, float z, uint32_t apply) {
    char text[160];
    std::snprintf(text, sizeof text, "%s %g %g %g %s", what, x, y, z, ApplyName(apply));
    device->LogCall(text);
}

void LogScalar(MixerDevice* device, const char* what, double value, uint32_t apply) {
    char text[120];
    std::snprintf(text, sizeof text, "%s %g %s", what, value, ApplyName(apply));
    device->LogCall(text);
}

// Hundredths of a decibel to a linear gain; kVolumeMin and below are silent.
float DbToGain(int32_t hundredthsDb) {
    // At or below kVolumeMin the gain is exactly 0 rather than a tiny positive value.
    if (hundredthsDb <= kVolumeMin) return 0.0f;
    // Decibels are hundredths / 100 and gain is 10^(dB / 20), hence the divisor 2000; for example
    // -600 gives 10^-0.3, about 0.501, and 0 gives 1.0.
    return (float)std::pow(10.0, hundredthsDb / 2000.0);
}

// Clamps to [0, 1] and converts to 16.16 fixed point, so 1.0 becomes 65536 and 0.5 becomes 32768;
// the mixers multiply samples by this and shift right by 16.
int32_t ToFixed16(float gain) { return (int32_t)std::lround(std::clamp(gain, 0.0f, 1.0f) * 65536.0f); }

Vec3 Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(const Vec3& a, const Vec3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

}  // namespace

// ---- listener ----

template <class F>
int32_t MixerListener::Change(uint32_t apply, F&& set) {
    // Holding the output lock keeps the mixer from reading a half-written vector.
    OutputLock lock(m_device);
    set(pending);
    // Pending is always updated; current changes now only when the call is not deferred.
    if (apply != kApplyDeferred) set(current);
    return kAudioOk;
}

int32_t MixerListener::SetPosition(float x, float y, float z, uint32_t apply) {
    LogVec(m_device, "Listener.SetPosition", x, y, z, apply);
    return Change(apply, [&](Listener3D& l) { l.position = {x, y, z}; });
}

int32_t MixerListener::SetVelocity(float x, float y, float z, uint32_t apply) {
    LogVec(m_device, "Listener.SetVelocity", x, y, z, apply);
    return Change(apply, [&](Listener3D& l) { l.velocity = {x, y, z}; });
}

int32_t MixerListener::SetOrientation(float fx, float fy, float fz, float tx, float ty, float tz, uint32_t apply) {
    char text[200];
    std::snprintf(text, sizeof text, "Listener.SetOrientation %g %g %g %g %g %g %s", fx, fy, fz, tx, ty, tz,
                  ApplyName(apply));
    m_device->LogCall(text);
    return Change(apply, [&](Listener3D& l) {
        l.front = {fx, fy, fz};
        l.top = {tx, ty, tz};
    });
}

int32_t MixerListener::SetDistanceFactor(float factor, uint32_t apply) {
    LogScalar(m_device, "Listener.SetDistanceFactor", factor, apply);
    return Change(apply, [&](Listener3D& l) { l.distanceFactor = factor; });
}

int32_t MixerListener::SetRolloffFactor(float factor, uint32_t apply) {
    LogScalar(m_device, "Listener.SetRolloffFactor", factor, apply);
    // The negated range test also rejects NaN.
    if (!(factor >= 0.0f && factor <= 10.0f)) return kAudioInvalidParam;
    return Change(apply, [&](Listener3D& l) { l.rolloffFactor = factor; });
}

int32_t MixerListener::SetDopplerFactor(float factor, uint32_t apply) {
    LogScalar(m_device, "Listener.SetDopplerFactor", factor, apply);
    if (!(factor >= 0.0f && factor <= 10.0f)) return kAudioInvalidParam;
    return Change(apply, [&](Listener3D& l) { l.dopplerFactor = factor; });
}

int32_t MixerListener::CommitDeferredSettings() {
    m_device->LogCall("Listener.CommitDeferredSettings");
    OutputLock lock(m_device);
    // Listener and buffer settings are committed under one lock, so the next mix pass sees them
    // together.
    current = pending;
    // Each buffer's pending3D is copied to current3D, whether or not that buffer was created with
    // kBufferCtrl3D.
    for (MixerBuffer* buffer : m_device->m_buffers) buffer->current3D = buffer->pending3D;
    return kAudioOk;
}

// ---- primary buffer ----

int32_t MixerPrimary::SetFormat(const WaveFormat& f) {
    // Only 16-bit PCM stereo at the output rate, with a consistent block size and byte rate,
    // passes; the backend may still refuse it.
    const bool ok = f.formatTag == 1 && f.channels == 2 && f.samplesPerSec == kOutputRate && f.bitsPerSample == 16 &&
                    f.blockAlign == 4 && f.avgBytesPerSec == kOutputRate * 4;
    if (!ok || !m_device->AcceptsPrimaryFormat()) return kAudioBadFormat;
    m_formatSet = true;
    return kAudioOk;
}

int32_t MixerPrimary::QueryListener(Listener** listener) {
    if (!listener) return kAudioInvalidParam;
    *listener = m_formatSet ? &m_device->listener : nullptr;
    return m_formatSet ? kAudioOk : kAudioUnsupported;
}

// ---- secondary buffers ----

bool IsBufferFormatValid(const WaveFormat& f) {
    // For example 22050 Hz mono passes with blockAlign 2 and avgBytesPerSec 44100.
    return f.formatTag == 1 && (f.channels == 1 || f.channels == 2) && f.bitsPerSample == 16 &&
           f.samplesPerSec >= kFrequencyMin && f.samplesPerSec <= kFrequencyMax && f.blockAlign == f.channels * 2 &&
           f.avgBytesPerSec == f.samplesPerSec * f.blockAlign;
}

// CreateBuffer makes bytes a whole number of frames, so m_frames times blockAlign equals
// desc.bytes. The samples start as silence, and the playback rate starts at the format's rate.
MixerBuffer::MixerBuffer(MixerDevice* device, const BufferDesc& desc)
    : m_device(device),
      m_format(*desc.format),
      m_flags(desc.flags),
      m_frames(desc.bytes / desc.format->blockAlign),
      m_samples((size_t)m_frames * desc.format->channels, 0),
      m_frequency(desc.format->samplesPerSec) {}

void MixerBuffer::Release() {
    m_device->LogCall("Buffer.Release");
    {
        OutputLock lock(m_device);
        auto& list = m_device->m_buffers;
        // The buffer leaves the device list under the lock, so the mixer never reaches it after
        // the delete below. The pointer is invalid once this returns.
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    delete this;
}

int32_t MixerBuffer::Guard(BufferCall call) {
    // LoseOn lets a backend inject a loss on a chosen call. The loss stops playback and lasts
    // until Restore clears it, so every guarded call fails while it lasts.
    if (m_device->LoseOn(call)) {
        OutputLock lock(m_device);
        m_lost = true;
        m_playing = false;
    }
    return m_lost ? kAudioBufferLost : kAudioOk;
}

int32_t MixerBuffer::Lock(void** data, uint32_t* bytes) {
    m_device->LogCall("Buffer.Lock");
    if (!data || !bytes) return kAudioInvalidParam;
    if (int32_t r = Guard(BufferCall::Lock)) return r;
    // The size is the whole buffer, equal to desc.bytes.
    const uint32_t size = m_frames * m_format.blockAlign;
    {
        OutputLock lock(m_device);
        // Lock hands out a copy rather than the live samples, so the mixer never reads a
        // half-written block; the new data reaches the mix only on Unlock.
        m_scratch.assign((const uint8_t*)m_samples.data(), (const uint8_t*)m_samples.data() + size);
    }
    *data = m_scratch.data();
    *bytes = size;
    return kAudioOk;
}

int32_t MixerBuffer::Unlock(void* data, uint32_t bytes) {
    m_device->LogCall("Buffer.Unlock");
    const uint32_t size = m_frames * m_format.blockAlign;
    // The pointer must be the one Lock returned, and an empty scratch means no Lock is open, so a
    // second Unlock is refused. A byte count below the full size replaces only that prefix of the
    // samples.
    if (data != (void*)m_scratch.data() || bytes > size || m_scratch.empty()) return kAudioInvalidParam;
    if (int32_t r = Guard(BufferCall::Unlock)) return r;
    {
        OutputLock lock(m_device);
        std::memcpy(m_samples.data(), m_scratch.data(), bytes);
    }
    // Freeing the scratch also marks the lock as closed for the check above.
    m_scratch.clear();
    m_scratch.shrink_to_fit();
    return kAudioOk;
}

int32_t MixerBuffer::Play(uint32_t flags) {
    m_device->LogCall(flags & kPlayLooping ? "Buffer.Play looping" : "Buffer.Play");
    if (int32_t r = Guard(BufferCall::Play)) return r;
    OutputLock lock(m_device);
    // Calling Play on a playing buffer only updates the loop flag; the position is kept, so the
    // sound does not restart.
    m_looping = (flags & kPlayLooping) != 0;
    m_playing = true;
    return kAudioOk;
}

int32_t MixerBuffer::Stop() {
    m_device->LogCall("Buffer.Stop");
    if (int32_t r = Guard(BufferCall::Stop)) return r;
    OutputLock lock(m_device);
    m_playing = false;
    return kAudioOk;
}

int32_t MixerBuffer::GetStatus(uint32_t* status) {
    if (!status) return kAudioInvalidParam;
    OutputLock lock(m_device);
    *status = (m_playing ? kStatusPlaying : 0) | (m_playing && m_looping ? kStatusLooping : 0) |
              (m_lost ? kStatusLost : 0);
    return kAudioOk;
}

int32_t MixerBuffer::GetCurrentPosition(uint32_t* playBytes) {
    if (!playBytes) return kAudioInvalidParam;
    OutputLock lock(m_device);
    *playBytes = (uint32_t)(m_position >> 32) * m_format.blockAlign;
    return kAudioOk;
}

int32_t MixerBuffer::SetCurrentPosition(uint32_t playBytes) {
    // The byte offset is rounded down to a frame and must fall inside the buffer; setting it also
    // discards any fractional position.
    const uint32_t frame = playBytes / m_format.blockAlign;
    if (frame >= m_frames && m_frames != 0) return kAudioInvalidParam;
    OutputLock lock(m_device);
    m_position = (uint64_t)frame << 32;
    return kAudioOk;
}

int32_t MixerBuffer::SetVolume(int32_t hundredthsDb) {
    char text[48];
    std::snprintf(text, sizeof text, "Buffer.SetVolume %d", hundredthsDb);
    m_device->LogCall(text);
    if (int32_t r = Guard(BufferCall::SetVolume)) return r;
    if (!(m_flags & kBufferCtrlVolume)) return kAudioUnsupported;
    if (hundredthsDb < kVolumeMin || hundredthsDb > kVolumeMax) return kAudioInvalidParam;
    const float gain = DbToGain(hundredthsDb);
    OutputLock lock(m_device);
    m_volumeGain = gain;
    return kAudioOk;
}

int32_t MixerBuffer::SetPan(int32_t hundredthsDb) {
    if (!(m_flags & kBufferCtrlPan)) return kAudioUnsupported;
    if (hundredthsDb < kPanLeft || hundredthsDb > kPanRight) return kAudioInvalidParam;
    // A positive pan attenuates the left channel, a negative one the right.
    const float left = hundredthsDb > 0 ? DbToGain(-hundredthsDb) : 1.0f;
    const float right = hundredthsDb < 0 ? DbToGain(hundredthsDb) : 1.0f;
    OutputLock lock(m_device);
    m_panLeft = left;
    m_panRight = right;
    return kAudioOk;
}

int32_t MixerBuffer::SetFrequency(uint32_t hz) {
    char text[48];
    std::snprintf(text, sizeof text, "Buffer.SetFrequency %u", hz);
    m_device->LogCall(text);
    if (int32_t r = Guard(BufferCall::SetFrequency)) return r;
    if (!(m_flags & kBufferCtrlFrequency)) return kAudioUnsupported;
    // kFrequencyOriginal stands for the format's own rate.
    if (hz == kFrequencyOriginal) hz = m_format.samplesPerSec;
    if (hz < kFrequencyMin || hz > kFrequencyMax) return kAudioInvalidParam;
    OutputLock lock(m_device);
    m_frequency = hz;
    return kAudioOk;
}

int32_t MixerBuffer::GetFrequency(uint32_t* hz) {
    if (!hz) return kAudioInvalidParam;
    OutputLock lock(m_device);
    *hz = m_frequency;
    return kAudioOk;
}

int32_t MixerBuffer::Restore() {
    m_device->LogCall("Buffer.Restore");
    if (m_device->LoseOn(BufferCall::Restore)) return kAudioBufferLost;
    OutputLock lock(m_device);
    // Restore may itself meet an injected loss. Playback stays stopped, because Guard cleared
    // m_playing when the loss began.
    m_lost = false;  // the samples survive a loss on this platform
    return kAudioOk;
}

template <class F>
int32_t MixerBuffer::Change3D(uint32_t apply, F&& set) {
    // The check comes before taking the lock, so neither copy changes on a buffer without
    // kBufferCtrl3D.
    if (!(m_flags & kBufferCtrl3D)) return kAudioUnsupported;
    OutputLock lock(m_device);
    set(pending3D);
    if (apply != kApplyDeferred) set(current3D);
    return kAudioOk;
}

int32_t MixerBuffer::SetPosition(float x, float y, float z, uint32_t apply) {
    LogVec(m_device, "Buffer.SetPosition", x, y, z, apply);
    return Change3D(apply, [&](Buffer3D& b) { b.position = {x, y, z}; });
}

int32_t MixerBuffer::SetVelocity(float x, float y, float z, uint32_t apply) {
    LogVec(m_device, "Buffer.SetVelocity", x, y, z, apply);
    return Change3D(apply, [&](Buffer3D& b) { b.velocity = {x, y, z}; });
}

int32_t MixerBuffer::SetMinDistance(float distance, uint32_t apply) {
    LogScalar(m_device, "Buffer.SetMinDistance", distance, apply);
    // Zero, negative and NaN are refused. Min and max are not checked against each other; MixInto
    // treats a maximum below the minimum as the minimum.
    if (!(distance > 0.0f)) return kAudioInvalidParam;
    return Change3D(apply, [&](Buffer3D& b) { b.minDistance = distance; });
}

int32_t MixerBuffer::SetMaxDistance(float distance, uint32_t apply) {
    LogScalar(m_device, "Buffer.SetMaxDistance", distance, apply);
    if (!(distance > 0.0f)) return kAudioInvalidParam;
    return Change3D(apply, [&](Buffer3D& b) { b.maxDistance = distance; });
}

void MixerBuffer::MixInto(int32_t* acc, uint32_t frames, const Listener3D& listener) {
    // A stopped or lost buffer adds nothing and keeps its position.
    if (!m_playing || m_lost) return;
    // Stopping here keeps last = m_frames - 1 below from wrapping around.
    if (m_frames == 0) {
        m_playing = false;
        return;
    }
    // The base gain per channel is volume times pan; the 3D terms below multiply into it.
    float left = m_volumeGain * m_panLeft;
    float right = m_volumeGain * m_panRight;
    if (m_flags & kBufferCtrl3D) {
        // Pan from the direction of the source against the listener's right
        // axis (top x front): the far channel is scaled by 1 - |p|.
        const Vec3 rel = Sub(current3D.position, listener.position);
        const float d = std::sqrt(Dot(rel, rel));
        // At zero or non-finite distance the direction is undefined, so no 3D pan is applied.
        if (d > 0.0f && std::isfinite(d)) {
            // With the default orientation (front 0,0,1 and top 0,1,0), top x front is (1,0,0).
            Vec3 axis = Cross(listener.top, listener.front);
            const float len = std::sqrt(Dot(axis, axis));
            if (len > 0.0f) {
                // p is the cosine between the source direction and the right axis. A source fully
                // to the right (p = 1) silences the left channel; at 45 degrees right, p is about
                // 0.707, so left keeps about 0.293.
                const float p = std::clamp(Dot(rel, axis) / (d * len), -1.0f, 1.0f);
                if (p > 0.0f) left *= 1.0f - p;
                if (p < 0.0f) right *= 1.0f + p;
            }
        }
        // Inverse-distance rolloff, held from the maximum distance on.
        const float minD = current3D.minDistance;
        // The distance is capped at the larger of max and min distance, so attenuation stops
        // growing past it.
        const float dc = std::min(d, std::max(current3D.maxDistance, minD));
        if (dc > minD) {
            // For example min 1, rolloff 1 and distance 4 give 1 / (1 + 3) = 0.25; at or inside
            // the minimum distance the gain is unchanged.
            const float g = minD / (minD + listener.rolloffFactor * (dc - minD));
            left *= g;
            right *= g;
        }
    }
    const int32_t gl = ToFixed16(left), gr = ToFixed16(right);
    // Source frames advanced per output frame, in 32.32; 22050 Hz against the 44100 Hz output
    // gives 0.5, that is 0x80000000.
    const uint64_t step = ((uint64_t)m_frequency << 32) / kOutputRate;
    const uint64_t end = (uint64_t)m_frames << 32;
    const int16_t* s = m_samples.data();
    const uint32_t last = m_frames - 1;
    uint64_t pos = m_position;
    const bool stereo = m_format.channels == 2;
    for (uint32_t f = 0; f < frames; ++f) {
        if (pos >= end) {
            if (!m_looping) {
                m_playing = false;
                pos = 0;
                break;
            }
            // The modulo keeps the fractional overshoot, so looping stays sample-accurate across
            // the wrap.
            pos %= end;
        }
        const uint32_t i = (uint32_t)(pos >> 32);
        // These are the top 15 bits of the 32-bit fraction. A sample difference fits in 17 bits,
        // so the product stays within int32; a fraction of 0.5 gives 16384.
        const int32_t frac = (int32_t)((pos >> 17) & 0x7FFF);  // 15 bits: no overflow below
        // The last frame interpolates toward frame 0 when looping, and toward itself otherwise.
        const uint32_t j = i < last ? i + 1 : (m_looping ? 0 : i);
        if (stereo) {
            const int32_t l0 = s[2 * i], l1 = s[2 * j], r0 = s[2 * i + 1], r1 = s[2 * j + 1];
            // For example l0 = 1000, l1 = 2000 and frac 16384 give 1500, and a gain of 32768 adds
            // 750.
            acc[2 * f] += ((l0 + (((l1 - l0) * frac) >> 15)) * gl) >> 16;
            acc[2 * f + 1] += ((r0 + (((r1 - r0) * frac) >> 15)) * gr) >> 16;
        } else {
            // A mono sample feeds both output channels, each with its own gain.
            const int32_t a = s[i], b = s[j];
            const int32_t v = a + (((b - a) * frac) >> 15);
            acc[2 * f] += (v * gl) >> 16;
            acc[2 * f + 1] += (v * gr) >> 16;
        }
        pos += step;
    }
    // A position that reached the end on the final step wraps or stops now, so GetStatus sees the
    // final state before the next mix.
    if (m_playing && pos >= end) {
        if (m_looping) pos %= end;
        else {
            m_playing = false;
            pos = 0;
        }
    }
    m_position = pos;
}

// ---- stream voices ----

MixerStream::MixerStream(MixerDevice* device, uint32_t capacityFrames)
    : m_device(device), m_ring((size_t)capacityFrames * 2, 0), m_capacity(capacityFrames) {}

void MixerStream::Release() {
    m_device->LogCall("Stream.Release");
    {
        OutputLock lock(m_device);
        auto& list = m_device->m_streams;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    delete this;
}

uint32_t MixerStream::Write(const int16_t* samples, uint32_t frames) {
    if (!samples) return 0;
    OutputLock lock(m_device);
    // Only what fits in the free space is taken, possibly 0; the caller learns the count from the
    // return value. Frames are interleaved stereo at the output rate.
    const uint32_t taken = std::min(frames, m_capacity - m_queued);
    // Writing starts just past the newest queued frame and wraps at the capacity.
    uint32_t at = (m_read + m_queued) % m_capacity;
    for (uint32_t i = 0; i < taken; ++i) {
        m_ring[2 * (size_t)at] = samples[2 * (size_t)i];
        m_ring[2 * (size_t)at + 1] = samples[2 * (size_t)i + 1];
        if (++at == m_capacity) at = 0;
    }
    m_queued += taken;
    return taken;
}

int32_t MixerStream::Play() {
    m_device->LogCall("Stream.Play");
    OutputLock lock(m_device);
    m_playing = true;
    return kAudioOk;
}

int32_t MixerStream::Stop() {
    m_device->LogCall("Stream.Stop");
    OutputLock lock(m_device);
    m_playing = false;
    return kAudioOk;
}

int32_t MixerStream::Flush() {
    m_device->LogCall("Stream.Flush");
    OutputLock lock(m_device);
    // Queued frames are discarded; the playing state is unchanged.
    m_read = 0;
    m_queued = 0;
    return kAudioOk;
}

int32_t MixerStream::SetVolume(int32_t hundredthsDb) {
    char text[48];
    std::snprintf(text, sizeof text, "Stream.SetVolume %d", hundredthsDb);
    m_device->LogCall(text);
    if (hundredthsDb < kVolumeMin || hundredthsDb > kVolumeMax) return kAudioInvalidParam;
    const float gain = DbToGain(hundredthsDb);
    OutputLock lock(m_device);
    m_gain = gain;
    return kAudioOk;
}

uint32_t MixerStream::GetQueuedFrames() {
    OutputLock lock(m_device);
    return m_queued;
}

void MixerStream::MixInto(int32_t* acc, uint32_t frames) {
    if (!m_playing) return;
    // The voice's own gain is scaled by the process-wide stream level.
    const int32_t g = ToFixed16(m_gain * GetStreamLevel());
    // On underrun only the queued frames are mixed and the rest of the block gets nothing from
    // this voice; playback continues once more is written.
    const uint32_t count = std::min(frames, m_queued);
    for (uint32_t f = 0; f < count; ++f) {
        acc[2 * f] += (m_ring[2 * (size_t)m_read] * g) >> 16;
        acc[2 * f + 1] += (m_ring[2 * (size_t)m_read + 1] * g) >> 16;
        if (++m_read == m_capacity) m_read = 0;
    }
    m_queued -= count;
}

// ---- device ----

MixerDevice::MixerDevice() = default;

MixerDevice::~MixerDevice() {
    // Buffers still held by a caller end with their device.
    for (MixerBuffer* buffer : std::vector<MixerBuffer*>(m_buffers)) buffer->Release();
    for (MixerStream* stream : std::vector<MixerStream*>(m_streams)) stream->Release();
}

int32_t MixerDevice::SetCooperativeLevel(void*, uint32_t level) {
    char text[64];
    std::snprintf(text, sizeof text, "Device.SetCooperativeLevel %u", level);
    LogCall(text);
    return level == kCoopNormal || level == kCoopPriority ? kAudioOk : kAudioInvalidParam;
}

int32_t MixerDevice::CreatePrimaryBuffer(PrimaryBuffer** primary) {
    LogCall("Device.CreatePrimaryBuffer");
    if (!primary) return kAudioInvalidParam;
    *primary = new MixerPrimary(this);
    return kAudioOk;
}

int32_t MixerDevice::CreateBuffer(const BufferDesc& desc, Buffer** buffer) {
    char text[96];
    std::snprintf(text, sizeof text, "Device.CreateBuffer %u 0x%X %u", desc.bytes, desc.flags, desc.algorithm);
    LogCall(text);
    if (!buffer) return kAudioInvalidParam;
    *buffer = nullptr;
    if ((desc.flags & kBufferPrimary) || !desc.format || !IsBufferFormatValid(*desc.format)) return kAudioBadFormat;
    // The buffer needs at least one frame and whole frames, and may hold at most 0x10000000 bytes
    // (256 MiB).
    if (desc.bytes < desc.format->blockAlign || desc.bytes % desc.format->blockAlign != 0 ||
        desc.bytes > 0x10000000u)
        return kAudioInvalidParam;
    auto* made = new MixerBuffer(this, desc);
    {
        OutputLock lock(this);
        m_buffers.push_back(made);
    }
    *buffer = made;
    return kAudioOk;
}

int32_t MixerDevice::CreateStream(uint32_t capacityFrames, Stream** stream) {
    char text[64];
    std::snprintf(text, sizeof text, "Device.CreateStream %u", capacityFrames);
    LogCall(text);
    if (!stream) return kAudioInvalidParam;
    *stream = nullptr;
    // A stream ring holds between 1 and 10 seconds of output frames.
    if (capacityFrames < kOutputRate || capacityFrames > 10 * kOutputRate) return kAudioInvalidParam;
    auto* made = new MixerStream(this, capacityFrames);
    {
        OutputLock lock(this);
        m_streams.push_back(made);
    }
    *stream = made;
    return kAudioOk;
}

void MixerDevice::Mix(int16_t* out, uint32_t frames) {
    // The int32 accumulator is cleared and sized on each call, and it holds the sum of every voice
    // before the clamp.
    m_acc.assign((size_t)frames * 2, 0);
    // Buffers mix against the committed listener settings, never the pending ones.
    for (MixerBuffer* buffer : m_buffers) buffer->MixInto(m_acc.data(), frames, listener.current);
    for (MixerStream* stream : m_streams) stream->MixInto(m_acc.data(), frames);
    // Overflowing sums saturate; for example two full-scale voices, 32767 + 32767, give 32767.
    for (size_t i = 0; i < m_acc.size(); ++i) out[i] = (int16_t)std::clamp(m_acc[i], -32768, 32767);
}

}  // namespace platform::audio
