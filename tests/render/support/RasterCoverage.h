// Where the software rasteriser puts a triangle: window positions in 1/256
// pixels (pixel centres at integer coordinates) and pixel coverage under
// the top-left rule, for image rows that compare drawn pixels with the
// projected geometry.
#pragma once
#include <cmath>
#include <cstdint>
#include <utility>

#include "core/math/Matrix44.h"
#include "render/f3dx/f3dxCamera.h"

namespace render_test {

struct WindowFixed {
    int64_t x, y;
};

inline WindowFixed ProjectToWindow(const f3dxCamera& camera, const float* p, uint32_t width, uint32_t height) {
    const Vector4 c = TransformVector4(Vector4(p[0], p[1], p[2], 1.0f), camera.viewProjection);
    const float invW = 1.0f / c.w;
    const float sx = (c.x * invW + 1.0f) * 0.5f * float(width);
    const float sy = (1.0f - c.y * invW) * 0.5f * float(height);
    return {std::llround(double(sx) * 256.0), std::llround(double(sy) * 256.0)};
}

// Pixel centre (x, y) inside the triangle under the top-left rule.
inline bool CoversPixelCentre(WindowFixed a, WindowFixed b, WindowFixed c, int64_t x, int64_t y) {
    const int64_t area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    if (area < 0) std::swap(b, c);
    const WindowFixed v[3] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        const WindowFixed p = v[i], q = v[(i + 1) % 3];
        const int64_t ex = q.x - p.x, ey = q.y - p.y;
        const int64_t e = ex * (y * 256 - p.y) - ey * (x * 256 - p.x);
        const bool topLeft = ey < 0 || (ey == 0 && ex > 0);
        if (e < 0 || (e == 0 && !topLeft)) return false;
    }
    return true;
}

}  // namespace render_test
