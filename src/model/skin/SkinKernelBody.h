// The skinning of one group of vertices, written once for the three builds
// (SSE2, AVX2, AVX-512) over a width policy W: one vertex, two or four per
// register, each vertex in its own 128-bit part of it. The body blends the
// bone matrices, transforms the position (and the Motion position) and the
// unit vectors, and encodes the unit vectors and a staged colour as int32
// lanes; each build writes the results its own way.
//
// Each float operation happens in the order of the scalar reference
// (SkinReference.cpp), with no fused multiply-add, so every build gives the
// reference's bits.
//
// A width policy W supplies:
// - Float, Int: the float and int32 registers; Group: the vertices skinned
//   at once, their inputs and their positions, already decoded; Indices:
//   their four bone index bytes.
// - Add, Mul, Min, Set1, ToInt (round to nearest even), Broadcast<Lane>
//   (a lane to its 128-bit part), SwapXZ (lanes x, y, z, w to z, y, x, w),
//   PackBytes (four int32 fields to bytes, per 128-bit part, in order).
// - The reads: Indices<At>(g), Bones(palette, indices, k) (influence k's
//   aligned matrices), Weight(g, at) (a weight byte's value), Previous
//   (previous, g, at) (influence 0's previous matrices, unaligned),
//   LoadStaged(g, at) (an aligned staged field), Unit<F, At>(g) (the x, y
//   and z lanes of the unit vector at byte At, splatted).
//
// Everything here has internal linkage, so each build's source compiles its
// own copy with its own target flags.
#pragma once
#include <cstdint>
#include <cstring>
#include "core/math/Matrix44.h"
#include "model/skin/SkinEncoding.h"
#include "model/skin/SkinKernelSse.h"

