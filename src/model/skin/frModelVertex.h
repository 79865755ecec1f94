// Staging of skinned vertices for the morph path: packed vertices are
// unpacked into 16-byte aligned float vertices (SkinLayout.h, staged form),
// then each morph target's weighted deltas are added to them before the
// staged skinning kernels run.
//
// Unpack: count packed vertices to count staged vertices. Position halves
// become floats (exponent 0 gives a signed zero, 31 stays finite), the
// normal's bytes (z, y, x, w) become (x, y, z, w) floats byte x 0.007874016
// - 1, colour bytes become byte x 0.003921569 in stored order; indices,
// weights and tangent words are copied. Bytes of a staged vertex that no
// field covers are left as they were.
//
// AddDeltas: a delta stream is a sequence of runs, each a u32 header (bits
// 0-8: n vertices with a delta, bits 9-17: k vertices that follow without
// one, bits 18-31 unused) and then n deltas:
// - bytes 0-3: position as signed bit fields x 0-10, y 11-21, z 22-31,
//   scaled by (1/1023, 1/1023, 1/511) x w x s;
// - bytes 4-7: four signed normal bytes (x, y, z, w) scaled by 2/127 x w;
// - bytes 8-11 (AddDeltas64 only): four unsigned colour bytes in stored
//   order scaled by 1/127 x w.
// Tangents, indices and weights are never changed. The result is the stream
// position just after the last run read. A header whose n + k passes the
// vertices left is clipped to them (the deltas it clips are not read), and
// a header with n = k = 0 while vertices remain ends the call just after
// it: either way nothing outside the count staged vertices is touched.
#pragma once
#include <cstdint>

using SkinUnpackRoutine = void (*)(uint8_t* staged, const uint8_t* packed, uint32_t count);
using SkinDeltaRoutine = const uint8_t* (*)(uint8_t* staged, uint32_t count, const uint8_t* stream,
                                            const float* weight, const float* scale);

struct frModelVertex {
    // staged: 16-byte aligned; packed: any alignment.
    static void Unpack0(uint8_t* staged, const uint8_t* packed, uint32_t count);
    static void Unpack1(uint8_t* staged, const uint8_t* packed, uint32_t count);
    static void Unpack2(uint8_t* staged, const uint8_t* packed, uint32_t count);
    static void Unpack3(uint8_t* staged, const uint8_t* packed, uint32_t count);
    static void Unpack4(uint8_t* staged, const uint8_t* packed, uint32_t count);
    static void Unpack5(uint8_t* staged, const uint8_t* packed, uint32_t count);

    // Staged vertices of 48 bytes (layouts 0, 2, 4) and 64 bytes with a
    // colour delta (layouts 1, 3, 5); the stream at any alignment.
    static const uint8_t* AddDeltas48(uint8_t* staged, uint32_t count, const uint8_t* stream, const float* weight,
                                      const float* scale);
    static const uint8_t* AddDeltas64(uint8_t* staged, uint32_t count, const uint8_t* stream, const float* weight,
                                      const float* scale);

    // By layout 0-5.
    static const SkinUnpackRoutine kUnpack[6];
    static const SkinDeltaRoutine kAddDeltas[6];

    // Plain scalar versions, one float at a time in the same order of
    // operations: the SSE routines give the same bits.
    static void UnpackReference(uint32_t layout, uint8_t* staged, const uint8_t* packed, uint32_t count);
    static const uint8_t* AddDeltasReference(uint32_t layout, uint8_t* staged, uint32_t count, const uint8_t* stream,
                                             const float* weight, const float* scale);
};
