// The AVX-512 build of the 48 skinning kernels: four vertices at a time,
// vertex j in the j-th 128-bit quarter of each 512-bit register, through
// the body of SkinKernelBody.h over Avx512Width, so the results are the
// same bits as the other builds and the scalar reference.
//
// This file alone is compiled with -mavx512f -mavx512bw (CMakeLists.txt),
// and its code is run only on CPUs that have both (SkinKernelTables.cpp).
// As in the AVX2 build, every helper here has internal linkage, and from
// the shared headers only constants, compile-time tables, Form and the
// body and walks of SkinKernelBody.h and SkinKernelWalk.h are used.
// GCC 12 reports its own AVX-512 intrinsics' undefined-value idiom as a
// possibly uninitialised read; the warning is about the header, not this code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include <cstddef>
#include <cstdint>
#include "model/skin/SkinKernelBody.h"
#include "model/skin/SkinKernelBuilds.h"
#include "model/skin/SkinKernelSse.h"
#include "model/skin/SkinKernelWalk.h"

namespace {

using skin_sse::Form;

// The four vertices' input addresses, in output order.
struct Avx512Quad {
    const uint8_t* in[4];
};

// The value of byte `at` of each vertex in its own quarter: one broadcast
// load, then three broadcasts merged under a mask.
FE_SKIN_INLINE __m512 Avx512Splat(const SkinByteFloats& table, const Avx512Quad& q, uint32_t at) {
    __m512 v = _mm512_set1_ps(table.value[q.in[0][at]]);
    v = _mm512_mask_mov_ps(v, 0x00F0, _mm512_set1_ps(table.value[q.in[1][at]]));
    v = _mm512_mask_mov_ps(v, 0x0F00, _mm512_set1_ps(table.value[q.in[2][at]]));
    return _mm512_mask_mov_ps(v, 0xF000, _mm512_set1_ps(table.value[q.in[3][at]]));
}

// A vertex's bytes that the kernel reads as bytes lie back to back: its
// byte-encoded unit vectors (4 bytes each: z, y, x, w; a packed vertex's
// normal and tangents, a staged vertex's tangents), then a packed vertex's
// colour. They are read together: the 16 bytes that end with the last of
// them, one read per vertex, each vertex in its own quarter.
template <typename F>
struct Avx512UnitBytes {
    static constexpr bool kPackedColour = F::kLayout.colour && !F::kStaged;
    static constexpr uint32_t kFirst = F::kStaged ? F::kIn.tangent0 : F::kIn.normal;
    static constexpr uint32_t kCount = F::kStaged ? F::kTangents : 1 + F::kTangents;
    static constexpr uint32_t kEnd = kPackedColour ? F::kIn.colour + 4u : kFirst + 4u * kCount;
    static_assert(kCount == 0 || (kEnd >= 16 && kEnd <= F::kInStride), "the 16 bytes lie within the vertex");
    static_assert((F::kStaged || F::kTangents < 1 || F::kIn.normal + 4 == F::kIn.tangent0) &&
                      (F::kTangents < 2 || F::kIn.tangent0 + 4 == F::kIn.tangent1) &&
                      (!kPackedColour || F::kIn.colour == F::kIn.normal + 4u * (1 + F::kTangents)),
                  "the bytes lie back to back");
    // A packed vertex's position is read in the same 16 bytes where they
    // reach that far.
    static constexpr bool kWithPosition = !F::kStaged && kEnd <= F::kIn.position + 16u;
    static constexpr uint32_t kAt = kWithPosition ? F::kIn.position : kEnd - 16;
};

// The output field bytes that come from the input's bytes: a tangent's w
// byte, min(b, 254) (checked against the scalar rule in SkinKernelBody.h),
// and a packed colour's bytes as they are. Per quarter:
// where each comes from in the 16 bytes read, the largest value it keeps,
// and which bytes they are.
template <typename F>
struct Avx512CarriedBytes {
    alignas(64) int8_t from[64] = {};
    alignas(64) uint8_t limit[64] = {};
    uint64_t mask = 0;
    constexpr void Carry(uint32_t to, uint32_t source, uint8_t largest) {
        for (uint32_t j = 0; j < 4; ++j) {
            from[16 * j + to] = int8_t(source - Avx512UnitBytes<F>::kAt);
            limit[16 * j + to] = largest;
            mask |= uint64_t(1) << (16 * j + to);
        }
    }
    constexpr Avx512CarriedBytes() {
        if constexpr (F::kTangents >= 1) Carry(4 + 3, F::kIn.tangent0 + 3u, 254);
        if constexpr (F::kTangents >= 2) Carry(8 + 3, F::kIn.tangent1 + 3u, 254);
        if constexpr (Avx512UnitBytes<F>::kPackedColour)
            for (uint32_t c = 0; c < 4; ++c) Carry(4u * (1 + F::kTangents) + c, F::kIn.colour + c, 255);
    }
};

template <uint32_t At>
FE_SKIN_INLINE __m512i Avx512LoadWindow(const Avx512Quad& q) {
    constexpr uint32_t at = At;
    __m512i v = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q.in[0] + at)));
    v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(q.in[1] + at)), 1);
    v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(q.in[2] + at)), 2);
    return _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(q.in[3] + at)), 3);
}

