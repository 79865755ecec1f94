// The template behind the SSE2 build of the 48 skinning kernels: four-float
// lanes, specialised at compile time on the layout, Motion, the input form
// (packed or staged) and the influence count; the walks over a call's
// vertices are SkinKernelWalk.h's. Each float operation happens in the
// order of the scalar reference (SkinReference.cpp), and the integer
// shortcuts (halves decoded two vertices at a time, a tangent's w byte)
// give the same values, so the results are the same bits.
// Only the kernel table and staging sources include this (the wider builds
// use its tables and layout constants, SkinKernelsAvx2.cpp).
#pragma once
#include <emmintrin.h>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "model/skin/SkinEncoding.h"
#include "model/skin/SkinLayout.h"
#include "model/skin/SkinningKernel.h"

namespace skin_sse {

#define FE_SKIN_INLINE __attribute__((always_inline)) inline

FE_SKIN_INLINE uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

FE_SKIN_INLINE void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// A byte's value in all four lanes, for every byte: decoding a unit-vector
// or weight byte is one load instead of a conversion and a broadcast. The
// entries are computed by the same single-precision expressions as the
// scalar decoders.
struct alignas(16) ByteSplats {
    float lanes[256][4];
};
template <typename Decode>
constexpr ByteSplats MakeByteSplats(Decode decode) {
    ByteSplats t{};
    for (int b = 0; b < 256; ++b)
        for (int l = 0; l < 4; ++l) t.lanes[b][l] = decode(uint8_t(b));
    return t;
}
inline constexpr ByteSplats kUnitSplats = MakeByteSplats([](uint8_t b) { return float(b) * kSkinUnitScale - 1.0f; });
inline constexpr ByteSplats kWeightSplats = MakeByteSplats([](uint8_t b) { return float(b) * kSkinWeightScale; });

FE_SKIN_INLINE __m128 Splat(const ByteSplats& table, uint8_t b) { return _mm_load_ps(table.lanes[b]); }

// Four half floats (x, y, z, w): exponent 0 keeps only the sign, every other
// exponent is rebiased by 112.
FE_SKIN_INLINE __m128 DecodeHalves(const uint8_t* p) {
    const __m128i h = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
    const __m128i sign = _mm_slli_epi32(_mm_and_si128(h, _mm_set1_epi32(0x8000)), 16);
    const __m128i body = _mm_add_epi32(_mm_slli_epi32(_mm_and_si128(h, _mm_set1_epi32(0x7FFF)), 13),
                                       _mm_set1_epi32(112 << 23));
    const __m128i zeroExponent = _mm_cmpeq_epi32(_mm_and_si128(h, _mm_set1_epi32(0x7C00)), _mm_setzero_si128());
    return _mm_castsi128_ps(_mm_or_si128(sign, _mm_andnot_si128(zeroExponent, body)));
}

// Lanes already in byte order: min(v, 1) x 127 + 127, rounded to nearest
// even, as int32 lanes (clamped to bytes when packed).
FE_SKIN_INLINE __m128i EncodeUnit(__m128 zyxw) {
    const __m128 s = _mm_add_ps(_mm_mul_ps(_mm_min_ps(zyxw, _mm_set1_ps(1.0f)), _mm_set1_ps(127.0f)),
                                _mm_set1_ps(127.0f));
    return _mm_cvtps_epi32(s);
}

// (x, y, z, w) lanes to (z, y, x, w) and back: the same swap.
FE_SKIN_INLINE __m128 SwapXZ(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 0, 1, 2)); }

struct Matrix {
    __m128 r0, r1, r2, r3;
};

FE_SKIN_INLINE Matrix LoadAligned(const float* m) {
    return {_mm_load_ps(m), _mm_load_ps(m + 4), _mm_load_ps(m + 8), _mm_load_ps(m + 12)};
}

FE_SKIN_INLINE const float* Bone(const Matrix44* palette, uint32_t index) { return &palette[index].row[0].x; }

