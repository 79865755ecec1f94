// The 24 sound-effect instance slots of the game audio. Every started effect
// lives in a slot with its own voice and a copy of the request that started
// it, and is named by a handle ((serial << 5) | slot) x 2 + 1; a handle stays
// valid until its slot is reset, so a stale handle is recognised once the
// slot is reused. When every slot is busy, a new effect takes the slot of the
// least important one, or is refused. Main thread only.
#pragma once
#include <cstdint>

#include "audio/data/SoundEffectDesc.h"
#include "core/math/Vector4.h"

class AudioVoice;

class SoundInstance {
public:
    // state
    static constexpr int32_t kIdle = 0;
    static constexpr int32_t kPausedByAll = 2;
    static constexpr int32_t kPlaying = 3;
    static constexpr int32_t kFadingOut = 4;
    static constexpr int32_t kFreeHandle = -1;

    // Stops an effect still in the slot, replaces the voice (the old one is
    // marked for destruction), copies the request and prepares the sound.
    void Setup(const SoundPlayRequest& request);
    // Plays the prepared sound; its first device update is silent and the
    // instance volume follows at the next update.
    void Start();
    // Mode 3 with a time while playing fades out over that time; anything
    // else ends the effect now and frees the slot.
    void Stop(int32_t mode, float fadeTime);
    void Update(float dt);
    // Frees the slot: no handle, the request zeroed, the voice stopped and
    // left without sound.
    void Reset();

    // multiplier x master x SFXVolume x the drawn volume.
    float InstanceVolume() const;
    bool  InUse() const { return handle != kFreeHandle; }

    // Controls (no clamp of the multipliers here).
    void SetVolumeMultiplier(float multiplier);
    void SetPitchMultiplier(float multiplier);
    void SetPosition(const Vector4& position);

    AudioVoice*      voice = nullptr;
    int32_t          handle = kFreeHandle;
    SoundPlayRequest request;
    int32_t          state = kIdle;
    float            fadeRemaining = 0.0f;
};

class SoundInstanceTable {
public:
    static constexpr int32_t kSlotCount = 24;

    // Every slot gets a 3D voice without data.
    SoundInstanceTable();
    // From the last slot to the first: reset and the voice marked for
    // destruction (the next voice update frees it).
    ~SoundInstanceTable();
    SoundInstanceTable(const SoundInstanceTable&) = delete;
    SoundInstanceTable& operator=(const SoundInstanceTable&) = delete;

    // The slot a handle names while it holds that handle; else null.
    SoundInstance* Lookup(int32_t handle);
    // Starts the request in the slot FindSlot gives; the handle, or
    // kInvalidSoundHandle when no slot is free or outranked.
    void Start(int32_t* handle, const SoundPlayRequest& request);
    void StopWithFade(int32_t handle, int32_t mode, float fadeTime);
    void Update(float dt);
    void SetPaused(bool pause);
    void StopAll();

    // The importance of a request (or of a slot's copy): the drawn volume x
    // multiplier x priority, less 1/16 for each slot playing the same
    // description, times the ranking gain from the avatar when positional,
    // in units of 1/65536. A product that is not a number scores 0, one
    // above the range scores 0xFFFFFFFF.
    uint32_t Score(const SoundPlayRequest& request) const;
    // The first free slot, else the earliest of the lowest-scoring slots
    // whose score is strictly below the given one; -1 when none.
    int32_t FindSlot(uint32_t score) const;

    uint32_t      serial = 0;
    SoundInstance slots[kSlotCount];
};

// The handle of a start in slot s with the given serial, in unsigned 32-bit
// arithmetic: it repeats after 2^26 starts without overflow.
inline int32_t SoundInstanceHandle(uint32_t serial, uint32_t slot) {
    return static_cast<int32_t>(((serial << 5) | slot) * 2u + 1u);
}
