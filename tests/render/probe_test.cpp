#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <vector>
#include "render/f3dx/f3dxProbeVolume.h"

namespace {

const float kFactor[9] = {1.5709594f, 1.0474808f, 1.0474808f, 1.0474808f, 0.3933074f,
                          0.3933074f, 0.3933074f, 0.3933074f, 0.3933074f};

// Two tetrahedra in the unit cube sharing the face B C D: the first is
// A B C D (probes 0-3, every value 1), the second B C D E (probes 4-7 at
// B, C, D and E = (1,1,1), every value 2).
struct TwoTetrahedra {
    std::vector<f3dxProbe> probes;
    std::vector<uint16_t> list;
    std::vector<f3dxProbeCell> cells;
    f3dxProbeVolume volume{};
    Vector4 result[28];

    TwoTetrahedra() {
        const float at[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
        for (int i = 0; i < 8; ++i) {
            f3dxProbe p{};
            for (int k = 0; k < 3; ++k) p.position[k] = at[i][k];
            for (float& v : p.values) v = i < 4 ? 1.0f : 2.0f;
            probes.push_back(p);
        }
        list = {0, 1, 2, 3, 4, 5, 6, 7};
        Grid(1, 1, 1);
        for (f3dxProbeCell& c : cells) c = f3dxProbeCell{uint32_t(list.size()), list.data()};
    }

    void Grid(int nx, int ny, int nz) {
        cells.assign(size_t(nx) * ny * nz, f3dxProbeCell{0, nullptr});
        volume.probes = probes.data();
        volume.probeCount = uint32_t(probes.size());
        volume.cells = cells.data();
        for (int k = 0; k < 3; ++k) {
            volume.boxMin[k] = volume.gridOrigin[k] = 0.0f;
            volume.boxMax[k] = volume.gridMax[k] = 1.0f;
        }
        volume.cellCounts[0] = nx;
        volume.cellCounts[1] = ny;
        volume.cellCounts[2] = nz;
    }

    // The blended value before convolution, read back from slot 0 (band 0).
    float Blend(const Vector4& p) {
        volume.Sample(p, result);
        return result[0].x / kFactor[0];
    }

    bool AllZero() const {
        for (const Vector4& r : result)
            if (r.x != 0.0f || r.y != 0.0f || r.z != 0.0f || r.w != 0.0f) return false;
        return true;
    }
};

TEST(f3dxProbeVolume, ConvolutionAndLayout) {
    TwoTetrahedra t;
    for (f3dxProbe& p : t.probes)
        for (int i = 0; i < 28; ++i) p.values[i] = float(i + 1);
    t.volume.Sample(Vector4(0.1f, 0.2f, 0.3f), t.result);
    for (int i = 0; i < 27; ++i) EXPECT_NEAR(t.result[i].x, float(i + 1) * kFactor[i % 9], 1e-5f) << i;
    EXPECT_NEAR(t.result[27].x, 28.0f, 1e-5f);  // carried unscaled
    for (const Vector4& r : t.result) EXPECT_EQ(r.y + r.z + r.w, 0.0f);
}

TEST(f3dxProbeVolume, BarycentricWeights) {
    TwoTetrahedra t;
    // Probe values 0 at A and 1 at B, C, D: the blend is the sum of the
    // weights of B, C and D, i.e. x + y + z inside A B C D.
    for (int i = 0; i < 4; ++i) t.probes[i].values[0] = i == 0 ? 0.0f : 1.0f;
    for (int i = 0; i < 4; ++i) t.probes[i].values[9] = i == 1 ? 1.0f : 0.0f;  // B's weight alone: x
    t.volume.Sample(Vector4(0.2f, 0.3f, 0.1f), t.result);
    EXPECT_NEAR(t.result[0].x / kFactor[0], 0.6f, 1e-6f);
    EXPECT_NEAR(t.result[9].x / kFactor[0], 0.2f, 1e-6f);
}

TEST(f3dxProbeVolume, SharedFaceTakesTheFirstListed) {
    TwoTetrahedra t;
    const Vector4 onFace(0.25f, 0.25f, 0.5f);
    EXPECT_NEAR(t.Blend(onFace), 1.0f, 1e-6f);
    t.list = {4, 5, 6, 7, 0, 1, 2, 3};
    EXPECT_NEAR(t.Blend(onFace), 2.0f, 1e-6f);
    EXPECT_NEAR(t.Blend(Vector4(0.9f, 0.1f, 0.1f)), 2.0f, 1e-6f);  // only in the second
}

TEST(f3dxProbeVolume, OutsideTheBoxSamplesTheSurface) {
    TwoTetrahedra t;
    const Vector4 outside(2.0f, 0.2f, 0.2f);
    const Vector4 surface = t.volume.ClampToBox(outside);
    EXPECT_FLOAT_EQ(surface.x, 1.0f);  // centre 0.5: offset (1.5, -0.3, -0.3) scaled by 1/3
    EXPECT_FLOAT_EQ(surface.y, 0.4f);
    EXPECT_FLOAT_EQ(surface.z, 0.4f);
    const Vector4 centre(0.5f, 0.5f, 0.5f);
    EXPECT_EQ(t.volume.ClampToBox(centre).x, 0.5f);

    Vector4 direct[28];
    t.volume.Sample(surface, direct);
    t.volume.Sample(outside, t.result);
    for (int i = 0; i < 28; ++i) EXPECT_EQ(t.result[i].x, direct[i].x) << i;
    EXPECT_NEAR(t.result[0].x, 2.0f * kFactor[0], 1e-5f);
}

TEST(f3dxProbeVolume, GridCells) {
    TwoTetrahedra t;
    t.Grid(2, 2, 2);
    // Only the last cell (1, 1, 1) lists the second tetrahedron; cell (0, 0, 0)
    // lists the first.
    t.cells[7] = f3dxProbeCell{4, t.list.data() + 4};
    t.cells[0] = f3dxProbeCell{4, t.list.data()};
    // On the grid's far face: t = 2 on x, clamped to the last cell.
    EXPECT_NEAR(t.Blend(Vector4(1.0f, 0.6f, 0.6f)), 2.0f, 1e-6f);
    EXPECT_NEAR(t.Blend(Vector4(0.1f, 0.1f, 0.1f)), 1.0f, 1e-6f);
    // A cell listing nothing, and a point in no tetrahedron of its cell.
    t.Blend(Vector4(0.9f, 0.1f, 0.1f));
    EXPECT_TRUE(t.AllZero());
    t.Grid(1, 1, 1);
    t.cells[0] = f3dxProbeCell{8, t.list.data()};
    t.Blend(Vector4(0.9f, 0.9f, 0.05f));
    EXPECT_TRUE(t.AllZero());
}

TEST(f3dxProbeVolume, ToleranceAtFaces) {
    TwoTetrahedra t;
    t.cells[0] = f3dxProbeCell{4, t.list.data()};  // A B C D only
    // Beyond the face x + y + z = 1 by s: the face volumes sum to V (1 + 2s).
    EXPECT_NEAR(t.Blend(Vector4(0.334f, 0.334f, 0.336f)), 1.0f, 1e-5f);  // s = 0.004
    t.Blend(Vector4(0.336f, 0.336f, 0.336f));                            // s = 0.008
    EXPECT_TRUE(t.AllZero());
}

TEST(f3dxProbeVolume, CorruptInputsGiveZeros) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Corrupt {
        const char* what;
        void (*apply)(TwoTetrahedra&);
        Vector4 point;
    };
    const Corrupt cases[] = {
        {"probe index at the count", [](TwoTetrahedra& t) { t.list[5] = 8; }, Vector4(0.1f, 0.1f, 0.1f)},
        {"probe index far beyond", [](TwoTetrahedra& t) { t.list[0] = 60000; }, Vector4(0.1f, 0.1f, 0.1f)},
        {"zero cells", [](TwoTetrahedra& t) { t.volume.cellCounts[1] = 0; }, Vector4(0.1f, 0.1f, 0.1f)},
        {"negative cells", [](TwoTetrahedra& t) { t.volume.cellCounts[2] = -4; }, Vector4(0.1f, 0.1f, 0.1f)},
        {"flat grid", [](TwoTetrahedra& t) { t.volume.gridMax[0] = 0.0f; }, Vector4(0.0f, 0.1f, 0.1f)},
        {"flat box", [](TwoTetrahedra& t) { t.volume.boxMax[2] = 0.0f; }, Vector4(0.1f, 0.1f, 0.0f)},
        {"inverted box", [](TwoTetrahedra& t) { t.volume.boxMin[1] = 2.0f; }, Vector4(0.1f, 0.1f, 0.1f)},
        {"NaN point", [](TwoTetrahedra&) {}, Vector4(nan, 0.1f, 0.1f)},
        {"infinite point", [](TwoTetrahedra&) {}, Vector4(0.1f, -inf, 0.1f)},
        {"flat tetrahedron", [](TwoTetrahedra& t) { t.probes[3].position[2] = 0.0f; }, Vector4(0.1f, 0.1f, 0.0f)},
    };
    for (const Corrupt& c : cases) {
        TwoTetrahedra t;
        c.apply(t);
        t.volume.Sample(c.point, t.result);
        EXPECT_TRUE(t.AllZero()) << c.what;
    }

    // A count that is not a multiple of four reads whole tetrahedra only.
    TwoTetrahedra t;
    std::vector<uint16_t> six = {0, 1, 2, 3, 4, 5};
    t.cells[0] = f3dxProbeCell{6, six.data()};
    EXPECT_NEAR(t.Blend(Vector4(0.1f, 0.1f, 0.1f)), 1.0f, 1e-6f);
    t.Blend(Vector4(0.9f, 0.1f, 0.1f));
    EXPECT_TRUE(t.AllZero());

    // A grid smaller than the box: points beyond it take the nearest cell.
    TwoTetrahedra small;
    for (int k = 0; k < 3; ++k) small.volume.gridMax[k] = 0.25f;
    EXPECT_NEAR(small.Blend(Vector4(0.9f, 0.1f, 0.1f)), 2.0f, 1e-6f);
}

}  // namespace
