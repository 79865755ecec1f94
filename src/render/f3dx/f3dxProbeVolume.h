// The scene's light-probe volume as the sampler reads it: probes with 27
// spherical-harmonic coefficients (red, green, blue, 9 each in band order
// 0, 1 (3), 2 (5)) and one further value, joined into tetrahedra, with a
// uniform grid listing for each cell the tetrahedra overlapping it.
//
// The volume does not own its arrays. Its counts may come from files, so
// Sample checks them: a list entry naming a probe at or beyond probeCount,
// a cell count below 1, a box or grid extent that is not positive, or a
// point that is not finite gives the zero result.
#pragma once
#include <cstdint>
#include "core/math/Vector4.h"

struct f3dxProbe {
    float position[3];
    float values[28];  // coefficients 0-26, then value 27
};
static_assert(sizeof(f3dxProbe) == 124);

struct f3dxProbeCell {
    uint32_t indexCount;      // four probe indices per tetrahedron
    const uint16_t* indices;
};

struct f3dxProbeVolume {
    static constexpr int kValueCount = 28;

    const f3dxProbe* probes;
    uint32_t probeCount;
    float boxMin[3];
    float boxMax[3];
    float gridOrigin[3];
    float gridMax[3];
    int32_t cellCounts[3];        // nx, ny, nz
    const f3dxProbeCell* cells;   // nx x ny x nz, index ix + (iy + iz ny) nx

    // Fills the 28 result slots (each value in the first float of its slot,
    // the other three 0) with the blended, convolved probe values at the
    // point; all zero when no tetrahedron contains it. A point outside the
    // box is first moved onto it (ClampToBox). Cell indices are clamped to
    // the grid, so a point on its far face samples the last cell.
    void Sample(const Vector4& point, Vector4* result) const;

    // The point where the line from the box centre through point meets the
    // box surface (the centre itself is returned unchanged).
    Vector4 ClampToBox(const Vector4& point) const;
};
