/*
 * Decodes one compressed block into 16-bit frames for every channel. DecompressBlock reads the
 * byte offset of the key-flag runs and points a second reader there, then runs the vector,
 * rotation and scalar decoders in stream order on the main reader. Each animated channel takes its
 * key flags for frames 1 to n - 1 from the shared run reader, then reads per-component codes for
 * its key frames only. Because both readers advance across channels, the decoder calls must stay
 * in the stream's group order.
 */
#include "anim/track/frAnimDecompress.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "anim/track/frAnimQuatLanes.h"
#include "core/math/Quaternion.h"
#include "core/math/fFastMath.h"

namespace {

// Per-channel scratch: the channel's key frames and the codes of every frame
// (0 for non-key frames and components without a mask bit).
struct ChannelScratch {
    // Indexed [frame][component]; only key frames of masked components get nonzero codes.
    uint16_t codes[kAnimBlockFrames][3];
    // Frame 0 is never a key, so at most n - 1 entries are used.
    uint8_t keys[kAnimBlockFrames - 1];
    uint8_t isKey[kAnimBlockFrames];
    uint32_t keyCount;
};

// max(v, -1) x 32767, rounded to nearest even, saturated to i16; four lanes.
inline void Pack4(__m128 v, int16_t* out) {
    // Values below -1 become -1 and those far enough above 1 saturate at 32767; for example, 0.5
    // gives 16383.5, which rounds to even as 16384.
    const __m128i i = _mm_cvtps_epi32(_mm_mul_ps(_mm_max_ps(v, _mm_set1_ps(-1.0f)), _mm_set1_ps(32767.0f)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(i, i));
}

inline int16_t Pack1(float v) {
    const __m128i i = _mm_cvtps_epi32(_mm_mul_ss(_mm_max_ss(_mm_set_ss(v), _mm_set_ss(-1.0f)), _mm_set_ss(32767.0f)));
    return (int16_t)_mm_cvtsi128_si32(_mm_packs_epi32(i, i));
}

// A channel without differences: v packed into each of frames 0 to n - 1.
inline void PackConstant4(__m128 v, int16_t* out, size_t stride, uint32_t n) {
    // Packed once and copied as 8 bytes, one element of four lanes per frame.
    alignas(8) int16_t packed[4];
    Pack4(v, packed);
    for (uint32_t f = 0; f < n; ++f) memcpy(out + f * stride, packed, 8);
}

inline __m128 Clamp1(__m128 v) { return _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-1.0f)), _mm_set1_ps(1.0f)); }

// A 15-bit zig-zag code; for example, 3 gives -2, then -2/16383.
inline float InitialValue(frAnimBitReader& r) { return (float)AnimZigZag(r.Read(15)) * kAnimFixedStep; }

// The differences of frame f as floats (x, y, z, 0), before the step.
inline __m128 Codes(const ChannelScratch& s, uint32_t f) {
    return _mm_cvtepi32_ps(
        _mm_set_epi32(0, AnimZigZag(s.codes[f][2]), AnimZigZag(s.codes[f][1]), AnimZigZag(s.codes[f][0])));
}

// Key list, then per masked component a starting width and one code per key.
void ReadKeysAndCodes(frAnimBitReader& r, frAnimKeyRunReader& runs, uint32_t mask, uint32_t components, uint32_t n,
                      ChannelScratch& s) {
    s.keyCount = 0;
    s.isKey[0] = 0;
    // Each animated channel consumes exactly n - 1 flags, so channels read the run stream one
    // after another.
    for (uint32_t f = 1; f < n; ++f) {
        const uint32_t flag = runs.Take();
        s.isKey[f] = (uint8_t)flag;
        if (flag) s.keys[s.keyCount++] = (uint8_t)f;
    }
    // Only the first n frames are cleared; non-key frames keep zero codes.
    memset(s.codes, 0, sizeof(s.codes[0]) * n);
    for (uint32_t c = 0; c < components; ++c) {
        // Mask bits map most significant first: with three components, bit 2 is x and bit 0 is z;
        // with one component, bit 0 is the only one.
        if (!(mask & (1u << (components - 1 - c)))) continue;
        const uint32_t w0 = r.Read(4);
        for (uint32_t k = 0; k < s.keyCount; ++k)
            s.codes[s.keys[k]][c] = (uint16_t)AnimReadEscape(r, w0, kAnimSampleCodeWidth);
    }
}

