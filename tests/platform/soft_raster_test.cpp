#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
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

namespace {

// Every batch a sink receives, as raw bytes (weights and depth bit for bit).
struct BatchLog : RasterSink {
    std::vector<uint8_t> bytes;
    bool depth = true, weights = true;
    void Pixels(const RasterBatch& b) override {
        RasterBatch copy;  // padding zeroed, so equal batches log equal bytes
        std::memset(static_cast<void*>(&copy), 0, sizeof(copy));
        copy.x = b.x, copy.y = b.y, copy.coverage = b.coverage, copy.quads = b.quads, copy.frontFace = b.frontFace;
        // Weights and depth are given for the lanes of quads with a covered lane.
        for (uint32_t lane = 0; lane < 8; ++lane) {
            if (!(b.quads >> (lane >> 2) & 1)) continue;
            for (int j = 0; j < 3; ++j) copy.weight[j][lane] = weights ? b.weight[j][lane] : 0.0f;
            copy.depth[lane] = depth ? b.depth[lane] : 0.0f;
        }
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&copy);
        bytes.insert(bytes.end(), p, p + sizeof(copy));
    }
};

// Scans tri with the plain scan (state s) and with the batch scan at level
// isa (state fast, which may leave depth or weights out), from clip space
// and from vertices set up once per draw: the same batches, bit for bit.
// Returns the plain scan's log.
BatchLog ExpectBatchScanMatchesPlain(SoftIsa isa, const RasterState& s, const RasterState& fast, const float (&tri)[3][4],
                                     int label) {
    BatchLog lanes;
    lanes.depth = fast.wantsDepth, lanes.weights = fast.wantsWeights;
    SetRasterFastScan(false);
    const uint32_t b = RasterizeTriangle(s, tri, &lanes);
    SetRasterFastScan(true);
    SetRasterScanIsa(isa);
    for (int form = 0; form < 2; ++form) {
        BatchLog log;
        log.depth = fast.wantsDepth, log.weights = fast.wantsWeights;
        uint32_t a;
        if (form == 0) {
            a = RasterizeTriangle(fast, tri, &log);
        } else {
            RasterVertex prepared[3];
            PrepareRasterVertices(fast, tri[0], 4, 3, prepared);
            a = RasterizePreparedTriangle(fast, {&prepared[0], &prepared[1], &prepared[2]}, {tri[0], tri[1], tri[2]}, &log);
        }
        EXPECT_EQ(a, b) << label << " form " << form;
        EXPECT_TRUE(log.bytes == lanes.bytes) << label << " form " << form;
    }
    SetRasterScanIsa(SoftIsaActive());
    return lanes;
}

// Each vector level the batch scan is built for; a level the processor
// lacks is skipped.
class SoftRasterScan : public ::testing::TestWithParam<SoftIsa> {
protected:
    void SetUp() override {
        if (!SoftIsaSupported(GetParam())) GTEST_SKIP() << "the processor does not run " << SoftIsaName(GetParam());
    }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Levels, SoftRasterScan, ::testing::Values(SoftIsa::kSse2, SoftIsa::kAvx2, SoftIsa::kAvx512),
                         [](const ::testing::TestParamInfo<SoftIsa>& info) { return std::string(SoftIsaName(info.param)); });

