// Track sampling: every read of a clip's tracks goes through a sampler, a
// small record holding the frame pair to read and, for compressed clips, the
// two decoded blocks that hold those frames. The operations are reached
// through one of two 22-slot tables (uncompressed and compressed clips, the
// same slot order), chosen once when the sampler is made.
//
// Named float tracks are always stored uncompressed; frAnimNamedTrackSampler
// reads them directly, and the playback cursor reads the clip's motion tracks
// (x, y, z and rotation about y of the whole character) through it.
#pragma once
#include <emmintrin.h>

#include <cstdint>

#include "core/math/Quaternion.h"
#include "core/math/Vector4.h"

struct Animation;
struct frAnimTrackBlock;
struct frAnimSamplerTable;

// Two frames to sample and the weight of the second (frame1 equals frame0
// when no interpolation is needed).
struct frAnimFramePair {
    int32_t frame0;
    int32_t frame1;
    float fraction;
};

struct frAnimSampler {
    const frAnimSamplerTable* table;
    Animation* animation;
    float fraction;
    uint32_t frame0;
    uint32_t frame1;
    frAnimTrackBlock* block0;  // compressed clips: the block of frame0
    frAnimTrackBlock* block1;  // compressed clips: the block of frame1
};

// One sample request: {sampler, a word set to 0, channel index}.
struct frAnimSampleRequest {
    const frAnimSampler* sampler;
    uint32_t word;
    uint32_t channel;
};

// The slots in table order. Slots without an operation hold harmless
// functions (no result, 0.0 or false) that no valid call reaches.
struct frAnimSamplerTable {
    using Vector = Vector4* (*)(Vector4* out, const frAnimSampleRequest* request);
    using Floats = void (*)(const frAnimSampleRequest* request, float* out, uint32_t n);
    using Bytes = void (*)(const frAnimSampleRequest* request, uint8_t* out, uint32_t n);

    void (*init)(frAnimSampler* sampler);                                // 0
    void (*prepare)(frAnimSampler* sampler);                             // 1
    void (*copyFrom)(frAnimSampler* sampler, const frAnimSampler* other);  // 2
    void (*release)(frAnimSampler* sampler);                             // 3
    Vector rotation;                                                     // 4
    void (*none5)();
    Vector rotationFrame0;  // 6
    void (*none7)();
    Vector translation;  // 8
    void (*none9)();
    Vector translationFrame0;  // 10
    void (*none11)();
    bool (*none12)();
    void (*none13)();
    bool (*none14)();
    void (*none15)();
    float (*none16)();
    Floats floats;  // 17
    float (*none18)();
    Floats floatsFrame0;  // 19
    void (*none20)();
    Bytes visibility;  // 21
};
static_assert(sizeof(frAnimSamplerTable) == 22 * sizeof(void*));

// The two tables.
const frAnimSamplerTable* frAnimUncompressedSamplers();
const frAnimSamplerTable* frAnimCompressedSamplers();
// The table for a clip: compressed when its compressed-tracks slot is set.
const frAnimSamplerTable* frAnimSamplersFor(const Animation* clip);

// Rotation interpolation without trigonometry: a cubic correction of t,
// a straight blend toward q1 (toward -q1 when q0 . q1 <= 0) and a
// normalisation; lanes that come out non-finite are taken from (0, 0, 0, 1).
inline __m128 FastQuatInterp(__m128 q0, __m128 q1, float t) {
    __m128 p = _mm_mul_ps(q0, q1);
    p = _mm_add_ps(p, _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 3, 0, 1)));
    p = _mm_add_ps(p, _mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 0, 3, 2)));
    const float d = _mm_cvtss_f32(p);
    const float a = 1.0f - 0.9f * (d < 0.0f ? -d : d);
    const float k = a * a * 0.45f;
    const float tp = t * (t * (t * (k + k) + k * -3.0f) + 1.0f + k);
    const __m128 toward = d > 0.0f ? q1 : _mm_xor_ps(q1, _mm_set1_ps(-0.0f));
    __m128 r = _mm_sub_ps(q0, _mm_mul_ps(_mm_sub_ps(q0, toward), _mm_set1_ps(tp)));
    __m128 sq = _mm_mul_ps(r, r);
    sq = _mm_add_ps(sq, _mm_shuffle_ps(sq, sq, _MM_SHUFFLE(2, 3, 0, 1)));
    sq = _mm_add_ps(sq, _mm_shuffle_ps(sq, sq, _MM_SHUFFLE(1, 0, 3, 2)));
    r = _mm_div_ps(r, _mm_sqrt_ps(sq));
    const __m128 finite = _mm_cmpeq_ps(_mm_sub_ps(r, r), _mm_setzero_ps());
    return _mm_or_ps(_mm_and_ps(finite, r), _mm_andnot_ps(finite, _mm_set_ps(1.0f, 0.0f, 0.0f, 0.0f)));
}
inline Quaternion FastQuatInterp(const Quaternion& q0, const Quaternion& q1, float t) {
    Quaternion r;
    _mm_store_ps(&r.x, FastQuatInterp(q0.Load(), q1.Load(), t));
    return r;
}

// Named float tracks: value(f) = track values[f * track count + track].
struct frAnimNamedTrackSampler;
struct frAnimNamedTrackOps {
    float (*linear)(const frAnimNamedTrackSampler* context);
    float (*angle)(const frAnimNamedTrackSampler* context);
    float (*frame0)(const frAnimNamedTrackSampler* context);
};
struct frAnimNamedTrackSampler {
    uint32_t word;
    const frAnimNamedTrackOps* ops;
    const Animation* animation;
    float fraction;
    uint32_t frame0;
    uint32_t frame1;
    uint32_t track;

    static const frAnimNamedTrackOps* Ops();
    // frame0 when both frames are equal; otherwise linear, or angle for a
    // rotation track.
    float Sample(bool angle) const;
};

// Plain forms of the three named-track operations.
float AnimTrackLinear(float a, float b, float t);
float AnimTrackAngle(float a, float b, float t);

// The clip's motion tracks: the lowest named-track index carrying one of the
// four motion-track names (0xFFFF when none) and the mask of those present
// (1 X, 2 Y, 4 Z, 8 RotY).
struct frAnimMotionTracks {
    uint16_t first;
    uint8_t mask;
};
enum : uint8_t { kAnimMotionX = 1, kAnimMotionY = 2, kAnimMotionZ = 4, kAnimMotionRotY = 8 };
constexpr uint16_t kAnimNoMotionTrack = 0xFFFF;

frAnimMotionTracks FindMotionTracks(const Animation* clip, const uint16_t ids[4]);
// Finds the tracks with the module's four motion-track ids.
frAnimMotionTracks FindMotionTracks(const Animation* clip);
// (x, y, z, rotation about y) at the pair; (0, 0, 0, 0) without motion tracks.
Vector4 SampleMotion(const frAnimFramePair& pair, const Animation* clip, frAnimMotionTracks tracks);
