// Animation clips and the animation-set entry.
//
// A set arrives as three blocks: block 0 holds the clip records (184 bytes
// each, at a stride of 192), block 1 the set's name table (one u32 hash per
// name, then the NUL-terminated texts) and block 2 the payload, which holds
// every clip's arrays. The loader publishes each clip record as the data of
// its own "Animation" resource and fills the record's address slots with
// arena offsets (Ptr32) into the payload.
//
// Runtime words of a record (the match cache at 0x38) hold Ptr32s too; the
// clip's bone set lives in the binding cache's side table, keyed by the
// record, so the word at 0x40 stays 0.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/mem/Ptr32.h"

class fResTypeInfo;
struct frAnimCompressedTracks;
struct frSkeletonData;

// Clip flags (record offset 0x08).
enum : uint32_t {
    kAnimClipAdditive = 1u << 0,
    kAnimClipHasEvents = 1u << 2,
    kAnimClipCompressed = 1u << 3,
    kAnimClipLaidOut = 1u << 4,
};

// The three bone kinds of the slot-to-channel tables.
enum : uint32_t { kAnimKindTranslation = 0, kAnimKindRotation = 1, kAnimKindScale = 2, kAnimBoneKindCount = 3 };

// An event of a clip's event table (20 bytes); the two names are remapped
// at load, the two item arrays set.
struct frAnimEventEntry {
    uint16_t names[2];
    uint16_t word4;
    uint16_t shortItemCount;  // 8-byte items at shortItems
    uint16_t longItemCount;   // 24-byte items at longItems
    uint16_t word10;
    Ptr32<uint8_t> shortItems;
    Ptr32<uint8_t> longItems;
};
static_assert(sizeof(frAnimEventEntry) == 20);

struct frAnimEventTable {
    uint32_t count;
    Ptr32<frAnimEventEntry> entries;
};

struct Animation {
    float duration;
    uint32_t frameCount;
    uint32_t flags;
    uint32_t word0c;
    uint32_t entryWord;      // first word of the clip's publication entry
    uint16_t payloadSize16;  // the clip's payload in 16-byte units
    uint16_t translationCount;
    uint16_t rotationCount;
    uint16_t scaleCount;
    uint16_t visibilityCount;
    uint16_t floatCount;
    uint16_t pairCount;   // further entries of two names each
    uint16_t trackCount;  // named float tracks
    uint8_t bytes24[10];
    uint8_t motionTranslation;
    uint8_t motionRotation;
    uint16_t boneSlots;
    uint16_t flagSlots;
    uint8_t bytes34[2];
    uint16_t floatSlots;
    Ptr32<frSkeletonData> matchSkeleton;  // direct-match cache
    uint32_t matchGeneration;
    uint32_t boneSetWord;  // always 0 (see above)
    uint8_t bytes44[12];
    Ptr32<uint16_t> translationNames;
    Ptr32<uint16_t> rotationNames;
    Ptr32<uint16_t> scaleNames;
    Ptr32<uint16_t> visibilityNames;
    Ptr32<uint16_t> floatNames;  // {group, channel} pairs
    Ptr32<uint16_t> pairNames;
    Ptr32<uint16_t> trackNames;
    Ptr32<float> translationKeys;       // 12 bytes each, N x cA
    Ptr32<float> rotationKeys;          // 8 bytes each
    Ptr32<int16_t> scaleOrientationKeys;  // 8 bytes each
    Ptr32<float> scaleVectorKeys;       // 12 bytes each
    Ptr32<uint8_t> visibilityKeys;      // N x cD bytes
    Ptr32<float> floatKeys;
    Ptr32<float> trackValues;  // frame-major
    Ptr32<frAnimCompressedTracks> compressed;
    Ptr32<frAnimEventTable> events;
    Ptr32<uint8_t> translationSlots;
    Ptr32<uint8_t> rotationSlots;
    Ptr32<uint8_t> scaleSlots;
    Ptr32<uint8_t> visibilitySlots;
    Ptr32<uint8_t> floatSlotPairs;  // {group slot, channel slot}
    Ptr32<uint8_t> slotToChannel[kAnimBoneKindCount];
    uint8_t slotRange[kAnimBoneKindCount][2];  // (lowest, highest); lowest 0xff: no table
    uint8_t bytesB6[2];

