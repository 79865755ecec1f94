// The cloth kernels, written once over a vector-operations policy: ClothSimdOps
// works on whole __m128 vectors, ClothScalarOps lane by lane with the same
// single-lane approximations and the same order of operations, so both give
// the same bits.
#include <xmmintrin.h>
#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "core/math/fFastMath.h"
#include "core/math/fFastMathKernels.h"
#include "model/cloth/frModelCloth.h"

namespace {

// Runs the cloth steps as templates over an operations policy: bone skinning, damped integration
// blended toward targets, wind from per-vertex frames, capsule and sphere push-out, distance
// constraints, tension added into the w lane, and packing of render vertices. The Kernel argument
// of each frModelCloth entry point picks the policy at run time. The vector policy also hands
// whole groups of four records or particles to lane kernels, which transpose four vectors into one
// register per component; the leftover items then go through the same one-at-a-time loop. Every
// kernel that stores a whole position writes w as zero, while the tension passes add into w.
// Packed records are read at fixed byte strides through memcpy.
inline float ClothRsqrt(float x) { return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x))); }
// Single-lane forms of the hardware reciprocal and square root, used by both policies so the
// scalar path rounds exactly as one lane of the vector path does.
inline float ClothRcp(float x) { return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(x))); }
inline float ClothSqrt(float x) { return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(x))); }
// Maps a stored byte to roughly [-1, 1]: 0 gives -1, 127 gives 0, 254 gives 1, and 255 gives
// 128/127 - 1, about 1.008. Pack writes values on the same scale.
inline float ClothCoefficient(uint8_t q) { return float(q) / 127.0f - 1.0f; }

// Vector policy: one __m128 holds x, y, z, w of one value, and every operation matches
// ClothScalarOps lane for lane.
struct ClothSimdOps {
    using V = __m128;
    static V Load(const Vector4& v) { return v.Load(); }
    // _mm_store_ps needs &d.x on a 16-byte boundary.
    static void Store(Vector4& d, V v) { _mm_store_ps(&d.x, v); }
    static V Zero() { return _mm_setzero_ps(); }
    // TransformPoint's arithmetic kept in registers (its result would come
    // back through memory in two halves and stall the vector load after it).
    static V Point(const Vector4& p, const Matrix44& m) {
        // Row-vector product p.x*row0 + p.y*row1 + p.z*row2 + row3; p.w is ignored, so the bone's
        // translation row is always added.
        V r = _mm_mul_ps(_mm_set1_ps(p.x), m.row[0].Load());
        r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(p.y), m.row[1].Load()));
        r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(p.z), m.row[2].Load()));
        return _mm_add_ps(r, m.row[3].Load());
    }
    static V Add(V a, V b) { return _mm_add_ps(a, b); }
    static V Sub(V a, V b) { return _mm_sub_ps(a, b); }
    static V Mul(V a, float s) { return _mm_mul_ps(a, _mm_set1_ps(s)); }
    // Subtracting from zero, rather than flipping the sign bit, turns a zero lane into +0, as
    // ClothScalarOps::Neg does.
    static V Neg(V a) { return _mm_sub_ps(_mm_setzero_ps(), a); }
    // _mm_set_epi32 lists lanes from high to low, so the mask keeps x, y, z and zeroes w.
    static V ClearW(V a) { return _mm_and_ps(a, _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1))); }
    static V SetW(V a, float w) {
        V hi = _mm_shuffle_ps(a, _mm_set_ss(w), _MM_SHUFFLE(0, 0, 2, 2));  // (z, z, w', w')
        // Takes x and y from a, then lanes 0 and 2 of hi (z and the new w), giving (x, y, z, w).
        return _mm_shuffle_ps(a, hi, _MM_SHUFFLE(2, 0, 1, 0));
    }
    // i must be 0 to 3; the value goes through an aligned stack copy.
    static float Lane(V a, int i) {
        alignas(16) float f[4];
        _mm_store_ps(f, a);
        return f[i];
    }
    // The w lane is multiplied but never summed; adding (x + y) + z in that order keeps the result
    // equal to the scalar Dot3.
    static float Dot3(V a, V b) {
        V m = _mm_mul_ps(a, b);
        float x = _mm_cvtss_f32(m), y = _mm_cvtss_f32(_mm_shuffle_ps(m, m, 1)),
              z = _mm_cvtss_f32(_mm_shuffle_ps(m, m, 2));
        return (x + y) + z;
    }
    // (a.y b.z - a.z b.y, a.z b.x - a.x b.z, a.x b.y - a.y b.x, 0)
    static V Cross(V a, V b) {
        V ayzx = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 2, 1)), bzxy = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 1, 0, 2));
        V azxy = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 1, 0, 2)), byzx = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 0, 2, 1));
        // ClearW makes w exactly 0, as the scalar form does; the shuffled w lanes alone would give
        // a.w*b.w - a.w*b.w, which is NaN when a w is infinite.
        return ClearW(_mm_sub_ps(_mm_mul_ps(ayzx, bzxy), _mm_mul_ps(azxy, byzx)));
    }
    // _mm_set_ps lists lanes from high to low, so ax lands in lane 0 and az in lane 1. The result
    // is the geometric mean of (1 + cos ax)/2 and (1 + cos az)/2: it is 1 when both cosines are 1
    // and 0 when either is -1.
    static float Gust(float ax, float az) {
        V c = FastCos4(_mm_set_ps(0.0f, 0.0f, az, ax));
        V h = _mm_add_ps(_mm_set1_ps(0.5f), _mm_mul_ps(_mm_set1_ps(0.5f), c));
        return ClothSqrt(Lane(h, 0) * Lane(h, 1));
    }
    static uint32_t Pack(V v) {
        // Only the upper side is clamped here; values below -1 are caught by the saturating packs.
        // A component of -1 becomes 0, 0 becomes 127 and 1 becomes 254, the inverse of
        // ClothCoefficient.
        V s = _mm_add_ps(_mm_mul_ps(_mm_min_ps(v, _mm_set1_ps(1.0f)), _mm_set1_ps(127.0f)), _mm_set1_ps(127.0f));
        // Byte 0 of the result gets z, byte 1 y, byte 2 x and byte 3 w. For example, (1, 0, -1, 0)
        // packs to 0x7FFE7F00.
        s = _mm_shuffle_ps(s, s, _MM_SHUFFLE(3, 0, 1, 2));  // z, y, x, w
        // Rounds by the current MXCSR mode, as _mm_cvtss_si32 does in the scalar Pack.
        __m128i i = _mm_cvtps_epi32(s);
        // Saturates to int16 and then to unsigned bytes, so each lane ends in 0..255 and the four
        // lanes sit in the low 32 bits.
        i = _mm_packs_epi32(i, i);
        i = _mm_packus_epi16(i, i);
        return uint32_t(_mm_cvtsi128_si32(i));
    }
};