// x row0 + y row1 + z row2, lanes of v in (x, y, z, .) order.
FE_SKIN_INLINE __m128 Direction(const Matrix& b, __m128 x, __m128 y, __m128 z) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, b.r0), _mm_mul_ps(y, b.r1)), _mm_mul_ps(z, b.r2));
}

FE_SKIN_INLINE void AddWeighted(Matrix& b, __m128 w, const float* m) {
    b.r0 = _mm_add_ps(b.r0, _mm_mul_ps(w, _mm_load_ps(m)));
    b.r1 = _mm_add_ps(b.r1, _mm_mul_ps(w, _mm_load_ps(m + 4)));
    b.r2 = _mm_add_ps(b.r2, _mm_mul_ps(w, _mm_load_ps(m + 8)));
    b.r3 = _mm_add_ps(b.r3, _mm_mul_ps(w, _mm_load_ps(m + 12)));
}

// w0 B[i0] + w1 B[i1] + ... over K influences, in that order; one influence
// is its matrix, and its weight is not read.
template <int K>
FE_SKIN_INLINE Matrix Blend(const Matrix44* palette, uint32_t indices, const uint8_t* weightBytes) {
    if constexpr (K == 1) {
        return LoadAligned(Bone(palette, indices & 0xFF));
    } else {
        const float* m = Bone(palette, indices & 0xFF);
        const __m128 w0 = Splat(kWeightSplats, weightBytes[0]);
        Matrix b{_mm_mul_ps(w0, _mm_load_ps(m)), _mm_mul_ps(w0, _mm_load_ps(m + 4)), _mm_mul_ps(w0, _mm_load_ps(m + 8)),
                 _mm_mul_ps(w0, _mm_load_ps(m + 12))};
        AddWeighted(b, Splat(kWeightSplats, weightBytes[1]), Bone(palette, (indices >> 8) & 0xFF));
        if constexpr (K >= 3) AddWeighted(b, Splat(kWeightSplats, weightBytes[2]), Bone(palette, (indices >> 16) & 0xFF));
        if constexpr (K >= 4) AddWeighted(b, Splat(kWeightSplats, weightBytes[3]), Bone(palette, indices >> 24));
        return b;
    }
}

// A packed unit vector (bytes z, y, x, w) transformed as a direction.
FE_SKIN_INLINE __m128 UnitDirection(const Matrix& b, const uint8_t* bytes) {
    return Direction(b, Splat(kUnitSplats, bytes[2]), Splat(kUnitSplats, bytes[1]), Splat(kUnitSplats, bytes[0]));
}

template <int L, bool Motion, bool Staged>
struct Form {
    static constexpr SkinLayout kLayout = kSkinLayouts[L];
    static constexpr SkinFieldOffsets kIn = Staged ? kLayout.staged : kLayout.packed;
    static constexpr SkinFieldOffsets kOut = kLayout.output;
    static constexpr uint32_t kInStride = Staged ? kLayout.stagedStride : kLayout.packedStride;
    static constexpr uint32_t kOutStride = Motion ? kLayout.outputMotionStride : kLayout.outputStride;
    static constexpr uint32_t kShift = Motion ? kSkinMotionBytes : 0;
    static constexpr bool kStaged = Staged;
    static constexpr int kTangents = kLayout.tangentCount;
    static_assert(kOut.position == 0 && kOut.normal == 12, "the position's spare lane lies under the normal");
    static_assert((kOut.tangent0 == kSkinNoField || kOut.tangent0 == 16) &&
                      (kOut.tangent1 == kSkinNoField || kOut.tangent1 == 20) &&
                      (kOut.colour == kSkinNoField || kOut.colour == 16 + 4 * kLayout.tangentCount),
                  "the encoded fields follow the normal back to back");
    static_assert(!Staged || kLayout.stagedStride % 16 == 0, "staged vertices stay 16-byte aligned");
    // Output fields packed from lanes and written together: normal,
    // tangents, a staged vertex's colour.
    static constexpr bool kStagedColour = Staged && kLayout.colour;
    static constexpr int kLanes = 1 + kTangents + (kStagedColour ? 1 : 0);
};

