/*
 * Samples the probe volume. The point is moved into the box if it lies outside, its grid cell is
 * found, and that cell's tetrahedra are tried in turn until one contains the point. The weights of
 * the first such tetrahedron blend its four probes' values. Each weight is the sub-volume opposite
 * a probe divided by their sum. The 27 SH coefficients are then scaled by their band's convolution
 * factor. The helpers supply tetrahedron volumes, a bounding-box prefilter and the zeroed result.
 */
#include "render/f3dx/f3dxProbeVolume.h"
#include <cmath>

namespace {

// Irradiance convolution of the three SH bands.
const float kBand0 = 1.5709594f;
const float kBand1 = 1.0474808f;
const float kBand2 = 0.3933074f;
// For a point inside, the four sub-volumes add up to the whole; for one outside, they exceed it.
// The 1% margin accepts points on or near a face despite rounding.
const float kTolerance = 1.01f;

Vector4 ProbePosition(const f3dxProbe& p) { return Vector4(p.position[0], p.position[1], p.position[2], 0.0f); }

// |((b - a) x (c - a)) . (d - a)| / 6
float TetraVolume(const Vector4& a, const Vector4& b, const Vector4& c, const Vector4& d) {
    return std::fabs(Dot3(Cross3(b - a, c - a), d - a)) / 6.0f;
}

// A cheap prefilter: the point must lie within the axis-aligned bounds of the four probe
// positions. A NaN coordinate fails the comparison.
bool InBox(const Vector4& p, const Vector4 (&v)[4]) {
    for (int axis = 0; axis < 3; ++axis) {
        float lo = v[0][axis], hi = v[0][axis];
        for (int k = 1; k < 4; ++k) {
            lo = v[k][axis] < lo ? v[k][axis] : lo;
            hi = v[k][axis] > hi ? v[k][axis] : hi;
        }
        if (!(p[axis] >= lo && p[axis] <= hi)) return false;
    }
    return true;
}

void Clear(Vector4* result) {
    for (int i = 0; i < f3dxProbeVolume::kValueCount; ++i) result[i] = Vector4();
}

bool Finite3(const Vector4& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

}  // namespace

Vector4 f3dxProbeVolume::ClampToBox(const Vector4& point) const {
    const Vector4 lo(boxMin[0], boxMin[1], boxMin[2], 0.0f);
    const Vector4 hi(boxMax[0], boxMax[1], boxMax[2], 0.0f);
    const Vector4 centre = (lo + hi) * 0.5f;
    const Vector4 half = (hi - lo) * 0.5f;
    const Vector4 v = point - centre;
    float largest = 0.0f;
    for (int axis = 0; axis < 3; ++axis) {
        // r is how far the offset reaches along each axis relative to the half extent, and the
        // largest r picks the face the ray meets. Example: box 0..10 and point (20, 5, 5) give
        // centre 5, v = (15, 0, 0) and r = 3, so the point moves to x = 5 + 15 / 3 = 10. Sample
        // calls this only once extents are positive, so half is never 0.
        const float r = std::fabs(v[axis] / half[axis]);
        largest = r > largest ? r : largest;
    }
    if (!(largest > 0.0f)) return point;  // the centre itself: no direction to follow
    Vector4 moved = centre + v * (1.0f / largest);
    moved.w = point.w;
    return moved;
}

void f3dxProbeVolume::Sample(const Vector4& point, Vector4* result) const {
    Clear(result);
    if (!probes || !cells || !Finite3(point)) return;
    uint64_t counts[3];
    for (int axis = 0; axis < 3; ++axis) {
        // A count of at least 1 keeps counts - 1 from wrapping below, and positive extents keep
        // the cell size and the ClampToBox divisions finite.
        if (cellCounts[axis] < 1) return;
        if (!(boxMax[axis] - boxMin[axis] > 0.0f) || !(gridMax[axis] - gridOrigin[axis] > 0.0f)) return;
        counts[axis] = cellCounts[axis];
    }

    Vector4 p = point;
    for (int axis = 0; axis < 3; ++axis) {
        // Only an outside point is moved: ClampToBox would push an inside point outward onto the
        // surface too.
        if (p[axis] < boxMin[axis] || p[axis] > boxMax[axis]) {
            p = ClampToBox(point);
            break;
        }
    }

    uint64_t cell[3];
    for (int axis = 0; axis < 3; ++axis) {
        const float size = (gridMax[axis] - gridOrigin[axis]) / float(cellCounts[axis]);
        float t = std::floor((p[axis] - gridOrigin[axis]) / size);
        // Clamped as a float first, so a far-off or overflowing t never
        // reaches the integer conversion.
        const float last = float(counts[axis] - 1);
        t = t < 0.0f ? 0.0f : (t > last ? last : t);
        cell[axis] = uint64_t(t);
        if (cell[axis] > counts[axis] - 1) cell[axis] = counts[axis] - 1;
    }
    // Row-major cell index. Example: counts 4 x 3 x 2 and cell (1, 2, 1) give 1 + (2 + 1 * 3) * 4
    // = 21.
    const f3dxProbeCell& entry = cells[cell[0] + (cell[1] + cell[2] * counts[1]) * counts[0]];
    if (!entry.indices) return;
    // Only whole groups of four indices form tetrahedra, and a trailing partial group is ignored.
    // Any listed index at or past probeCount rejects the whole cell before any probe is read.
    const uint32_t listed = entry.indexCount / 4 * 4;
    for (uint32_t i = 0; i < listed; ++i)
        if (entry.indices[i] >= probeCount) return;

    for (uint32_t k = 0; k < listed; k += 4) {
        const f3dxProbe* q[4];
        Vector4 v[4];
        for (int j = 0; j < 4; ++j) {
            q[j] = &probes[entry.indices[k + j]];
            v[j] = ProbePosition(*q[j]);
        }
        if (!InBox(p, v)) continue;
        const float volume = TetraVolume(v[0], v[1], v[2], v[3]);
        // The volume opposite each probe: the point in that probe's place.
        float part[4] = {TetraVolume(p, v[1], v[2], v[3]), TetraVolume(v[0], p, v[2], v[3]),
                         TetraVolume(v[0], v[1], p, v[3]), TetraVolume(v[0], v[1], v[2], p)};
        const float sum = part[0] + part[1] + part[2] + part[3];
        // A flat tetrahedron holds no point: its weights would be 0 / 0.
        if (!(sum > 0.0f) || !(sum <= volume * kTolerance)) continue;
        float weight[4];
        // Dividing by the sum rather than by volume makes the four weights add up to 1 even within
        // the tolerance margin.
        for (int j = 0; j < 4; ++j) weight[j] = part[j] / sum;
        for (int i = 0; i < kValueCount; ++i) {
            float value = q[0]->values[i] * weight[0] + q[1]->values[i] * weight[1] +
                          q[2]->values[i] * weight[2] + q[3]->values[i] * weight[3];
            // i % 9 is the coefficient's place within its colour: 0 is band 0, 1-3 band 1 and 4-8
            // band 2. Value 27 is passed through unscaled.
            if (i < 27) {
                const int band = i % 9;
                value *= band == 0 ? kBand0 : (band < 4 ? kBand1 : kBand2);
            }
            result[i] = Vector4(value, 0.0f, 0.0f, 0.0f);
        }
        // The first containing tetrahedron decides the result; later ones in the list are not
        // consulted.
        return;
    }
}
