// The AVX2 build of the 48 skinning kernels: two vertices at a time, the
// first in the low 128-bit half of each 256-bit register and the second in
// the high half, so every float operation of the SSE2 template
// (SkinKernelSse.h) does two vertices' work. The operations are the same
// ones in the same order (no fused multiply-add), so the results are the
// same bits as the SSE2 kernels and the scalar reference.
//
// This file alone is compiled with -mavx2 (CMakeLists.txt), and its code is
// run only on CPUs that have AVX2 (SkinKernelTables.cpp). So that no AVX2
// code can stand in for a function of the same name elsewhere, every helper
// here has internal linkage, and from the shared headers only constants,
// compile-time tables and the walks of SkinKernelWalk.h (internal linkage
// too) are used, never an inline function of another build.
#include <immintrin.h>
#include <cstddef>
#include <cstdint>
#include "model/skin/SkinKernelBuilds.h"
#include "model/skin/SkinKernelSse.h"
#include "model/skin/SkinKernelWalk.h"

namespace {

#define FE_SKIN_AVX2_INLINE __attribute__((always_inline)) inline

using skin_sse::Form;

FE_SKIN_AVX2_INLINE uint32_t Avx2Load32(const uint8_t* p) {
    uint32_t v;
    __builtin_memcpy(&v, p, 4);
    return v;
}

FE_SKIN_AVX2_INLINE void Avx2Store32(uint8_t* p, uint32_t v) { __builtin_memcpy(p, &v, 4); }

FE_SKIN_AVX2_INLINE uint8_t Avx2TangentW(uint8_t b) { return b < 254 ? b : 254; }  // checked in SkinKernelSse.h

// Vertex a's four lanes low, vertex b's high.
FE_SKIN_AVX2_INLINE __m256 Avx2Join(__m128 a, __m128 b) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(a), b, 1);
}

// A byte's value as a float, for every byte, computed by the same
// single-precision expression as the scalar decoder.
struct alignas(64) Avx2ByteFloats {
    float value[256];
};
template <typename Decode>
constexpr Avx2ByteFloats Avx2MakeByteFloats(Decode decode) {
    Avx2ByteFloats t{};
    for (int b = 0; b < 256; ++b) t.value[b] = decode(uint8_t(b));
    return t;
}
constexpr Avx2ByteFloats kAvx2UnitFloats =
    Avx2MakeByteFloats([](uint8_t b) { return float(b) * kSkinUnitScale - 1.0f; });
constexpr Avx2ByteFloats kAvx2WeightFloats = Avx2MakeByteFloats([](uint8_t b) { return float(b) * kSkinWeightScale; });

// Byte a's value in the low four lanes, byte b's in the high four: two
// broadcast loads (a byte indexes the table without a shift) and a blend.
FE_SKIN_AVX2_INLINE __m256 Avx2SplatPair(const Avx2ByteFloats& table, uint8_t a, uint8_t b) {
    return _mm256_blend_ps(_mm256_broadcast_ss(&table.value[b]), _mm256_castps128_ps256(_mm_broadcast_ss(&table.value[a])),
                           0x0F);
}

struct Avx2Matrix {
    __m256 r0, r1, r2, r3;
};

FE_SKIN_AVX2_INLINE const float* Avx2Bone(const Matrix44* palette, uint32_t index) { return &palette[index].row[0].x; }

FE_SKIN_AVX2_INLINE Avx2Matrix Avx2LoadPair(const float* a, const float* b) {
    return {Avx2Join(_mm_load_ps(a), _mm_load_ps(b)), Avx2Join(_mm_load_ps(a + 4), _mm_load_ps(b + 4)),
            Avx2Join(_mm_load_ps(a + 8), _mm_load_ps(b + 8)), Avx2Join(_mm_load_ps(a + 12), _mm_load_ps(b + 12))};
}

FE_SKIN_AVX2_INLINE Avx2Matrix Avx2LoadPairUnaligned(const uint8_t* a, const uint8_t* b) {
    const float* fa = reinterpret_cast<const float*>(a);
    const float* fb = reinterpret_cast<const float*>(b);
    return {Avx2Join(_mm_loadu_ps(fa), _mm_loadu_ps(fb)), Avx2Join(_mm_loadu_ps(fa + 4), _mm_loadu_ps(fb + 4)),
            Avx2Join(_mm_loadu_ps(fa + 8), _mm_loadu_ps(fb + 8)), Avx2Join(_mm_loadu_ps(fa + 12), _mm_loadu_ps(fb + 12))};
}

// x row0 + y row1 + z row2.
FE_SKIN_AVX2_INLINE __m256 Avx2Direction(const Avx2Matrix& b, __m256 x, __m256 y, __m256 z) {
    return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x, b.r0), _mm256_mul_ps(y, b.r1)), _mm256_mul_ps(z, b.r2));
}

