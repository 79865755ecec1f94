// The six skinned vertex layouts (2 x tangent count + colour bit): the
// strides and field offsets of the three forms a skinned vertex takes.
// - packed: the mesh's source vertex (half-float position, byte normals);
// - staged: the 16-byte aligned float vertex that the unpack step makes and
//   morph deltas change;
// - output: what the skinning kernels write into the vertex buffer. With a
//   "Motion" position (the previous frame's) the output gains 12 bytes in
//   front and every field moves on by 12.
// This table is the one definition of these numbers: the vertex formats and
// the kernels both read it.
#pragma once
#include <cstdint>

inline constexpr uint32_t kSkinLayoutCount = 6;
inline constexpr uint8_t kSkinNoField = 0xFF;
// Bytes in front of every output field when the output carries Motion.
inline constexpr uint32_t kSkinMotionBytes = 12;

// Byte offsets of a vertex's fields; kSkinNoField where a form or layout has
// no such field.
struct SkinFieldOffsets {
    uint8_t indices, weights, position, normal, tangent0, tangent1, colour;
};

struct SkinLayout {
    uint8_t packedStride, stagedStride, outputStride, outputMotionStride;
    uint8_t tangentCount;
    bool colour;
    SkinFieldOffsets packed, staged, output;  // output: without Motion
};

// Fields and strides in bytes; 0xFF (kSkinNoField) marks an absent field.
inline constexpr SkinLayout kSkinLayouts[kSkinLayoutCount] = {
    // Strides (packed, staged, output, output with Motion), tangent count,
    // colour, then the packed, staged and output offsets in the field order
    // indices, weights, position, normal, tangent 0, tangent 1, colour.
    // 0: position, normal
    {24, 48, 20, 32, 0, false, {0, 4, 8, 16, 0xFF, 0xFF, 0xFF}, {32, 36, 0, 16, 0xFF, 0xFF, 0xFF},
     {0xFF, 0xFF, 0, 12, 0xFF, 0xFF, 0xFF}},
    // 1: position, normal, colour
    {24, 64, 20, 32, 0, true, {0, 4, 8, 16, 0xFF, 0xFF, 20}, {48, 52, 0, 16, 0xFF, 0xFF, 32},
     {0xFF, 0xFF, 0, 12, 0xFF, 0xFF, 16}},
    // 2: position, normal, tangent
    {24, 48, 20, 32, 1, false, {0, 4, 8, 16, 20, 0xFF, 0xFF}, {32, 36, 0, 16, 40, 0xFF, 0xFF},
     {0xFF, 0xFF, 0, 12, 16, 0xFF, 0xFF}},
    // 3: position, normal, tangent, colour
    {28, 64, 24, 36, 1, true, {0, 4, 8, 16, 20, 0xFF, 24}, {48, 52, 0, 16, 56, 0xFF, 32},
     {0xFF, 0xFF, 0, 12, 16, 0xFF, 20}},
    // 4: position, normal, tangent 0, tangent 1
    {28, 48, 24, 36, 2, false, {0, 4, 8, 16, 20, 24, 0xFF}, {32, 36, 0, 16, 40, 44, 0xFF},
     {0xFF, 0xFF, 0, 12, 16, 20, 0xFF}},
    // 5: position, normal, tangent 0, tangent 1, colour
    {32, 64, 28, 40, 2, true, {0, 4, 8, 16, 20, 24, 28}, {48, 52, 0, 16, 56, 60, 32},
     {0xFF, 0xFF, 0, 12, 16, 20, 24}},
};
