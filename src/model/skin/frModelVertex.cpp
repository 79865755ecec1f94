// The unpack and delta routines in SSE2, one vertex per loop pass over
// four-float lanes; each operation happens in the order of the scalar
// versions (frModelVertexReference.cpp), so the results are the same bits.
#include "model/skin/frModelVertex.h"
#include <emmintrin.h>
#include <cstddef>
#include "model/skin/SkinKernelSse.h"

namespace {

// Four bytes of a word as four int32 lanes, byte 0 in lane 0.
inline __m128i ByteLanes(uint32_t word) {
    // Zero-extends twice, bytes to 16 bits and then to 32: word 0x04030201 gives lanes 1, 2, 3, 4.
    const __m128i zero = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(word)), zero), zero);
}

// The same, each byte sign-extended.
inline __m128i SignedByteLanes(__m128i low) {
    // Interleaving each byte with itself twice fills its 32-bit lane with four copies; the
    // arithmetic shift by 24 then leaves it sign-extended, so 0xFE becomes 0xFEFEFEFE and then -2.
    const __m128i b = _mm_unpacklo_epi8(low, low);
    return _mm_srai_epi32(_mm_unpacklo_epi16(b, b), 24);
}

// Converts count packed vertices of layout L to staged ones: position halves and normal and colour
// bytes become floats, while indices, weights and tangents are copied as bytes. The float stores
// are aligned, so staged must be 16-byte aligned; packed reads need no alignment.
template <int L>
void UnpackSse(uint8_t* staged, const uint8_t* packed, uint32_t count) {
    constexpr SkinLayout kLayout = kSkinLayouts[L];
    constexpr SkinFieldOffsets kIn = kLayout.packed, kOut = kLayout.staged;
    // These checks let the byte fields below move as one or two words; a layout change that breaks
    // them fails to compile rather than copying the wrong bytes.
    static_assert(kIn.indices == 0 && kIn.weights == 4 && kOut.weights == kOut.indices + 4,
                  "indices and weights are copied as one 8-byte word");
    static_assert(kOut.tangent0 == kSkinNoField || kOut.tangent0 == kOut.weights + 4, "tangents follow the weights");
    static_assert(kOut.tangent1 == kSkinNoField || kOut.tangent1 == kOut.tangent0 + 4, "tangent 1 follows tangent 0");
    static_assert(kIn.tangent1 == kSkinNoField || kIn.tangent1 == kIn.tangent0 + 4, "packed tangents are adjacent");
    const __m128 unitScale = _mm_set1_ps(kSkinUnitScale);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 colourScale = _mm_set1_ps(kSkinColourScale);
    for (uint32_t v = 0; v < count; ++v, packed += kLayout.packedStride, staged += kLayout.stagedStride) {
        _mm_store_ps(reinterpret_cast<float*>(staged + kOut.position), skin_sse::DecodeHalves(packed + kIn.position));
        // Normal byte 2 goes to x and byte 0 to z, as in the kernels' Unit; the multiply and the
        // subtract stay two steps, giving the same roundings as the splat tables' float(b) *
        // kSkinUnitScale - 1.0f.
        const __m128 zyxw = _mm_cvtepi32_ps(ByteLanes(skin_sse::Load32(packed + kIn.normal)));
        const __m128 normal = _mm_sub_ps(_mm_mul_ps(skin_sse::SwapXZ(zyxw), unitScale), one);
        _mm_store_ps(reinterpret_cast<float*>(staged + kOut.normal), normal);
        if constexpr (kLayout.colour) {
            // Colour bytes keep their byte order, each multiplied by kSkinColourScale.
            const __m128 c = _mm_cvtepi32_ps(ByteLanes(skin_sse::Load32(packed + kIn.colour)));
            _mm_store_ps(reinterpret_cast<float*>(staged + kOut.colour), _mm_mul_ps(c, colourScale));
        }
        const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(packed + kIn.indices));
        uint8_t* ints = staged + kOut.indices;
        // With two tangents, the eight bytes of indices and weights and the eight of both tangents
        // lie back to back in the staged vertex, so one 16-byte store writes them all.
        if constexpr (kLayout.tangentCount == 2) {
            const __m128i tangents = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(packed + kIn.tangent0));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(ints), _mm_unpacklo_epi64(words, tangents));
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(ints), words);
            if constexpr (kLayout.tangentCount == 1)
                skin_sse::Store32(staged + kOut.tangent0, skin_sse::Load32(packed + kIn.tangent0));
        }
    }
}