// Scalar policy: four floats per value, each operation written with the same operand order as
// ClothSimdOps.
struct ClothScalarOps {
    struct V {
        float e[4];
    };
    static V Load(const Vector4& v) { return V{{v.x, v.y, v.z, v.w}}; }
    static void Store(Vector4& d, V v) { d = Vector4(v.e[0], v.e[1], v.e[2], v.e[3]); }
    static V Zero() { return V{{0, 0, 0, 0}}; }
    // Goes through TransformPoint; the vector policy does the same row product in registers.
    static V Point(const Vector4& p, const Matrix44& m) { return Load(TransformPoint(p, m)); }
    static V Add(V a, V b) { return V{{a.e[0] + b.e[0], a.e[1] + b.e[1], a.e[2] + b.e[2], a.e[3] + b.e[3]}}; }
    static V Sub(V a, V b) { return V{{a.e[0] - b.e[0], a.e[1] - b.e[1], a.e[2] - b.e[2], a.e[3] - b.e[3]}}; }
    static V Mul(V a, float s) { return V{{a.e[0] * s, a.e[1] * s, a.e[2] * s, a.e[3] * s}}; }
    static V Neg(V a) { return V{{0.0f - a.e[0], 0.0f - a.e[1], 0.0f - a.e[2], 0.0f - a.e[3]}}; }
    static V ClearW(V a) { return V{{a.e[0], a.e[1], a.e[2], 0.0f}}; }
    static V SetW(V a, float w) { return V{{a.e[0], a.e[1], a.e[2], w}}; }
    static float Lane(V a, int i) { return a.e[i]; }
    // Same grouping as ClothSimdOps::Dot3.
    static float Dot3(V a, V b) { return (a.e[0] * b.e[0] + a.e[1] * b.e[1]) + a.e[2] * b.e[2]; }
    static V Cross(V a, V b) {
        return V{{a.e[1] * b.e[2] - a.e[2] * b.e[1], a.e[2] * b.e[0] - a.e[0] * b.e[2],
                  a.e[0] * b.e[1] - a.e[1] * b.e[0], 0.0f}};
    }
    static float Gust(float ax, float az) {
        // Each angle is evaluated in lane 0 of its own FastCos4 call, with the other lanes zero.
        float cx = _mm_cvtss_f32(FastCos4(_mm_set_ss(ax))), cz = _mm_cvtss_f32(FastCos4(_mm_set_ss(az)));
        return ClothSqrt((0.5f + 0.5f * cx) * (0.5f + 0.5f * cz));
    }
    static uint32_t Pack(V v) {
        // Lane order z, y, x, w, matching the shuffle in ClothSimdOps::Pack.
        const int order[4] = {2, 1, 0, 3};
        uint32_t r = 0;
        for (int i = 0; i < 4; ++i) {
            int q = _mm_cvtss_si32(_mm_set_ss(std::min(v.e[order[i]], 1.0f) * 127.0f + 127.0f));
            // This clamp stands in for the vector path's saturating packs.
            q = q < 0 ? 0 : (q > 255 ? 255 : q);
            r |= uint32_t(q) << (8 * i);
        }
        return r;
    }
};

// With useBones false, every index resolves to bones[0]; the index is not range checked here.
const Matrix44& ClothBone(const Matrix44* bones, uint32_t index, bool useBones) {
    return bones[useBones ? index : 0u];
}

// Each skinned position is the sum over four influences of (bone_j applied to the bind point) ×
// weight_j/255, with w cleared. out2, when not null, receives the same value. Records are 20 bytes
// apart and are copied out with memcpy, so no alignment of skins is needed.
template <class O>
void SkinT(uint32_t count, const frClothSkinRecord* skins, Vector4* out, Vector4* out2, const Matrix44* bones,
           bool useBones) {
    for (uint32_t i = 0; i < count; ++i) {
        frClothSkinRecord r;
        std::memcpy(&r, reinterpret_cast<const uint8_t*>(skins) + 20u * i, sizeof r);
        const Vector4 bind(r.bind[0], r.bind[1], r.bind[2], 0.0f);
        typename O::V acc = O::Zero();
        for (int j = 0; j < 4; ++j) {
            // Weights are not normalised: bytes that sum to 255 give a full blend, so (255, 0, 0,
            // 0) uses bone 0 alone. All four bones are evaluated even at weight 0.
            const float w = float(r.weight[j]) / 255.0f;
            acc = O::Add(acc, O::Mul(O::Point(bind, ClothBone(bones, r.bone[j], useBones)), w));
        }
        acc = O::ClearW(acc);
        O::Store(out[i], acc);
        if (out2) O::Store(out2[i], acc);
    }
}

// y becomes x*(1 + ks) + gravity*gain*dt² - y*ks, where ks = FastPow(damping, dt)*gain. That is x
// + ks*(x - y) plus the gravity term, which is then blended toward t by follow. y is both the
// older input and the output; each index is read before it is written.
template <class O>
void IntegrateT(uint32_t count, const Vector4* x, Vector4* y, const Vector4* t, const float* follow, float damping,
                float gain, float dt, const Vector4& gravity) {
    const float k = FastPow(damping, dt);
    const float ks = k * gain, a = 1.0f + ks, b = gain * (dt * dt);
    const typename O::V gb = O::Mul(O::Load(gravity), b);
    for (uint32_t i = 0; i < count; ++i) {
        float f;
        std::memcpy(&f, follow + i, 4);
        // Example with gain 1, k 1 and no gravity: x = 1 and y = 0.9 give 2 - 0.9 = 1.1. The
        // grouping ((x*a + gb) - y*ks) is the same in both policies.
        typename O::V v = O::Sub(O::Add(O::Mul(O::Load(x[i]), a), gb), O::Mul(O::Load(y[i]), ks));
        // A follow of 1 keeps the simulated value, 0 snaps to t, and 0.5 takes the midpoint.
        v = O::Add(O::Mul(v, f), O::Mul(O::Load(t[i]), 1.0f - f));
        O::Store(y[i], O::ClearW(v));
    }
}

// Lane forms of the hot loops: four records or particles per __m128, one
// component per register. Each lane does the same operations in the same
// order as the one-at-a-time kernels (same hardware approximations, operand
// order of min/max kept), so their results are bit for bit the same.
struct ClothLanes {
    // After ClothGather, x holds the x components of four vectors, y the y components, and so on.
    __m128 x, y, z, w;
};