// The four vertices' halves, bytes 0-7 of each quarter of `window`: a zero
// exponent keeps only the sign; the others are rebiased by 112, so
// exponent 31 stays finite. Each half is moved to the top of its 32-bit
// lane and shifted down by 3 with its sign: it is then sign-extended and
// shifted up by 13, with its sign in bit 31 and copies of it in bits 28-30,
// which the mask clears.
FE_SKIN_INLINE __m512 Avx512DecodeHalves(__m512i window) {
    const __m512i high = _mm512_shuffle_epi8(
        window, _mm512_set4_epi32(0x07068080, 0x05048080, 0x03028080, 0x01008080));
    const __m512i t = _mm512_and_si512(_mm512_srai_epi32(high, 3), _mm512_set1_epi32(int32_t(0x8FFFE000u)));
    const __mmask16 zeroExponent = _mm512_testn_epi32_mask(t, _mm512_set1_epi32(0x0F800000));
    const __m512i rebiased = _mm512_add_epi32(t, _mm512_set1_epi32(112 << 23));
    return _mm512_castsi512_ps(
        _mm512_mask_and_epi32(rebiased, zeroExponent, t, _mm512_set1_epi32(int32_t(0x80000000u))));
}

// Four aligned 16-byte staged fields at byte `at`.
FE_SKIN_INLINE __m512 Avx512LoadStaged(const Avx512Quad& q, uint32_t at) {
    __m512 v = _mm512_castps128_ps512(_mm_load_ps(reinterpret_cast<const float*>(q.in[0] + at)));
    v = _mm512_insertf32x4(v, _mm_load_ps(reinterpret_cast<const float*>(q.in[1] + at)), 1);
    v = _mm512_insertf32x4(v, _mm_load_ps(reinterpret_cast<const float*>(q.in[2] + at)), 2);
    return _mm512_insertf32x4(v, _mm_load_ps(reinterpret_cast<const float*>(q.in[3] + at)), 3);
}

// Four vertices per register, vertex j in quarter j; their positions
// decoded and the 16 bytes of each that hold its byte-encoded unit vectors
// (Avx512UnitBytes) read before the body runs.
struct Avx512Width {
    using Float = __m512;
    using Int = __m512i;
    struct Group {
        Avx512Quad q;
        __m512 position;
        __m512i unitBytes;
    };
    struct IndexQuad {
        uint32_t v[4];
    };
    struct Lanes3 {
        __m512 x, y, z;
    };