void DecodeVectors(frAnimBitReader& r, frAnimKeyRunReader& runs, int16_t* out, uint32_t count, uint32_t n) {
    ChannelScratch s;
    const __m128 step = _mm_set1_ps(kAnimFixedStep);
    for (uint32_t c = 0; c < count; ++c) {
        const float x = InitialValue(r), y = InitialValue(r), z = InitialValue(r);
        __m128 b = _mm_set_ps(1.0f, z, y, x);
        const uint32_t mask = r.Read(3);
        int16_t* o = out + (size_t)c * 4;
        const size_t stride = (size_t)count * 4;
        // A constant channel reads no key flags and no codes.
        if (mask == 0) {
            PackConstant4(b, o, stride, n);
            continue;
        }
        ReadKeysAndCodes(r, runs, mask, 3, n, s);
        Pack4(b, o);
        __m128 v = _mm_setzero_ps(), vp = _mm_setzero_ps();
        for (uint32_t f = 1; f < n; ++f) {
            // Second-order prediction: p = clamp(b + v + (v - vp)), then b = p + d and v grows by
            // the acceleration plus d. With d = 0.1, b becomes 0.1 and v becomes 0.1; at a next
            // key with d = 0, p = 0.3 and v = 0.2. The w lane stays 1 because every added term has
            // w = 0.
            if (s.isKey[f]) {
                const __m128 d = _mm_mul_ps(Codes(s, f), step);
                const __m128 accel = _mm_sub_ps(v, vp);
                const __m128 p = Clamp1(_mm_add_ps(_mm_add_ps(b, v), accel));
                b = _mm_add_ps(p, d);
                vp = v;
                v = _mm_add_ps(_mm_add_ps(v, accel), d);
            } else {
                // A non-key frame holds b and drops all motion.
                v = vp = _mm_setzero_ps();
            }
            Pack4(b, o + f * stride);
        }
    }
}

inline Quaternion ToQuat(__m128 v) {
    Quaternion q;
    _mm_store_ps(&q.x, v);
    return q;
}

void DecodeRotations(frAnimBitReader& r, frAnimKeyRunReader& runs, int16_t* out, uint32_t count, uint32_t n,
                     float precision) {
    ChannelScratch s;
    for (uint32_t c = 0; c < count; ++c) {
        // Initial values are turns, scaled to radians; the vector's length is the angle and its
        // direction the axis.
        const float rx = InitialValue(r) * kAnimTwoPi, ry = InitialValue(r) * kAnimTwoPi,
                    rz = InitialValue(r) * kAnimTwoPi;
        const float a = std::sqrt((rx * rx + ry * ry) + rz * rz);
        __m128 q0 = _mm_set_ps(1.0f, 0.0f, 0.0f, 0.0f);
        // Near-zero angles keep the identity rather than divide by a.
        if (a > kAnimAngleEpsilon) {
            float cosHalf;
            const float sinHalf = FastSinCos(a * 0.5f, &cosHalf);
            q0 = _mm_set_ps(cosHalf, rz / a * sinHalf, ry / a * sinHalf, rx / a * sinHalf);
        }
        const uint32_t mask = r.Read(3);
        int16_t* o = out + (size_t)c * 4;
        const size_t stride = (size_t)count * 4;
        if (mask == 0) {
            PackConstant4(q0, o, stride, n);
            continue;
        }
        ReadKeysAndCodes(r, runs, mask, 3, n, s);
        Pack4(q0, o);
        __m128 b = q0;
        // The running rotation starts on the hemisphere of w >= 0.
        Quaternion run = ToQuat(q0);
        // Negating all four lanes gives the same rotation.
        if (run.w < 0.0f) run = Quaternion(-run.x, -run.y, -run.z, -run.w);
        __m128 v = _mm_setzero_ps();
        float step = 1.0f / kAnimMaxStepScale;
        for (uint32_t f = 1; f < n; ++f) {
            if (s.isKey[f]) {
                // Codes add to the previous velocity; d takes u as its vector part and derives w
                // from unit length, with w = 0 when |u| exceeds 1.
                const __m128 u = _mm_add_ps(v, _mm_mul_ps(Codes(s, f), _mm_set1_ps(step)));
                alignas(16) float ul[4];
                _mm_store_ps(ul, u);
                const float len2 = (ul[0] * ul[0] + ul[1] * ul[1]) + ul[2] * ul[2];
                const float dw = 1.0f - len2;
                const Quaternion d(ul[0], ul[1], ul[2], std::sqrt(dw > 0.0f ? dw : 0.0f));
                b = AnimNormaliseQuat(QuaternionMultiply(run, d).Load());
                run = ToQuat(b);
                // The step for the next key adapts: when |v| lies in (0, 0.5), scale =
                // precision/|v| clamped to [128, 16383]; for example, precision 64 with |v| = 0.1
                // gives step 1/640. Any other |v| uses 1/16383.
                v = Clamp1(u);
                alignas(16) float vl[4];
                _mm_store_ps(vl, v);
                float x = std::sqrt((vl[0] * vl[0] + vl[1] * vl[1]) + vl[2] * vl[2]);
                if (x > 1.0f) x = 1.0f;
                float scale = kAnimMaxStepScale;
                if (x > 0.0f && x < 0.5f) {
                    scale = precision * (1.0f / x);
                    scale = scale < kAnimMinStepScale ? kAnimMinStepScale : scale > kAnimMaxStepScale ? kAnimMaxStepScale : scale;
                }
                step = 1.0f / scale;
            } else {
                v = _mm_setzero_ps();
                run = ToQuat(b);
                step = 1.0f / kAnimMaxStepScale;
            }
            Pack4(b, o + f * stride);
        }
    }
}

