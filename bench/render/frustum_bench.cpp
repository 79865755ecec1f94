// Sphere and box culling against a camera frustum: 1M spheres and 1M boxes,
// about half of them meeting the frustum. The sphere test runs on its
// four-plane SSE3 path and on its scalar path; the box test is compared
// with the plain form that tests all eight corners against every plane.
// Each benchmark repeats 5 times; compare the medians.
#include <benchmark/benchmark.h>
#include <random>
#include <vector>
#include "render/f3dx/f3dxCamera.h"
#include "render/f3dx/f3dxSpherePath.h"

namespace {

// 2^20 = 1048576 objects of each kind; the meeting counter divides by this.
constexpr int kCount = 1 << 20;

struct Scene {
    f3dxCamera camera;
    std::vector<Vector4> centres;
    std::vector<float> radii;
    std::vector<Vector4> boxMin, boxMax;

    Scene() {
        camera.farDistance = 1000.0f;
        camera.UpdateFrustum();
        // A fixed seed gives the same scene in every run and on every path.
        std::mt19937 rng(2024);
        // x and y reach about ±933 and ±700 (0.7 * 1333 and 0.7 * 1000); z spans -50 to 1050, past
        // the far distance of 1000 set above.
        std::uniform_real_distribution<float> across(-0.7f, 0.7f);
        std::uniform_real_distribution<float> depth(-50.0f, 1050.0f);
        std::uniform_real_distribution<float> size(1.0f, 10.0f);
        centres.reserve(kCount);
        for (int i = 0; i < kCount; ++i) {
            const Vector4 c(across(rng) * 1333.0f, across(rng) * 1000.0f, depth(rng), 1.0f);
            centres.push_back(c);
            radii.push_back(size(rng));
            // Half extents are drawn per axis; w is 0, so both corners keep the centre's w of 1.
            const Vector4 half(size(rng), size(rng), size(rng), 0.0f);
            boxMin.push_back(c - half);
            boxMax.push_back(c + half);
        }
    }
};

const Scene& GetScene() {
    // Built once on first use, before any timed loop, and shared by all four benchmarks.
    static const Scene scene;
    return scene;
}

// The plain box test: every corner against every plane.
int32_t PlainBoxTest(const Vector4& lo, const Vector4& hi, const f3dxFrustum& f) {
    bool touched = false;
    for (uint32_t i = 0; i < f.planeCount; ++i) {
        const Vector4& p = f.planes[i];
        int outside = 0;
        for (int k = 0; k < 8; ++k) {
            const float x = (k & 1) ? hi.x : lo.x;
            const float y = (k & 2) ? hi.y : lo.y;
            const float z = (k & 4) ? hi.z : lo.z;
            // A corner is outside when its dot with the plane's xyz exceeds p.w; for example,
            // plane (0, 0, 1, 5) and z = 7 give 7 > 5, so it counts.
            outside += (p.x * x + p.y * y + p.z * z) > p.w;
        }
        // All eight corners outside one plane means the box misses: -1.
        if (outside == 8) return -1;
        touched |= outside != 0;
    }
    // 1 when no corner is outside any plane, 0 when the box straddles at least one.
    return touched ? 0 : 1;
}

void Spheres(benchmark::State& state, f3dxSpherePath path) {
    const Scene& s = GetScene();
    if (!f3dxForceSpherePath(path)) {
        state.SkipWithError("path not available on this processor");
        return;
    }
    int64_t meeting = 0;
    for (auto _ : state) {
        int32_t sum = 0;
        // meeting is reset each iteration, so the counter reports the last pass; sum keeps the
        // tests from being dropped.
        meeting = 0;
        for (int i = 0; i < kCount; ++i) {
            const int32_t r = f3dxFrustum::TestSphere(s.centres[i], s.radii[i], s.camera.frustum);
            sum += r;
            meeting += r >= 0;
        }
        benchmark::DoNotOptimize(sum);
    }
    // Restores the automatic choice, so later benchmarks do not inherit the forced path.
    f3dxForceSpherePath(f3dxSpherePath::Automatic);
    state.counters["meeting"] = double(meeting) / kCount;
    // Reports throughput as objects tested per second.
    state.SetItemsProcessed(state.iterations() * kCount);
}

// The test is a template argument, so each instantiation calls it directly rather than through a
// runtime pointer.
template <int32_t (*Test)(const Vector4&, const Vector4&, const f3dxFrustum&)>
void Boxes(benchmark::State& state) {
    const Scene& s = GetScene();
    int64_t meeting = 0;
    for (auto _ : state) {
        int32_t sum = 0;
        meeting = 0;
        for (int i = 0; i < kCount; ++i) {
            const int32_t r = Test(s.boxMin[i], s.boxMax[i], s.camera.frustum);
            sum += r;
            meeting += r >= 0;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["meeting"] = double(meeting) / kCount;
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_TestSphereSse3(benchmark::State& state) { Spheres(state, f3dxSpherePath::Sse3); }
void BM_TestSphereScalar(benchmark::State& state) { Spheres(state, f3dxSpherePath::Scalar); }
void BM_TestBox(benchmark::State& state) { Boxes<f3dxFrustum::TestBox>(state); }
void BM_PlainBoxEightCorners(benchmark::State& state) { Boxes<PlainBoxTest>(state); }

}  // namespace

// Only the aggregates of the five repetitions are reported.
BENCHMARK(BM_TestSphereSse3)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TestSphereScalar)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TestBox)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainBoxEightCorners)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