inline ClothLanes ClothGather(const Vector4& a, const Vector4& b, const Vector4& c, const Vector4& d) {
    ClothLanes l{a.Load(), b.Load(), c.Load(), d.Load()};
    // Turns four row vectors into four component registers; the transpose in ClothScatter undoes
    // it.
    _MM_TRANSPOSE4_PS(l.x, l.y, l.z, l.w);
    return l;
}

// out[k] receives the k-th vector again, with all four lanes.
inline void ClothScatter(ClothLanes l, __m128 out[4]) {
    _MM_TRANSPOSE4_PS(l.x, l.y, l.z, l.w);
    out[0] = l.x;
    out[1] = l.y;
    out[2] = l.z;
    out[3] = l.w;
}

inline __m128 ClothLaneDot(__m128 ax, __m128 ay, __m128 az, __m128 bx, __m128 by, __m128 bz) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(ax, bx), _mm_mul_ps(ay, by)), _mm_mul_ps(az, bz));
}

// Mask lanes must be all ones or all zeros, as the _mm_cmp results passed here are.
inline __m128 ClothLaneSelect(__m128 mask, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// Four consecutive particles pushed out along q = p - (nearest point); the
// particles whose q is zero keep their position (w included).
inline void ClothLanePush(Vector4* p, const ClothLanes& x, __m128 qx, __m128 qy, __m128 qz, __m128 weight,
                          __m128 radius) {
    const __m128 zero = _mm_setzero_ps();
    const __m128 l2 = ClothLaneDot(qx, qy, qz, qx, qy, qz);
    const __m128 ok = _mm_cmpgt_ps(l2, zero);
    // c = weight*(1 - radius/|q|), clamped to at most 0, so only particles inside the radius move.
    // Example: weight 1, radius 1 and |q| = 0.5 give c = -1 and the position p + q, which puts the
    // particle on the surface; weight 0.5 moves it half way. When l2 = 0 the rsqrt is infinite and
    // c is NaN or infinite; the select below discards those lanes.
    const __m128 c = _mm_min_ps(_mm_sub_ps(weight, _mm_mul_ps(_mm_mul_ps(radius, weight), _mm_rsqrt_ps(l2))), zero);
    ClothLanes n{ClothLaneSelect(ok, _mm_sub_ps(x.x, _mm_mul_ps(qx, c)), x.x),
                 ClothLaneSelect(ok, _mm_sub_ps(x.y, _mm_mul_ps(qy, c)), x.y),
                 ClothLaneSelect(ok, _mm_sub_ps(x.z, _mm_mul_ps(qz, c)), x.z), _mm_andnot_ps(ok, x.w)};
    __m128 out[4];
    ClothScatter(n, out);
    for (int k = 0; k < 4; ++k) _mm_store_ps(&p[k].x, out[k]);
}

// Unaligned load, since weights + i need not sit on a 16-byte boundary.
inline __m128 ClothLoadWeights(const float* w) { return _mm_loadu_ps(w); }

// Handles particles in full groups of four and reports in done the first index left over (count
// rounded down to a multiple of 4). CapsulesT finishes the rest one at a time.
void ClothCapsulesLanes(Vector4* p, uint32_t count, const float* weights, const frClothCapsule& cap, uint32_t& done) {
    const __m128 ox = _mm_set1_ps(cap.start.x), oy = _mm_set1_ps(cap.start.y), oz = _mm_set1_ps(cap.start.z);
    const __m128 ux = _mm_set1_ps(cap.direction.x), uy = _mm_set1_ps(cap.direction.y),
                 uz = _mm_set1_ps(cap.direction.z);
    const __m128 len = _mm_set1_ps(cap.length), r = _mm_set1_ps(cap.radius), zero = _mm_setzero_ps();
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const ClothLanes x = ClothGather(p[i], p[i + 1], p[i + 2], p[i + 3]);
        const __m128 dx = _mm_sub_ps(x.x, ox), dy = _mm_sub_ps(x.y, oy), dz = _mm_sub_ps(x.z, oz);
        // t = dot(p - start, direction), clamped to [0, length]. When direction is unit, q below
        // is the offset from the nearest axis point; for example, length 2 and a dot of 3 give t =
        // 2, the end cap. The operand order of min and max matches the scalar std::min and
        // std::max, NaN included.
        const __m128 t = _mm_min_ps(len, _mm_max_ps(zero, ClothLaneDot(dx, dy, dz, ux, uy, uz)));
        ClothLanePush(p + i, x, _mm_sub_ps(dx, _mm_mul_ps(ux, t)), _mm_sub_ps(dy, _mm_mul_ps(uy, t)),
                      _mm_sub_ps(dz, _mm_mul_ps(uz, t)), ClothLoadWeights(weights + i), r);
    }
    done = i;
}

// Same grouping as ClothCapsulesLanes, with q = p - centre.
void ClothSpheresLanes(Vector4* p, uint32_t count, const float* weights, const frClothSphere& s, uint32_t& done) {
    const __m128 cx = _mm_set1_ps(s.centre[0]), cy = _mm_set1_ps(s.centre[1]), cz = _mm_set1_ps(s.centre[2]);
    const __m128 r = _mm_set1_ps(s.radius);
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const ClothLanes x = ClothGather(p[i], p[i + 1], p[i + 2], p[i + 3]);
        ClothLanePush(p + i, x, _mm_sub_ps(x.x, cx), _mm_sub_ps(x.y, cy), _mm_sub_ps(x.z, cz),
                      ClothLoadWeights(weights + i), r);
    }
    done = i;
}

// Four constraint records: their corrected ends (x, y, z per lane) and a bit
// per record with a nonzero distance.
struct ClothConstraintResult {
    // One register per coordinate of the four new a ends and the four new b ends. Bit j of ok is
    // set when record j's squared distance is above zero.
    __m128 ax, ay, az, bx, by, bz;
    int ok;
};