    static constexpr uint32_t kSize = 184;
    static constexpr uint32_t kStride = 192;
    static constexpr uint8_t kNoSlot = 0xff;

    // The registered "Animation" type; null while the module is shut down.
    static fResTypeInfo* GetResType();

    bool IsLaidOut() const { return (flags & kAnimClipLaidOut) != 0; }
    bool IsCompressed() const { return (flags & kAnimClipCompressed) != 0; }
    uint32_t ChannelCount(uint32_t kind) const {
        return kind == kAnimKindTranslation ? translationCount : kind == kAnimKindRotation ? rotationCount : scaleCount;
    }
    const uint16_t* ChannelNames(uint32_t kind) const {
        return (kind == kAnimKindTranslation ? translationNames : kind == kAnimKindRotation ? rotationNames : scaleNames)
            .Get();
    }
    const uint8_t* ChannelSlots(uint32_t kind) const {
        return (kind == kAnimKindTranslation ? translationSlots : kind == kAnimKindRotation ? rotationSlots : scaleSlots)
            .Get();
    }
    // The channel of `kind` that drives bone slot `slot`, 0xff for none.
    uint32_t ChannelOfSlot(uint32_t kind, uint32_t slot) const {
        const uint8_t lo = slotRange[kind][0], hi = slotRange[kind][1];
        if (lo == kNoSlot || slot < lo || slot > hi) return kNoSlot;
        const uint8_t* table = slotToChannel[kind].Get();
        return table ? table[slot - lo] : kNoSlot;
    }
};

static_assert(sizeof(Animation) == Animation::kSize);
static_assert(offsetof(Animation, entryWord) == 0x10);
static_assert(offsetof(Animation, payloadSize16) == 0x14);
static_assert(offsetof(Animation, translationCount) == 0x16);
static_assert(offsetof(Animation, trackCount) == 0x22);
static_assert(offsetof(Animation, motionTranslation) == 0x2e);
static_assert(offsetof(Animation, boneSlots) == 0x30);
static_assert(offsetof(Animation, flagSlots) == 0x32);
static_assert(offsetof(Animation, floatSlots) == 0x36);
static_assert(offsetof(Animation, matchSkeleton) == 0x38);
static_assert(offsetof(Animation, boneSetWord) == 0x40);
static_assert(offsetof(Animation, translationNames) == 0x50);
static_assert(offsetof(Animation, trackNames) == 0x68);
static_assert(offsetof(Animation, translationKeys) == 0x6c);
static_assert(offsetof(Animation, scaleVectorKeys) == 0x78);
static_assert(offsetof(Animation, floatKeys) == 0x80);
static_assert(offsetof(Animation, trackValues) == 0x84);
static_assert(offsetof(Animation, compressed) == 0x88);
static_assert(offsetof(Animation, events) == 0x8c);
static_assert(offsetof(Animation, translationSlots) == 0x90);
static_assert(offsetof(Animation, floatSlotPairs) == 0xa0);
static_assert(offsetof(Animation, slotToChannel) == 0xa4);
static_assert(offsetof(Animation, slotRange) == 0xb0);
static_assert(offsetof(Animation, bytesB6) == 0xb6);

// The set entry (the set resource's data).
struct frAnimSetEntry {
    uint32_t packed;          // bits 4-17 clip count, bits 18-31 name count
    Ptr32<uint8_t> headers;   // name ids (rounded to 16 bytes), then block 0
    Ptr32<uint8_t> payload;   // block 2

    uint32_t ClipCount() const { return (packed >> 4) & 0x3FFFu; }
    uint32_t NameCount() const { return (packed >> 18) & 0x3FFFu; }
    // Bytes of the name-id array at the start of the header area.
    uint32_t NameBytes() const { return (NameCount() * 2u + 15u) & ~15u; }
    uint16_t* Names() const { return reinterpret_cast<uint16_t*>(headers.Get()); }
    Animation* Clip(uint32_t i) const {
        return reinterpret_cast<Animation*>(headers.Get() + NameBytes() + i * Animation::kStride);
    }
};
static_assert(sizeof(frAnimSetEntry) == 12);
