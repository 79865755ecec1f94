// Quaternion helpers on four float lanes (x, y, z, w), shared by the block
// decoder and the sampler.
#pragma once
#include <xmmintrin.h>

// Each lane that is not finite becomes the identity's lane (0, 0, 0, 1).
inline __m128 AnimReplaceNonFinite(__m128 q) {
    // x - x is 0 for finite lanes and NaN otherwise.
    const __m128 finite = _mm_cmpeq_ps(_mm_sub_ps(q, q), _mm_setzero_ps());
    return _mm_or_ps(_mm_and_ps(finite, q), _mm_andnot_ps(finite, _mm_set_ps(1.0f, 0.0f, 0.0f, 0.0f)));
}

// q divided by its length; a zero or non-finite q gives identity lanes where
// the quotient is not finite.
inline __m128 AnimNormaliseQuat(__m128 q) {
    __m128 sq = _mm_mul_ps(q, q);
    sq = _mm_add_ps(sq, _mm_shuffle_ps(sq, sq, _MM_SHUFFLE(2, 3, 0, 1)));
    sq = _mm_add_ps(sq, _mm_shuffle_ps(sq, sq, _MM_SHUFFLE(1, 0, 3, 2)));
    return AnimReplaceNonFinite(_mm_div_ps(q, _mm_sqrt_ps(sq)));
}