// Adds a morph's deltas to count staged vertices. The stream is a series of runs, each a 32-bit
// header, then its with vertices' deltas (a position word, four signed normal bytes and, with
// Colour, four colour bytes), then without vertices that are skipped. Returns the stream just past
// what was read.
template <bool Colour>
const uint8_t* AddDeltasSse(uint8_t* staged, uint32_t count, const uint8_t* stream, const float* weight,
                         const float* scale) {
    // Layouts 0 and 1 stand for the even and odd ones: the staged position,
    // normal and colour lie at the same offsets in each.
    constexpr SkinLayout kLayout = kSkinLayouts[Colour ? 1 : 0];
    constexpr uint32_t kStride = kLayout.stagedStride;
    constexpr uint32_t kDeltaBytes = Colour ? 12 : 8;
    constexpr SkinFieldOffsets kOut = kLayout.staged;
    const __m128 w = _mm_set1_ps(*weight);
    // Position lanes get the delta step times the weight, then times scale; lane 3's factor and
    // field scale are 0, so 0 is added to the position's fourth lane.
    const __m128 positionFactor =
        _mm_mul_ps(_mm_mul_ps(_mm_setr_ps(kSkinDeltaXY, kSkinDeltaXY, kSkinDeltaZ, 0.0f), w), _mm_set1_ps(*scale));
    const __m128 normalFactor = _mm_mul_ps(_mm_set1_ps(kSkinDeltaNormal), w);
    const __m128 colourFactor = _mm_mul_ps(_mm_set1_ps(kSkinDeltaColour), w);
    // The position word in every lane, shifted so that each lane's field
    // fills its top bits (x by 21, y by 10, z as it is) and masked to it:
    // the field times 2^21 (x, y) or 2^22 (z), converted exactly and scaled
    // back by a power of two.
    const __m128i maskX = _mm_setr_epi32(int32_t(0xFFE00000u), 0, 0, 0);
    const __m128i maskY = _mm_setr_epi32(0, int32_t(0xFFE00000u), 0, 0);
    const __m128i maskZ = _mm_setr_epi32(0, 0, int32_t(0xFFC00000u), 0);
    const __m128 fieldScale = _mm_setr_ps(1.0f / 2097152.0f, 1.0f / 2097152.0f, 1.0f / 4194304.0f, 0.0f);

    uint32_t remaining = count;
    while (remaining != 0) {
        const uint32_t header = skin_sse::Load32(stream);
        stream += 4;
        uint32_t with = SkinDeltaRunWith(header), without = SkinDeltaRunWithout(header);
        // A header with both counts zero ends the stream early, leaving the remaining vertices
        // unchanged; the header itself is already consumed.
        if (with == 0 && without == 0) break;
        // A run longer than the vertices left is cut to them, so no write goes past count
        // vertices; the stream then advances only over the deltas used.
        if (with > remaining) with = remaining;
        for (uint32_t i = 0; i < with; ++i, stream += kDeltaBytes, staged += kStride) {
            const __m128i delta = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(stream));
            const __m128i p = _mm_shuffle_epi32(delta, 0);
            const __m128i fields = _mm_or_si128(
                _mm_or_si128(_mm_and_si128(_mm_slli_epi32(p, 21), maskX), _mm_and_si128(_mm_slli_epi32(p, 10), maskY)),
                _mm_and_si128(p, maskZ));
            const __m128 position = _mm_mul_ps(_mm_cvtepi32_ps(fields), fieldScale);
            float* pos = reinterpret_cast<float*>(staged + kOut.position);
            _mm_store_ps(pos, _mm_add_ps(_mm_load_ps(pos), _mm_mul_ps(position, positionFactor)));

            // The normal's four signed bytes, at delta byte 4, are added in byte order, times
            // kSkinDeltaNormal and the weight.
            const __m128 normal = _mm_cvtepi32_ps(SignedByteLanes(_mm_srli_si128(delta, 4)));
            float* nrm = reinterpret_cast<float*>(staged + kOut.normal);
            _mm_store_ps(nrm, _mm_add_ps(_mm_load_ps(nrm), _mm_mul_ps(normal, normalFactor)));

            if constexpr (Colour) {
                // Colour deltas are unsigned bytes at delta byte 8.
                const __m128 c = _mm_cvtepi32_ps(ByteLanes(skin_sse::Load32(stream + 8)));
                float* col = reinterpret_cast<float*>(staged + kOut.colour);
                _mm_store_ps(col, _mm_add_ps(_mm_load_ps(col), _mm_mul_ps(c, colourFactor)));
            }
        }
        remaining -= with;
        if (without > remaining) without = remaining;
        // Vertices without a delta are stepped over, their staged data left as it is.
        staged += size_t(without) * kStride;
        remaining -= without;
    }
    return stream;
}