    FE_SKIN_INLINE static __m512 Add(__m512 a, __m512 b) { return _mm512_add_ps(a, b); }
    FE_SKIN_INLINE static __m512 Mul(__m512 a, __m512 b) { return _mm512_mul_ps(a, b); }
    FE_SKIN_INLINE static __m512 Min(__m512 a, __m512 b) { return _mm512_min_ps(a, b); }
    FE_SKIN_INLINE static __m512 Set1(float v) { return _mm512_set1_ps(v); }
    FE_SKIN_INLINE static __m512i ToInt(__m512 v) { return _mm512_cvtps_epi32(v); }
    template <int Lane>
    FE_SKIN_INLINE static __m512 Broadcast(__m512 v) {
        return _mm512_permute_ps(v, _MM_SHUFFLE(Lane, Lane, Lane, Lane));
    }
    FE_SKIN_INLINE static __m512 SwapXZ(__m512 v) { return _mm512_permute_ps(v, _MM_SHUFFLE(3, 0, 1, 2)); }
    FE_SKIN_INLINE static __m512i PackBytes(__m512i n, __m512i f1, __m512i f2, __m512i c) {
        return _mm512_packus_epi16(_mm512_packs_epi32(n, f1), _mm512_packs_epi32(f2, c));
    }

    // Four whole matrices, one load each, turned into row r of every vertex
    // in register r (a 4 x 4 transpose of 128-bit rows).
    FE_SKIN_INLINE static SkinMatrix<Avx512Width> LoadQuad(const void* a, const void* b, const void* c, const void* d) {
        const __m512 ma = _mm512_loadu_ps(a), mb = _mm512_loadu_ps(b), mc = _mm512_loadu_ps(c), md = _mm512_loadu_ps(d);
        const __m512 ab01 = _mm512_shuffle_f32x4(ma, mb, _MM_SHUFFLE(1, 0, 1, 0));
        const __m512 ab23 = _mm512_shuffle_f32x4(ma, mb, _MM_SHUFFLE(3, 2, 3, 2));
        const __m512 cd01 = _mm512_shuffle_f32x4(mc, md, _MM_SHUFFLE(1, 0, 1, 0));
        const __m512 cd23 = _mm512_shuffle_f32x4(mc, md, _MM_SHUFFLE(3, 2, 3, 2));
        return {_mm512_shuffle_f32x4(ab01, cd01, _MM_SHUFFLE(2, 0, 2, 0)),
                _mm512_shuffle_f32x4(ab01, cd01, _MM_SHUFFLE(3, 1, 3, 1)),
                _mm512_shuffle_f32x4(ab23, cd23, _MM_SHUFFLE(2, 0, 2, 0)),
                _mm512_shuffle_f32x4(ab23, cd23, _MM_SHUFFLE(3, 1, 3, 1))};
    }

