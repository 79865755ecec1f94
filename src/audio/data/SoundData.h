// Sound data resources ("BVAudio", extension "aud"): a 40-byte record in an
// overlay's data plus one stream chunk with the whole sample data, 16-bit
// signed PCM with the channels interleaved. Loading gives the record a
// 4-byte holder (slot 0x24) that names 16-byte aligned sample storage; both
// come from the loading heap, in the arena. Unloading frees them again.
//
// A record whose counts cannot be stored (a channel count other than 1 or
// 2, more sample bytes than its chunk brings or than 2^31) keeps no
// storage: it is loaded and found, but has no samples and is never played.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/mem/Ptr32.h"
#include "core/res/fResTypeInfo.h"

class fString;

// The holder a loaded record's slot 0x24 names: the sample storage, null
// when the record keeps none.
struct SoundSampleHolder {
    Ptr32<int16_t> samples;
};
static_assert(sizeof(SoundSampleHolder) == 4, "the holder is one 4-byte slot");

struct SoundDataRecord {
    static constexpr uint16_t kFlagLoop = 0x0001;
    static constexpr uint16_t kFlagSkipPreUpdate = 0x0800;
    static constexpr uint32_t kSize = 40;

    uint8_t                  reserved0;
    uint8_t                  channels;    // 1 mono, 2 stereo (interleaved)
    uint16_t                 flags;
    uint32_t                 reserved4;
    uint32_t                 rate;        // frames per second
    uint32_t                 frames;      // samples per channel
    uint32_t                 length;      // bytes of sample data, for elapsed times
    uint8_t                  reserved14[16];
    Ptr32<SoundSampleHolder> holder;      // set at load

    uint32_t GetChannelCount() const { return channels; }
    uint16_t GetFlags() const { return flags; }
    bool IsLooping() const { return (flags & kFlagLoop) != 0; }
    bool SkipsPreUpdate() const { return (flags & kFlagSkipPreUpdate) != 0; }
    uint32_t GetRate() const { return rate; }
    uint32_t GetFrameCount() const { return frames; }
    uint32_t GetLength() const { return length; }
    // channels x frames x 2, computed without wrapping.
    uint64_t GetSampleBytes() const { return uint64_t(channels) * frames * 2; }
    // frames / rate in seconds; 0 for a rate of 0.
    float GetDuration() const { return rate ? float(frames) / float(rate) : 0.0f; }

    // The sample storage a loader made for this record (GetSampleBytes()
    // bytes), or null: no loader prepared the record, it keeps no storage,
    // or its overlay is gone. The slot at 0x24 is only trusted when a loader
    // wrote it, so a record the data merely points at never yields samples;
    // nor does a record whose channel or frame count was written over since
    // its load (GetSampleBytes() no longer that of the storage).
    const int16_t* GetSamples() const;
    // The holder a loader made for this record, null when none.
    SoundSampleHolder* GetHolder() const;
};
static_assert(sizeof(SoundDataRecord) == SoundDataRecord::kSize, "sound records are 40 bytes");
static_assert(offsetof(SoundDataRecord, rate) == 0x08 && offsetof(SoundDataRecord, frames) == 0x0C &&
                  offsetof(SoundDataRecord, length) == 0x10 && offsetof(SoundDataRecord, holder) == 0x24,
              "sound record layout");

class BVAudioType : public fResTypeInfo {
public:
    BVAudioType();
    // Refuses (no loader; the samples are stepped over) a record that is
    // off its 4-byte alignment or cut short by the end of its block.
    fResLoader* CreateLoaderFor(const fResLoaderSource* source, void* data) override;
    // The loader of one record (data); null when out of memory.
    fResLoader* CreateLoader(void* data) override;
    // other 0; main 40 plus the block sizes of the holder and the storage
    // (40 without a record or holder). True.
    bool GetMemoryUsage(fResMemoryUsage* out, const void* data) override;
};

class BVAudio {
public:
    // Counted through the resource module count: the first Register starts
    // the resource system, the last Unregister stops it. Register makes the
    // type object once; Unregister deletes it.
    static void Register();
    static void Unregister();
    static BVAudioType* GetResType();
};

// The loaded sound "name:aud" in the game resource scope, or null (no
// such resource loaded, no scope, or a record cut short by its block).
SoundDataRecord* FindAudio(const fString& name);
