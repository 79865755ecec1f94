// The AVX2 build of the 48 skinning kernels: two vertices at a time, the
// first in the low 128-bit half of each 256-bit register and the second in
// the high half, through the body of SkinKernelBody.h over Avx2Width, so
// the results are the same bits as the SSE2 kernels and the scalar
// reference.
//
// This file alone is compiled with -mavx2 (CMakeLists.txt), and its code is
// run only on CPUs that have AVX2 (SkinKernelTables.cpp). So that no AVX2
// code can stand in for a function of the same name elsewhere, every helper
// here has internal linkage, and from the shared headers only constants,
// compile-time tables, Form and the body and walks of SkinKernelBody.h and
// SkinKernelWalk.h (internal linkage too) are used, never an inline
// function of another build.
#include <immintrin.h>
#include <cstddef>
#include <cstdint>
#include "model/skin/SkinKernelBody.h"
#include "model/skin/SkinKernelBuilds.h"
#include "model/skin/SkinKernelSse.h"
#include "model/skin/SkinKernelWalk.h"

namespace {

using skin_sse::Form;

// Vertex a's four lanes low, vertex b's high.
FE_SKIN_INLINE __m256 Avx2Join(__m128 a, __m128 b) { return _mm256_insertf128_ps(_mm256_castps128_ps256(a), b, 1); }

// Byte a's value in the low four lanes, byte b's in the high four: two
// broadcast loads (a byte indexes the table without a shift) and a blend.
FE_SKIN_INLINE __m256 Avx2SplatPair(const SkinByteFloats& table, uint8_t a, uint8_t b) {
    return _mm256_blend_ps(_mm256_broadcast_ss(&table.value[b]), _mm256_castps128_ps256(_mm_broadcast_ss(&table.value[a])),
                           0x0F);
}

// Two vertices per register: a in the low 128-bit half, b in the high.
struct Avx2Width {
    using Float = __m256;
    using Int = __m256i;
    struct Group {
        const uint8_t* a;
        const uint8_t* b;
        __m256 position;
    };
    struct IndexPair {
        uint32_t a, b;
    };
    struct Lanes3 {
        __m256 x, y, z;
    };

    FE_SKIN_INLINE static __m256 Add(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }
    FE_SKIN_INLINE static __m256 Mul(__m256 a, __m256 b) { return _mm256_mul_ps(a, b); }
    FE_SKIN_INLINE static __m256 Min(__m256 a, __m256 b) { return _mm256_min_ps(a, b); }
    FE_SKIN_INLINE static __m256 Set1(float v) { return _mm256_set1_ps(v); }
    FE_SKIN_INLINE static __m256i ToInt(__m256 v) { return _mm256_cvtps_epi32(v); }
    template <int Lane>
    FE_SKIN_INLINE static __m256 Broadcast(__m256 v) {
        return _mm256_permute_ps(v, _MM_SHUFFLE(Lane, Lane, Lane, Lane));
    }
    FE_SKIN_INLINE static __m256 SwapXZ(__m256 v) { return _mm256_permute_ps(v, _MM_SHUFFLE(3, 0, 1, 2)); }
    FE_SKIN_INLINE static __m256i PackBytes(__m256i n, __m256i f1, __m256i f2, __m256i c) {
        return _mm256_packus_epi16(_mm256_packs_epi32(n, f1), _mm256_packs_epi32(f2, c));
    }

    template <uint32_t At>
    FE_SKIN_INLINE static IndexPair Indices(const Group& g) {
        return {SkinLoad32(g.a + At), SkinLoad32(g.b + At)};
    }
    FE_SKIN_INLINE static SkinMatrix<Avx2Width> Bones(const Matrix44* palette, IndexPair indices, int k) {
        const float* a = &palette[(indices.a >> (8 * k)) & 0xFF].row[0].x;
        const float* b = &palette[(indices.b >> (8 * k)) & 0xFF].row[0].x;
        return {Avx2Join(_mm_load_ps(a), _mm_load_ps(b)), Avx2Join(_mm_load_ps(a + 4), _mm_load_ps(b + 4)),
                Avx2Join(_mm_load_ps(a + 8), _mm_load_ps(b + 8)), Avx2Join(_mm_load_ps(a + 12), _mm_load_ps(b + 12))};
    }
    FE_SKIN_INLINE static __m256 Weight(const Group& g, uint32_t at) {
        return Avx2SplatPair(kSkinWeightFloats, g.a[at], g.b[at]);
    }
    FE_SKIN_INLINE static SkinMatrix<Avx2Width> Previous(const uint8_t* previous, const Group& g, uint32_t at) {
        const float* a = reinterpret_cast<const float*>(previous + 64u * g.a[at]);
        const float* b = reinterpret_cast<const float*>(previous + 64u * g.b[at]);
        return {Avx2Join(_mm_loadu_ps(a), _mm_loadu_ps(b)), Avx2Join(_mm_loadu_ps(a + 4), _mm_loadu_ps(b + 4)),
                Avx2Join(_mm_loadu_ps(a + 8), _mm_loadu_ps(b + 8)), Avx2Join(_mm_loadu_ps(a + 12), _mm_loadu_ps(b + 12))};
    }
    FE_SKIN_INLINE static __m256 LoadStaged(const Group& g, uint32_t at) { return LoadStagedPair(g.a + at, g.b + at); }
    template <class F, uint32_t At>
    FE_SKIN_INLINE static Lanes3 Unit(const Group& g) {
        return {Avx2SplatPair(kSkinUnitFloats, g.a[At + 2], g.b[At + 2]),
                Avx2SplatPair(kSkinUnitFloats, g.a[At + 1], g.b[At + 1]), Avx2SplatPair(kSkinUnitFloats, g.a[At], g.b[At])};
    }

