/*
 * Implements the effect slots and the table that assigns them. The table gives each slot a voice
 * at construction; Start scores the request, FindSlot picks a free or weaker slot, Setup replaces
 * that slot's voice and copies the request, a handle is built from a serial and the slot index,
 * and the sound plays. Each frame Update advances every busy slot's state, caps its volume
 * multiplier at 1 and reapplies the volume from the controller's master and the SFX option. Lookup
 * decodes the slot from a handle and accepts it only while the slot still holds that handle.
 */
#include "audio/game/SoundInstance.h"

#include <cmath>

#include "audio/PositionalModel.h"
#include "audio/game/GameAudio.h"
#include "audio/voice/AudioVoice.h"

namespace {

// The effective volume below which a fade is not stretched.
constexpr float kAudibleEffectiveVolume = 0.005f;
// Each busy slot with the same description lowers a request's factor by 1/16.
constexpr float kSameDescriptionStep = 0.0625f;
// Scores are fixed point in units of 1/65536.
constexpr float kScoreUnit = 65536.0f;

// Levels of the controller; 1.0 and the origin without one.
float InstanceMasterLevel() {
    const GameAudio* audio = GameAudio::Get();
    // Without a controller, master counts as 1.
    return audio ? audio->master : 1.0f;
}

Vector4 InstanceAvatarPosition() {
    const GameAudio* audio = GameAudio::Get();
    // Without a controller, the ranking gain is measured from the origin.
    return audio ? audio->avatars[0] : Vector4();
}

}  // namespace

// ---- SoundInstance ---------------------------------------------------------

float SoundInstance::InstanceVolume() const {
    return request.volumeMultiplier * InstanceMasterLevel() * GameAudio_SfxVolume() * request.randomVolume;
}

void SoundInstance::Reset() {
    handle = kFreeHandle;
    request = SoundPlayRequest{};
    if (voice) {
        voice->Stop(AudioVoice::kModeImmediate, 0.0f);
        voice->SetSoundData(nullptr);
    }
}

void SoundInstance::Setup(const SoundPlayRequest& r) {
    // The immediate mode always ends and frees the slot, so any effect still there is cut before
    // the voice is replaced.
    Stop(AudioVoice::kModeImmediate, 0.0f);
    if (voice) voice->MarkForDestruction();
    // The new voice is positional exactly when the request is.
    voice = new AudioVoice(r.positional != 0, nullptr);
    request = r;
    voice->SetSoundData(request.sound);
    // This first volume leaves out master and SFXVolume; Start applies the full instance volume.
    voice->SetVolume(request.randomVolume * request.volumeMultiplier);
    voice->SetPitch(request.randomPitch * request.pitchMultiplier);
    voice->SetMinDistance(request.minDistance);
    voice->SetMaxDistance(request.maxDistance);
    SetPosition(request.position);
    voice->Prepare(AudioVoice::kModeImmediate);
}

void SoundInstance::Start() {
    // The table sets the handle before calling Start, so a fresh slot passes this test.
    if (!InUse()) return;
    voice->Pause(false);
    state = kPlaying;
    voice->SetVolume(InstanceVolume());
    const float volume = voice->volume;
    // The voice is silent while Play runs, and the computed volume is restored after it.
    voice->SetVolume(0.0f);
    voice->Play(voice->soundData, AudioVoice::kModeImmediate, 0.0f);
    voice->SetVolume(volume);
    fadeRemaining = 0.0f;
}

void SoundInstance::Stop(int32_t mode, float fadeTime) {
    // A fade needs the fade mode, a nonzero time and a playing instance; otherwise the slot is
    // freed at once.
    if (mode == AudioVoice::kModeFade && fadeTime != 0.0f && state == kPlaying) {
        const float level = voice->effectiveVolume;
        // Example: fadeTime 1 at effective volume 0.5 asks the voice for a 2-second fade; at or
        // below 0.005 the time is left unscaled.
        const float scaled = level > kAudibleEffectiveVolume ? fadeTime / level : fadeTime;
        voice->Stop(AudioVoice::kModeFade, scaled);
        // The slot frees itself after the unscaled time, even when the voice's fade is longer.
        fadeRemaining = fadeTime;
        state = kFadingOut;
        return;
    }
    state = kIdle;
    if (InUse()) Reset();
}

void SoundInstance::Update(float dt) {
    switch (state) {
    case kPausedByAll:
        // A paused-by-all instance re-pauses its voice if the voice is not paused.
        if (!(voice->stateFlags & AudioVoice::kPaused)) voice->Pause(true);
        break;
    case kPlaying:
        // A culled voice still counts as alive; only a voice that is neither playing nor culled
        // frees the slot.
        if (!(voice->stateFlags & (AudioVoice::kPlaying | AudioVoice::kCulled))) {
            fadeRemaining = 0.0f;
            state = kIdle;
            Reset();
        }
        break;
    case kFadingOut:
        fadeRemaining -= dt;
        // The negated test also ends a fade whose remaining time is NaN.
        if (!(fadeRemaining > 0.0f)) {
            fadeRemaining = 0.0f;
            state = kIdle;
            Reset();
        }
        break;
    default: break;
    }
}

void SoundInstance::SetVolumeMultiplier(float multiplier) {
    request.volumeMultiplier = multiplier;
    voice->SetVolume(InstanceVolume());
}