// These checks let layout 0 stand for layouts 2 and 4, and layout 1 for 3 and 5, in AddDeltasSse,
// which touches only position, normal and colour.
static_assert(kSkinLayouts[0].staged.position == kSkinLayouts[2].staged.position &&
                  kSkinLayouts[0].staged.normal == kSkinLayouts[4].staged.normal &&
                  kSkinLayouts[0].stagedStride == kSkinLayouts[2].stagedStride &&
                  kSkinLayouts[0].stagedStride == kSkinLayouts[4].stagedStride,
              "the even layouts share their staged position, normal and stride");
static_assert(kSkinLayouts[1].staged.colour == kSkinLayouts[3].staged.colour &&
                  kSkinLayouts[1].staged.colour == kSkinLayouts[5].staged.colour &&
                  kSkinLayouts[1].stagedStride == kSkinLayouts[3].stagedStride &&
                  kSkinLayouts[1].stagedStride == kSkinLayouts[5].stagedStride,
              "the odd layouts share their staged colour and stride");

}  // namespace

// Each wrapper fixes the layout at compile time; kUnpack indexes them by layout number.
void frModelVertex::Unpack0(uint8_t* s, const uint8_t* p, uint32_t n) { UnpackSse<0>(s, p, n); }
void frModelVertex::Unpack1(uint8_t* s, const uint8_t* p, uint32_t n) { UnpackSse<1>(s, p, n); }
void frModelVertex::Unpack2(uint8_t* s, const uint8_t* p, uint32_t n) { UnpackSse<2>(s, p, n); }
void frModelVertex::Unpack3(uint8_t* s, const uint8_t* p, uint32_t n) { UnpackSse<3>(s, p, n); }
void frModelVertex::Unpack4(uint8_t* s, const uint8_t* p, uint32_t n) { UnpackSse<4>(s, p, n); }
void frModelVertex::Unpack5(uint8_t* s, const uint8_t* p, uint32_t n) { UnpackSse<5>(s, p, n); }

const uint8_t* frModelVertex::AddDeltas48(uint8_t* staged, uint32_t count, const uint8_t* stream, const float* weight,
                                          const float* scale) {
    return AddDeltasSse<false>(staged, count, stream, weight, scale);
}

const uint8_t* frModelVertex::AddDeltas64(uint8_t* staged, uint32_t count, const uint8_t* stream, const float* weight,
                                          const float* scale) {
    return AddDeltasSse<true>(staged, count, stream, weight, scale);
}

const SkinUnpackRoutine frModelVertex::kUnpack[6] = {Unpack0, Unpack1, Unpack2, Unpack3, Unpack4, Unpack5};
// Even layouts have no colour and a 48-byte staged stride, odd ones a colour and a 64-byte stride,
// hence the alternating entries.
const SkinDeltaRoutine frModelVertex::kAddDeltas[6] = {AddDeltas48, AddDeltas64, AddDeltas48,
                                                       AddDeltas64, AddDeltas48, AddDeltas64};