// The batch scan gives exactly the batches, coverage, weights and depth
// of the lane-by-lane scan: small and large triangles, both windings,
// vertices on pixel centres and sub-pixel steps (edges through centres),
// perspective, clipping by near, far and a user plane, viewport offsets and
// scissor rectangles that cut batches, culling, and depth or weights (or
// both) left out.
TEST_P(SoftRasterScan, MatchesTheLaneScanOnRandomTriangles) {
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
    };
    size_t batches = 0;
    for (int n = 0; n < 1500; ++n) {
        RasterState s;
        s.viewport.x = static_cast<int32_t>(next() * 5);
        s.viewport.y = static_cast<int32_t>(next() * 5);
        s.viewport.width = 40 + static_cast<int32_t>(next() * 40);
        s.viewport.height = 30 + static_cast<int32_t>(next() * 40);
        s.viewport.minZ = 0.1f, s.viewport.maxZ = 0.9f;
        if (n % 3 == 0) {
            s.scissor[0] = static_cast<int32_t>(next() * 20), s.scissor[1] = static_cast<int32_t>(next() * 20);
            s.scissor[2] = s.scissor[0] + 1 + static_cast<int32_t>(next() * 50);
            s.scissor[3] = s.scissor[1] + 1 + static_cast<int32_t>(next() * 50);
        }
        if (n % 7 == 0) {
            s.clipPlaneMask = 1;
            const float plane[4] = {next() - 0.5f, next() - 0.5f, 0.1f, 0.2f};
            std::memcpy(s.clipPlanes[0], plane, sizeof(plane));
        }
        s.cull = n % 5 == 0 ? kCullClockwise : kCullNone;
        const float scale = n % 4 == 0 ? 0.1f : n % 4 == 1 ? 1.0f : 3.0f;
        float tri[3][4];
        for (auto& v : tri) {
            v[3] = n % 2 ? 1.0f : 0.3f + 2 * next();
            v[0] = (next() * 2 - 1) * scale * v[3];
            v[1] = (next() * 2 - 1) * scale * v[3];
            v[2] = (next() * 1.4f - 0.2f) * v[3];
            if (n % 6 == 0) {  // on a pixel centre or half-way between
                v[0] = std::round(v[0] * 16) / 16;
                v[1] = std::round(v[1] * 16) / 16;
            }
        }
        RasterState fast = s;
        fast.wantsDepth = n % 8 != 1 && n % 8 != 3;    // depth may then be left out
        fast.wantsWeights = n % 8 != 2 && n % 8 != 3;  // and the weights
        batches += ExpectBatchScanMatchesPlain(GetParam(), s, fast, tri, n).bytes.size() / sizeof(RasterBatch);
    }
    EXPECT_GT(batches, 10000u);
}

namespace {

// The present lanes' weights a log holds.
std::vector<float> LoggedWeights(const BatchLog& log) {
    std::vector<float> out;
    for (size_t at = 0; at < log.bytes.size(); at += sizeof(RasterBatch)) {
        RasterBatch b;
        std::memcpy(static_cast<void*>(&b), log.bytes.data() + at, sizeof(b));
        for (uint32_t lane = 0; lane < 8; ++lane)
            if (b.quads >> (lane >> 2) & 1)
                for (int j = 0; j < 3; ++j) out.push_back(b.weight[j][lane]);
    }
    return out;
}

}  // namespace