void DecodeScalars(frAnimBitReader& r, frAnimKeyRunReader& runs, int16_t* out, uint32_t count, uint32_t n) {
    ChannelScratch s;
    for (uint32_t c = 0; c < count; ++c) {
        float b = InitialValue(r);
        const uint32_t animated = r.Read(1);
        int16_t* o = out + c;
        if (!animated) {
            const int16_t packed = Pack1(b);
            for (uint32_t f = 0; f < n; ++f) o[f * count] = packed;
            continue;
        }
        ReadKeysAndCodes(r, runs, 1, 1, n, s);
        o[0] = Pack1(b);
        float v = 0.0f;
        for (uint32_t f = 1; f < n; ++f) {
            if (s.isKey[f]) {
                const float d = (float)AnimZigZag(s.codes[f][0]) * kAnimFixedStep;
                // First-order prediction: p = clamp(b + v), b = p + d, v += d. For example, d =
                // 0.2 twice from b = 0 gives 0.2 and then 0.6.
                float p = b + v;
                p = p < -1.0f ? -1.0f : p > 1.0f ? 1.0f : p;
                b = p + d;
                v = v + d;
            } else {
                v = 0.0f;
            }
            o[f * count] = Pack1(b);
        }
    }
}

}  // namespace

void DecompressBlock(frAnimBitReader& reader, int16_t* rotation, int16_t* translation, int16_t* scaleVector,
                     int16_t* scaleOrientation, int16_t* floats, const frAnimTrackCounts& counts, uint32_t frames,
                     uint32_t precision) {
    if (frames == 0) return;
    // Clamping keeps frames within the scratch arrays.
    if (frames > kAnimBlockFrames) frames = kAnimBlockFrames;
    const uint32_t runOffset = reader.Read(16);
    frAnimKeyRunReader runs{};
    // With one frame, no loop reads flags, so the run reader stays zeroed.
    if (frames > 1) {
        // A copy is used so the main reader stays at bit 16; Advance saturates, so an offset past
        // the end reads zeros.
        frAnimBitReader at = reader;
        at.position = 0;
        at.Advance(runOffset * 8);
        runs.Init(at);
    }
    const float p = (float)precision;
    // Both scale groups use counts.scale, one vector and one orientation per channel.
    DecodeVectors(reader, runs, translation, counts.translation, frames);
    DecodeRotations(reader, runs, rotation, counts.rotation, frames, p);
    DecodeScalars(reader, runs, floats, counts.floats, frames);
    DecodeVectors(reader, runs, scaleVector, counts.scale, frames);
    DecodeRotations(reader, runs, scaleOrientation, counts.scale, frames, p);
}
