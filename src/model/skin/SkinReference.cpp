/*
 * Skins vertices in plain scalar code, one float at a time. It blends the bone matrices in index
 * order, transforms the position as a point and the normal and tangents as directions, and writes
 * each output field at its kSkinLayouts offset. SkinReference walks a whole call, giving each
 * vertex four influences or taking influence counts from the groups. SkinReferenceVertex does one
 * vertex, with every byte and half conversion done by the SkinEncoding helpers.
 */
#include "model/skin/SkinReference.h"
#include <cstring>
#include "model/skin/SkinEncoding.h"
#include "model/skin/SkinLayout.h"

namespace {

// Working copy of a matrix: the blend scales and adds into it in place without touching the
// palette.
struct Rows {
    float r[4][4];
};

Rows Copy(const Matrix44& m) {
    Rows b;
    for (int i = 0; i < 4; ++i)
        for (int l = 0; l < 4; ++l) b.r[i][l] = m.row[i][l];
    return b;
}

// x row0 + y row1 + z row2 (+ row3 for a point), lane by lane, in that order.
void Transform(const Rows& b, const float v[4], bool point, float o[4]) {
    for (int l = 0; l < 4; ++l) {
        // x and y are summed first and z is added after, one rounding per step in the kernels'
        // order, since regrouping would change the last bits the byte comparison checks; v[3] is
        // never read, so a position's fourth lane has no effect.
        float s = v[0] * b.r[0][l] + v[1] * b.r[1][l];
        s = s + v[2] * b.r[2][l];
        o[l] = point ? s + b.r[3][l] : s;
    }
}

void LoadFloats(const uint8_t* p, float v[4]) { std::memcpy(v, p, 16); }

}  // namespace

void SkinReferenceVertex(const SkinKernelForm& form, uint32_t influences, uint8_t* out, const uint8_t* in,
                         const Matrix44* palette, const void* previousPalette) {
    const SkinLayout& layout = kSkinLayouts[form.layout];
    const SkinFieldOffsets& f = form.staged ? layout.staged : layout.packed;
    const uint8_t* indices = in + f.indices;

    // Blend: w0 B0 + w1 B1 + ... in that order; one influence is its matrix.
    Rows b = Copy(palette[indices[0]]);
    // With one influence the bone's matrix is used as it stands: no weight byte is read or
    // applied.
    if (influences > 1) {
        const uint8_t* weights = in + f.weights;
        const float w0 = SkinWeightToFloat(weights[0]);
        for (int i = 0; i < 4; ++i)
            for (int l = 0; l < 4; ++l) b.r[i][l] = w0 * b.r[i][l];
        // Each further bone adds w times its rows onto the running sum, bone 1 before bone 2 and
        // so on.
        for (uint32_t j = 1; j < influences; ++j) {
            const float w = SkinWeightToFloat(weights[j]);
            const Matrix44& m = palette[indices[j]];
            for (int i = 0; i < 4; ++i)
                for (int l = 0; l < 4; ++l) b.r[i][l] = b.r[i][l] + w * m.row[i][l];
        }
    }

    float position[4], normal[4];
    if (form.staged) {
        LoadFloats(in + f.position, position);
        LoadFloats(in + f.normal, normal);
    } else {
        // Packed positions are four half floats at any alignment, hence a two-byte memcpy per
        // lane.
        for (int l = 0; l < 4; ++l) {
            uint16_t h;
            std::memcpy(&h, in + f.position + 2 * l, 2);
            position[l] = SkinHalfToFloat(h);
        }
        SkinDecodeUnitVector(in + f.normal, normal);
    }

    const uint32_t shift = form.motion ? kSkinMotionBytes : 0;
    if (form.motion) {
        // previousPalette may have any alignment, so influence 0's 64-byte matrix is copied out
        // first; bone index i lies at byte 64 * i.
        Matrix44 previous;  // aligned copy of influence 0's previous matrix
        std::memcpy(&previous, static_cast<const uint8_t*>(previousPalette) + 64u * indices[0], 64);
        float motion[4];
        Transform(Copy(previous), position, true, motion);
        // Only x, y and z are written; every later field starts 12 bytes on, at shift.
        std::memcpy(out, motion, 12);
    }

    float p[4], n[4];
    Transform(b, position, true, p);
    std::memcpy(out + shift + layout.output.position, p, 12);
    Transform(b, normal, false, n);
    SkinEncodeUnitVector(n, out + shift + layout.output.normal);

    const uint8_t tangentIn[2] = {f.tangent0, f.tangent1};
    const uint8_t tangentOut[2] = {layout.output.tangent0, layout.output.tangent1};
    for (uint32_t t = 0; t < layout.tangentCount; ++t) {
        float v[4], r[4];
        SkinDecodeUnitVector(in + tangentIn[t], v);
        Transform(b, v, false, r);
        // A tangent's fourth component is carried over from the input, not transformed.
        r[3] = v[3];
        SkinEncodeUnitVector(r, out + shift + tangentOut[t]);
    }

    if (layout.colour) {
        uint8_t* c = out + shift + layout.output.colour;
        if (form.staged) {
            float colour[4];
            LoadFloats(in + f.colour, colour);
            for (int l = 0; l < 4; ++l) c[l] = SkinEncodeColour(colour[l]);
        } else {
            // Packed colour bytes pass through unchanged; staged colours are floats encoded back
            // to bytes.
            std::memcpy(c, in + f.colour, 4);
        }
    }
}

void SkinReference(const SkinKernelForm& form, uint8_t* out, const uint8_t* in, uint32_t count,
                   const Matrix44* palette, const void* previousPalette, const uint16_t* groupCounts) {
    const SkinLayout& layout = kSkinLayouts[form.layout];
    const uint32_t inStride = form.staged ? layout.stagedStride : layout.packedStride;
    const uint32_t outStride = form.motion ? layout.outputMotionStride : layout.outputStride;
    // Ungrouped calls give every vertex four influences.
    if (!form.grouped) {
        for (uint32_t v = 0; v < count; ++v)
            SkinReferenceVertex(form, 4, out + size_t(v) * outStride, in + size_t(v) * inStride, palette,
                                previousPalette);
        return;
    }
    uint32_t remaining = count;
    for (uint32_t g = 0; g < 4; ++g) {
        // Groups run in order from one to four influences, each cut to what is left of count: with
        // count 10 and groups {4, 3, 5, 2}, four vertices get one influence, three get two, three
        // get three and none get four.
        const uint32_t n = groupCounts[g] < remaining ? groupCounts[g] : remaining;
        for (uint32_t v = 0; v < n; ++v)
            SkinReferenceVertex(form, g + 1, out + size_t(v) * outStride, in + size_t(v) * inStride, palette,
                                previousPalette);
        out += size_t(n) * outStride;
        in += size_t(n) * inStride;
        remaining -= n;
    }
}