// Triangles at the batch scan's boundaries, each in both windings, drawn
// whole, cut by a scissor through batches, and without depth or without
// weights: weights whose quotient by one reciprocal rounds to another float
// than the quotient itself (found by a search over many lanes inside
// triangles); areas of a power of two with unit w, whose weights fall
// exactly half-way between floats on many lanes; level and upright edges
// on pixel centres and between batches; slivers one pixel high and wide; a
// single pixel; each also in steep perspective; triangles clipped by the
// near plane and by a user plane, with and without perspective; a clipped
// vertex's weight of a far vertex so small that the weights are float
// subnormals; lanes where the sum of the weights' terms is exactly zero;
// a depth of -0 at every vertex; an edge whose first floor division by
// reciprocal is estimated one low; far vertices weighing float subnormals
// that the reciprocal rounds to another float.
TEST_P(SoftRasterScan, MatchesTheLaneScanAtItsBoundaries) {
    struct Case {
        std::array<std::array<float, 4>, 3> v;
        uint32_t planes = 0;  // 1: y <= w / 2; 2: x + y >= -0.3 w
        bool mirror = false;  // the other winding: x negated (else the vertices reversed)
        float minZ = 0.0f;    // the viewport's near depth
    };
    std::vector<Case> table = {
        {{{{0.429134607f, 0.405032396f, 0.245329112f, 0.490658224f},
           {1.01943839f, 0.0906832665f, 0.519567728f, 1.03913546f},
           {-0.594060659f, -1.49025333f, 0.864095688f, 1.72819138f}}}},
        {{{{2.08417606f, -0.747295976f, 1.05475879f, 2.10951757f},
           {-0.229299545f, -0.211493269f, 0.153283149f, 0.306566298f},
           {0.483371317f, 0.585234761f, 0.597878218f, 1.19575644f}}}},
        // The same for triangles cut by x + y >= -0.3 w, with w = 1 and in
        // perspective.
        {{{{-0.853779674f, -0.921820045f, 0.5f, 1.0f}, {-0.0488615036f, 0.549648404f, 0.5f, 1.0f},
           {1.12660456f, 0.594829679f, 0.5f, 1.0f}}},
         2},
        {{{{-1.09503627f, -0.944501519f, 0.5f, 1.0f}, {-0.218599021f, 1.16961837f, 0.5f, 1.0f},
           {-0.569875479f, -0.0311492682f, 0.5f, 1.0f}}},
         2},
        {{{{0.742444456f, 0.396305412f, 0.659657717f, 1.11885285f}, {-0.385598809f, -0.525980115f, 0.689430296f, 1.35443664f},
           {0.639609277f, -0.149143413f, 0.438476741f, 1.42222333f}}},
         2},
        {{{{-0.451330721f, -0.17862314f, 0.0454027615f, 0.403152287f}, {-0.311746806f, -0.3199009f, 0.366176158f, 0.475544274f},
           {0.0177267008f, 0.865186751f, 0.626972854f, 0.933010876f}}},
         2},
        // A depth of -0 at every vertex (the viewport's near depth -0),
        // w = 1 and in perspective: depths of zero inside, +0 as a sum.
        {{{{-0.875f, 0.75f, -0.0f, 1.0f}, {0.875f, 0.75f, -0.0f, 1.0f}, {-0.875f, -0.25f, -0.0f, 1.0f}}}, 0, false, -0.0f},
        {{{{-0.875f, 0.75f, -0.0f, 1.0f}, {1.75f, 1.5f, -0.0f, 2.0f}, {-0.875f, -0.25f, -0.0f, 1.0f}}}, 0, false, -0.0f},
        // Through the near plane; cut by a user plane, w = 1 and in perspective.
        {{{{-0.7f, -0.6f, -0.9f, 0.4f}, {0.8f, -0.5f, 1.1f, 1.6f}, {0.1f, 0.9f, 0.6f, 1.2f}}}},
        {{{{-0.9f, -0.8f, 0.2f, 1.0f}, {0.9f, -0.7f, 0.6f, 1.0f}, {0.05f, 0.85f, 0.4f, 1.0f}}}, 2},
        {{{{-0.9f, -0.8f, 0.2f, 1.0f}, {0.9f * 4, -0.7f * 4, 0.6f * 4, 4.0f}, {0.05f, 0.85f, 0.4f, 1.0f}}}, 2},
        // A vertex at w = 10^38 cut by y <= w / 2: the new vertex on its
        // edge from the one vertex inside weighs it about 2 * 10^-38 (the
        // third is outside too, near the plane, so that no new vertex is
        // found from the far one's side, which a float cannot place).
        {{{{-0.5f, -0.5f, 0.5f, 1.0f}, {0.0f, 1e38f, 0.5e38f, 1e38f}, {0.5f, 0.9f, 0.5f, 1.0f}}}, 1, true},
    };
    // Window positions (pixels, in 1/256 steps, so exact in clip space).
    const double shapes[][3][2] = {
        {{5 + 77 / 256.0, 3 + 13 / 256.0}, {37 + 77 / 256.0, 3 + 13 / 256.0}, {5 + 77 / 256.0, 35 + 13 / 256.0}},
        {{2 + 255 / 256.0, 1 + 1 / 256.0}, {62 + 1 / 256.0, 33 + 129 / 256.0}, {2 + 255 / 256.0, 60 + 3 / 256.0}},
        {{4, 8}, {60, 8}, {4, 40}},
        {{3.5, 10}, {59.5, 10}, {31.5, 11}},
        {{1, 2}, {1.5, 60}, {2, 2}},
        {{8, 8}, {9, 8}, {8, 9}},
        {{0.5, 0.5}, {63.5, 0.5}, {63.5, 63.5}},
        {{7 + 3 / 256.0, 9 + 250 / 256.0}, {55 + 3 / 256.0, 9 + 250 / 256.0}, {31 + 3 / 256.0, 41 + 250 / 256.0}},
        // Twice the area 3 * 2^25 sub-pixels: with unit w, weights exactly
        // half-way between two floats in batches whose sums of weights are
        // near one but not all one, so that the quotient rounds to another
        // float than the weight itself (found by a search).
        {{190 / 256.0, 48 + 172 / 256.0}, {190 / 256.0, 16 + 172 / 256.0}, {48 + 190 / 256.0, 60 + 197 / 256.0}},
        // A near-upright right edge whose first row's m is exactly its c
        // (see ScanEdge), c times 1 / c rounded just below one: floor(m / c)
        // is estimated one low, where the batch holding the pixel (14, 11)
        // would be passed over.
        {{14, 10 + 255 / 256.0}, {14 + 1 / 256.0, 59 + 255 / 256.0}, {10, 59 + 255 / 256.0}},
    };
    for (const auto& shape : shapes) {
        Case c;
        for (int i = 0; i < 3; ++i) ToClip(shape[i][0], shape[i][1], c.v[i].data());
        table.push_back(c);
        // The same seen in perspective: w of 1, 3 and 10^5 (past the ratio
        // of w up to which every 1 / w keeps the quotients normal floats).
        for (int i = 1; i < 3; ++i)
            for (float& x : c.v[i]) x *= i == 1 ? 3.0f : 1e5f;
        table.push_back(c);
    }
    // 1 / w of 1, 1 and 1/16 on an upright edge 15 pixels long: the sum of
    // the terms is exactly zero a pixel past its lower end, in the quad of
    // that end.
    const size_t zeroSum = table.size();
    {
        Case c;
        const double at[3][2] = {{10, 5}, {30, 21}, {10, 20}};
        const float w[3] = {1, 1, 16};
        for (int i = 0; i < 3; ++i) {
            ToClip(at[i][0], at[i][1], c.v[i].data());
            for (float& x : c.v[i]) x *= w[i];
        }
        table.push_back(c);
    }
    // 1 / w of 2^19 at (10, 50) and 2^-127 at (10, 10) and (50, 10): each
    // far vertex weighs 2^-146 times the ratio of its edge value to the near
    // one's, a float subnormal or close on most lanes, where a quotient
    // half-way between two floats shows nothing in its low bits. Where that
    // ratio is 3/16 (as at (13, 26)), the quotient and its estimate by the
    // reciprocal lie a rounding apart about 1.5 * 2^-149, and round to
    // different floats.
    {
        Case c;
        const double at[3][2] = {{10, 50}, {10, 10}, {50, 10}};
        const float w[3] = {0x1p-19f, 0x1p127f, 0x1p127f};
        for (int i = 0; i < 3; ++i) {
            ToClip(at[i][0], at[i][1], c.v[i].data());
            for (float& x : c.v[i]) x *= w[i];
        }
        table.push_back(c);
    }
    bool sawTiny = false, sawZeroSum = false;
    for (size_t n = 0; n < table.size(); ++n)
        for (int winding = 0; winding < 2; ++winding)
            for (int variant = 0; variant < 4; ++variant) {
                float tri[3][4];
                const bool reverse = winding && !table[n].mirror;
                for (int i = 0; i < 3; ++i) std::memcpy(tri[i], table[n].v[reverse ? 2 - i : i].data(), sizeof(tri[i]));
                if (winding && table[n].mirror)
                    for (auto& v : tri) v[0] = -v[0];
                RasterState s = State();
                s.clipPlaneMask = table[n].planes;
                s.viewport.minZ = table[n].minZ;
                const float planes[2][4] = {{0, -1, 0, 0.5f}, {1, 1, 0, 0.3f}};
                std::memcpy(s.clipPlanes, planes, sizeof(planes));
                if (variant == 1) s.scissor[0] = 5, s.scissor[1] = 3, s.scissor[2] = 58, s.scissor[3] = 60;
                RasterState fast = s;
                fast.wantsDepth = variant != 2;
                fast.wantsWeights = variant != 3;
                const int label = static_cast<int>((n * 2 + winding) * 4 + variant);
                const BatchLog plain = ExpectBatchScanMatchesPlain(GetParam(), s, fast, tri, label);
                if (variant != 1) {  // (the scissor may leave nothing)
                    EXPECT_GT(plain.bytes.size(), 0u) << label;
                }
                const std::vector<float> weights = LoggedWeights(plain);
                for (float x : weights) sawTiny = sawTiny || (x != 0 && std::fabs(x) < 0x1p-125f);
                for (size_t k = 0; n == zeroSum && variant == 0 && k < weights.size(); k += 3)
                    sawZeroSum = sawZeroSum || (weights[k] == 0 && weights[k + 1] == 0 && weights[k + 2] == 0);
            }
    EXPECT_TRUE(sawTiny);
    EXPECT_TRUE(sawZeroSum);
}

