#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/gpu/soft/Rasterizer.h"

using namespace platform::gpu::soft;

namespace {

constexpr int kSize = 64;

struct Hits : RasterSink {
    std::vector<int> count = std::vector<int>(kSize * kSize, 0);
    std::vector<float> weight[3];
    Hits() {
        for (auto& w : weight) w.assign(kSize * kSize, -1.0f);
    }
    void Pixels(const RasterBatch& b) override {
        for (uint32_t lane = 0; lane < 8; ++lane) {
            if (!(b.coverage >> lane & 1)) continue;
            const int x = b.x + static_cast<int>((lane >> 2) * 2 + (lane & 1));
            const int y = b.y + static_cast<int>(lane >> 1 & 1);
            ASSERT_TRUE(x >= 0 && x < kSize && y >= 0 && y < kSize) << x << "," << y;
            ++count[y * kSize + x];
            for (int j = 0; j < 3; ++j) weight[j][y * kSize + x] = b.weight[j][lane];
        }
    }
};

RasterState State() {
    RasterState s;
    s.viewport.width = kSize;
    s.viewport.height = kSize;
    return s;
}

// Window coordinates (pixel centres at integers) to clip space with w = 1.
void ToClip(double sx, double sy, float* out) {
    out[0] = static_cast<float>(sx / (kSize / 2) - 1);
    out[1] = static_cast<float>(1 - sy / (kSize / 2));
    out[2] = 0.5f;
    out[3] = 1;
}

// The reference model: a pixel centre is inside when every edge function,
// taken in the triangle's clockwise order, is positive, or zero on a top
// or left edge.
bool ReferenceCovers(const double (&v)[3][2], double px, double py) {
    double area = (v[1][0] - v[0][0]) * (v[2][1] - v[0][1]) - (v[2][0] - v[0][0]) * (v[1][1] - v[0][1]);
    int order[3] = {0, 1, 2};
    if (area < 0) std::swap(order[1], order[2]);
    if (area == 0) return false;
    for (int i = 0; i < 3; ++i) {
        const double* a = v[order[i]];
        const double* b = v[order[(i + 1) % 3]];
        const double dx = b[0] - a[0], dy = b[1] - a[1];
        const double e = dx * (py - a[1]) - dy * (px - a[0]);
        const bool topLeft = dy < 0 || (dy == 0 && dx > 0);
        if (e < 0 || (e == 0 && !topLeft)) return false;
    }
    return true;
}

}  // namespace

// A jittered grid of triangles sharing edges and vertices, some exactly on
// pixel centres, in both windings: every pixel is lit by at most one
// triangle and exactly as the edge-function model says.
TEST(SoftRaster, SharedEdgesFollowTheTopLeftRule) {
    constexpr int kCells = 6;
    double grid[kCells + 1][kCells + 1][2];
    uint32_t seed = 12345;
    auto jitter = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(static_cast<int>(seed >> 24) % 33 - 16) / 16.0;  // -1..1 in 1/16 pixels
    };
    for (int j = 0; j <= kCells; ++j)
        for (int i = 0; i <= kCells; ++i) {
            const bool onCentre = (i + j) % 3 == 0;  // some vertices sit exactly on pixel centres
            grid[j][i][0] = 4 + i * 9 + (onCentre ? 0 : jitter());
            grid[j][i][1] = 3 + j * 9 + (onCentre ? 0 : jitter());
        }
    Hits hits;
    std::vector<int> want(kSize * kSize, 0);
    const RasterState state = State();
    for (int j = 0; j < kCells; ++j)
        for (int i = 0; i < kCells; ++i) {
            const double* c[4] = {grid[j][i], grid[j][i + 1], grid[j + 1][i + 1], grid[j + 1][i]};
            const int split = (i + j) & 1;
            const int fixT[2][3] = {{0, 1, 2}, {0, 2, 3}};
            const int altT[2][3] = {{0, 1, 3}, {1, 2, 3}};
            for (int k = 0; k < 2; ++k) {
                const int* idx = split ? altT[k] : fixT[k];
                double v[3][2];
                float clip[3][4];
                for (int n = 0; n < 3; ++n) {
                    // Reverse every other triangle's winding.
                    const int m = (k + i) & 1 ? 2 - n : n;
                    v[n][0] = c[idx[m]][0];
                    v[n][1] = c[idx[m]][1];
                    ToClip(v[n][0], v[n][1], clip[n]);
                }
                RasterizeTriangle(state, clip, &hits);
                for (int y = 0; y < kSize; ++y)
                    for (int x = 0; x < kSize; ++x) want[y * kSize + x] += ReferenceCovers(v, x, y);
            }
        }
    int lit = 0;
    for (int p = 0; p < kSize * kSize; ++p) {
        EXPECT_LE(want[p], 1) << "reference overlaps at " << p % kSize << "," << p / kSize;
        EXPECT_EQ(hits.count[p], want[p]) << p % kSize << "," << p / kSize;
        lit += hits.count[p];
    }
    EXPECT_GT(lit, 54 * 54 / 2);

    // Culling keeps only one winding; a degenerate triangle lights nothing.
    RasterState cull = State();
    cull.cull = kCullCounterClockwise;
    float cw[3][4], ccw[3][4], flat[3][4];
    ToClip(2, 2, cw[0]), ToClip(20, 2, cw[1]), ToClip(2, 20, cw[2]);
    ToClip(2, 2, ccw[0]), ToClip(2, 20, ccw[1]), ToClip(20, 2, ccw[2]);
    ToClip(2, 2, flat[0]), ToClip(10, 10, flat[1]), ToClip(20, 20, flat[2]);
    Hits h2;
    EXPECT_GT(RasterizeTriangle(cull, cw, &h2), 0u);
    EXPECT_EQ(RasterizeTriangle(cull, ccw, &h2), 0u);
    EXPECT_EQ(RasterizeTriangle(State(), flat, &h2), 0u);
}

