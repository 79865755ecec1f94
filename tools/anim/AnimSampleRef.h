// Track sampling for tests and benchmarks:
// - the plain scalar reference of the samplers (one lane at a time, the same
//   formulas in the same summation order), which the SSE samplers must equal
//   bit for bit;
// - PlaceSampleClip: a clip record with its arrays (and, for a compressed
//   clip, its encoded blocks, optionally decoded) in an arena heap.
#pragma once
#include <cstdint>
#include <vector>

#include "anim/AnimTrackCodec.h"
#include "anim/track/frAnimSampler.h"

struct Animation;
class fHeap;

namespace anw {

// FastQuatInterp one lane at a time.
void RefQuatInterp(const float q0[4], const float q1[4], float t, float out[4]);

// The sampler slots 4/6 (rotation), 8/10 (translation) and 17/19 (floats).
Vector4 RefRotation(const frAnimSampler& sampler, uint32_t channel, bool interpolated);
Vector4 RefTranslation(const frAnimSampler& sampler, uint32_t channel, bool interpolated);
void RefFloats(const frAnimSampler& sampler, uint32_t channel, uint32_t n, bool interpolated, float* out);

struct SampleClipDesc {
    TrackSet tracks;  // translations, rotations and float channels (no scale channels)
    float duration = 1.0f;
    uint32_t visibilityCount = 0;
    std::vector<uint8_t> visibility;  // frames x visibilityCount
    uint32_t trackCount = 0;          // named float tracks
    std::vector<uint16_t> trackNames;
    std::vector<float> trackValues;  // frames x trackCount
    bool compressed = false;
    bool decode = true;  // compressed: give every block outputs and decode it
    EncodeOptions options{0.0f, 1000};
};

// The clip in the heap (freed with the heap). Uncompressed rotations are
// stored as round(v * 16384). Null when the tracks cannot be encoded or the
// heap cannot serve them.
Animation* PlaceSampleClip(const SampleClipDesc& desc, fHeap* heap);

}  // namespace anw