namespace {

// Lit pixels in the order the sink saw them, with the face of each.
struct Lit : RasterSink {
    std::vector<std::pair<int, int>> pixels;
    std::vector<float> w1;
    bool anyBack = false;
    void Pixels(const RasterBatch& b) override {
        for (uint32_t lane = 0; lane < 8; ++lane) {
            if (!(b.coverage >> lane & 1)) continue;
            pixels.push_back({b.x + static_cast<int>((lane >> 2) * 2 + (lane & 1)), b.y + static_cast<int>(lane >> 1 & 1)});
            w1.push_back(b.weight[1][lane]);
            anyBack = anyBack || !b.frontFace;
        }
    }
    std::vector<std::pair<int, int>> Sorted() const {
        auto s = pixels;
        std::sort(s.begin(), s.end(), [](auto a, auto b) { return a.second != b.second ? a.second < b.second : a.first < b.first; });
        return s;
    }
};

std::vector<std::pair<int, int>> SortedPixels(std::vector<std::pair<int, int>> s) {
    std::sort(s.begin(), s.end(), [](auto a, auto b) { return a.second != b.second ? a.second < b.second : a.first < b.first; });
    return s;
}

}  // namespace

// The bounds that bin a filled triangle, from clip space and from its
// prepared vertices, hold every pixel it covers: triangles of sub-pixel
// size to several viewports wide, in perspective, reaching past the
// viewport's edges (but inside the guard band) and at an offset viewport.
// The prepared form bounds no triangle with a vertex outside a clip plane.
TEST(SoftRaster, BoundsHoldEveryPixelATriangleCovers) {
    uint32_t seed = 777;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
    };
    int bounded = 0, outside = 0;
    for (int n = 0; n < 600; ++n) {
        RasterState s;
        s.viewport = {n % 3 == 0 ? -17 : 5, n % 4 == 0 ? -9 : 3, 48, 40, 0.0f, 1.0f};
        s.scissor[0] = s.scissor[1] = -(1 << 14);  // every pixel the triangle covers is seen
        const float scale = n % 3 == 0 ? 0.02f : n % 3 == 1 ? 0.7f : 4.0f;
        float tri[3][4];
        const float cx = next() * 2 - 1, cy = next() * 2 - 1;
        for (auto& v : tri) {
            v[3] = n % 2 ? 1.0f : 0.2f + 3 * next();
            v[0] = (cx + (next() * 2 - 1) * scale) * v[3];
            v[1] = (cy + (next() * 2 - 1) * scale) * v[3];
            v[2] = (n % 11 == 0 ? next() * 3 - 1 : next()) * v[3];  // some past the near or far plane
        }
        Lit lit;
        RasterizeTriangle(s, tri, &lit);
        RasterVertex prepared[3];
        PrepareRasterVertices(s, tri[0], 4, 3, prepared);
        int32_t clipBox[4], preparedBox[4];
        const bool fromClip = PrimitiveBounds(s, 3, tri, 1.0f, clipBox);
        const bool fromPrepared = PreparedTriangleBounds({&prepared[0], &prepared[1], &prepared[2]}, preparedBox);
        const bool inside = prepared[0].inside && prepared[1].inside && prepared[2].inside;
        EXPECT_EQ(fromPrepared, inside) << n;
        bounded += fromPrepared;
        outside += !inside;
        auto holds = [&](const int32_t(&box)[4], int x, int y) { return x >= box[0] && x <= box[2] && y >= box[1] && y <= box[3]; };
        for (const auto& [x, y] : lit.pixels) {
            EXPECT_TRUE(!fromClip || holds(clipBox, x, y)) << n;
            EXPECT_TRUE(!fromPrepared || holds(preparedBox, x, y)) << n;
        }
        // Both are the window bounds widened by about a pixel.
        for (int k = 0; fromClip && fromPrepared && k < 4; ++k) EXPECT_LE(std::abs(clipBox[k] - preparedBox[k]), 1) << n << " side " << k;
    }
    EXPECT_GT(bounded, 300);
    EXPECT_GT(outside, 20);
}

