// Compressed animation tracks for tests, benchmarks and the set writer:
// - EncodeTracks: float tracks to a compressed header, translation ranges and
//   one bit stream per block of 32 frames, keys chosen by a tolerance and the
//   key flags written as runs. It runs the decoder's predictor as it goes,
//   so each block carries the lanes the decoder will produce.
// - ReferenceDecodeBlock: a plain decoder (one bit per read, one lane at a
//   time, the same formulas in the same order) to hold the runtime decoder to.
// - MakeTracks: generated tracks; PlaceClip: a clip laid out in an arena heap
//   with every slot set, as a loader leaves it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "anim/track/frAnimTrackBlock.h"

class fHeap;

namespace anw {

// Frame-major float tracks: element (frame f, channel c) at f * count + c,
// with 3 floats per vector, 4 per rotation (x, y, z, w, unit length), 1 per
// float channel.
struct TrackSet {
    uint32_t frames = 0;
    uint32_t translationCount = 0, rotationCount = 0, scaleCount = 0, floatCount = 0;
    std::vector<float> translations, rotations, scaleVectors, scaleOrientations, floats;
};

struct EncodeOptions {
    // A frame is a key when the decoder's held value misses the source by
    // more than this in some lane (normalised units: vectors and floats in
    // [-1, 1], rotation lanes).
    float tolerance = 0.0f;
    uint16_t precision = 1000;
};

// Decoded lanes of one block, laid out as the runtime decoder writes them.
struct BlockLanes {
    std::vector<int16_t> rotation, translation, scaleVector, scaleOrientation, floats;
    bool operator==(const BlockLanes&) const = default;
};

struct EncodedBlock {
    uint32_t frames = 0;
    std::vector<uint8_t> stream;  // a multiple of 4 bytes
    BlockLanes predicted;
    uint32_t flags = 0, keys = 0;  // key flags written and how many were 1
};

struct EncodedClip {
    uint32_t frameCount = 0;
    uint32_t rotationCount = 0, translationCount = 0;
    uint16_t scaleCount = 0, floatCount = 0;
    float floatRange = 1.0f;
    std::vector<uint8_t> rangeIndex;               // per translation channel
    std::vector<float> rangeOffsets, rangeScales;  // 3 per range
    float scaleOffset[3] = {0, 0, 0}, scaleMultiplier[3] = {1, 1, 1};
    uint16_t precision = 0;
    std::vector<EncodedBlock> blocks;
};

// False with a message for tracks this format cannot hold (array sizes that
// do not match, more than 256 translation channels, a run stream past 64 KiB
// of channel data, more than 65535 key runs in a block).
bool EncodeTracks(const TrackSet& tracks, const EncodeOptions& options, EncodedClip* out, std::string* error);

// Decodes one block stream of size bytes.
BlockLanes ReferenceDecodeBlock(const uint8_t* stream, uint32_t size, uint32_t rotationCount,
                                uint32_t translationCount, uint32_t scaleCount, uint32_t floatCount, uint32_t frames,
                                uint32_t precision);

// One lane packed as the decoder packs it.
int16_t PackLane(float v);

enum class TrackShape {
    RandomWalk,  // every frame moves a little
    Steps,       // a share of the frames jump, the others hold
    Constant,
};
TrackSet MakeTracks(uint32_t frames, uint32_t translations, uint32_t rotations, uint32_t scales, uint32_t floats,
                    TrackShape shape, float changeShare, uint32_t seed);

// The clip in one block of heap (an arena heap): header, block array, range
// tables and streams, every slot set and every output 0. FreeClip gives the
// block back. Null when the heap cannot serve it.
frAnimCompressedTracks* PlaceClip(const EncodedClip& clip, fHeap* heap);
void FreeClip(frAnimCompressedTracks* tracks, fHeap* heap);

}  // namespace anw
