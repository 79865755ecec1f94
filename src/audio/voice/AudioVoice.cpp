/*
 * Drives each voice's buffers and state flags. Play, Stop, Pause and the setters push changes to
 * the current buffer through Apply. Update, called each frame from UpdateAll over the process-wide
 * active list, advances fades and culls or restarts looping 3D voices by avatar distance. When the
 * playing buffer stops, it swaps in the queued buffer, loops, or ends the sound. An empty slot
 * points at the shared silent buffer, so calls on a slot need no null check; ReleaseBuffer deletes
 * only device buffers and puts the silent one back. Voices marked for destruction are freed inside
 * UpdateAll, after their update.
 */
#include "audio/voice/AudioVoice.h"

#include <cmath>

#include "audio/AudioDevice.h"
#include "audio/buffer/WindowsAudioBuffer.h"
#include "audio/data/SoundData.h"

namespace {

// The sentinel of the active list.
AudioVoiceLink g_activeVoices{&g_activeVoices, &g_activeVoices, nullptr};
// Counts UpdateAll calls; AudioVoice_UpdateCount reads it.
uint32_t g_voiceUpdates = 0;

// The buffer every empty slot points to; ReleaseBuffer deletes only buffers that report
// IsDeviceBuffer.
WindowsAudioBuffer* SilentVoiceBuffer() { return &SilentAudioBuffer::Instance(); }

}  // namespace

uint32_t AudioVoice_UpdateCount() { return g_voiceUpdates; }

// Both slots start silent before SetSoundData and Prepare, which read buffer; Prepare does nothing
// without data, so a voice made with null data stays out of the active list.
AudioVoice::AudioVoice(bool is3D, const SoundDataRecord* data)
    : buffer(SilentVoiceBuffer()), queuedBuffer(SilentVoiceBuffer()) {
    // UpdateAll reaches the voice from its link through owner.
    activeLink.owner = this;
    // Assignment, not OR: stateFlags is still 0 here.
    if (is3D) stateFlags = k3D;
    SetSoundData(data);
    Prepare(kModeImmediate);
}

// Leaving the list keeps UpdateAll from reaching a deleted voice.
AudioVoice::~AudioVoice() {
    ReleaseBuffer(buffer);
    ReleaseBuffer(queuedBuffer);
    LeaveActiveList();
}

// Appends before the sentinel, so UpdateAll visits voices in join order; the flag turns a second
// join into a no-op instead of linking the node twice.
void AudioVoice::JoinActiveList() {
    if (stateFlags & kInActiveList) return;
    activeLink.previous = g_activeVoices.previous;
    activeLink.next = &g_activeVoices;
    g_activeVoices.previous->next = &activeLink;
    g_activeVoices.previous = &activeLink;
    stateFlags |= kInActiveList;
}

// The cleared pointers and flag let a later JoinActiveList link the voice again.
void AudioVoice::LeaveActiveList() {
    if (!(stateFlags & kInActiveList)) return;
    activeLink.previous->next = activeLink.next;
    activeLink.next->previous = activeLink.previous;
    activeLink.next = activeLink.previous = nullptr;
    stateFlags &= ~kInActiveList;
}

// Joining matters because UpdateAll only frees voices it walks over.
void AudioVoice::MarkForDestruction() {
    stateFlags |= kDestroy;
    JoinActiveList();
}

// The same data again only refreshes the looping bit. New data resets length and duration, and
// keeps the play position unless it lies past the new length: position 5000 with a new length of
// 4000 goes back to 0. Null clears all of them.
void AudioVoice::SetSoundData(const SoundDataRecord* data) {
    if (data == soundData) {
        if (data) stateFlags = data->IsLooping() ? (stateFlags | kLooping) : (stateFlags & ~kLooping);
        return;
    }
    if (data) {
        soundData = data;
        duration = data->GetDuration();  // 0 for a rate of 0
        lengthBytes = data->GetLength();
        stateFlags = data->IsLooping() ? (stateFlags | kLooping) : (stateFlags & ~kLooping);
        if (positionBytes > lengthBytes) positionBytes = 0;
    } else {
        soundData = nullptr;
        duration = 0.0f;
        lengthBytes = 0;
        positionBytes = 0;
        stateFlags &= ~kLooping;
    }
}