// Lines light one pixel per column (x-major) or row (y-major): from the
// start's pixel up to, not including, the end's; the row nearest the line,
// a tie going up.
TEST(SoftRaster, LinesLightOnePixelPerMajorStep) {
    struct Case {
        double x0, y0, x1, y1;
        std::vector<std::pair<int, int>> want;
    } cases[] = {
        {2, 5, 6, 5, {{2, 5}, {3, 5}, {4, 5}, {5, 5}}},                   // along centres, rightwards
        {6, 5, 2, 5, {{3, 5}, {4, 5}, {5, 5}, {6, 5}}},                   // leftwards: the start's pixel, not the end's
        {3, 1, 3, 4, {{3, 1}, {3, 2}, {3, 3}}},                           // downwards
        {1, 1, 5, 5, {{1, 1}, {2, 2}, {3, 3}, {4, 4}}},                   // diagonal: x-major
        {0.5, 2, 4.5, 3, {{1, 2}, {2, 2}, {3, 3}, {4, 3}}},               // rows 2.125 .. 2.875
        {0, 2, 4, 4, {{0, 2}, {1, 2}, {2, 3}, {3, 3}}},                   // 2.5 and 3.5 are ties: upwards
        {2.6, 7.9, 3.4, 8.1, {}},                                          // crosses no pixel boundary
        {2.6, 7.9, 3.6, 8.1, {{3, 8}}},                                    // crosses one
        {10, 10.5, 13, 10.5, {{10, 10}, {11, 10}, {12, 10}}},             // on a row boundary: the upper row
    };
    for (const Case& c : cases) {
        float clip[2][4];
        ToClip(c.x0, c.y0, clip[0]);
        ToClip(c.x1, c.y1, clip[1]);
        Lit lit;
        const uint32_t n = RasterizeLine(State(), clip, &lit);
        EXPECT_EQ(n, c.want.size());
        EXPECT_EQ(lit.Sorted(), SortedPixels(c.want)) << c.x0 << "," << c.y0 << " - " << c.x1 << "," << c.y1;
        EXPECT_FALSE(lit.anyBack);
    }

    // Random segments: one pixel per major step, each within half a pixel
    // of the line, neighbours 8-connected; a strip's segments of one
    // direction share no pixel.
    uint32_t seed = 777;
    auto rnd = [&] { return static_cast<double>((seed = seed * 1664525u + 1013904223u) >> 8) / 16777216.0; };
    for (int i = 0; i < 200; ++i) {
        const double x0 = 4 + rnd() * 56, y0 = 4 + rnd() * 56, x1 = 4 + rnd() * 56, y1 = 4 + rnd() * 56;
        float clip[2][4];
        ToClip(x0, y0, clip[0]);
        ToClip(x1, y1, clip[1]);
        Lit lit;
        RasterizeLine(State(), clip, &lit);
        const bool xMajor = std::fabs(x1 - x0) >= std::fabs(y1 - y0);
        // In travel order along the major axis.
        const int dir = (xMajor ? x1 - x0 : y1 - y0) > 0 ? 1 : -1;
        std::sort(lit.pixels.begin(), lit.pixels.end(), [&](auto a, auto b) {
            return (xMajor ? a.first - b.first : a.second - b.second) * dir < 0;
        });
        for (size_t k = 0; k < lit.pixels.size(); ++k) {
            const auto [px, py] = lit.pixels[k];
            // Distance along the minor axis from the line at the pixel's major coordinate.
            const double off = xMajor ? std::fabs(y0 + (px - x0) * (y1 - y0) / (x1 - x0) - py)
                                      : std::fabs(x0 + (py - y0) * (x1 - x0) / (y1 - y0) - px);
            EXPECT_LE(off, 0.5 + 1e-2) << i;
            if (k > 0) {
                EXPECT_LE(std::abs(px - lit.pixels[k - 1].first), 1);
                EXPECT_LE(std::abs(py - lit.pixels[k - 1].second), 1);
                EXPECT_EQ(std::abs(xMajor ? px - lit.pixels[k - 1].first : py - lit.pixels[k - 1].second), 1);
            }
        }
        const double span = xMajor ? std::fabs(x1 - x0) : std::fabs(y1 - y0);
        EXPECT_LE(std::fabs(static_cast<double>(lit.pixels.size()) - span), 1.0) << i;
    }
    float strip[4][4];
    const double pts[4][2] = {{3.3, 20.1}, {17.8, 24.6}, {30.2, 22.4}, {50.7, 31.9}};
    for (int k = 0; k < 4; ++k) ToClip(pts[k][0], pts[k][1], strip[k]);
    Hits hits;
    for (int k = 0; k < 3; ++k) RasterizeLine(State(), *reinterpret_cast<float (*)[2][4]>(strip[k]), &hits);
    int total = 0;
    for (int c : hits.count) {
        EXPECT_LE(c, 1);
        total += c;
    }
    EXPECT_EQ(total, 51 - 3);  // columns 3 .. 50
}

