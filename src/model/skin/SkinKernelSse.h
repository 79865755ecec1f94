// What every build of the skinning kernels and the staging code share: the
// layout constants of a kernel's form (layout, Motion, packed or staged
// input) and the SSE2 helpers the staging code uses. The kernels' body is
// SkinKernelBody.h's; the SSE2 build is SkinKernelsSse2.h.
// The inline functions here are SSE2 code with external linkage: the wider
// builds (SkinKernelsAvx2.cpp, SkinKernelsAvx512.cpp) use only Form and the
// constants from this header.
#pragma once
#include <emmintrin.h>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "model/skin/SkinEncoding.h"
#include "model/skin/SkinLayout.h"
#include "model/skin/SkinningKernel.h"

// The sanitizer build leaves inlining to the compiler: forced into each of
// the 48 kernels, the instrumented helpers take minutes to compile there.
#if defined(FE_SANITIZE)
#define FE_SKIN_INLINE inline
#else
#define FE_SKIN_INLINE __attribute__((always_inline)) inline
#endif

namespace skin_sse {

FE_SKIN_INLINE uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

FE_SKIN_INLINE void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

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

// (x, y, z, w) lanes to (z, y, x, w) and back: the same swap.
FE_SKIN_INLINE __m128 SwapXZ(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 0, 1, 2)); }

template <int L, bool Motion, bool Staged>
struct Form {
    static constexpr SkinLayout kLayout = kSkinLayouts[L];
    static constexpr SkinFieldOffsets kIn = Staged ? kLayout.staged : kLayout.packed;
    static constexpr SkinFieldOffsets kOut = kLayout.output;
    static constexpr uint32_t kInStride = Staged ? kLayout.stagedStride : kLayout.packedStride;
    static constexpr uint32_t kOutStride = Motion ? kLayout.outputMotionStride : kLayout.outputStride;
    static constexpr uint32_t kShift = Motion ? kSkinMotionBytes : 0;
    static constexpr bool kStaged = Staged;
    static constexpr bool kMotion = Motion;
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

}  // namespace skin_sse