    template <uint32_t At>
    FE_SKIN_INLINE static IndexQuad Indices(const Group& g) {
        return {{SkinLoad32(g.q.in[0] + At), SkinLoad32(g.q.in[1] + At), SkinLoad32(g.q.in[2] + At),
                 SkinLoad32(g.q.in[3] + At)}};
    }
    FE_SKIN_INLINE static SkinMatrix<Avx512Width> Bones(const Matrix44* palette, const IndexQuad& indices, int k) {
        const int shift = 8 * k;
        return LoadQuad(&palette[(indices.v[0] >> shift) & 0xFF], &palette[(indices.v[1] >> shift) & 0xFF],
                        &palette[(indices.v[2] >> shift) & 0xFF], &palette[(indices.v[3] >> shift) & 0xFF]);
    }
    FE_SKIN_INLINE static __m512 Weight(const Group& g, uint32_t at) { return Avx512Splat(kSkinWeightFloats, g.q, at); }
    FE_SKIN_INLINE static SkinMatrix<Avx512Width> Previous(const uint8_t* previous, const Group& g, uint32_t at) {
        return LoadQuad(previous + 64u * g.q.in[0][at], previous + 64u * g.q.in[1][at], previous + 64u * g.q.in[2][at],
                        previous + 64u * g.q.in[3][at]);
    }
    FE_SKIN_INLINE static __m512 LoadStaged(const Group& g, uint32_t at) { return Avx512LoadStaged(g.q, at); }
    // The unit vector at byte At of each vertex: its bytes widened in place
    // to the lanes z, y, x, w, decoded by the scalar rule's float
    // expression (byte x scale - 1: the conversion is exact, then one
    // rounded multiply and one rounded subtraction), then x, y and z
    // splatted.
    template <class F, uint32_t At>
    FE_SKIN_INLINE static Lanes3 Unit(const Group& g) {
        constexpr int p = int(At - Avx512UnitBytes<F>::kAt);
        const __m512i widen = _mm512_set_epi8(
            -1, -1, -1, p + 3, -1, -1, -1, p + 2, -1, -1, -1, p + 1, -1, -1, -1, p, -1, -1, -1, p + 3, -1, -1, -1, p + 2,
            -1, -1, -1, p + 1, -1, -1, -1, p, -1, -1, -1, p + 3, -1, -1, -1, p + 2, -1, -1, -1, p + 1, -1, -1, -1, p, -1,
            -1, -1, p + 3, -1, -1, -1, p + 2, -1, -1, -1, p + 1, -1, -1, -1, p);
        const __m512 zyxw = _mm512_sub_ps(
            _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_shuffle_epi8(g.unitBytes, widen)), _mm512_set1_ps(kSkinUnitScale)),
            _mm512_set1_ps(1.0f));
        return {Broadcast<2>(zyxw), Broadcast<1>(zyxw), Broadcast<0>(zyxw)};
    }
};

// Where each 32-bit word of a quad's output comes from, for the 16 words of
// one 64-byte piece: Motion and position from their registers, the encoded
// fields from the packed bytes (fields in output order, one word each per
// vertex). The words that belong to no field (layout 0's spare word) are
// not written.
template <typename F, int Piece>
struct Avx512Image {
    static constexpr uint32_t kWords = F::kOutStride / 4;  // per vertex
    static constexpr uint32_t kShift = F::kShift / 4;
    static constexpr uint32_t kFieldWords = F::kLanes + (F::kLayout.colour && !F::kStaged ? 1 : 0);
    static_assert(kFieldWords <= 4, "the fields fit one 16-byte quarter");
    alignas(64) int32_t pointOrBytes[16] = {};
    alignas(64) int32_t motion[16] = {};
    uint16_t fromMotion = 0, written = 0;
    constexpr Avx512Image() {
        for (uint32_t i = 0; i < 16; ++i) {
            const uint32_t word = 16 * Piece + i, v = word / kWords, d = word % kWords;
            if (v >= 4) continue;
            if (d < kShift) {
                motion[i] = int32_t(4 * v + d);
                fromMotion |= uint16_t(1u << i);
            } else if (d < kShift + 3) {
                pointOrBytes[i] = int32_t(4 * v + d - kShift);
            } else if (d < kShift + 3 + kFieldWords) {
                pointOrBytes[i] = int32_t(16 + 4 * v + d - kShift - 3);
            } else {
                continue;
            }
            written |= uint16_t(1u << i);
        }
    }
};

// The output words of the first `vertices` vertices of a quad.
FE_SKIN_INLINE __mmask16 Avx512FirstWords(uint32_t vertices, uint32_t wordsPerVertex, int piece) {
    const int words = int(vertices * wordsPerVertex) - 16 * piece;
    return words >= 16 ? __mmask16(0xFFFF) : words <= 0 ? __mmask16(0) : __mmask16((1u << words) - 1);
}