// A line's weights are perspective-correct; clipping keeps the part in
// front of the near and user planes.
TEST(SoftRaster, LineWeightsAndClipping) {
    // From w = 1 to w = 3 across the target's middle row.
    float clip[2][4] = {{-0.75f, 0.0f, 0.5f, 1.0f}, {0.75f * 3, 0.0f, 0.5f, 3.0f}};
    Lit lit;
    RasterizeLine(State(), clip, &lit);
    ASSERT_FALSE(lit.pixels.empty());
    for (size_t k = 0; k < lit.pixels.size(); ++k) {
        const double s = (lit.pixels[k].first - 8.0) / 48.0;  // screen parameter: x from 8 to 56
        const double want = s / 3 / ((1 - s) + s / 3);
        EXPECT_NEAR(lit.w1[k], want, 1e-4) << lit.pixels[k].first;
    }

    // A user plane x >= 0 keeps the right half; a line from behind the eye
    // is cut at the near plane and lights what its visible part lights.
    RasterState half = State();
    half.clipPlaneMask = 1;
    half.clipPlanes[0][0] = 1;
    float across[2][4];
    ToClip(10, 40, across[0]);
    ToClip(50, 40, across[1]);
    Lit right;
    RasterizeLine(half, across, &right);
    ASSERT_FALSE(right.pixels.empty());
    EXPECT_EQ(right.Sorted().front().first, 32);
    EXPECT_EQ(right.Sorted().back().first, 49);

    float behind[2][4] = {{0.5f, 0.25f, -1.5f, -0.5f}, {-0.5f, 0.25f, 0.5f, 1.0f}};
    // The near plane z = 0 cuts at t = 0.75: x = -0.25, y = 0.25, w = 0.625.
    float visible[2][4] = {{-0.25f, 0.25f, 0.0f, 0.625f}, {-0.5f, 0.25f, 0.5f, 1.0f}};
    Lit cut, ref;
    RasterizeLine(State(), behind, &cut);
    RasterizeLine(State(), visible, &ref);
    EXPECT_FALSE(cut.pixels.empty());
    EXPECT_EQ(cut.Sorted(), ref.Sorted());
}