__attribute__((always_inline)) inline ClothConstraintResult ClothConstraintLanes(const Vector4* p,
                                                                                 const frClothConstraint* r, __m128 sh,
                                                                                 __m128 s, __m128 cap) {
    // Indices come from each record's a and b fields; two records of the group may name the same
    // particle.
    const ClothLanes a = ClothGather(p[r[0].a], p[r[1].a], p[r[2].a], p[r[3].a]);
    const ClothLanes b = ClothGather(p[r[0].b], p[r[1].b], p[r[2].b], p[r[3].b]);
    const __m128 dx = _mm_sub_ps(b.x, a.x), dy = _mm_sub_ps(b.y, a.y), dz = _mm_sub_ps(b.z, a.z);
    const __m128 l2 = ClothLaneDot(dx, dy, dz, dx, dy, dz);
    // The four 12-byte records as three vectors: (ab0 rest0 share0 ab1)
    // (rest1 share1 ab2 rest2) (share2 ab3 rest3 share3).
    const float* rf = reinterpret_cast<const float*>(r);
    const __m128 v0 = _mm_loadu_ps(rf), v1 = _mm_loadu_ps(rf + 4), v2 = _mm_loadu_ps(rf + 8);
    // Builds (rest0, rest1, rest2, rest3): it first pairs rest0 with rest1 and rest2 with rest3,
    // then takes the even lanes.
    const __m128 rest = _mm_shuffle_ps(_mm_shuffle_ps(v0, v1, _MM_SHUFFLE(0, 0, 1, 1)),
                                       _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(2, 2, 3, 3)), _MM_SHUFFLE(2, 0, 2, 0));
    // Builds (share0, share1, share2, share3); the inner shuffle of v2 yields (share2, share3,
    // share2, share3).
    const __m128 share = _mm_shuffle_ps(_mm_shuffle_ps(v0, v1, _MM_SHUFFLE(1, 1, 2, 2)),
                                        _mm_shuffle_ps(v2, v2, _MM_SHUFFLE(3, 0, 3, 0)), _MM_SHUFFLE(1, 0, 2, 0));
    // f = min(cap, s*h*rest/|d| - s), with sh = s*h. Example: s = 1, h = 1, rest 1 and |d| = 2
    // give f = -0.5; with share 0.5, each end moves a quarter of d inward, leaving a distance of
    // 1. cap limits how far a pair that is too short is pushed apart.
    const __m128 f = _mm_min_ps(cap, _mm_sub_ps(_mm_mul_ps(_mm_mul_ps(sh, rest), _mm_rsqrt_ps(l2)), s));
    // share is a's part of the correction and 1 - share is b's part; a share of 1 moves only a.
    const __m128 fa = _mm_mul_ps(f, share), fb = _mm_mul_ps(f, _mm_sub_ps(_mm_set1_ps(1.0f), share));
    return {_mm_sub_ps(a.x, _mm_mul_ps(dx, fa)),
            _mm_sub_ps(a.y, _mm_mul_ps(dy, fa)),
            _mm_sub_ps(a.z, _mm_mul_ps(dz, fa)),
            _mm_add_ps(b.x, _mm_mul_ps(dx, fb)),
            _mm_add_ps(b.y, _mm_mul_ps(dy, fb)),
            _mm_add_ps(b.z, _mm_mul_ps(dz, fb)),
            _mm_movemask_ps(_mm_cmpgt_ps(l2, _mm_setzero_ps()))};
}

// Writes four records' ends (w cleared) in record order: a, then b.
__attribute__((always_inline)) inline void ClothConstraintStore(Vector4* p, const frClothConstraint* r,
                                                                const ClothConstraintResult& c) {
    // The w lanes are stored as zero, matching the ClearW in ConstraintT.
    __m128 na[4], nb[4];
    ClothScatter({c.ax, c.ay, c.az, _mm_setzero_ps()}, na);
    ClothScatter({c.bx, c.by, c.bz, _mm_setzero_ps()}, nb);
    if (c.ok == 0xF) {  // the usual case: every record corrects
        for (int j = 0; j < 4; ++j) {
            _mm_store_ps(&p[r[j].a].x, na[j]);
            _mm_store_ps(&p[r[j].b].x, nb[j]);
        }
        return;
    }
    // Records are written in order, a before b, so when two records share a particle the later
    // store wins, as in the scalar group loop.
    for (int j = 0; j < 4; ++j) {
        if (!(c.ok & (1 << j))) continue;
        _mm_store_ps(&p[r[j].a].x, na[j]);
        _mm_store_ps(&p[r[j].b].x, nb[j]);
    }
}

// Four frame vectors u = k2 n + k1 e1 + k0 e2 (w lanes included), normalised
// and added in record order to the accumulators of their particles.
void ClothWindFramesLanes(const Vector4* x, const frClothVertexFrame* fr, Vector4* acc) {
    // Gathers the three frame corners for four frames at once; the w lanes go through the same
    // differences as x, y and z.
    const ClothLanes a = ClothGather(x[fr[0].a], x[fr[1].a], x[fr[2].a], x[fr[3].a]);
    const ClothLanes b = ClothGather(x[fr[0].b], x[fr[1].b], x[fr[2].b], x[fr[3].b]);
    const ClothLanes c = ClothGather(x[fr[0].c], x[fr[1].c], x[fr[2].c], x[fr[3].c]);
    const ClothLanes e1{_mm_sub_ps(b.x, a.x), _mm_sub_ps(b.y, a.y), _mm_sub_ps(b.z, a.z), _mm_sub_ps(b.w, a.w)};
    const ClothLanes e2{_mm_sub_ps(c.x, a.x), _mm_sub_ps(c.y, a.y), _mm_sub_ps(c.z, a.z), _mm_sub_ps(c.w, a.w)};
    // Cross product e1 × e2 per lane, in the same operand order as the scalar Cross.
    const __m128 nx = _mm_sub_ps(_mm_mul_ps(e1.y, e2.z), _mm_mul_ps(e1.z, e2.y));
    const __m128 ny = _mm_sub_ps(_mm_mul_ps(e1.z, e2.x), _mm_mul_ps(e1.x, e2.z));
    const __m128 nz = _mm_sub_ps(_mm_mul_ps(e1.x, e2.y), _mm_mul_ps(e1.y, e2.x));
    // The coefficients q / 127 - 1 of the four frames, byte j of each word.
    uint32_t q[4];
    // memcpy into a word puts byte j at bits 8j on this little-endian target, so a shift of 0
    // reads normal[0], 8 reads normal[1] and 16 reads normal[2].
    for (int k = 0; k < 4; ++k) std::memcpy(&q[k], fr[k].normal, 4);
    const __m128i words = _mm_set_epi32(int(q[3]), int(q[2]), int(q[1]), int(q[0]));
    const __m128i low = _mm_set1_epi32(0xFF);
    const __m128 d127 = _mm_set1_ps(127.0f), one = _mm_set1_ps(1.0f);
    auto coefficient = [&](int shift) {
        const __m128i b = _mm_and_si128(_mm_srli_epi32(words, shift), low);
        // A true division, so the bits equal ClothCoefficient's float(q) / 127.0f - 1.0f.
        return _mm_sub_ps(_mm_div_ps(_mm_cvtepi32_ps(b), d127), one);
    };
    const __m128 k0 = coefficient(0), k1 = coefficient(8), k2 = coefficient(16);
    auto comp = [&](__m128 n, __m128 u1, __m128 u2) {
        return _mm_add_ps(_mm_add_ps(_mm_mul_ps(n, k2), _mm_mul_ps(u1, k1)), _mm_mul_ps(u2, k0));
    };
    const ClothLanes u{comp(nx, e1.x, e2.x), comp(ny, e1.y, e2.y), comp(nz, e1.z, e2.z),
                       comp(_mm_setzero_ps(), e1.w, e2.w)};
    const __m128 l2 = ClothLaneDot(u.x, u.y, u.z, u.x, u.y, u.z);
    // Frames with a zero-length u add nothing, like the scalar continue; their NaN or infinite
    // lanes are never stored.
    const int ok = _mm_movemask_ps(_mm_cmpgt_ps(l2, _mm_setzero_ps()));
    const __m128 r = _mm_rsqrt_ps(l2);
    __m128 v[4];
    ClothScatter({_mm_mul_ps(u.x, r), _mm_mul_ps(u.y, r), _mm_mul_ps(u.z, r), _mm_mul_ps(u.w, r)}, v);
    // Each add reloads acc, so when two of the four frames name the same particle, both
    // contributions land, in frame order.
    for (int k = 0; k < 4; ++k) {
        if (!(ok & (1 << k))) continue;
        _mm_store_ps(&acc[fr[k].p].x, _mm_add_ps(acc[fr[k].p].Load(), v[k]));
    }
}