// One 64-byte piece of the quad's output, put together from the three
// registers and written where its mask says.
template <typename F, int Piece, bool Whole>
FE_SKIN_INLINE void Avx512StorePiece(uint8_t* out, __m512 motion, __m512 point, __m512i bytes,
                                            uint32_t vertices) {
    static constexpr Avx512Image<F, Piece> kImage{};
    if constexpr (Piece * 16 < 4 * Avx512Image<F, Piece>::kWords) {
        __m512i words = _mm512_permutex2var_epi32(_mm512_castps_si512(point),
                                                  _mm512_load_si512(kImage.pointOrBytes), bytes);
        if constexpr (F::kShift != 0)
            words = _mm512_mask_permutexvar_epi32(words, kImage.fromMotion, _mm512_load_si512(kImage.motion),
                                                  _mm512_castps_si512(motion));
        uint8_t* at = out + 64 * Piece;
        if constexpr (Whole && kImage.written == 0xFFFF) {
            _mm512_storeu_si512(at, words);
        } else {
            const __mmask16 mask = Whole ? kImage.written
                                         : __mmask16(kImage.written &
                                                     Avx512FirstWords(vertices, Avx512Image<F, Piece>::kWords, Piece));
            _mm512_mask_storeu_epi32(at, mask, words);
        }
    }
}

// A quad's results: Motion and position as floats, the encoded fields as
// packed bytes, each vertex in its own quarter.
struct Avx512QuadResult {
    __m512 motion, point;
    __m512i bytes;
};

// Four vertices with K influences each.
template <int L, bool Motion, bool Staged, int K>
FE_SKIN_INLINE Avx512QuadResult Avx512SkinQuadCompute(const Avx512Quad& q, const Matrix44* palette,
                                                      const uint8_t* previous) {
    using F = Form<L, Motion, Staged>;
    using U = Avx512UnitBytes<F>;
    __m512 position;
    __m512i unitBytes = _mm512_setzero_si512();  // kept for staged vertices without tangents
    if constexpr (Staged) {
        position = Avx512LoadStaged(q, F::kIn.position);
        if constexpr (F::kTangents >= 1) unitBytes = Avx512LoadWindow<U::kAt>(q);
    } else {
        unitBytes = Avx512LoadWindow<U::kAt>(q);
        if constexpr (U::kWithPosition)
            position = Avx512DecodeHalves(unitBytes);
        else
            position = Avx512DecodeHalves(Avx512LoadWindow<F::kIn.position>(q));
    }
    const SkinLanes<Avx512Width> r = SkinBody<Avx512Width, F, K>({q, position, unitBytes}, palette, previous);
    __m512i bytes = SkinPackFields<Avx512Width>(r);
    static constexpr Avx512CarriedBytes<F> kCarried{};
    if constexpr (kCarried.mask != 0) {
        const __m512i carried = _mm512_min_epu8(_mm512_shuffle_epi8(unitBytes, _mm512_load_si512(kCarried.from)),
                                                _mm512_load_si512(kCarried.limit));
        bytes = _mm512_mask_mov_epi8(bytes, kCarried.mask, carried);
    }
    return {r.motion, r.point, bytes};
}

// A quad's vertices written to out one after another: all four (Whole), or
// only the first `vertices` (the others repeat the last input vertex and
// are not written).
template <int L, bool Motion, bool Staged, bool Whole>
FE_SKIN_INLINE void Avx512SkinQuadStore(uint8_t* out, const Avx512QuadResult& r, uint32_t vertices) {
    using F = Form<L, Motion, Staged>;
    const __m512 motion = r.motion, point = r.point;
    const __m512i bytes = r.bytes;
    // The quad's output words in at most three 64-byte writes.
    Avx512StorePiece<F, 0, Whole>(out, motion, point, bytes, vertices);
    Avx512StorePiece<F, 1, Whole>(out, motion, point, bytes, vertices);
    Avx512StorePiece<F, 2, Whole>(out, motion, point, bytes, vertices);
}

// A long mesh streams through memory: a quad's input and output lines are
// asked for about a kilobyte ahead (a prefetch never faults).
template <uint32_t InStride, uint32_t OutStride>
FE_SKIN_INLINE void Avx512PrefetchQuad(const uint8_t* in, const uint8_t* out) {
    _mm_prefetch(reinterpret_cast<const char*>(in) + 1024, _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(in) + 1024 + 2 * InStride, _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(out) + 1024, _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(out) + 1024 + 2 * OutStride, _MM_HINT_T0);
}