// Points cover the pixel centres of a size x size square around them, left
// and top edges inclusive; a clipped centre drops the point.
TEST(SoftRaster, PointsCoverTheirSquare) {
    struct Case {
        double x, y;
        float size;
        int x0, y0, x1, y1;  // covered [x0, x1) x [y0, y1)
    } cases[] = {
        {5, 7, 1, 5, 7, 6, 8},
        {5.5, 7.5, 1, 5, 7, 6, 8},      // between centres: the left and upper one
        {5.49, 7.51, 1, 5, 8, 6, 9},
        {10, 10, 3, 9, 9, 12, 12},
        {10, 10, 2, 9, 9, 11, 11},
        {10, 10, 0.25f, 10, 10, 11, 11},  // below one pixel: one pixel
        {0.2, 63.2, 4, 0, 62, 3, 64},     // cut by the target's edges
    };
    for (const Case& c : cases) {
        float clip[4];
        ToClip(c.x, c.y, clip);
        Lit lit;
        EXPECT_EQ(RasterizePoint(State(), clip, c.size, &lit), static_cast<uint32_t>((c.x1 - c.x0) * (c.y1 - c.y0)));
        std::vector<std::pair<int, int>> want;
        for (int y = c.y0; y < c.y1; ++y)
            for (int x = c.x0; x < c.x1; ++x) want.push_back({x, y});
        EXPECT_EQ(lit.Sorted(), want) << c.x << "," << c.y << " size " << c.size;
    }
    float behind[4] = {0, 0, 0.5f, -1};
    float beyondFar[4] = {0, 0, 1.5f, 1};
    Lit none;
    EXPECT_EQ(RasterizePoint(State(), behind, 1, &none), 0u);
    EXPECT_EQ(RasterizePoint(State(), beyondFar, 1, &none), 0u);
}

