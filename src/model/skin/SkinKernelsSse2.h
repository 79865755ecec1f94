// The SSE2 build of the 48 skinning kernels: one vertex per four-float
// register, the body of SkinKernelBody.h over Sse2Width. Packed vertices
// go two at a time: their halves are decoded together (the integer
// shortcut gives the same values), and fields of up to two lanes are packed
// together. Included by the two SSE2 table sources only; everything here
// has internal linkage.
#pragma once
#include <emmintrin.h>
#include <cstddef>
#include <cstdint>
#include "model/skin/SkinKernelBody.h"
#include "model/skin/SkinKernelSse.h"

namespace {

using skin_sse::Form;

// A byte's value in all four lanes, for every byte: decoding a unit-vector
// or weight byte is one load instead of a conversion and a broadcast. The
// entries are computed by the same single-precision expressions as the
// scalar decoders.
struct alignas(16) Sse2ByteSplats {
    float lanes[256][4];
};
template <typename Decode>
constexpr Sse2ByteSplats Sse2MakeByteSplats(Decode decode) {
    Sse2ByteSplats t{};
    for (int b = 0; b < 256; ++b)
        for (int l = 0; l < 4; ++l) t.lanes[b][l] = decode(uint8_t(b));
    return t;
}
constexpr Sse2ByteSplats kSse2UnitSplats =
    Sse2MakeByteSplats([](uint8_t b) { return float(b) * kSkinUnitScale - 1.0f; });
constexpr Sse2ByteSplats kSse2WeightSplats = Sse2MakeByteSplats([](uint8_t b) { return float(b) * kSkinWeightScale; });

// One vertex per register.
struct Sse2Width {
    using Float = __m128;
    using Int = __m128i;
    struct Group {
        const uint8_t* in;
        __m128 position;
    };
    struct Lanes3 {
        __m128 x, y, z;
    };

    FE_SKIN_INLINE static __m128 Add(__m128 a, __m128 b) { return _mm_add_ps(a, b); }
    FE_SKIN_INLINE static __m128 Mul(__m128 a, __m128 b) { return _mm_mul_ps(a, b); }
    FE_SKIN_INLINE static __m128 Min(__m128 a, __m128 b) { return _mm_min_ps(a, b); }
    FE_SKIN_INLINE static __m128 Set1(float v) { return _mm_set1_ps(v); }
    FE_SKIN_INLINE static __m128i ToInt(__m128 v) { return _mm_cvtps_epi32(v); }
    template <int Lane>
    FE_SKIN_INLINE static __m128 Broadcast(__m128 v) {
        return _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(v), _MM_SHUFFLE(Lane, Lane, Lane, Lane)));
    }
    FE_SKIN_INLINE static __m128 SwapXZ(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 0, 1, 2)); }
    FE_SKIN_INLINE static __m128i PackBytes(__m128i n, __m128i f1, __m128i f2, __m128i c) {
        return _mm_packus_epi16(_mm_packs_epi32(n, f1), _mm_packs_epi32(f2, c));
    }

    template <uint32_t At>
    FE_SKIN_INLINE static uint32_t Indices(const Group& g) {
        return SkinLoad32(g.in + At);
    }
    FE_SKIN_INLINE static SkinMatrix<Sse2Width> Bones(const Matrix44* palette, uint32_t indices, int k) {
        const float* m = &palette[(indices >> (8 * k)) & 0xFF].row[0].x;
        return {_mm_load_ps(m), _mm_load_ps(m + 4), _mm_load_ps(m + 8), _mm_load_ps(m + 12)};
    }
    FE_SKIN_INLINE static __m128 Weight(const Group& g, uint32_t at) { return _mm_load_ps(kSse2WeightSplats.lanes[g.in[at]]); }
    FE_SKIN_INLINE static SkinMatrix<Sse2Width> Previous(const uint8_t* previous, const Group& g, uint32_t at) {
        const float* f = reinterpret_cast<const float*>(previous + 64u * g.in[at]);
        return {_mm_loadu_ps(f), _mm_loadu_ps(f + 4), _mm_loadu_ps(f + 8), _mm_loadu_ps(f + 12)};
    }
    FE_SKIN_INLINE static __m128 LoadStaged(const Group& g, uint32_t at) {
        return _mm_load_ps(reinterpret_cast<const float*>(g.in + at));
    }
    template <class F, uint32_t At>
    FE_SKIN_INLINE static Lanes3 Unit(const Group& g) {
        return {_mm_load_ps(kSse2UnitSplats.lanes[g.in[At + 2]]), _mm_load_ps(kSse2UnitSplats.lanes[g.in[At + 1]]),
                _mm_load_ps(kSse2UnitSplats.lanes[g.in[At]])};
    }
};