// Four consecutive particles moved along their normalised accumulated normal,
// signed to face the wind; those named by no frame keep their position.
void ClothWindParticlesLanes(Vector4* x, const Vector4* acc, const Vector4& gust, const Vector4& wind, float response,
                             float dt) {
    // Works on entries 0..3 of the passed pointers. Lanes with l2 = 0 get an infinite rsqrt and
    // NaN normals, which the ok select drops.
    const ClothLanes m = ClothGather(acc[0], acc[1], acc[2], acc[3]);
    const ClothLanes p = ClothGather(x[0], x[1], x[2], x[3]);
    const __m128 zero = _mm_setzero_ps();
    const __m128 l2 = ClothLaneDot(m.x, m.y, m.z, m.x, m.y, m.z);
    const __m128 ok = _mm_cmpgt_ps(l2, zero);
    const __m128 r = _mm_rsqrt_ps(l2);
    __m128 mx = _mm_mul_ps(m.x, r), my = _mm_mul_ps(m.y, r), mz = _mm_mul_ps(m.z, r);
    // The gust factor per particle uses cos(x*gust.x + gust.z) and cos(z*gust.y + gust.w),
    // combined as in ClothSimdOps::Gust.
    const __m128 cx = FastCos4(_mm_add_ps(_mm_mul_ps(p.x, _mm_set1_ps(gust.x)), _mm_set1_ps(gust.z)));
    const __m128 cz = FastCos4(_mm_add_ps(_mm_mul_ps(p.z, _mm_set1_ps(gust.y)), _mm_set1_ps(gust.w)));
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 g = _mm_sqrt_ps(
        _mm_mul_ps(_mm_add_ps(half, _mm_mul_ps(half, cx)), _mm_add_ps(half, _mm_mul_ps(half, cz))));
    __m128 e = ClothLaneDot(mx, my, mz, _mm_set1_ps(wind.x), _mm_set1_ps(wind.y), _mm_set1_ps(wind.z));
    const __m128 neg = _mm_cmplt_ps(e, zero);
    mx = ClothLaneSelect(neg, _mm_sub_ps(zero, mx), mx);
    my = ClothLaneSelect(neg, _mm_sub_ps(zero, my), my);
    mz = ClothLaneSelect(neg, _mm_sub_ps(zero, mz), mz);
    e = ClothLaneSelect(neg, _mm_sub_ps(zero, e), e);
    // Scale in the scalar order ((e*dt)*g)*response; the displacement is the unit normal times
    // this scale.
    const __m128 c = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(e, _mm_set1_ps(dt)), g), _mm_set1_ps(response));
    __m128 out[4];
    ClothScatter({ClothLaneSelect(ok, _mm_add_ps(p.x, _mm_mul_ps(mx, c)), p.x),
                  ClothLaneSelect(ok, _mm_add_ps(p.y, _mm_mul_ps(my, c)), p.y),
                  ClothLaneSelect(ok, _mm_add_ps(p.z, _mm_mul_ps(mz, c)), p.z), _mm_andnot_ps(ok, p.w)},
                 out);
    for (int k = 0; k < 4; ++k) _mm_store_ps(&x[k].x, out[k]);
}

// u = k2 n + k1 e1 + k0 e2 over the frame triangle (a, b, c); w lanes follow.
template <class O>
typename O::V FrameVectorT(const Vector4* x, const frClothVertexFrame& fr, const uint8_t* q) {
    const typename O::V xa = O::Load(x[fr.a]);
    const typename O::V e1 = O::Sub(O::Load(x[fr.b]), xa), e2 = O::Sub(O::Load(x[fr.c]), xa);
    const typename O::V n = O::Cross(e1, e2);
    return O::Add(O::Add(O::Mul(n, ClothCoefficient(q[2])), O::Mul(e1, ClothCoefficient(q[1]))),
                  O::Mul(e2, ClothCoefficient(q[0])));
}