// n vertices with K influences each, four at a time. The last one to three
// are skinned in a quad whose spare places repeat the last vertex.
template <int L, bool Motion, bool Staged, int K>
FE_SKIN_INLINE void Avx512SkinRun(uint8_t* out, const uint8_t* in, uint32_t n, const Matrix44* palette,
                                         const uint8_t* previous) {
    using F = Form<L, Motion, Staged>;
    constexpr uint32_t is = F::kInStride, os = F::kOutStride;
    uint32_t v = 0;
    // The two-tangent layouts, whose quads are the longest, are skinned two
    // quads at a time: both are computed before either is written, so the
    // second one's reads need not wait behind the first one's writes.
    if constexpr (F::kTangents >= 2) {
        for (; v + 8 <= n; v += 8, in += 8 * is, out += 8 * os) {
            Avx512PrefetchQuad<is, os>(in, out);
            Avx512PrefetchQuad<is, os>(in + 4 * is, out + 4 * os);
            const Avx512Quad a{{in, in + is, in + 2 * is, in + 3 * is}};
            const Avx512Quad b{{in + 4 * is, in + 5 * is, in + 6 * is, in + 7 * is}};
            const Avx512QuadResult ra = Avx512SkinQuadCompute<L, Motion, Staged, K>(a, palette, previous);
            const Avx512QuadResult rb = Avx512SkinQuadCompute<L, Motion, Staged, K>(b, palette, previous);
            Avx512SkinQuadStore<L, Motion, Staged, true>(out, ra, 4);
            Avx512SkinQuadStore<L, Motion, Staged, true>(out + 4 * os, rb, 4);
        }
    }
    for (; v + 4 <= n; v += 4, in += 4 * is, out += 4 * os) {
        Avx512PrefetchQuad<is, os>(in, out);
        const Avx512Quad q{{in, in + is, in + 2 * is, in + 3 * is}};
        const Avx512QuadResult r = Avx512SkinQuadCompute<L, Motion, Staged, K>(q, palette, previous);
        Avx512SkinQuadStore<L, Motion, Staged, true>(out, r, 4);
    }
    const uint32_t rest = n - v;
    if (rest == 0) return;
    const uint8_t* last = in + (rest - 1) * is;
    const Avx512Quad q{{in, rest > 1 ? in + is : last, rest > 2 ? in + 2 * is : last, last}};
    const Avx512QuadResult r = Avx512SkinQuadCompute<L, Motion, Staged, K>(q, palette, previous);
    Avx512SkinQuadStore<L, Motion, Staged, false>(out, r, rest);
}

// This build's run for the shared walks (SkinKernelWalk.h).
struct Avx512Build {
    template <int L, bool Motion, bool Staged, int K>
    FE_SKIN_INLINE static void Run(uint8_t* out, const uint8_t* in, uint32_t n, const Matrix44* palette,
                                          const uint8_t* previous) {
        Avx512SkinRun<L, Motion, Staged, K>(out, in, n, palette, previous);
    }
};

}  // namespace

const SkinningKernel SkinGroupedPackedAvx512[kSkinKernelEntries] =
    FE_SKIN_KERNEL_TABLE(SkinWalkGrouped, Avx512Build, false);
const SkinningKernel SkinGroupedStagedAvx512[kSkinKernelEntries] =
    FE_SKIN_KERNEL_TABLE(SkinWalkGrouped, Avx512Build, true);
const SkinningKernel UngroupedSourceKernelsAvx512[kSkinKernelEntries] =
    FE_SKIN_KERNEL_TABLE(SkinWalkUngrouped, Avx512Build, false);
const SkinningKernel UngroupedUnpackedKernelsAvx512[kSkinKernelEntries] =
    FE_SKIN_KERNEL_TABLE(SkinWalkUngrouped, Avx512Build, true);