void SoundInstance::SetPitchMultiplier(float multiplier) {
    request.pitchMultiplier = multiplier;
    // Pitch combines the new multiplier with the drawn random pitch, as in Setup.
    voice->SetPitch(multiplier * request.randomPitch);
}

void SoundInstance::SetPosition(const Vector4& position) {
    request.position = position;
    voice->SetPosition(position);
}

// ---- SoundInstanceTable ----------------------------------------------------

SoundInstanceTable::SoundInstanceTable() {
    // Every voice is created positional; Setup replaces it per request.
    for (SoundInstance& slot : slots) slot.voice = new AudioVoice(true, nullptr);
}

SoundInstanceTable::~SoundInstanceTable() {
    for (int32_t s = kSlotCount - 1; s >= 0; --s) {
        slots[s].Reset();
        slots[s].voice->MarkForDestruction();
        slots[s].voice = nullptr;
    }
}

SoundInstance* SoundInstanceTable::Lookup(int32_t handle) {
    // Example: serial 3 in slot 5 gives ((3 << 5) | 5) x 2 + 1 = 203, and (203 >> 1) & 31 = 5.
    // Slots 24..31 and handles a slot no longer holds are rejected.
    const int32_t s = (handle >> 1) & 31;
    if (s >= kSlotCount || slots[s].handle != handle) return nullptr;
    return &slots[s];
}

uint32_t SoundInstanceTable::Score(const SoundPlayRequest& request) const {
    const float base = request.randomVolume * request.volumeMultiplier * request.priority;
    int32_t n = 0;
    if (request.desc)
        for (const SoundInstance& slot : slots)
            if (slot.InUse() && slot.request.desc == request.desc) ++n;
    const float f = 1.0f - static_cast<float>(n) * kSameDescriptionStep;
    const float att = request.positional ? Audio_RankingGain(request.position, InstanceAvatarPosition(),
                                                             request.minDistance, request.maxDistance)
                                         : 1.0f;
    // Example: drawn volume 1, multiplier 1, priority 0.5, two like slots, not positional: 0.5 x
    // 0.875 x 65536 = 28672.
    const float score = std::trunc(att * base * f * kScoreUnit);
    // Data values can make the product leave the u32 range or be no number.
    if (!(score > 0.0f)) return 0;
    if (score >= 4294967296.0f) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(score);
}

int32_t SoundInstanceTable::FindSlot(uint32_t score) const {
    int32_t best = -1;
    uint32_t bestScore = 0;
    for (int32_t s = 0; s < kSlotCount; ++s) {
        // A free slot wins at once; busy slots before it that were scored are passed over.
        if (!slots[s].InUse()) return s;
        const uint32_t current = Score(slots[s].request);
        // Only strictly lower scores qualify, and a tie keeps the earlier slot.
        if (current < score && (best < 0 || current < bestScore)) {
            best = s;
            bestScore = current;
        }
    }
    return best;
}

void SoundInstanceTable::Start(int32_t* handle, const SoundPlayRequest& request) {
    int32_t unused = kInvalidSoundHandle;
    int32_t& out = handle ? *handle : unused;
    // The score is taken before Setup, so the count of like descriptions covers only effects
    // already playing.
    const int32_t s = FindSlot(Score(request));
    if (s < 0) {
        out = kInvalidSoundHandle;
        return;
    }
    SoundInstance& slot = slots[s];
    slot.Setup(request);
    // The serial advances only for a start that got a slot.
    ++serial;
    slot.handle = SoundInstanceHandle(serial, static_cast<uint32_t>(s));
    slot.Start();
    out = slot.handle;
}

void SoundInstanceTable::StopWithFade(int32_t handle, int32_t mode, float fadeTime) {
    if (SoundInstance* slot = Lookup(handle)) slot->Stop(mode, fadeTime);
}

void SoundInstanceTable::Update(float dt) {
    for (SoundInstance& slot : slots) {
        if (!slot.InUse()) continue;
        slot.Update(dt);
        // The cap applies here, so a multiplier above 1 from SetVolumeMultiplier lasts until this
        // update.
        if (slot.request.volumeMultiplier > 1.0f) slot.request.volumeMultiplier = 1.0f;
        // Volume is reapplied each frame to follow changes in master and SFXVolume.
        slot.voice->SetVolume(slot.InstanceVolume());
    }
}

void SoundInstanceTable::SetPaused(bool pause) {
    for (SoundInstance& slot : slots) {
        switch (slot.state) {
        case SoundInstance::kPausedByAll:
            if (!pause) {
                slot.voice->Pause(false);
                slot.state = SoundInstance::kPlaying;
            }
            break;
        case SoundInstance::kPlaying:
            if (pause) {
                slot.voice->Pause(true);
                slot.state = SoundInstance::kPausedByAll;
            }
            break;
        case SoundInstance::kFadingOut:
            // Any pause or resume of all ends instances that are fading out.
            slot.state = SoundInstance::kIdle;
            slot.fadeRemaining = 0.0f;
            slot.Reset();
            break;
        default: break;
        }
    }
}

void SoundInstanceTable::StopAll() {
    for (SoundInstance& slot : slots) {
        // Every slot becomes idle, and those holding a handle are freed.
        slot.state = SoundInstance::kIdle;
        if (slot.InUse()) slot.Reset();
    }
}