template <int Lane>
FE_SKIN_AVX2_INLINE __m256 Avx2Broadcast(__m256 v) {
    return _mm256_permute_ps(v, _MM_SHUFFLE(Lane, Lane, Lane, Lane));
}

FE_SKIN_AVX2_INLINE __m256 Avx2PointOf(const Avx2Matrix& b, __m256 v) {
    return _mm256_add_ps(Avx2Direction(b, Avx2Broadcast<0>(v), Avx2Broadcast<1>(v), Avx2Broadcast<2>(v)), b.r3);
}

FE_SKIN_AVX2_INLINE void Avx2AddWeighted(Avx2Matrix& b, __m256 w, const float* ma, const float* mb) {
    const Avx2Matrix m = Avx2LoadPair(ma, mb);
    b.r0 = _mm256_add_ps(b.r0, _mm256_mul_ps(w, m.r0));
    b.r1 = _mm256_add_ps(b.r1, _mm256_mul_ps(w, m.r1));
    b.r2 = _mm256_add_ps(b.r2, _mm256_mul_ps(w, m.r2));
    b.r3 = _mm256_add_ps(b.r3, _mm256_mul_ps(w, m.r3));
}

// w0 B[i0] + w1 B[i1] + ... over K influences for both vertices; one
// influence is its matrix, and its weight is not read.
template <int K>
FE_SKIN_AVX2_INLINE Avx2Matrix Avx2Blend(const Matrix44* palette, uint32_t ia, uint32_t ib, const uint8_t* wa,
                                         const uint8_t* wb) {
    Avx2Matrix b = Avx2LoadPair(Avx2Bone(palette, ia & 0xFF), Avx2Bone(palette, ib & 0xFF));
    if constexpr (K > 1) {
        const __m256 w0 = Avx2SplatPair(kAvx2WeightFloats, wa[0], wb[0]);
        b = {_mm256_mul_ps(w0, b.r0), _mm256_mul_ps(w0, b.r1), _mm256_mul_ps(w0, b.r2), _mm256_mul_ps(w0, b.r3)};
        Avx2AddWeighted(b, Avx2SplatPair(kAvx2WeightFloats, wa[1], wb[1]), Avx2Bone(palette, (ia >> 8) & 0xFF),
                        Avx2Bone(palette, (ib >> 8) & 0xFF));
        if constexpr (K >= 3)
            Avx2AddWeighted(b, Avx2SplatPair(kAvx2WeightFloats, wa[2], wb[2]), Avx2Bone(palette, (ia >> 16) & 0xFF),
                            Avx2Bone(palette, (ib >> 16) & 0xFF));
        if constexpr (K >= 4)
            Avx2AddWeighted(b, Avx2SplatPair(kAvx2WeightFloats, wa[3], wb[3]), Avx2Bone(palette, ia >> 24),
                            Avx2Bone(palette, ib >> 24));
    }
    return b;
}

// Packed unit vectors (bytes z, y, x, w) of both vertices as directions.
FE_SKIN_AVX2_INLINE __m256 Avx2UnitDirection(const Avx2Matrix& b, const uint8_t* a, const uint8_t* c) {
    return Avx2Direction(b, Avx2SplatPair(kAvx2UnitFloats, a[2], c[2]), Avx2SplatPair(kAvx2UnitFloats, a[1], c[1]),
                         Avx2SplatPair(kAvx2UnitFloats, a[0], c[0]));
}

// min(v, 1) x 127 + 127, rounded to nearest even, as int32 lanes.
FE_SKIN_AVX2_INLINE __m256i Avx2EncodeUnit(__m256 zyxw) {
    const __m256 s = _mm256_add_ps(_mm256_mul_ps(_mm256_min_ps(zyxw, _mm256_set1_ps(1.0f)), _mm256_set1_ps(127.0f)),
                                   _mm256_set1_ps(127.0f));
    return _mm256_cvtps_epi32(s);
}

FE_SKIN_AVX2_INLINE __m256 Avx2SwapXZ(__m256 v) { return _mm256_permute_ps(v, _MM_SHUFFLE(3, 0, 1, 2)); }