// Runs three passes. It zeroes all particleCount accumulators, adds each frame's unit vector u
// into acc[fr.p], then moves particles first to first + count - 1 along their normalised sum. The
// frame pass finishes before any particle moves, so every frame vector sees the positions on
// entry. Every fr.p must index into acc.
template <class O>
void WindT(Vector4* x, uint32_t first, uint32_t count, const frClothVertexFrame* frames, uint32_t frameCount,
           Vector4* acc, uint32_t particleCount, const Vector4& gust, const Vector4& wind, float response, float dt) {
    for (uint32_t i = 0; i < particleCount; ++i) acc[i] = Vector4();
    uint32_t f = 0;
    if constexpr (std::is_same_v<O, ClothSimdOps>) {
        for (; f + 4 <= frameCount; f += 4) {
            frClothVertexFrame fr[4];
            // Frames are 16 bytes apart; copying four of them out lets the lane kernel index
            // fr[0..3] without any alignment requirement on frames.
            std::memcpy(fr, reinterpret_cast<const uint8_t*>(frames) + 16u * f, sizeof fr);
            ClothWindFramesLanes(x, fr, acc);
        }
    }
    for (; f < frameCount; ++f) {
        frClothVertexFrame fr;
        std::memcpy(&fr, reinterpret_cast<const uint8_t*>(frames) + 16u * f, sizeof fr);
        const typename O::V u = FrameVectorT<O>(x, fr, fr.normal);
        const float l2 = O::Dot3(u, u);
        if (!(l2 > 0.0f)) continue;
        O::Store(acc[fr.p], O::Add(O::Load(acc[fr.p]), O::Mul(u, ClothRsqrt(l2))));
    }
    const typename O::V w = O::Load(wind);
    uint32_t j = first;
    if constexpr (std::is_same_v<O, ClothSimdOps>) {
        // Runs groups of four starting at first; the tail of fewer than four goes to the loop
        // below.
        for (; j + 4 <= first + count; j += 4) ClothWindParticlesLanes(x + j, acc + j, gust, wind, response, dt);
    }
    for (; j < first + count; ++j) {
        typename O::V m = O::Load(acc[j]);
        const float l2 = O::Dot3(m, m);
        if (!(l2 > 0.0f)) continue;  // named by no frame: no wind
        m = O::Mul(m, ClothRsqrt(l2));
        // gust.x and gust.y scale the particle's x and z, and gust.z and gust.w are added as
        // offsets. The factor is 1 where both cosines are 1.
        const float g = O::Gust(x[j].x * gust.x + gust.z, x[j].z * gust.y + gust.w);
        float e = O::Dot3(m, w);
        if (e < 0.0f) {
            m = O::Neg(m);
            e = -e;
        }
        // The step is the unit normal times ((e*dt)*g)*response, and w is cleared.
        O::Store(x[j], O::ClearW(O::Add(O::Load(x[j]), O::Mul(m, ((e * dt) * g) * response))));
    }
}

// Scalar form of ClothLanePush for one particle, used for tails and by the scalar policy.
template <class O>
void PushOut(Vector4& p, typename O::V q, float weight, float radius) {
    const float l2 = O::Dot3(q, q);
    if (!(l2 > 0.0f)) return;  // on the axis or centre: no direction to push along
    // c is weight*(1 - radius/|q|), kept at most 0. Outside the radius c is 0, so the particle
    // stays put but still gets w cleared below.
    const float c = std::min(0.0f, weight - (radius * weight) * ClothRsqrt(l2));
    O::Store(p, O::ClearW(O::Sub(O::Load(p), O::Mul(q, c))));
}

// Capsules are applied one after another, so each sees the positions the previous one left. Within
// a capsule, the vector policy covers whole groups of four and the loop finishes the rest.
template <class O>
void CapsulesT(Vector4* p, uint32_t count, const float* weights, const frClothCapsule* caps, uint32_t capCount) {
    for (uint32_t c = 0; c < capCount; ++c) {
        // o and u are loaded whole, w included. Dot3 ignores w, and q's w only reaches p through
        // the ClearW in PushOut.
        const typename O::V o = O::Load(caps[c].start), u = O::Load(caps[c].direction);
        const float len = caps[c].length, r = caps[c].radius;
        uint32_t i = 0;
        if constexpr (std::is_same_v<O, ClothSimdOps>) ClothCapsulesLanes(p, count, weights, caps[c], i);
        for (; i < count; ++i) {
            float w;
            std::memcpy(&w, weights + i, 4);
            const typename O::V d = O::Sub(O::Load(p[i]), o);
            // The std::min and std::max operand order matches the _mm_min_ps and _mm_max_ps
            // operands in ClothCapsulesLanes.
            const float t = std::min(std::max(O::Dot3(d, u), 0.0f), len);
            PushOut<O>(p[i], O::Sub(d, O::Mul(u, t)), w, r);
        }
    }
}

template <class O>
void SpheresT(Vector4* p, uint32_t count, const float* weights, const frClothSphere* spheres, uint32_t n) {
    for (uint32_t s = 0; s < n; ++s) {
        // The centre gets w = 0. q's w is then p.w, which Dot3 ignores and ClearW drops.
        const typename O::V c = O::Load(Vector4(spheres[s].centre[0], spheres[s].centre[1], spheres[s].centre[2], 0.0f));
        uint32_t i = 0;
        if constexpr (std::is_same_v<O, ClothSimdOps>) ClothSpheresLanes(p, count, weights, spheres[s], i);
        for (; i < count; ++i) {
            float w;
            std::memcpy(&w, weights + i, 4);
            PushOut<O>(p[i], O::Sub(O::Load(p[i]), c), w, spheres[s].radius);
        }
    }
}

// One constraint's corrected ends; false for a zero distance (no correction).
template <class O>
bool ConstraintT(const Vector4* p, const frClothConstraint& r, float sh, float s, float cap, typename O::V& na,
                 typename O::V& nb) {
    const typename O::V xa = O::Load(p[r.a]), xb = O::Load(p[r.b]);
    const typename O::V d = O::Sub(xb, xa);
    const float l2 = O::Dot3(d, d);
    if (!(l2 > 0.0f)) return false;
    // Same f as ClothConstraintLanes: the pair moves toward a length of h*rest by a fraction s of
    // the error, with f limited above by cap.
    const float f = std::min((sh * r.rest) * ClothRsqrt(l2) - s, cap);
    na = O::ClearW(O::Sub(xa, O::Mul(d, f * r.share)));
    nb = O::ClearW(O::Add(xb, O::Mul(d, f * (1.0f - r.share))));
    return true;
}

// Records in [0, grouped) go in groups of eight: all eight read the positions left by earlier
// groups before any of them writes, and then they store in record order. The remaining records up
// to count are solved one at a time, each seeing the previous one's writes.
template <class O>
void ConstraintsT(Vector4* p, const frClothConstraint* records, uint32_t grouped, uint32_t count, float s, float h,
                  float cap) {
    // s is the stiffness and h the rest scale (see SolveConstraints). sh is formed once so every
    // path multiplies (s*h)*rest in the same order.
    const float sh = s * h;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(records);
    uint32_t i = 0;
    if constexpr (std::is_same_v<O, ClothSimdOps>) {
        const __m128 shv = _mm_set1_ps(sh), sv = _mm_set1_ps(s), capv = _mm_set1_ps(cap);
        for (; i + 8 <= grouped; i += 8) {
            frClothConstraint r[8];
            std::memcpy(r, bytes + 12u * i, sizeof r);
            // Both halves read before either writes.
            const ClothConstraintResult lo = ClothConstraintLanes(p, r, shv, sv, capv);
            const ClothConstraintResult hi = ClothConstraintLanes(p, r + 4, shv, sv, capv);
            ClothConstraintStore(p, r, lo);
            ClothConstraintStore(p, r + 4, hi);
        }
    }
    // For the vector policy, i already stands past the last full group, so this loop runs only for
    // ClothScalarOps.
    for (; i + 8 <= grouped; i += 8) {
        frClothConstraint r[8];
        std::memcpy(r, bytes + 12u * i, sizeof r);
        typename O::V na[8], nb[8];
        bool ok[8];
        for (int j = 0; j < 8; ++j) ok[j] = ConstraintT<O>(p, r[j], sh, s, cap, na[j], nb[j]);
        for (int j = 0; j < 8; ++j) {
            if (!ok[j]) continue;
            O::Store(p[r[j].a], na[j]);
            O::Store(p[r[j].b], nb[j]);
        }
    }
    // Records are 12 bytes apart and are read one at a time.
    for (; i < count; ++i) {
        frClothConstraint r;
        std::memcpy(&r, bytes + 12u * i, sizeof r);
        typename O::V na, nb;
        if (!ConstraintT<O>(p, r, sh, s, cap, na, nb)) continue;
        O::Store(p[r.a], na);
        O::Store(p[r.b], nb);
    }
}