// A tangent's w byte is decoded and encoded again unchanged, except that 255
// (just past 1) becomes 254: its encoding is min(b, 254), checked here for
// every byte against the scalar rule, evaluated at compile time.
constexpr int RoundHalfEvenConst(float s) {
    const int i = int(s);  // s is within 0-256 here
    const float f = s - float(i);
    return f > 0.5f ? i + 1 : f < 0.5f ? i : i + (i & 1);
}
constexpr bool TangentWIsMin254() {
    for (int b = 0; b < 256; ++b) {
        const float v = float(b) * kSkinUnitScale - 1.0f;
        const float m = v < 1.0f ? v : 1.0f;
        const float s = m * 127.0f + 127.0f;
        if (s < 0.0f || RoundHalfEvenConst(s) != (b < 254 ? b : 254)) return false;
    }
    return true;
}
static_assert(TangentWIsMin254(), "a tangent's w byte encodes back to min(b, 254)");

FE_SKIN_INLINE uint8_t TangentW(uint8_t b) { return b < 254 ? b : 254; }

template <int Lane>
FE_SKIN_INLINE __m128 Broadcast(__m128 v) {
    return _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(v), _MM_SHUFFLE(Lane, Lane, Lane, Lane)));
}

FE_SKIN_INLINE __m128 PointOf(const Matrix& b, __m128 v) {
    return _mm_add_ps(Direction(b, Broadcast<0>(v), Broadcast<1>(v), Broadcast<2>(v)), b.r3);
}

FE_SKIN_INLINE Matrix LoadUnaligned(const uint8_t* m) {
    const float* f = reinterpret_cast<const float*>(m);
    return {_mm_loadu_ps(f), _mm_loadu_ps(f + 4), _mm_loadu_ps(f + 8), _mm_loadu_ps(f + 12)};
}

// Two vertices' halves decoded at once, in 16-bit lanes: a zero exponent
// keeps only the sign; the rest are placed in a float's bits (the high
// word: sign, exponent rebiased by 112, the mantissa's top 7 bits; the low
// word: the mantissa's low 3 bits on top), so exponent 31 stays finite.
FE_SKIN_INLINE void DecodeHalvesPair(const uint8_t* a, const uint8_t* b, __m128& pa, __m128& pb) {
    const __m128i h = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
    const __m128i zeroExponent = _mm_cmpeq_epi16(_mm_and_si128(h, _mm_set1_epi16(0x7C00)), _mm_setzero_si128());
    const __m128i kept = _mm_andnot_si128(_mm_and_si128(zeroExponent, _mm_set1_epi16(0x7FFF)), h);
    // The arithmetic shift copies the sign into the three bits the mask
    // clears; the rebias (112 << 7 in the high word) skips zero exponents.
    const __m128i high = _mm_add_epi16(_mm_and_si128(_mm_srai_epi16(kept, 3), _mm_set1_epi16(int16_t(0x8FFF))),
                                       _mm_andnot_si128(zeroExponent, _mm_set1_epi16(112 << 7)));
    const __m128i low = _mm_slli_epi16(kept, 13);
    pa = _mm_castsi128_ps(_mm_unpacklo_epi16(low, high));
    pb = _mm_castsi128_ps(_mm_unpackhi_epi16(low, high));
}

// A vertex's encoded fields as int32 lanes, in output order: the normal,
// then tangents and a staged vertex's colour (f1, f2, c repeat the last
// field where a layout has fewer).
struct EncodedFields {
    __m128i n, f1, f2, c;
};