// Two vertices' halves decoded at once, in 16-bit lanes: a zero exponent
// keeps only the sign; the rest are placed in a float's bits (the high
// word: sign, exponent rebiased by 112, the mantissa's top 7 bits; the low
// word: the mantissa's low 3 bits on top), so exponent 31 stays finite.
FE_SKIN_INLINE void Sse2DecodeHalvesPair(const uint8_t* a, const uint8_t* b, __m128& pa, __m128& pb) {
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

// One vertex with K influences, its position already decoded: the body,
// its Motion and position written, its encoded fields returned. Each
// output field is written whole; the 16-byte writes of Motion and position
// carry a spare fourth lane that the next field's write covers again
// (Motion's by the position, the position's by the normal), so no byte
// outside the vertex's fields is written.
template <class F, int K>
FE_SKIN_INLINE SkinLanes<Sse2Width> Sse2SkinFront(uint8_t* out, const uint8_t* in, __m128 position,
                                                  const Matrix44* palette, const uint8_t* previous) {
    const SkinLanes<Sse2Width> r = SkinBody<Sse2Width, F, K>({in, position}, palette, previous);
    if constexpr (F::kMotion) _mm_storeu_ps(reinterpret_cast<float*>(out), r.motion);
    _mm_storeu_ps(reinterpret_cast<float*>(out + F::kShift), r.point);
    return r;
}

// The encoded fields lie back to back from the normal on; they are packed
// to bytes together and written at once. Spill: as SkinStoreFields.
template <class F, bool Spill>
FE_SKIN_INLINE void Sse2StoreEncoded(uint8_t* out, const SkinLanes<Sse2Width>& r) {
    uint8_t* fields = out + F::kShift + F::kOut.normal;
    if constexpr (F::kLanes <= 2) {
        const __m128i low = _mm_packs_epi32(r.n, r.f1);
        SkinStoreFields<F, Spill>(fields, _mm_packus_epi16(low, low));
    } else {
        SkinStoreFields<F, Spill>(fields, SkinPackFields<Sse2Width>(r));
    }
}

// Two vertices' fields of at most two lanes each, packed together: first's
// fields, then second's.
template <class F>
FE_SKIN_INLINE void Sse2StoreEncodedPair(uint8_t* outA, uint8_t* outB, const SkinLanes<Sse2Width>& a,
                                         const SkinLanes<Sse2Width>& b) {
    static_assert(F::kLanes <= 2);
    uint8_t* fieldsA = outA + F::kShift + F::kOut.normal;
    uint8_t* fieldsB = outB + F::kShift + F::kOut.normal;
    if constexpr (F::kLanes == 1) {
        const __m128i words = _mm_packs_epi32(a.n, b.n);
        const uint64_t bytes = uint64_t(_mm_cvtsi128_si64(_mm_packus_epi16(words, words)));
        SkinStore32(fieldsA, uint32_t(bytes));
        SkinStore32(fieldsB, uint32_t(bytes >> 32));
    } else {
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a.n, a.f1), _mm_packs_epi32(b.n, b.f1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(fieldsA), bytes);
        _mm_storeh_pd(reinterpret_cast<double*>(fieldsB), _mm_castsi128_pd(bytes));
    }
}

template <class F, int K, bool Spill = false>
FE_SKIN_INLINE void Sse2SkinVertex(uint8_t* out, const uint8_t* in, __m128 position, const Matrix44* palette,
                                   const uint8_t* previous) {
    Sse2StoreEncoded<F, Spill>(out, Sse2SkinFront<F, K>(out, in, position, palette, previous));
    SkinTail<F>(out, in);
}

// n vertices with K influences each.
template <int L, bool Motion, bool Staged, int K>
FE_SKIN_INLINE void Sse2SkinRun(uint8_t* out, const uint8_t* in, uint32_t n, const Matrix44* palette,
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
            Sse2DecodeHalvesPair(in + F::kIn.position, inB + F::kIn.position, pa, pb);
            if constexpr (F::kLanes <= 2) {
                // The first vertex's fields end where the second vertex
                // begins (or at its own colour), so they may follow the
                // second's Motion and position writes.
                const SkinLanes<Sse2Width> a = Sse2SkinFront<F, K>(out, in, pa, palette, previous);
                const SkinLanes<Sse2Width> b = Sse2SkinFront<F, K>(outB, inB, pb, palette, previous);
                Sse2StoreEncodedPair<F>(out, outB, a, b);
                SkinTail<F>(out, in);
                SkinTail<F>(outB, inB);
            } else {
                Sse2SkinVertex<F, K, true>(out, in, pa, palette, previous);
                Sse2SkinVertex<F, K>(outB, inB, pb, palette, previous);
            }
        }
    }
    for (; v < n; ++v, in += F::kInStride, out += F::kOutStride) {
        const __m128 position = Staged ? _mm_load_ps(reinterpret_cast<const float*>(in + F::kIn.position))
                                       : skin_sse::DecodeHalves(in + F::kIn.position);
        Sse2SkinVertex<F, K>(out, in, position, palette, previous);
    }
}

// This build's run for the shared walks (SkinKernelWalk.h).
struct Sse2Build {
    template <int L, bool Motion, bool Staged, int K>
    FE_SKIN_INLINE static void Run(uint8_t* out, const uint8_t* in, uint32_t n, const Matrix44* palette,
                                   const uint8_t* previous) {
        Sse2SkinRun<L, Motion, Staged, K>(out, in, n, palette, previous);
    }
};

}  // namespace