// Both vertices' halves: a zero exponent keeps only the sign; the others
// are rebiased by 112, so exponent 31 stays finite. Sign-extended, a half
// shifted up by 13 has its sign in bit 31 and copies of it in bits 28-30,
// which the mask clears.
FE_SKIN_AVX2_INLINE __m256 Avx2DecodeHalves(const uint8_t* a, const uint8_t* b) {
    const __m128i h = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
    const __m256i t = _mm256_and_si256(_mm256_slli_epi32(_mm256_cvtepi16_epi32(h), 13),
                                       _mm256_set1_epi32(int32_t(0x8FFFE000u)));
    const __m256i zeroExponent =
        _mm256_cmpeq_epi32(_mm256_and_si256(t, _mm256_set1_epi32(0x0F800000)), _mm256_setzero_si256());
    const __m256i rebiased = _mm256_add_epi32(t, _mm256_set1_epi32(112 << 23));
    const __m256i sign = _mm256_and_si256(t, _mm256_set1_epi32(int32_t(0x80000000u)));
    return _mm256_castsi256_ps(_mm256_blendv_epi8(rebiased, sign, zeroExponent));
}

FE_SKIN_AVX2_INLINE __m256 Avx2LoadStagedPair(const uint8_t* a, const uint8_t* b) {
    return Avx2Join(_mm_load_ps(reinterpret_cast<const float*>(a)), _mm_load_ps(reinterpret_cast<const float*>(b)));
}

FE_SKIN_AVX2_INLINE void Avx2StoreLow(uint8_t* p, __m256 v) {
    _mm_storeu_ps(reinterpret_cast<float*>(p), _mm256_castps256_ps128(v));
}
FE_SKIN_AVX2_INLINE void Avx2StoreHigh(uint8_t* p, __m256 v) {
    _mm_storeu_ps(reinterpret_cast<float*>(p), _mm256_extractf128_ps(v, 1));
}

// A vertex's encoded fields (normal, tangents, a staged colour) as bytes
// in output order, written at once. Spill: the vertex after this one is
// written next, so the write may run into its first 4 bytes.
template <typename F, bool Spill>
FE_SKIN_AVX2_INLINE void Avx2StoreFields(uint8_t* fields, __m128i bytes) {
    if constexpr (F::kLanes == 1) {
        Avx2Store32(fields, uint32_t(_mm_cvtsi128_si32(bytes)));
    } else if constexpr (F::kLanes == 2) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(fields), bytes);
    } else {
        constexpr bool kWide = F::kLanes == 4 || Spill || (F::kLayout.colour && !F::kStaged);
        if constexpr (kWide) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(fields), bytes);
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(fields), bytes);
            Avx2Store32(fields + 8, uint32_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(bytes, 2))));
        }
    }
}

// The bytes written on the scalar side: tangents' w bytes (min(b, 254))
// and a packed vertex's colour.
template <typename F>
FE_SKIN_AVX2_INLINE void Avx2Tail(uint8_t* out, const uint8_t* in) {
    uint8_t* fields = out + F::kShift + F::kOut.normal;
    if constexpr (F::kTangents >= 1) fields[4 + 3] = Avx2TangentW(in[F::kIn.tangent0 + 3]);
    if constexpr (F::kTangents >= 2) fields[8 + 3] = Avx2TangentW(in[F::kIn.tangent1 + 3]);
    if constexpr (F::kLayout.colour && !F::kStaged)
        Avx2Store32(out + F::kShift + F::kOut.colour, Avx2Load32(in + F::kIn.colour));
}