// One vertex with K influences, its position already decoded: the Motion
// and position writes, and the encoded fields, returned to be written.
template <int L, bool Motion, bool Staged, int K>
FE_SKIN_INLINE EncodedFields SkinFront(uint8_t* out, const uint8_t* in, __m128 position, const Matrix44* palette,
                                       const uint8_t* previous) {
    using F = Form<L, Motion, Staged>;
    const Matrix b = Blend<K>(palette, Load32(in + F::kIn.indices), in + F::kIn.weights);

    __m128 normal;
    if constexpr (Staged) {
        const __m128 n = _mm_load_ps(reinterpret_cast<const float*>(in + F::kIn.normal));
        normal = Direction(b, Broadcast<0>(n), Broadcast<1>(n), Broadcast<2>(n));
    } else {
        normal = UnitDirection(b, in + F::kIn.normal);
    }

    // Each output field is written whole; the 16-byte writes of Motion and
    // position carry a spare fourth lane that the next field's write
    // covers again (Motion's by the position, the position's by the
    // normal), so no byte outside the vertex's fields is written.
    if constexpr (Motion) {
        // The previous palette may be unaligned: influence 0's matrix is
        // read with unaligned loads.
        const Matrix p = LoadUnaligned(previous + 64u * in[F::kIn.indices]);
        _mm_storeu_ps(reinterpret_cast<float*>(out), PointOf(p, position));
    }
    _mm_storeu_ps(reinterpret_cast<float*>(out + F::kShift), PointOf(b, position));

    // A tangent's lane 3 is written over later (SkinTail).
    EncodedFields e;
    e.n = EncodeUnit(SwapXZ(normal));
    __m128i t0 = e.n, t1 = e.n;
    e.c = e.n;
    if constexpr (F::kTangents >= 1) t0 = EncodeUnit(SwapXZ(UnitDirection(b, in + F::kIn.tangent0)));
    if constexpr (F::kTangents >= 2) t1 = EncodeUnit(SwapXZ(UnitDirection(b, in + F::kIn.tangent1)));
    if constexpr (F::kStagedColour) {
        const __m128 colour = _mm_load_ps(reinterpret_cast<const float*>(in + F::kIn.colour));
        e.c = _mm_cvtps_epi32(_mm_mul_ps(colour, _mm_set1_ps(255.0f)));
    }
    e.f1 = F::kTangents >= 1 ? t0 : e.c;
    e.f2 = F::kTangents >= 2 ? t1 : e.c;
    return e;
}

// The encoded fields lie back to back from the normal on; they are packed
// to bytes together and written at once. Spill: the vertex after this one
// is written next, so a write may run into its first 4 bytes.
template <typename F, bool Spill>
FE_SKIN_INLINE void StoreEncoded(uint8_t* out, const EncodedFields& e) {
    uint8_t* fields = out + F::kShift + F::kOut.normal;
    const __m128i low = _mm_packs_epi32(e.n, e.f1);
    if constexpr (F::kLanes <= 2) {
        const __m128i bytes = _mm_packus_epi16(low, low);
        if constexpr (F::kLanes == 1) Store32(fields, uint32_t(_mm_cvtsi128_si32(bytes)));
        if constexpr (F::kLanes == 2) _mm_storel_epi64(reinterpret_cast<__m128i*>(fields), bytes);
    } else {
        const __m128i bytes = _mm_packus_epi16(low, _mm_packs_epi32(e.f2, e.c));
        // Three lanes go out in one 16-byte write when the 4 bytes after
        // them are written again later: by a packed colour, or by the next
        // vertex.
        constexpr bool kWide = F::kLanes == 4 || Spill || (F::kLayout.colour && !F::kStaged);
        if constexpr (kWide) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(fields), bytes);
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(fields), bytes);
            Store32(fields + 8, uint32_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(bytes, 2))));
        }
    }
}

// Two vertices' fields of at most two lanes each, packed together: first's
// fields, then second's.
template <typename F>
FE_SKIN_INLINE void StoreEncodedPair(uint8_t* outA, uint8_t* outB, const EncodedFields& a, const EncodedFields& b) {
    static_assert(F::kLanes <= 2);
    uint8_t* fieldsA = outA + F::kShift + F::kOut.normal;
    uint8_t* fieldsB = outB + F::kShift + F::kOut.normal;
    if constexpr (F::kLanes == 1) {
        const __m128i words = _mm_packs_epi32(a.n, b.n);
        const uint64_t bytes = uint64_t(_mm_cvtsi128_si64(_mm_packus_epi16(words, words)));
        Store32(fieldsA, uint32_t(bytes));
        Store32(fieldsB, uint32_t(bytes >> 32));
    } else {
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a.n, a.f1), _mm_packs_epi32(b.n, b.f1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(fieldsA), bytes);
        _mm_storeh_pd(reinterpret_cast<double*>(fieldsB), _mm_castsi128_pd(bytes));
    }
}