namespace {

FE_SKIN_INLINE uint32_t SkinLoad32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

FE_SKIN_INLINE void SkinStore32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// A tangent's w byte is decoded and encoded again unchanged, except that 255
// (just past 1) becomes 254: its encoding is min(b, 254), checked here for
// every byte against the scalar rule, evaluated at compile time.
constexpr int SkinRoundHalfEvenConst(float s) {
    const int i = int(s);  // s is within 0-256 here
    const float f = s - float(i);
    return f > 0.5f ? i + 1 : f < 0.5f ? i : i + (i & 1);
}
constexpr bool SkinTangentWIsMin254() {
    for (int b = 0; b < 256; ++b) {
        const float v = float(b) * kSkinUnitScale - 1.0f;
        const float m = v < 1.0f ? v : 1.0f;
        const float s = m * 127.0f + 127.0f;
        if (s < 0.0f || SkinRoundHalfEvenConst(s) != (b < 254 ? b : 254)) return false;
    }
    return true;
}
static_assert(SkinTangentWIsMin254(), "a tangent's w byte encodes back to min(b, 254)");

FE_SKIN_INLINE uint8_t SkinTangentW(uint8_t b) { return b < 254 ? b : 254; }

// A byte's value as a float, for every byte, computed by the same
// single-precision expression as the scalar decoder: the wider builds
// broadcast a unit-vector or weight byte's value from here.
struct alignas(64) SkinByteFloats {
    float value[256];
};
template <typename Decode>
constexpr SkinByteFloats SkinMakeByteFloats(Decode decode) {
    SkinByteFloats t{};
    for (int b = 0; b < 256; ++b) t.value[b] = decode(uint8_t(b));
    return t;
}
constexpr SkinByteFloats kSkinUnitFloats = SkinMakeByteFloats([](uint8_t b) { return float(b) * kSkinUnitScale - 1.0f; });
constexpr SkinByteFloats kSkinWeightFloats = SkinMakeByteFloats([](uint8_t b) { return float(b) * kSkinWeightScale; });

template <class W>
struct SkinMatrix {
    typename W::Float r0, r1, r2, r3;
};

// x row0 + y row1 + z row2.
template <class W>
FE_SKIN_INLINE typename W::Float SkinDirection(const SkinMatrix<W>& b, typename W::Float x, typename W::Float y,
                                               typename W::Float z) {
    return W::Add(W::Add(W::Mul(x, b.r0), W::Mul(y, b.r1)), W::Mul(z, b.r2));
}

// The lanes (x, y, z, .) of each 128-bit part of v as a direction.
template <class W>
FE_SKIN_INLINE typename W::Float SkinDirectionOf(const SkinMatrix<W>& b, typename W::Float v) {
    return SkinDirection<W>(b, W::template Broadcast<0>(v), W::template Broadcast<1>(v), W::template Broadcast<2>(v));
}

template <class W>
FE_SKIN_INLINE typename W::Float SkinPointOf(const SkinMatrix<W>& b, typename W::Float v) {
    return W::Add(SkinDirectionOf<W>(b, v), b.r3);
}

template <class W>
FE_SKIN_INLINE void SkinAddWeighted(SkinMatrix<W>& b, typename W::Float w, const SkinMatrix<W>& m) {
    b.r0 = W::Add(b.r0, W::Mul(w, m.r0));
    b.r1 = W::Add(b.r1, W::Mul(w, m.r1));
    b.r2 = W::Add(b.r2, W::Mul(w, m.r2));
    b.r3 = W::Add(b.r3, W::Mul(w, m.r3));
}

// w0 B[i0] + w1 B[i1] + ... over K influences, in that order; one influence
// is its matrix, and its weight is not read.
template <class W, class F, int K>
FE_SKIN_INLINE SkinMatrix<W> SkinBlend(const Matrix44* palette, const typename W::Group& g) {
    const auto indices = W::template Indices<F::kIn.indices>(g);
    SkinMatrix<W> b = W::Bones(palette, indices, 0);
    if constexpr (K > 1) {
        const typename W::Float w0 = W::Weight(g, F::kIn.weights);
        b = {W::Mul(w0, b.r0), W::Mul(w0, b.r1), W::Mul(w0, b.r2), W::Mul(w0, b.r3)};
        SkinAddWeighted<W>(b, W::Weight(g, F::kIn.weights + 1), W::Bones(palette, indices, 1));
        if constexpr (K >= 3) SkinAddWeighted<W>(b, W::Weight(g, F::kIn.weights + 2), W::Bones(palette, indices, 2));
        if constexpr (K >= 4) SkinAddWeighted<W>(b, W::Weight(g, F::kIn.weights + 3), W::Bones(palette, indices, 3));
    }
    return b;
}

// A packed unit vector (bytes z, y, x, w) at byte At, as a direction.
template <class W, class F, uint32_t At>
FE_SKIN_INLINE typename W::Float SkinUnitDirection(const SkinMatrix<W>& b, const typename W::Group& g) {
    const auto u = W::template Unit<F, At>(g);
    return SkinDirection<W>(b, u.x, u.y, u.z);
}

// Lanes already in byte order: min(v, 1) x 127 + 127, rounded to nearest
// even, as int32 lanes (clamped to bytes when packed).
template <class W>
FE_SKIN_INLINE typename W::Int SkinEncodeUnit(typename W::Float zyxw) {
    return W::ToInt(W::Add(W::Mul(W::Min(zyxw, W::Set1(1.0f)), W::Set1(127.0f)), W::Set1(127.0f)));
}

// A group's results: Motion (the position where the layout has none) and
// position as floats; the encoded fields as int32 lanes in output order,
// the normal, then tangents and a staged vertex's colour (f1, f2, c repeat
// the last field where a layout has fewer). A tangent's lane 3 is replaced
// later by its w byte (SkinTail).
template <class W>
struct SkinLanes {
    typename W::Float motion, point;
    typename W::Int n, f1, f2, c;
};

// The group's vertices with K influences each, F their form.
template <class W, class F, int K>
FE_SKIN_INLINE SkinLanes<W> SkinBody(const typename W::Group& g, const Matrix44* palette, const uint8_t* previous) {
    const SkinMatrix<W> b = SkinBlend<W, F, K>(palette, g);
    typename W::Float normal;
    if constexpr (F::kStaged)
        normal = SkinDirectionOf<W>(b, W::LoadStaged(g, F::kIn.normal));
    else
        normal = SkinUnitDirection<W, F, F::kIn.normal>(b, g);

    SkinLanes<W> r;
    r.motion = g.position;
    if constexpr (F::kMotion) r.motion = SkinPointOf<W>(W::Previous(previous, g, F::kIn.indices), g.position);
    r.point = SkinPointOf<W>(b, g.position);

    r.n = SkinEncodeUnit<W>(W::SwapXZ(normal));
    typename W::Int t0 = r.n, t1 = r.n;
    r.c = r.n;
    if constexpr (F::kTangents >= 1)
        t0 = SkinEncodeUnit<W>(W::SwapXZ(SkinUnitDirection<W, F, F::kIn.tangent0>(b, g)));
    if constexpr (F::kTangents >= 2)
        t1 = SkinEncodeUnit<W>(W::SwapXZ(SkinUnitDirection<W, F, F::kIn.tangent1>(b, g)));
    if constexpr (F::kStagedColour) r.c = W::ToInt(W::Mul(W::LoadStaged(g, F::kIn.colour), W::Set1(255.0f)));
    r.f1 = F::kTangents >= 1 ? t0 : r.c;
    r.f2 = F::kTangents >= 2 ? t1 : r.c;
    return r;
}

// Per 128-bit part: the vertex's encoded fields packed to bytes in output
// order.
template <class W>
FE_SKIN_INLINE typename W::Int SkinPackFields(const SkinLanes<W>& r) {
    return W::PackBytes(r.n, r.f1, r.f2, r.c);
}

// One vertex's encoded field bytes (normal, tangents, a staged colour), in
// output order, written at once. Spill: the vertex after this one is
// written next, so the write may run into its first 4 bytes.
template <class F, bool Spill>
FE_SKIN_INLINE void SkinStoreFields(uint8_t* fields, __m128i bytes) {
    if constexpr (F::kLanes == 1) {
        SkinStore32(fields, uint32_t(_mm_cvtsi128_si32(bytes)));
    } else if constexpr (F::kLanes == 2) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(fields), bytes);
    } else {
        // Three lanes go out in one 16-byte write when the 4 bytes after
        // them are written again later: by a packed colour, or by the next
        // vertex.
        constexpr bool kWide = F::kLanes == 4 || Spill || (F::kLayout.colour && !F::kStaged);
        if constexpr (kWide) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(fields), bytes);
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(fields), bytes);
            SkinStore32(fields + 8, uint32_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(bytes, 2))));
        }
    }
}

// The bytes written from the input on the scalar side, which leaves the
// vector units to the transforms: the tangents' w bytes (encoded as
// min(b, 254)) and a packed vertex's colour.
template <class F>
FE_SKIN_INLINE void SkinTail(uint8_t* out, const uint8_t* in) {
    uint8_t* fields = out + F::kShift + F::kOut.normal;
    if constexpr (F::kTangents >= 1) fields[4 + 3] = SkinTangentW(in[F::kIn.tangent0 + 3]);
    if constexpr (F::kTangents >= 2) fields[8 + 3] = SkinTangentW(in[F::kIn.tangent1 + 3]);
    if constexpr (F::kLayout.colour && !F::kStaged)
        SkinStore32(out + F::kShift + F::kOut.colour, SkinLoad32(in + F::kIn.colour));
}

}  // namespace