// Either way the slot ends on the silent buffer, never on a deleted one.
void AudioVoice::ReleaseBuffer(WindowsAudioBuffer*& slot) {
    if (slot->IsDeviceBuffer()) {
        slot->Deactivate();
        delete slot;
    }
    slot = SilentVoiceBuffer();
}

// A device buffer already holding the same data is restarted by Deactivate and Activate, and
// released if it does not come active; any other device buffer is released. A slot left silent
// then gets a new static buffer, unless that buffer is not a device buffer or fails to activate,
// in which case the slot stays silent.
void AudioVoice::AssignBuffer(WindowsAudioBuffer*& slot, const SoundDataRecord* data) {
    if (slot->IsDeviceBuffer()) {
        if (data && slot->soundData == data) {
            slot->Deactivate();
            slot->Activate();
            if (!slot->active) ReleaseBuffer(slot);
        } else {
            ReleaseBuffer(slot);
        }
    }
    if (data && !slot->IsDeviceBuffer()) {
        WindowsAudioBuffer* made = WindowsAudioStaticBuffer::Create();
        if (!made->IsDeviceBuffer()) return;  // the device is off: the silent buffer stays
        made->soundData = data;
        made->voice = this;
        made->Activate();
        // The made buffer was never put in the slot, so it is deleted here rather than through
        // ReleaseBuffer.
        if (!made->active) {
            made->Deactivate();
            delete made;
            return;
        }
        slot = made;
    }
}

// Queue mode uses the queued slot only while the main slot already holds a device buffer;
// otherwise it prepares the main one.
void AudioVoice::Prepare(int32_t mode) {
    if (!soundData) return;
    WindowsAudioBuffer*& target = mode == kModeQueue && buffer->IsDeviceBuffer() ? queuedBuffer : buffer;
    AssignBuffer(target, soundData);
    target->Apply(WindowsAudioBuffer::kApplyPrepare);
    JoinActiveList();
}

// Runs the pending action only once its fade has ended (kFading cleared). Only a pending stop does
// anything; a finished fade-in is just dropped. Clearing pendingAction before Stop keeps Stop's
// own ProcessPending call from running it again.
void AudioVoice::ProcessPending() {
    if (pendingAction == kPendingNone || (stateFlags & kFading)) return;
    const int32_t action = pendingAction;
    pendingAction = kPendingNone;
    if (action == kPendingStop) Stop(kModeImmediate, 0.0f);
}