// The bytes written from the input on the scalar side, which leaves the
// vector units to the transforms: the tangents' w bytes (encoded as
// min(b, 254)) and a packed vertex's colour.
template <typename F>
FE_SKIN_INLINE void SkinTail(uint8_t* out, const uint8_t* in) {
    uint8_t* fields = out + F::kShift + F::kOut.normal;
    if constexpr (F::kTangents >= 1) fields[4 + 3] = TangentW(in[F::kIn.tangent0 + 3]);
    if constexpr (F::kTangents >= 2) fields[8 + 3] = TangentW(in[F::kIn.tangent1 + 3]);
    if constexpr (F::kLayout.colour && !F::kStaged) Store32(out + F::kShift + F::kOut.colour, Load32(in + F::kIn.colour));
}

template <int L, bool Motion, bool Staged, int K, bool Spill = false>
FE_SKIN_INLINE void SkinVertex(uint8_t* out, const uint8_t* in, __m128 position, const Matrix44* palette,
                               const uint8_t* previous) {
    using F = Form<L, Motion, Staged>;
    StoreEncoded<F, Spill>(out, SkinFront<L, Motion, Staged, K>(out, in, position, palette, previous));
    SkinTail<F>(out, in);
}

// n vertices with K influences each. Packed vertices go two at a time:
// their positions are decoded together, and fields of up to two lanes are
// packed together.
template <int L, bool Motion, bool Staged, int K>
FE_SKIN_INLINE void SkinRun(uint8_t* out, const uint8_t* in, uint32_t n, const Matrix44* palette,
                            const uint8_t* previous) {
    using F = Form<L, Motion, Staged>;
    uint32_t v = 0;
    if constexpr (!Staged) {
        for (; v + 2 <= n; v += 2, in += 2 * F::kInStride, out += 2 * F::kOutStride) {
            __m128 pa, pb;
            uint8_t* outB = out + F::kOutStride;
            const uint8_t* inB = in + F::kInStride;
            // A long mesh streams through memory: its input and output lines
            // are asked for about a kilobyte ahead (a prefetch never faults).
            _mm_prefetch(reinterpret_cast<const char*>(in) + 1024, _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(out) + 1024, _MM_HINT_T0);
            DecodeHalvesPair(in + F::kIn.position, inB + F::kIn.position, pa, pb);
            if constexpr (F::kLanes <= 2) {
                // The first vertex's fields end where the second vertex
                // begins (or at its own colour), so they may follow the
                // second's Motion and position writes.
                const EncodedFields a = SkinFront<L, Motion, Staged, K>(out, in, pa, palette, previous);
                const EncodedFields b = SkinFront<L, Motion, Staged, K>(outB, inB, pb, palette, previous);
                StoreEncodedPair<F>(out, outB, a, b);
                SkinTail<F>(out, in);
                SkinTail<F>(outB, inB);
            } else {
                SkinVertex<L, Motion, Staged, K, true>(out, in, pa, palette, previous);
                SkinVertex<L, Motion, Staged, K>(outB, inB, pb, palette, previous);
            }
        }
    }
    for (; v < n; ++v, in += F::kInStride, out += F::kOutStride) {
        const __m128 position = Staged ? _mm_load_ps(reinterpret_cast<const float*>(in + F::kIn.position))
                                       : DecodeHalves(in + F::kIn.position);
        SkinVertex<L, Motion, Staged, K>(out, in, position, palette, previous);
    }
}

// This build's run for the shared walks (SkinKernelWalk.h).
struct Sse2Build {
    template <int L, bool Motion, bool Staged, int K>
    FE_SKIN_INLINE static void Run(uint8_t* out, const uint8_t* in, uint32_t n, const Matrix44* palette,
                                   const uint8_t* previous) {
        SkinRun<L, Motion, Staged, K>(out, in, n, palette, previous);
    }
};

#undef FE_SKIN_INLINE

}  // namespace skin_sse