// Triangles crossing the near plane, reaching behind the eye, and cut by a
// user plane against a homogeneous reference: a pixel is covered when the
// clip-space point on its ray inside the triangle lies in front of every
// plane, and its perspective-correct weights are that point's.
TEST(SoftRaster, ClippingMatchesTheHomogeneousReference) {
    struct Case {
        float v[3][4];
        bool userPlane;
    } cases[] = {
        {{{-0.7f, -0.6f, -0.9f, 0.4f}, {0.8f, -0.5f, 1.1f, 1.6f}, {0.1f, 0.9f, 0.6f, 1.2f}}, false},   // through near
        {{{-0.5f, -0.4f, 0.3f, -0.8f}, {0.9f, -0.3f, 0.7f, 1.3f}, {-0.2f, 0.8f, 0.5f, 1.1f}}, false},  // behind the eye
        {{{-0.9f, -0.8f, 0.2f, 1.0f}, {0.9f, -0.7f, 0.6f, 1.7f}, {0.05f, 0.85f, 0.4f, 1.3f}}, true},   // user plane
    };
    const float plane[4] = {0.6f, 0.5f, 0.0f, 0.1f};
    for (const Case& c : cases) {
        RasterState s = State();
        if (c.userPlane) {
            s.clipPlaneMask = 1;
            for (int k = 0; k < 4; ++k) s.clipPlanes[0][k] = plane[k];
        }
        Hits hits;
        RasterizeTriangle(s, c.v, &hits);
        int checked = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const double nx = (x + 0.0) / (kSize / 2) - 1, ny = 1 - (y + 0.0) / (kSize / 2);
                double a[3], b[3];
                for (int i = 0; i < 3; ++i) {
                    a[i] = c.v[i][0] - nx * c.v[i][3];
                    b[i] = c.v[i][1] - ny * c.v[i][3];
                }
                double l[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
                double w = 0;
                for (int i = 0; i < 3; ++i) w += l[i] * c.v[i][3];
                if (w < 0)
                    for (double& li : l) li = -li;
                const double sum = l[0] + l[1] + l[2];
                if (std::fabs(sum) < 1e-12) continue;
                for (double& li : l) li /= sum;
                double z = 0, wq = 0, d = 0;
                for (int i = 0; i < 3; ++i) {
                    z += l[i] * c.v[i][2];
                    wq += l[i] * c.v[i][3];
                    d += l[i] * (plane[0] * c.v[i][0] + plane[1] * c.v[i][1] + plane[2] * c.v[i][2] + plane[3] * c.v[i][3]);
                }
                const double minL = std::fmin(l[0], std::fmin(l[1], l[2]));
                double margin = std::fmin(minL, std::fmin(z, wq - z) / std::fmax(1e-9, std::fabs(wq)));
                if (c.userPlane) margin = std::fmin(margin, d);
                if (wq <= 0) margin = -1;
                if (std::fabs(margin) < 2e-3) continue;  // too close to an edge to judge
                ++checked;
                const int p = y * kSize + x;
                ASSERT_EQ(hits.count[p], margin > 0 ? 1 : 0) << x << "," << y;
                if (margin > 0) {
                    for (int j = 0; j < 3; ++j) EXPECT_NEAR(hits.weight[j][p], l[j], 2e-3) << x << "," << y << " w" << j;
                }
            }
        EXPECT_GT(checked, kSize * kSize / 2);
    }
}