// Wireframe draws a triangle's edges as lines and point fill its vertices
// as points, after culling, with the triangle's face.
TEST(SoftRaster, FillModesDrawEdgesAndVertices) {
    const double v[3][2] = {{8, 6}, {40, 12}, {14, 50}};  // clockwise on screen
    float tri[3][4], back[3][4];
    for (int i = 0; i < 3; ++i) ToClip(v[i][0], v[i][1], tri[i]);
    for (int i = 0; i < 3; ++i) ToClip(v[2 - i][0], v[2 - i][1], back[i]);

    RasterState wire = State();
    wire.fill = platform::gpu::kFillWireframe;
    Lit edges, lines;
    const uint32_t n = RasterizeTriangle(wire, tri, &edges);
    for (int i = 0; i < 3; ++i) {
        float line[2][4];
        std::memcpy(line[0], tri[i], sizeof(line[0]));
        std::memcpy(line[1], tri[(i + 1) % 3], sizeof(line[1]));
        RasterizeLine(State(), line, &lines);
    }
    EXPECT_EQ(n, lines.pixels.size());
    EXPECT_EQ(edges.Sorted(), lines.Sorted());
    EXPECT_FALSE(edges.anyBack);

    Lit backEdges;
    EXPECT_GT(RasterizeTriangle(wire, back, &backEdges), 0u);
    EXPECT_TRUE(backEdges.anyBack);
    wire.cull = kCullCounterClockwise;
    EXPECT_EQ(RasterizeTriangle(wire, back, &backEdges), 0u);

    RasterState dots = State();
    dots.fill = platform::gpu::kFillPoint;
    Lit corners;
    const float sizes[3] = {1, 1, 3};
    EXPECT_EQ(RasterizeTriangle(dots, tri, &corners, sizes), 1u + 1u + 9u);
    std::vector<std::pair<int, int>> want = {{8, 6}, {40, 12}};
    for (int y = 49; y <= 51; ++y)
        for (int x = 13; x <= 15; ++x) want.push_back({x, y});
    EXPECT_EQ(corners.Sorted(), SortedPixels(want));
    dots.cull = kCullClockwise;
    EXPECT_EQ(RasterizeTriangle(dots, tri, &corners), 0u);
}


// A vertex so far out that clipping towards it loses every digit: the
// crossing comes out at w = 0, its window position infinite or not a
// number. Such a triangle draws nothing, in either winding and every fill
// mode, and a line clipped from such an end nothing, rather than
// computing with positions no integer holds.
TEST(SoftRaster, ClippedVerticesWithNoWindowPositionDrawNothing) {
    struct Case {
        const char* name;
        float far[4];
    } triangles[] = {
        {"in front of the near plane, w 1e38", {1e38f, 1e38f, -1e38f, 1e38f}},
        {"in front of the near plane, w 3e38", {1e38f, 1e38f, -1e38f, 3e38f}},
        {"behind the eye, w -1e38", {1e38f, 1e38f, 1e38f, -1e38f}},
    };
    for (const Case& c : triangles) {
        float tri[2][3][4];
        ToClip(8, 6, tri[0][0]);
        ToClip(40, 12, tri[0][1]);
        std::memcpy(tri[0][2], c.far, sizeof(c.far));
        for (int i = 0; i < 3; ++i) std::memcpy(tri[1][i], tri[0][2 - i], sizeof(tri[1][i]));
        for (uint32_t fill : {platform::gpu::kFillSolid, platform::gpu::kFillWireframe, platform::gpu::kFillPoint})
            for (int mirrored = 0; mirrored < 2; ++mirrored) {
                RasterState s = State();
                s.fill = fill;
                Lit lit;
                EXPECT_EQ(RasterizeTriangle(s, tri[mirrored], &lit), 0u) << c.name << ", fill " << fill << ", mirrored " << mirrored;
                EXPECT_TRUE(lit.pixels.empty());
            }
    }
    const Case lines[] = {
        {"beyond the far plane, w 1e38", {0.0f, 0.0f, 2e38f, 1e38f}},
        {"in front of the near plane, w 1e38", {0.5f, 0.0f, -1e38f, 1e38f}},
    };
    for (const Case& c : lines) {
        float line[2][4];
        std::memcpy(line[0], c.far, sizeof(c.far));
        ToClip(40, 12, line[1]);
        Lit lit;
        EXPECT_EQ(RasterizeLine(State(), line, &lit), 0u) << c.name;
        EXPECT_TRUE(lit.pixels.empty());
    }
}
