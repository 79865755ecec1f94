// The scalar unpack and delta routines: what the SSE routines compute,
// lane by lane in the same order.
#include <cstring>
#include "model/skin/SkinEncoding.h"
#include "model/skin/SkinLayout.h"
#include "model/skin/frModelVertex.h"

namespace {

// Reads through memcpy because delta streams and packed vertices may sit at any alignment.
uint32_t RefLoad32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void RefStoreFloats(uint8_t* p, const float v[4]) { std::memcpy(p, v, 16); }
void RefLoadFloats(const uint8_t* p, float v[4]) { std::memcpy(v, p, 16); }

// A staged field marked kSkinNoField is not copied, so those staged bytes keep whatever they held.
void RefCopyWord(uint8_t* to, uint8_t toOffset, const uint8_t* from, uint8_t fromOffset) {
    if (toOffset != kSkinNoField) std::memcpy(to + toOffset, from + fromOffset, 4);
}

}  // namespace

void frModelVertex::UnpackReference(uint32_t layoutIndex, uint8_t* staged, const uint8_t* packed, uint32_t count) {
    const SkinLayout& layout = kSkinLayouts[layoutIndex];
    const SkinFieldOffsets& in = layout.packed;
    const SkinFieldOffsets& out = layout.staged;
    // Packed and staged pointers advance together by the layout's two strides; a count of 0 writes
    // nothing.
    for (uint32_t v = 0; v < count; ++v, packed += layout.packedStride, staged += layout.stagedStride) {
        float position[4], normal[4];
        for (int l = 0; l < 4; ++l) {
            uint16_t h;
            std::memcpy(&h, packed + in.position + 2 * l, 2);
            position[l] = SkinHalfToFloat(h);
        }
        RefStoreFloats(staged + out.position, position);
        SkinDecodeUnitVector(packed + in.normal, normal);
        RefStoreFloats(staged + out.normal, normal);
        // Only layouts with colour read and write a colour field; the others touch no colour
        // bytes.
        if (layout.colour) {
            float colour[4];
            for (int l = 0; l < 4; ++l) colour[l] = float(packed[in.colour + l]) * kSkinColourScale;
            RefStoreFloats(staged + out.colour, colour);
        }
        RefCopyWord(staged, out.indices, packed, in.indices);
        RefCopyWord(staged, out.weights, packed, in.weights);
        RefCopyWord(staged, out.tangent0, packed, in.tangent0);
        RefCopyWord(staged, out.tangent1, packed, in.tangent1);
    }
}

const uint8_t* frModelVertex::AddDeltasReference(uint32_t layoutIndex, uint8_t* staged, uint32_t count,
                                                 const uint8_t* stream, const float* weight, const float* scale) {
    const SkinLayout& layout = kSkinLayouts[layoutIndex];
    const bool colour = layout.colour;
    const uint32_t stride = layout.stagedStride;
    // Each delta is a position word and four normal bytes, plus four colour bytes when the layout
    // has colour.
    const uint32_t deltaBytes = colour ? 12 : 8;
    const float w = *weight, s = *scale;
    const float lanes[4] = {kSkinDeltaXY, kSkinDeltaXY, kSkinDeltaZ, 0.0f};
    float positionFactor[4];
    // Each factor is lane constant, then weight, then scale, the order the SSE routines match bit
    // for bit; the fourth lane's field is always 0.
    for (int l = 0; l < 4; ++l) positionFactor[l] = lanes[l] * w * s;
    const float normalFactor = kSkinDeltaNormal * w;
    const float colourFactor = kSkinDeltaColour * w;

    uint32_t remaining = count;
    while (remaining != 0) {
        const uint32_t header = RefLoad32(stream);
        stream += 4;
        uint32_t with = SkinDeltaRunWith(header), without = SkinDeltaRunWithout(header);
        // A run with no vertices at all ends the call, with the stream already past its header.
        if (with == 0 && without == 0) break;
        // Clipping n leaves the clipped deltas unread: with 3 vertices left and n = 5, three
        // deltas are applied and the stream stops after them.
        if (with > remaining) with = remaining;
        for (uint32_t i = 0; i < with; ++i, stream += deltaBytes, staged += stride) {
            const uint32_t p = RefLoad32(stream);
            // Shifting a field's top bit up to bit 31 and back sign-extends it: x is bits 0-10, y
            // bits 11-21, z bits 22-31, so an x of all ones gives -1.
            const int32_t field[4] = {int32_t(p << 21) >> 21, int32_t(p << 10) >> 21, int32_t(p) >> 22, 0};
            float v[4];
            RefLoadFloats(staged + layout.staged.position, v);
            for (int l = 0; l < 4; ++l) v[l] = v[l] + float(field[l]) * positionFactor[l];
            RefStoreFloats(staged + layout.staged.position, v);

            RefLoadFloats(staged + layout.staged.normal, v);
            for (int l = 0; l < 4; ++l) v[l] = v[l] + float(int8_t(stream[4 + l])) * normalFactor;
            RefStoreFloats(staged + layout.staged.normal, v);

            if (colour) {
                RefLoadFloats(staged + layout.staged.colour, v);
                for (int l = 0; l < 4; ++l) v[l] = v[l] + float(stream[8 + l]) * colourFactor;
                RefStoreFloats(staged + layout.staged.colour, v);
            }
        }
        remaining -= with;
        // The k skipped vertices are clipped the same way, so the staged pointer never moves past
        // the count vertices.
        if (without > remaining) without = remaining;
        staged += size_t(without) * stride;
        remaining -= without;
    }
    return stream;
}
