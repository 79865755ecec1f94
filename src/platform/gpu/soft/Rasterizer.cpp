#include "platform/gpu/soft/Rasterizer.h"

#include <algorithm>
#include <cmath>

namespace platform::gpu::soft {

namespace {

constexpr int kSubBits = 8;
constexpr float kSubScale = 1 << kSubBits;
constexpr float kMinW = 1e-6f;
// The guard band: x and y are clipped only where they leave 16 times the
// clip volume, which keeps fixed-point window coordinates small enough for
// 64-bit edge functions.
constexpr float kGuard = 16.0f;
constexpr int kMaxPolygon = 3 + 13;

using Polygon = ClipVertex[kMaxPolygon + 1];

// A plane is a . pos + a[4]: the fifth term keeps w a little above zero.
float PlaneDistance(const float* plane, const float* p) {
    return plane[0] * p[0] + plane[1] * p[1] + plane[2] * p[2] + plane[3] * p[3] + plane[4];
}

// Keeps the part of the polygon where plane . pos >= 0.
int ClipPolygon(const float* plane, const Polygon& in, int count, Polygon& out) {
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const ClipVertex& a = in[i];
        const ClipVertex& b = in[(i + 1) % count];
        const float da = PlaneDistance(plane, a.pos);
        const float db = PlaneDistance(plane, b.pos);
        if (da >= 0) out[n++] = a;
        if ((da >= 0) != (db >= 0)) {
            const float t = da / (da - db);
            ClipVertex& v = out[n++];
            for (int k = 0; k < 4; ++k) v.pos[k] = a.pos[k] + t * (b.pos[k] - a.pos[k]);
            for (int k = 0; k < 3; ++k) v.bary[k] = a.bary[k] + t * (b.bary[k] - a.bary[k]);
        }
        if (n > kMaxPolygon - 1) break;
    }
    return n;
}

struct ScreenVertex {
    int64_t x, y;       // window position in sub-pixels
    float   z;          // viewport depth
    float   invW;
    float   bary[3];
};

uint32_t RasterizeScreen(const RasterState& s, ScreenVertex v0, ScreenVertex v1, ScreenVertex v2, RasterSink* sink) {
    int64_t area = (v1.x - v0.x) * (v2.y - v0.y) - (v2.x - v0.x) * (v1.y - v0.y);
    if (area == 0) return 0;
    const bool clockwise = area > 0;  // on screen, with y growing downwards
    if ((s.cull == kCullClockwise && clockwise) || (s.cull == kCullCounterClockwise && !clockwise)) return 0;
    if (!clockwise) {
        std::swap(v1, v2);
        area = -area;
    }
    const ScreenVertex* v[3] = {&v0, &v1, &v2};
    // Edge i runs from v[i] to v[i+1]; E >= 0 inside. Pixels on an edge
    // belong to the triangle only when it is a top or a left edge.
    int64_t ex[3], ey[3], bias[3];
    for (int i = 0; i < 3; ++i) {
        const ScreenVertex& a = *v[i];
        const ScreenVertex& b = *v[(i + 1) % 3];
        ex[i] = b.x - a.x;
        ey[i] = b.y - a.y;
        const bool topLeft = ey[i] < 0 || (ey[i] == 0 && ex[i] > 0);
        bias[i] = topLeft ? 0 : -1;
    }

    const int64_t one = int64_t(1) << kSubBits;
    auto floorDiv = [&](int64_t a) { return a >= 0 ? a / one : -((-a + one - 1) / one); };
    auto ceilDiv = [&](int64_t a) { return -floorDiv(-a); };
    int64_t minX = ceilDiv(std::min({v0.x, v1.x, v2.x}));
    int64_t maxX = floorDiv(std::max({v0.x, v1.x, v2.x}));
    int64_t minY = ceilDiv(std::min({v0.y, v1.y, v2.y}));
    int64_t maxY = floorDiv(std::max({v0.y, v1.y, v2.y}));
    minX = std::max<int64_t>(minX, std::max(s.viewport.x, s.scissor[0]));
    minY = std::max<int64_t>(minY, std::max(s.viewport.y, s.scissor[1]));
    maxX = std::min<int64_t>(maxX, std::min(s.viewport.x + s.viewport.width, s.scissor[2]) - 1);
    maxY = std::min<int64_t>(maxY, std::min(s.viewport.y + s.viewport.height, s.scissor[3]) - 1);
    if (minX > maxX || minY > maxY) return 0;

    const double invArea = 1.0 / static_cast<double>(area);
    uint32_t covered = 0;
    const int64_t startX = minX & ~int64_t(1), startY = minY & ~int64_t(1);
    // Lane offsets inside a batch, and the per-vertex terms of the weights.
    static constexpr int64_t kDx[8] = {0, 1, 0, 1, 2, 3, 2, 3};
    static constexpr int64_t kDy[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    double invW[3], z[3], baryW[3][3];
    for (int k = 0; k < 3; ++k) {
        invW[k] = v[k]->invW;
        z[k] = v[k]->z;
        for (int j = 0; j < 3; ++j) baryW[k][j] = v[k]->bary[j];
    }
    int64_t step[3][8];
    for (int i = 0; i < 3; ++i)
        for (uint32_t lane = 0; lane < 8; ++lane) step[i][lane] = ex[i] * kDy[lane] * one - ey[i] * kDx[lane] * one;
    // Each lane is computed on its own, in lane-wide loops the compiler
    // can vectorise; the arithmetic per lane is the same whatever the batch.
    for (int64_t qy = startY; qy <= maxY; qy += 2) {
        for (int64_t qx = startX; qx <= maxX; qx += 4) {
            RasterBatch batch;
            batch.x = static_cast<int32_t>(qx);
            batch.y = static_cast<int32_t>(qy);
            batch.frontFace = clockwise;
            // Edge values are exact integers, so each lane's is the batch
            // origin's plus the lane's step.
            int64_t e[3][8];
            for (int i = 0; i < 3; ++i) {
                const int64_t origin = ex[i] * (qy * one - v[i]->y) - ey[i] * (qx * one - v[i]->x);
                for (uint32_t lane = 0; lane < 8; ++lane) e[i][lane] = origin + step[i][lane];
            }
            for (uint32_t lane = 0; lane < 8; ++lane) {
                const int64_t px = qx + kDx[lane], py = qy + kDy[lane];
                const bool inside = px >= minX && px <= maxX && py >= minY && py <= maxY && e[0][lane] + bias[0] >= 0 &&
                                    e[1][lane] + bias[1] >= 0 && e[2][lane] + bias[2] >= 0;
                if (inside) {
                    batch.coverage |= 1u << lane;
                    batch.quads |= 1u << (lane >> 2);
                }
            }
            if (!batch.coverage) continue;
            // Screen-space weights of v0, v1, v2: each is the edge opposite it.
            double l[3][8];
            for (uint32_t lane = 0; lane < 8; ++lane) {
                l[0][lane] = static_cast<double>(e[1][lane]) * invArea;
                l[1][lane] = static_cast<double>(e[2][lane]) * invArea;
                l[2][lane] = static_cast<double>(e[0][lane]) * invArea;
            }
            double iw[8], w[3][8], depth[8];
            for (uint32_t lane = 0; lane < 8; ++lane) {
                iw[lane] = 0, depth[lane] = 0;
                w[0][lane] = w[1][lane] = w[2][lane] = 0;
            }
            for (int k = 0; k < 3; ++k)
                for (uint32_t lane = 0; lane < 8; ++lane) {
                    iw[lane] += l[k][lane] * invW[k];
                    depth[lane] += l[k][lane] * z[k];
                    for (int j = 0; j < 3; ++j) w[j][lane] += l[k][lane] * baryW[k][j] * invW[k];
                }
            for (int j = 0; j < 3; ++j)
                for (uint32_t lane = 0; lane < 8; ++lane) {
                    const double q = w[j][lane] / iw[lane];  // unused where iw is 0
                    batch.weight[j][lane] = static_cast<float>(iw[lane] != 0 ? q : 0.0);
                }
            for (uint32_t lane = 0; lane < 8; ++lane) batch.depth[lane] = static_cast<float>(depth[lane]);
            covered += static_cast<uint32_t>(__builtin_popcount(batch.coverage));
            sink->Pixels(batch);
        }
    }
    return covered;
}

}  // namespace

uint32_t RasterizeTriangle(const RasterState& s, const float (&clip)[3][4], RasterSink* sink) {
    Polygon a, b;
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 4; ++k) a[i].pos[k] = clip[i][k];
        for (int k = 0; k < 3; ++k) a[i].bary[k] = i == k ? 1.0f : 0.0f;
    }
    int count = 3;
    float planes[13][5] = {
        {0, 0, 0, 1, -kMinW},    // w > 0
        {0, 0, 1, 0},            // near: z >= 0
        {0, 0, -1, 1},           // far: z <= w
        {1, 0, 0, kGuard},       // guard band
        {-1, 0, 0, kGuard},
        {0, 1, 0, kGuard},
        {0, -1, 0, kGuard},
    };
    int planeCount = 7;
    for (int i = 0; i < 6; ++i)
        if (s.clipPlaneMask >> i & 1) {
            for (int k = 0; k < 4; ++k) planes[planeCount][k] = s.clipPlanes[i][k];
            ++planeCount;
        }
    // Planes every vertex is inside of are skipped, so unclipped triangles
    // keep their exact vertices.
    for (int p = 0; p < planeCount && count >= 3; ++p) {
        bool allInside = true;
        for (int i = 0; i < count; ++i) allInside = allInside && PlaneDistance(planes[p], a[i].pos) >= 0;
        if (allInside) continue;
        count = ClipPolygon(planes[p], a, count, b);
        std::copy(b, b + count, a);
    }
    if (count < 3) return 0;

    const RasterViewport& vp = s.viewport;
    ScreenVertex sv[kMaxPolygon];
    for (int i = 0; i < count; ++i) {
        const float invW = 1.0f / a[i].pos[3];
        const float sx = static_cast<float>(vp.x) + (a[i].pos[0] * invW + 1.0f) * 0.5f * static_cast<float>(vp.width);
        const float sy = static_cast<float>(vp.y) + (1.0f - a[i].pos[1] * invW) * 0.5f * static_cast<float>(vp.height);
        sv[i].x = static_cast<int64_t>(std::llround(static_cast<double>(sx) * kSubScale));
        sv[i].y = static_cast<int64_t>(std::llround(static_cast<double>(sy) * kSubScale));
        sv[i].z = vp.minZ + a[i].pos[2] * invW * (vp.maxZ - vp.minZ);
        sv[i].invW = invW;
        for (int k = 0; k < 3; ++k) sv[i].bary[k] = a[i].bary[k];
    }
    uint32_t covered = 0;
    for (int i = 1; i + 1 < count; ++i) covered += RasterizeScreen(s, sv[0], sv[i], sv[i + 1], sink);
    return covered;
}

}  // namespace platform::gpu::soft