// The tension of a block of records, four at a time, before any is added:
// the records read only x, y and z, and adding into w right after a record
// would stall the next record's vector load of the same particle.
void ClothTensionLanes(const Vector4* p, const uint8_t* bytes, uint32_t stride, uint32_t count, float gain,
                       float* out) {
    // count must be a multiple of 4 and out must have room for count floats; TensionT passes n,
    // which meets both.
    const __m128 g = _mm_set1_ps(gain), zero = _mm_setzero_ps();
    for (uint32_t i = 0; i < count; i += 4) {
        frClothTensionLink r[4];
        for (int k = 0; k < 4; ++k) std::memcpy(&r[k], bytes + stride * (i + uint32_t(k)), sizeof r[k]);
        const ClothLanes a = ClothGather(p[r[0].a], p[r[1].a], p[r[2].a], p[r[3].a]);
        const ClothLanes b = ClothGather(p[r[0].b], p[r[1].b], p[r[2].b], p[r[3].b]);
        const __m128 dx = _mm_sub_ps(b.x, a.x), dy = _mm_sub_ps(b.y, a.y), dz = _mm_sub_ps(b.z, a.z);
        // The length is rsqrt(rcp(l2)), the same two approximations as the scalar tension. l2 = 0
        // gives an infinite rcp and a length of 0.
        const __m128 len = _mm_rsqrt_ps(_mm_rcp_ps(ClothLaneDot(dx, dy, dz, dx, dy, dz)));
        const __m128 rest = _mm_set_ps(r[3].rest, r[2].rest, r[1].rest, r[0].rest);
        // Tension = gain*max(0, len - rest), so only stretch counts. Example: rest 1, length 1.2
        // and gain 10 give about 2.
        _mm_storeu_ps(out + i, _mm_mul_ps(g, _mm_max_ps(zero, _mm_sub_ps(len, rest))));
    }
}

// Each link adds gain*max(0, length - rest) to the w of both endpoints. Records are read at the
// given byte stride as frClothTensionLink: 12 for constraint records, 8 for links.
template <class O>
void TensionT(Vector4* p, const uint8_t* bytes, uint32_t stride, uint32_t count, float gain) {
    uint32_t i = 0;
    if constexpr (std::is_same_v<O, ClothSimdOps>) {
        constexpr uint32_t kBlock = 256;
        alignas(16) float t[kBlock];
        for (; i + 4 <= count; i += kBlock) {
            // n is the rest of the records rounded down to a multiple of four, at most 256.
            // Example, count 602: blocks of 256 start at 0 and 256, then n = 88 at 512; i becomes
            // 600 and the loop stops, leaving two records for the scalar loop. With count 512, the
            // loop ends on its condition at i = 512.
            const uint32_t n = std::min(kBlock, (count - i) & ~3u);
            ClothTensionLanes(p, bytes + size_t(stride) * i, stride, n, gain, t);
            for (uint32_t k = 0; k < n; ++k) {
                frClothTensionLink r;
                std::memcpy(&r, bytes + stride * (i + k), sizeof r);
                // The adds go in record order after the whole block's tensions are known. The
                // block read only x, y and z, so adding into w afterwards gives the same sums as
                // the scalar loop.
                p[r.a].w += t[k];
                p[r.b].w += t[k];
            }
            if (n < kBlock) {
                i += n;
                break;
            }
        }
    }
    for (; i < count; ++i) {
        frClothTensionLink r;
        std::memcpy(&r, bytes + stride * i, sizeof r);
        const typename O::V d = O::Sub(O::Load(p[r.b]), O::Load(p[r.a]));
        const float len = ClothRsqrt(ClothRcp(O::Dot3(d, d)));
        const float e = std::max(len - r.rest, 0.0f);
        // gain*e uses the same operand order as g*max in ClothTensionLanes.
        p[r.a].w += gain * e;
        p[r.b].w += gain * e;
    }
}

// Builds one output vertex per frame: position and tension come from particle fr.p, plus a normal
// and a tangent built from the frame triangle with their own coefficient bytes, normalised and
// packed. A degenerate vector becomes zero, which packs to 127 in each byte.
template <class O>
void VerticesT(frClothVertex* out, const Vector4* x, const frClothVertexFrame* frames, uint32_t count) {
    for (uint32_t f = 0; f < count; ++f) {
        frClothVertexFrame fr;
        std::memcpy(&fr, reinterpret_cast<const uint8_t*>(frames) + 16u * f, sizeof fr);
        frClothVertex v;
        v.x = x[fr.p].x;
        v.y = x[fr.p].y;
        v.z = x[fr.p].z;
        v.tension = x[fr.p].w;
        typename O::V n = FrameVectorT<O>(x, fr, fr.normal);
        float l2 = O::Dot3(n, n);
        n = l2 > 0.0f ? O::Mul(n, ClothRsqrt(l2)) : O::Zero();
        typename O::V t = FrameVectorT<O>(x, fr, fr.tangent);
        l2 = O::Dot3(t, t);
        // The tangent's w is replaced by ClothCoefficient(fr.tangent[3]); for bytes 0 to 254 this
        // packs back to the same byte. The normal's w byte comes from the normalised w lane of its
        // frame vector.
        t = O::SetW(l2 > 0.0f ? O::Mul(t, ClothRsqrt(l2)) : O::Zero(), ClothCoefficient(fr.tangent[3]));
        v.normal = O::Pack(n);
        v.tangent = O::Pack(t);
        // memcpy copies the vertex into out byte for byte.
        std::memcpy(out + f, &v, sizeof v);
    }
}

}  // namespace

