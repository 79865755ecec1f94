// The sphere test of a landscape volume (frLandscapeVolume::TouchesSphere),
// a binary space partition whose leaves are convex cells, each the region
// on the negative side of all its planes.
#pragma once
#include <cstdint>

#include "core/math/Vector4.h"
#include "render/landscape/frLandscapeData.h"

// 1 when the sphere lies wholly on the plane's negative side (with a margin
// of 0.000001), 0 when it reaches the plane, -1 when it lies wholly on the
// positive side. The plane is (normal x, y, z, distance).
int32_t frLandscapeClassifySphere(const float* plane, const Vector4& centre, float radius);
