// Compressed animation tracks. A compressed clip is split into blocks of 32
// frames; each block is an independent bit stream that decodes into
// fixed-point frames (four i16 lanes per vector or rotation channel, one per
// float channel, 32767 = 1.0), frame-major: frame f of channel c is element
// f * channels + c.
//
// Every address slot is a Ptr32 (the records and what they name live in
// arena heaps). The five output slots of a block may carry bit 0 as the tag
// of a buffer cut from the scheduler's fall-back heap; read them through
// OutputAddress, which masks the tag off.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/mem/Ptr32.h"

struct frAnimTrackBlock;

constexpr uint32_t kAnimBlockFrames = 32;

struct frAnimCompressedTracks {
    uint32_t frameCount;
    uint32_t rotationCount;
    uint32_t translationCount;
    uint16_t scaleCount;
    uint16_t floatCount;
    float floatRange;                  // decoded float values are multiplied by this
    Ptr32<uint8_t> rangeIndex;         // per translation channel: its range
    Ptr32<float> rangeOffsets;         // per range: x, y, z added after scaling
    Ptr32<float> rangeScales;          // per range: x, y, z multipliers
    float scaleOffset[3];
    float scaleMultiplier[3];
    Ptr32<frAnimTrackBlock> blocks;
    uint16_t blockCount;               // ceil(frameCount / 32)
    uint16_t precision;                // sets the rotation decoder's adaptive step
};

// Block state bits.
enum : uint32_t {
    kAnimBlockIdle = 1,     // parked on the scheduler's idle list with its outputs
    kAnimBlockPending = 2,  // queued for the next flush
    kAnimBlockDecoded = 4,  // outputs hold this block's frames
};

struct frAnimTrackBlock {
    uint32_t references;                // samplers holding the block (atomic)
    uint32_t state;                     // kAnimBlock* bits (atomic)
    Ptr32<int16_t> rotationFrames;
    Ptr32<int16_t> translationFrames;
    Ptr32<int16_t> scaleFrames;
    Ptr32<int16_t> scaleOrientationFrames;
    Ptr32<int16_t> floatFrames;
    Ptr32<frAnimCompressedTracks> tracks;  // owner
    uint32_t streamSize;                // bytes of the block's stream
    Ptr32<uint32_t> stream;
    Ptr32<frAnimTrackBlock> next;       // pending or idle list link
    uint32_t reserved;

    // Take or drop a sampler's reference; null is ignored. When the count
    // has just become 1 or 0 and the block is on neither of the scheduler's
    // lists, the block is queued for the scheduler's next flush (lock-free;
    // without a scheduler only the count changes).
    static void AddRef(frAnimTrackBlock* block);
    static void Release(frAnimTrackBlock* block);
    // The decompress stage's work on one block: decodes its stream into its
    // outputs, then marks it decoded. A block missing an output its counts
    // need is left undecoded.
    static void Decompress(frAnimTrackBlock* block);
};

static_assert(sizeof(frAnimCompressedTracks) == 64);
static_assert(offsetof(frAnimCompressedTracks, floatRange) == 0x10);
static_assert(offsetof(frAnimCompressedTracks, rangeIndex) == 0x14);
static_assert(offsetof(frAnimCompressedTracks, rangeScales) == 0x1c);
static_assert(offsetof(frAnimCompressedTracks, scaleOffset) == 0x20);
static_assert(offsetof(frAnimCompressedTracks, scaleMultiplier) == 0x2c);
static_assert(offsetof(frAnimCompressedTracks, blocks) == 0x38);
static_assert(offsetof(frAnimCompressedTracks, blockCount) == 0x3c);
static_assert(offsetof(frAnimCompressedTracks, precision) == 0x3e);
static_assert(sizeof(frAnimTrackBlock) == 48);
static_assert(offsetof(frAnimTrackBlock, rotationFrames) == 0x08);
static_assert(offsetof(frAnimTrackBlock, translationFrames) == 0x0c);
static_assert(offsetof(frAnimTrackBlock, scaleFrames) == 0x10);
static_assert(offsetof(frAnimTrackBlock, scaleOrientationFrames) == 0x14);
static_assert(offsetof(frAnimTrackBlock, floatFrames) == 0x18);
static_assert(offsetof(frAnimTrackBlock, tracks) == 0x1c);
static_assert(offsetof(frAnimTrackBlock, streamSize) == 0x20);
static_assert(offsetof(frAnimTrackBlock, stream) == 0x24);
static_assert(offsetof(frAnimTrackBlock, next) == 0x28);

// Bit 0 of an output slot: the buffer came from the fall-back heap.
constexpr uint32_t kAnimOutputFallbackTag = 1;

// The address an output slot names, with the tag bit masked off.
inline int16_t* OutputAddress(Ptr32<int16_t> slot) {
    return Ptr32<int16_t>::FromOffset(slot.offset & ~kAnimOutputFallbackTag).Get();
}

// Position of block in its clip's block array (0 when it is not in it).
inline uint32_t AnimBlockIndex(const frAnimTrackBlock* block, const frAnimCompressedTracks* tracks) {
    const frAnimTrackBlock* first = tracks->blocks.Get();
    if (!first || block < first || block >= first + tracks->blockCount) return 0;
    return (uint32_t)(block - first);
}

// Frames held by block index i: min(frameCount - 32 i, 32), 0 past the end.
inline uint32_t AnimBlockFrames(const frAnimCompressedTracks* tracks, uint32_t index) {
    const uint64_t first = (uint64_t)index * kAnimBlockFrames;
    if (first >= tracks->frameCount) return 0;
    const uint64_t left = tracks->frameCount - first;
    return left < kAnimBlockFrames ? (uint32_t)left : kAnimBlockFrames;
}