namespace frModelCloth {

using K = Kernel;

// Kernel values other than Simd take the scalar policy. The second output is null, so only out is
// written.
void SkinParticles(uint32_t count, const frClothSkinRecord* skins, Vector4* out, const Matrix44* bones, bool useBones,
                   Kernel k) {
    if (k == K::Simd) SkinT<ClothSimdOps>(count, skins, out, nullptr, bones, useBones);
    else SkinT<ClothScalarOps>(count, skins, out, nullptr, bones, useBones);
}

// Writes the same skinned positions to current and previous, so an Integrate with x = current and
// y = previous gets no motion from their difference.
void SkinParticlesTwice(uint32_t count, const frClothSkinRecord* skins, Vector4* current, Vector4* previous,
                        const Matrix44* bones, bool useBones, Kernel k) {
    if (k == K::Simd) SkinT<ClothSimdOps>(count, skins, current, previous, bones, useBones);
    else SkinT<ClothScalarOps>(count, skins, current, previous, bones, useBones);
}

void Integrate(uint32_t count, const Vector4* x, Vector4* y, const Vector4* t, const float* follow, float damping,
               float gain, float dt, const Vector4& gravity, Kernel k) {
    if (k == K::Simd) IntegrateT<ClothSimdOps>(count, x, y, t, follow, damping, gain, dt, gravity);
    else IntegrateT<ClothScalarOps>(count, x, y, t, follow, damping, gain, dt, gravity);
}

void ApplyWind(Vector4* positions, uint32_t first, uint32_t count, const frClothVertexFrame* frames,
               uint32_t frameCount, Vector4* acc, uint32_t particleCount, const Vector4& gust, const Vector4& wind,
               float response, float dt, Kernel k) {
    if (k == K::Simd)
        WindT<ClothSimdOps>(positions, first, count, frames, frameCount, acc, particleCount, gust, wind, response, dt);
    else
        WindT<ClothScalarOps>(positions, first, count, frames, frameCount, acc, particleCount, gust, wind, response,
                              dt);
}

void CollideCapsules(Vector4* p, uint32_t count, const float* weights, const frClothCapsule* caps, uint32_t capCount,
                     Kernel k) {
    if (k == K::Simd) CapsulesT<ClothSimdOps>(p, count, weights, caps, capCount);
    else CapsulesT<ClothScalarOps>(p, count, weights, caps, capCount);
}

void CollideSpheres(Vector4* p, uint32_t count, const float* weights, const frClothSphere* spheres,
                    uint32_t sphereCount, Kernel k) {
    if (k == K::Simd) SpheresT<ClothSimdOps>(p, count, weights, spheres, sphereCount);
    else SpheresT<ClothScalarOps>(p, count, weights, spheres, sphereCount);
}

void SolveConstraints(Vector4* p, const frClothConstraint* records, uint32_t grouped, uint32_t count, float stiffness,
                      float restScale, float cap, Kernel k) {
    // stiffness becomes s and restScale becomes h in ConstraintsT.
    if (k == K::Simd) ConstraintsT<ClothSimdOps>(p, records, grouped, count, stiffness, restScale, cap);
    else ConstraintsT<ClothScalarOps>(p, records, grouped, count, stiffness, restScale, cap);
}

void AccumulateTension(Vector4* p, const frClothConstraint* records, uint32_t count, float gain, Kernel k) {
    // Constraint records are 12 bytes apart and are read as frClothTensionLink from the start of
    // each record.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(records);
    if (k == K::Simd) TensionT<ClothSimdOps>(p, b, 12u, count, gain);
    else TensionT<ClothScalarOps>(p, b, 12u, count, gain);
}

void AccumulateLinkTension(Vector4* p, const frClothTensionLink* links, uint32_t count, float gain, Kernel k) {
    // Links are 8 bytes apart.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(links);
    if (k == K::Simd) TensionT<ClothSimdOps>(p, b, 8u, count, gain);
    else TensionT<ClothScalarOps>(p, b, 8u, count, gain);
}

void TransformCapsules(frClothCapsule* out, const void* capsules, uint32_t count, const Matrix44* bones,
                       bool useBones) {
    // Source capsules are 36-byte records: start xyz, direction xyz, radius and length as eight
    // floats, then a 32-bit bone index. Start is transformed as a point and direction as a
    // direction by that bone; radius and length are copied unscaled.
    for (uint32_t i = 0; i < count; ++i) {
        float f[8];
        uint32_t bone;
        const uint8_t* src = static_cast<const uint8_t*>(capsules) + 36u * i;
        std::memcpy(f, src, 32);
        std::memcpy(&bone, src + 32, 4);
        const Matrix44& m = ClothBone(bones, bone, useBones);
        out[i].start = TransformPoint(Vector4(f[0], f[1], f[2], 0.0f), m);
        // w is set to 0 after the transform, whatever TransformPoint leaves there.
        out[i].start.w = 0.0f;
        out[i].direction = TransformDirection(Vector4(f[3], f[4], f[5], 0.0f), m);
        out[i].direction.w = 0.0f;
        out[i].radius = f[6];
        out[i].length = f[7];
        out[i].pad[0] = out[i].pad[1] = 0.0f;
    }
}

void TransformSpheres(frClothSphere* out, const void* spheres, uint32_t count, const Matrix44* bones, bool useBones) {
    // Source spheres are 20-byte records: centre xyz and radius as floats, then a 32-bit bone
    // index. Only the centre is transformed; the radius is copied.
    for (uint32_t i = 0; i < count; ++i) {
        float f[4];
        uint32_t bone;
        const uint8_t* src = static_cast<const uint8_t*>(spheres) + 20u * i;
        std::memcpy(f, src, 16);
        std::memcpy(&bone, src + 16, 4);
        const Vector4 c = TransformPoint(Vector4(f[0], f[1], f[2], 0.0f), ClothBone(bones, bone, useBones));
        out[i].centre[0] = c.x;
        out[i].centre[1] = c.y;
        out[i].centre[2] = c.z;
        out[i].radius = f[3];
    }
}

void BuildVerticesFrom(frClothVertex* out, const Vector4* positions, const frClothVertexFrame* frames, uint32_t count,
                       Kernel k) {
    if (k == K::Simd) VerticesT<ClothSimdOps>(out, positions, frames, count);
    else VerticesT<ClothScalarOps>(out, positions, frames, count);
}

// Always uses the vector Pack, whatever kernel is in use, with the same byte order z, y, x, w.
uint32_t PackUnit(const Vector4& v) { return ClothSimdOps::Pack(v.Load()); }

}  // namespace frModelCloth