// Distance in x, y and z from the voice's position to the avatar position held in the audio state.
float AudioVoice::AvatarDistance() const {
    const Vector4& a = Audio_State().avatarPosition;
    const float dx = position.x - a.x, dy = position.y - a.y, dz = position.z - a.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Clearing kFading first lets ProcessPending carry out a pending fade-out stop now, before the new
// play.
void AudioVoice::Play(const SoundDataRecord* data, int32_t mode, float newFadeTime) {
    stateFlags &= ~kFading;
    ProcessPending();
    stateFlags &= ~kPaused;
    // While a device buffer plays, queue mode loads the next sound paused into the queued slot;
    // Update swaps it in when the current one stops.
    if (mode == kModeQueue && buffer->IsDeviceBuffer() && (buffer->flags & WindowsAudioBuffer::kFlagPlaying)) {
        AssignBuffer(queuedBuffer, data);
        queuedBuffer->Apply(WindowsAudioBuffer::kApplyPause);  // waits, stopped
        return;
    }
    // Queue or fade starts at effective volume 0, and Update raises it each frame until it passes
    // volume.
    if (mode == kModeQueue || mode == kModeFade) {
        fadeTime = newFadeTime;
        stateFlags |= kFading;
        pendingAction = kPendingFadeIn;
        effectiveVolume = 0.0f;
    } else if (mode != kModeImmediate) {
        return;
    }
    if (data) SetSoundData(data);

    bool culled = false;
    // A 3D voice beyond maxDistance gets no buffer. A looping one is marked playing and culled, so
    // Update restarts it when it comes back in range. A one-shot gets no kPlaying from this call.
    if ((stateFlags & k3D) && AvatarDistance() > maxDistance) {
        if (stateFlags & kLooping) {
            JoinActiveList();
            stateFlags |= kPlaying | kCulled;
        }
        ReleaseBuffer(buffer);
        ReleaseBuffer(queuedBuffer);
        culled = true;
    }
    // Reuse order: a main buffer already holding the data is kept and the queued one dropped;
    // otherwise a queued buffer with the data moves to the main slot; otherwise a new buffer is
    // made.
    if (!culled) {
        if (buffer->soundData == soundData && buffer->IsDeviceBuffer()) {
            ReleaseBuffer(queuedBuffer);
        } else if (queuedBuffer->IsDeviceBuffer() && queuedBuffer->soundData == soundData) {
            ReleaseBuffer(buffer);
            buffer = queuedBuffer;
            queuedBuffer = SilentVoiceBuffer();
        } else {
            ReleaseBuffer(queuedBuffer);
            AssignBuffer(buffer, soundData);
        }
    }
    if (buffer->IsDeviceBuffer()) {
        // kPlaying is cleared first so that the first Update(0) cannot take the still-stopped
        // buffer for a finished sound; unless the data skips it, Update(0) runs again after the
        // device starts.
        stateFlags &= ~kPlaying;
        const bool skip = soundData && soundData->SkipsPreUpdate();
        if (!skip) Update(0.0f);
        buffer->Apply(WindowsAudioBuffer::kApplyPlay);
        stateFlags = (buffer->flags & WindowsAudioBuffer::kFlagPlaying) ? (stateFlags | kDevicePlaying)
                                                                         : (stateFlags & ~kDevicePlaying);
        stateFlags |= kPlaying;
        JoinActiveList();
        if (!skip) Update(0.0f);
    } else {
        // Without a device buffer the voice still joins the list, so UpdateAll keeps updating it.
        JoinActiveList();
    }
}

// Pausing a paused voice and resuming one that was never paused do nothing; resuming restarts the
// buffer only for a voice still playing.
void AudioVoice::Pause(bool pause) {
    stateFlags &= ~kFading;
    ProcessPending();
    if (pause) {
        if (!(stateFlags & kPaused)) {
            buffer->Apply(WindowsAudioBuffer::kApplyPause);
            stateFlags |= kPaused;
        }
    } else if (stateFlags & kPaused) {
        stateFlags &= ~kPaused;
        if (stateFlags & kPlaying) buffer->Apply(WindowsAudioBuffer::kApplyPlay);
    }
}

// Fade mode only arms a pending stop: Update lowers the effective volume, and ProcessPending stops
// the voice once it falls below 0. An immediate stop rewinds and frees both buffers.
void AudioVoice::Stop(int32_t mode, float newFadeTime) {
    stateFlags &= ~kFading;
    ProcessPending();
    if (mode == kModeFade) {
        stateFlags |= kFading;
        fadeTime = newFadeTime;
        pendingAction = kPendingStop;
        return;
    }
    stateFlags &= ~kPlaying;
    buffer->Apply(WindowsAudioBuffer::kApplyStop);
    positionBytes = 0;
    ReleaseBuffer(buffer);
    ReleaseBuffer(queuedBuffer);
}

// Clamped to 0..1; NaN is silence, so that a fade towards it ends.
void AudioVoice::SetVolume(float v) { volume = !(v > 0.0f) ? 0.0f : (v > 1.0f ? 1.0f : v); }

void AudioVoice::SetPitch(float p) {
    pitch = p;
    buffer->Apply(WindowsAudioBuffer::kApplyPitch);
}

void AudioVoice::SetPosition(const Vector4& p) {
    position = p;
    buffer->Apply(WindowsAudioBuffer::kApplyPosition);
}

// Equal values return early, so no Apply is sent.
void AudioVoice::SetMinDistance(float d) {
    if (d == minDistance) return;
    minDistance = d;
    buffer->Apply(WindowsAudioBuffer::kApplyMinDistance);
}

void AudioVoice::SetMaxDistance(float d) {
    if (d == maxDistance) return;
    maxDistance = d;
    buffer->Apply(WindowsAudioBuffer::kApplyMaxDistance);
}

// Scales the byte position by the duration: 22050 of 88200 bytes in a 2 s sound gives 0.5 s. A
// length of 0 gives 0 instead of dividing by 0.
float AudioVoice::GetElapsedTime() const {
    if (lengthBytes == 0) return 0.0f;
    return static_cast<float>(positionBytes) / static_cast<float>(lengthBytes) * duration;
}

void AudioVoice::SeekFraction(float fraction) {
    // Stop rewinds to 0, so the new position is set after it; Play then starts from it. For
    // example, 0.25 of 88200 bytes gives 22050.
    Stop(kModeImmediate, 0.0f);
    // A NaN seeks to the start.
    const float f = fraction != fraction ? 0.0f : (fraction < 0.0f ? 0.0f : (fraction > 1.0f ? 1.0f : fraction));
    // In double: the product never exceeds lengthBytes, so it converts.
    positionBytes = static_cast<uint32_t>(static_cast<double>(f) * lengthBytes);
    Play(nullptr, kModeImmediate, 0.0f);
}

// A zero, negative or NaN duration fails the test and is ignored, so the divisor is at least
// 0.00001; times past the end clamp to 1 in SeekFraction.
void AudioVoice::SetTime(float seconds) {
    if (duration > 0.0f && std::fabs(duration) >= 0.00001f) SeekFraction(seconds / duration);
}

void AudioVoice::Update(float dt) {
    // A fade time of about 0 gives a step of 1 per update. Otherwise the step is dt / fadeTime,
    // for example 0.016 / 0.5 = 0.032 per frame.
    const float step = std::fabs(fadeTime) <= 0.00001f ? 1.0f : dt / fadeTime;
    // A fade-in ends once the effective volume passes volume, a fade-out once it drops below 0;
    // clearing kFading lets ProcessPending below act. With no pending action the effective volume
    // just follows volume.
    if (pendingAction == kPendingFadeIn) {
        effectiveVolume += step;
        if (effectiveVolume > volume) stateFlags &= ~kFading;
    } else if (pendingAction == kPendingStop) {
        effectiveVolume -= step;
        if (effectiveVolume < 0.0f) stateFlags &= ~kFading;
    } else {
        effectiveVolume = volume;
    }

    // Stop frees the buffers and clears kPlaying, so a culled voice gets its flags set back by
    // hand and stays listed. Coming back in range restarts it at position 0, which Stop set.
    if ((stateFlags & k3D) && (stateFlags & kLooping)) {
        const float d = AvatarDistance();
        if (d >= maxDistance && !(stateFlags & kCulled)) {
            Stop(kModeImmediate, 0.0f);
            JoinActiveList();
            stateFlags |= kPlaying | kCulled;
        } else if (d < maxDistance && (stateFlags & kCulled)) {
            stateFlags &= ~kCulled;
            Play(nullptr, kModeImmediate, 0.0f);  // from the beginning
        }
    }

    ProcessPending();
    buffer->Update(dt);
    stateFlags = (buffer->flags & WindowsAudioBuffer::kFlagPlaying) ? (stateFlags | kDevicePlaying)
                                                                     : (stateFlags & ~kDevicePlaying);

    // End of sound. A culled voice has no device buffer but still counts as
    // playing: it restarts when it comes back in range.
    if ((stateFlags & kPlaying) && !(stateFlags & (kPaused | kCulled)) &&
        buffer->state == WindowsAudioBuffer::kStateStopped) {
        // A queued buffer takes over and its data becomes the voice's. A looping voice with no
        // queue rewinds and replays its buffer. Anything else ends and frees the buffer.
        if (queuedBuffer->IsDeviceBuffer()) {
            ReleaseBuffer(buffer);
            buffer = queuedBuffer;
            queuedBuffer = SilentVoiceBuffer();
            SetSoundData(buffer->soundData);
            buffer->Apply(WindowsAudioBuffer::kApplyPlay);
        } else if (buffer->IsDeviceBuffer() && (stateFlags & kLooping)) {
            positionBytes = 0;
            buffer->Deactivate();
            buffer->Activate();
            buffer->Apply(WindowsAudioBuffer::kApplyPlay);
        } else {
            ReleaseBuffer(buffer);
            positionBytes = 0;
            stateFlags &= ~kPlaying;
        }
    }
    queuedBuffer->Update(dt);
}

// The next link is taken before the update, because delete unlinks the current voice. Marked
// voices are still updated once before they are stopped and freed.
void AudioVoice::UpdateAll(float dt) {
    ++g_voiceUpdates;
    for (AudioVoiceLink* link = g_activeVoices.next; link != &g_activeVoices;) {
        AudioVoiceLink* next = link->next;
        AudioVoice* voice = link->owner;
        voice->Update(dt);
        if (voice->stateFlags & kDestroy) {
            voice->Stop(kModeImmediate, 0.0f);
            voice->ReleaseBuffer(voice->buffer);
            voice->ReleaseBuffer(voice->queuedBuffer);
            voice->LeaveActiveList();
            delete voice;
        }
        link = next;
    }
}
