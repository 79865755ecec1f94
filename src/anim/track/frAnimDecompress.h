// Decoding of one compressed block stream.
//
// Stream: a 16-bit field K (byte offset of the key-flag run stream), then the
// channel data from bit 16: translations (vector decoder), rotations
// (rotation decoder), float channels (scalar decoder), scale vectors (vector
// decoder), scale orientations (rotation decoder), each group channel after
// channel. With more than one frame the key flags are read from bit 8 K.
#pragma once
#include <cstdint>

#include "anim/track/frAnimBitReader.h"
#include "anim/track/frAnimTrackBlock.h"

// Quantisation step of initial values and of vector and scalar differences.
constexpr float kAnimFixedStep = 1.0f / 16383.0f;
// The rotation decoder's adaptive step lies in [1/16383, 1/128].
constexpr float kAnimMinStepScale = 128.0f;
constexpr float kAnimMaxStepScale = 16383.0f;
constexpr float kAnimTwoPi = 6.2831855f;
// Rotation vectors not longer than this give the identity.
constexpr float kAnimAngleEpsilon = 1.1920929e-07f;

struct frAnimTrackCounts {
    uint32_t rotation;
    uint32_t translation;
    uint32_t scale;  // scale vectors and scale orientations, one each per channel
    uint32_t floats;
};

// Decodes frames (1 to 32; 0 does nothing) of every channel into the
// outputs (frame-major, four lanes per vector or rotation element, one per
// float element). An output whose count is 0 is not touched and may be null.
void DecompressBlock(frAnimBitReader& reader, int16_t* rotation, int16_t* translation, int16_t* scaleVector,
                     int16_t* scaleOrientation, int16_t* floats, const frAnimTrackCounts& counts, uint32_t frames,
                     uint32_t precision);