// Vertices a and b with K influences each, a written first. Each output
// field is written whole; the 16-byte writes of Motion and position carry
// a spare fourth lane that the next field's write covers again, so no byte
// outside the vertices' fields keeps a wrong value. SpillA: b follows a in
// the output, so a's field write may run into b's first bytes.
template <int L, bool Motion, bool Staged, int K, bool SpillA>
FE_SKIN_AVX2_INLINE void Avx2SkinPair(uint8_t* outA, const uint8_t* inA, uint8_t* outB, const uint8_t* inB,
                                      const Matrix44* palette, const uint8_t* previous) {
    using F = Form<L, Motion, Staged>;
    const Avx2Matrix b = Avx2Blend<K>(palette, Avx2Load32(inA + F::kIn.indices), Avx2Load32(inB + F::kIn.indices),
                                      inA + F::kIn.weights, inB + F::kIn.weights);
    __m256 position, normal;
    if constexpr (Staged) {
        position = Avx2LoadStagedPair(inA + F::kIn.position, inB + F::kIn.position);
        const __m256 n = Avx2LoadStagedPair(inA + F::kIn.normal, inB + F::kIn.normal);
        normal = Avx2Direction(b, Avx2Broadcast<0>(n), Avx2Broadcast<1>(n), Avx2Broadcast<2>(n));
    } else {
        position = Avx2DecodeHalves(inA + F::kIn.position, inB + F::kIn.position);
        normal = Avx2UnitDirection(b, inA + F::kIn.normal, inB + F::kIn.normal);
    }
    __m256 motion = position;
    if constexpr (Motion) {
        // The previous palette may be unaligned: influence 0's matrices are
        // read with unaligned loads.
        const Avx2Matrix p = Avx2LoadPairUnaligned(previous + 64u * inA[F::kIn.indices], previous + 64u * inB[F::kIn.indices]);
        motion = Avx2PointOf(p, position);
    }
    const __m256 point = Avx2PointOf(b, position);

    const __m256i n = Avx2EncodeUnit(Avx2SwapXZ(normal));
    __m256i t0 = n, t1 = n, c = n;
    if constexpr (F::kTangents >= 1) t0 = Avx2EncodeUnit(Avx2SwapXZ(Avx2UnitDirection(b, inA + F::kIn.tangent0, inB + F::kIn.tangent0)));
    if constexpr (F::kTangents >= 2) t1 = Avx2EncodeUnit(Avx2SwapXZ(Avx2UnitDirection(b, inA + F::kIn.tangent1, inB + F::kIn.tangent1)));
    if constexpr (F::kStagedColour) {
        const __m256 colour = Avx2LoadStagedPair(inA + F::kIn.colour, inB + F::kIn.colour);
        c = _mm256_cvtps_epi32(_mm256_mul_ps(colour, _mm256_set1_ps(255.0f)));
    }
    const __m256i f1 = F::kTangents >= 1 ? t0 : c;
    const __m256i f2 = F::kTangents >= 2 ? t1 : c;
    // Per 128-bit half: the vertex's fields packed to bytes in output order.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(n, f1), _mm256_packs_epi32(f2, c));

    uint8_t* fieldsA = outA + F::kShift + F::kOut.normal;
    uint8_t* fieldsB = outB + F::kShift + F::kOut.normal;
    if constexpr (Motion) Avx2StoreLow(outA, motion);
    Avx2StoreLow(outA + F::kShift, point);
    Avx2StoreFields<F, SpillA>(fieldsA, _mm256_castsi256_si128(bytes));
    if constexpr (Motion) Avx2StoreHigh(outB, motion);
    Avx2StoreHigh(outB + F::kShift, point);
    Avx2StoreFields<F, false>(fieldsB, _mm256_extracti128_si256(bytes, 1));
    Avx2Tail<F>(outA, inA);
    Avx2Tail<F>(outB, inB);
}

// n vertices with K influences each, two at a time; an odd last vertex is
// skinned as a pair with itself, the copy written to scratch.
template <int L, bool Motion, bool Staged, int K>
FE_SKIN_AVX2_INLINE void Avx2SkinRun(uint8_t* out, const uint8_t* in, uint32_t n, const Matrix44* palette,
                                     const uint8_t* previous) {
    using F = Form<L, Motion, Staged>;
    uint32_t v = 0;
    for (; v + 2 <= n; v += 2, in += 2 * F::kInStride, out += 2 * F::kOutStride) {
        // A long mesh streams through memory: its input and output lines
        // are asked for about a kilobyte ahead (a prefetch never faults).
        _mm_prefetch(reinterpret_cast<const char*>(in) + 1024, _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(out) + 1024, _MM_HINT_T0);
        Avx2SkinPair<L, Motion, Staged, K, true>(out, in, out + F::kOutStride, in + F::kInStride, palette, previous);
    }
    if (v < n) {
        alignas(16) uint8_t scratch[64];
        static_assert(F::kOutStride + 4 <= sizeof scratch, "a field write may run 4 bytes past its vertex");
        Avx2SkinPair<L, Motion, Staged, K, false>(out, in, scratch, in, palette, previous);
    }
}

// This build's run for the shared walks (SkinKernelWalk.h).
struct Avx2Build {
    template <int L, bool Motion, bool Staged, int K>
    FE_SKIN_AVX2_INLINE static void Run(uint8_t* out, const uint8_t* in, uint32_t n, const Matrix44* palette,
                                        const uint8_t* previous) {
        Avx2SkinRun<L, Motion, Staged, K>(out, in, n, palette, previous);
    }
};

#undef FE_SKIN_AVX2_INLINE

}  // namespace

const SkinningKernel SkinGroupedPackedAvx2[kSkinKernelEntries] =
    FE_SKIN_KERNEL_TABLE(SkinWalkGrouped, Avx2Build, false);
const SkinningKernel SkinGroupedStagedAvx2[kSkinKernelEntries] =
    FE_SKIN_KERNEL_TABLE(SkinWalkGrouped, Avx2Build, true);
const SkinningKernel UngroupedSourceKernelsAvx2[kSkinKernelEntries] =
    FE_SKIN_KERNEL_TABLE(SkinWalkUngrouped, Avx2Build, false);
const SkinningKernel UngroupedUnpackedKernelsAvx2[kSkinKernelEntries] =
    FE_SKIN_KERNEL_TABLE(SkinWalkUngrouped, Avx2Build, true);