    FE_SKIN_INLINE static __m256 LoadStagedPair(const uint8_t* a, const uint8_t* b) {
        return Avx2Join(_mm_load_ps(reinterpret_cast<const float*>(a)), _mm_load_ps(reinterpret_cast<const float*>(b)));
    }
};

// Both vertices' halves: a zero exponent keeps only the sign; the others
// are rebiased by 112, so exponent 31 stays finite. Sign-extended, a half
// shifted up by 13 has its sign in bit 31 and copies of it in bits 28-30,
// which the mask clears.
FE_SKIN_INLINE __m256 Avx2DecodeHalves(const uint8_t* a, const uint8_t* b) {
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

FE_SKIN_INLINE void Avx2StoreLow(uint8_t* p, __m256 v) { _mm_storeu_ps(reinterpret_cast<float*>(p), _mm256_castps256_ps128(v)); }
FE_SKIN_INLINE void Avx2StoreHigh(uint8_t* p, __m256 v) {
    _mm_storeu_ps(reinterpret_cast<float*>(p), _mm256_extractf128_ps(v, 1));
}

// Vertices a and b with K influences each, a written first. Each output
// field is written whole; the 16-byte writes of Motion and position carry
// a spare fourth lane that the next field's write covers again, so no byte
// outside the vertices' fields keeps a wrong value. SpillA: b follows a in
// the output, so a's field write may run into b's first bytes.
template <int L, bool Motion, bool Staged, int K, bool SpillA>
FE_SKIN_INLINE void Avx2SkinPair(uint8_t* outA, const uint8_t* inA, uint8_t* outB, const uint8_t* inB,
                                 const Matrix44* palette, const uint8_t* previous) {
    using F = Form<L, Motion, Staged>;
    const __m256 position = Staged ? Avx2Width::LoadStagedPair(inA + F::kIn.position, inB + F::kIn.position)
                                   : Avx2DecodeHalves(inA + F::kIn.position, inB + F::kIn.position);
    const SkinLanes<Avx2Width> r = SkinBody<Avx2Width, F, K>({inA, inB, position}, palette, previous);
    const __m256i bytes = SkinPackFields<Avx2Width>(r);

    if constexpr (Motion) Avx2StoreLow(outA, r.motion);
    Avx2StoreLow(outA + F::kShift, r.point);
    SkinStoreFields<F, SpillA>(outA + F::kShift + F::kOut.normal, _mm256_castsi256_si128(bytes));
    if constexpr (Motion) Avx2StoreHigh(outB, r.motion);
    Avx2StoreHigh(outB + F::kShift, r.point);
    SkinStoreFields<F, false>(outB + F::kShift + F::kOut.normal, _mm256_extracti128_si256(bytes, 1));
    SkinTail<F>(outA, inA);
    SkinTail<F>(outB, inB);
}

// n vertices with K influences each, two at a time; an odd last vertex is
// skinned as a pair with itself, the copy written to scratch.
template <int L, bool Motion, bool Staged, int K>
FE_SKIN_INLINE void Avx2SkinRun(uint8_t* out, const uint8_t* in, uint32_t n, const Matrix44* palette,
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
    FE_SKIN_INLINE static void Run(uint8_t* out, const uint8_t* in, uint32_t n, const Matrix44* palette,
                                   const uint8_t* previous) {
        Avx2SkinRun<L, Motion, Staged, K>(out, in, n, palette, previous);
    }
};

}  // namespace

const SkinningKernel SkinGroupedPackedAvx2[kSkinKernelEntries] =
    FE_SKIN_KERNEL_TABLE(SkinWalkGrouped, Avx2Build, false);
const SkinningKernel SkinGroupedStagedAvx2[kSkinKernelEntries] =
    FE_SKIN_KERNEL_TABLE(SkinWalkGrouped, Avx2Build, true);
const SkinningKernel UngroupedSourceKernelsAvx2[kSkinKernelEntries] =
    FE_SKIN_KERNEL_TABLE(SkinWalkUngrouped, Avx2Build, false);
const SkinningKernel UngroupedUnpackedKernelsAvx2[kSkinKernelEntries] =
    FE_SKIN_KERNEL_TABLE(SkinWalkUngrouped, Avx2Build, true);
