// The software device's triangle scan alone, one thread: the batch scan at
// each vector level the processor runs, and as the peer in the same run
// the plain scan it must match bit for bit. Triangles set up once, then
// scanned tile by tile (128-pixel tiles, the scissor the tile's) as the
// device's workers scan them, into a sink that only reads the batches.
// Scenes like the game's: small triangles of unit 1 / w with depth into a
// 2048 x 2048 shadow atlas; a full-screen quad of unit 1 / w without
// depth; triangles in perspective with depth.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/gpu/soft/Rasterizer.h"
#include "platform/gpu/soft/SoftIsa.h"

using namespace platform::gpu::soft;

namespace {

constexpr int32_t kTile = 128;

enum Scene : int { kSceneCasters, kSceneQuad, kScenePerspective };
// Level argument: the plain scan, else a SoftIsa.
constexpr int kPlain = -1;

struct ScanScene {
    RasterState state;
    std::vector<float> clip;  // four floats a vertex, three vertices a triangle
    std::vector<RasterVertex> prepared;
};

// Window pixels to clip space for a viewport at the origin, times w.
void PushVertex(ScanScene& s, double px, double py, float z, float w) {
    const float x = static_cast<float>(px / s.state.viewport.width * 2 - 1);
    const float y = static_cast<float>(1 - py / s.state.viewport.height * 2);
    s.clip.insert(s.clip.end(), {x * w, y * w, z * w, w});
}

ScanScene MakeScene(int scene) {
    ScanScene s;
    uint32_t seed = 2024;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / static_cast<double>(1u << 24);
    };
    if (scene == kSceneCasters) {
        s.state.viewport = {0, 0, 2048, 2048, 0.0f, 1.0f};
        for (int n = 0; n < 4000; ++n) {
            const double cx = 40 + next() * 1960, cy = 40 + next() * 1960, size = 4 + next() * 28;
            for (int i = 0; i < 3; ++i)
                PushVertex(s, cx + (next() - 0.5) * size, cy + (next() - 0.5) * size, static_cast<float>(0.2 + 0.6 * next()), 1.0f);
        }
    } else if (scene == kSceneQuad) {
        s.state.viewport = {0, 0, 1280, 720, 0.0f, 1.0f};
        s.state.wantsDepth = false;
        const double corners[6][2] = {{0, 0}, {1280, 0}, {0, 720}, {1280, 0}, {1280, 720}, {0, 720}};
        for (const auto& c : corners) PushVertex(s, c[0], c[1], 0.5f, 1.0f);
    } else {
        s.state.viewport = {0, 0, 1280, 720, 0.0f, 1.0f};
        for (int n = 0; n < 1500; ++n) {
            const double cx = 40 + next() * 1200, cy = 40 + next() * 640, size = 16 + next() * 48;
            for (int i = 0; i < 3; ++i)
                PushVertex(s, cx + (next() - 0.5) * size, cy + (next() - 0.5) * size, static_cast<float>(0.2 + 0.6 * next()),
                           static_cast<float>(1 + 3 * next()));
        }
    }
    s.prepared.resize(s.clip.size() / 4);
    PrepareRasterVertices(s.state, s.clip.data(), 4, s.prepared.size(), s.prepared.data());
    return s;
}

// Reads each batch's coverage, a weight and the depth, as the pixel stage would.
struct ReadingSink : RasterSink {
    float sum = 0;
    uint32_t coverage = 0;
    void Pixels(const RasterBatch& b) override {
        coverage += b.coverage;
        sum += b.weight[0][0] + b.depth[0];
    }
    void PixelsRun(const RasterBatch* batches, uint32_t count) override {
        for (uint32_t i = 0; i < count; ++i) Pixels(batches[i]);
    }
};

void RasterScan(benchmark::State& state) {
    const int level = static_cast<int>(state.range(1));
    if (level != kPlain && !SoftIsaSupported(static_cast<SoftIsa>(level))) {
        state.SkipWithError("the processor does not run this level");
        return;
    }
    const ScanScene scene = MakeScene(static_cast<int>(state.range(0)));
    SetRasterFastScan(level != kPlain);
    if (level != kPlain) SetRasterScanIsa(static_cast<SoftIsa>(level));
    ReadingSink sink;
    RasterState r = scene.state;
    uint64_t pixels = 0;
    for (auto _ : state) {
        for (size_t v = 0; v + 3 <= scene.prepared.size(); v += 3) {
            const RasterVertex* tri[3] = {&scene.prepared[v], &scene.prepared[v + 1], &scene.prepared[v + 2]};
            const float* clip[3] = {&scene.clip[v * 4], &scene.clip[v * 4 + 4], &scene.clip[v * 4 + 8]};
            int32_t box[4];
            PreparedTriangleBounds(tri, box);
            box[0] = std::max(box[0], 0), box[1] = std::max(box[1], 0);
            box[2] = std::min(box[2], scene.state.viewport.width), box[3] = std::min(box[3], scene.state.viewport.height);
            for (int32_t ty = box[1] / kTile; ty * kTile < box[3]; ++ty)
                for (int32_t tx = box[0] / kTile; tx * kTile < box[2]; ++tx) {
                    r.scissor[0] = tx * kTile, r.scissor[1] = ty * kTile;
                    r.scissor[2] = tx * kTile + kTile, r.scissor[3] = ty * kTile + kTile;
                    pixels += RasterizePreparedTriangle(r, tri, clip, &sink);
                }
        }
    }
    benchmark::DoNotOptimize(sink.sum);
    benchmark::DoNotOptimize(sink.coverage);
    SetRasterFastScan(true);
    SetRasterScanIsa(SoftIsaActive());
    state.counters["pixels"] = benchmark::Counter(static_cast<double>(pixels), benchmark::Counter::kIsRate);
    state.SetLabel(level == kPlain ? "plain" : SoftIsaName(static_cast<SoftIsa>(level)));
}

}  // namespace

// Args: scene (0 the shadow casters, 1 the full-screen quad, 2 perspective),
// level (-1 the plain scan, else 0 SSE2, 1 AVX2, 2 AVX-512).
BENCHMARK(RasterScan)
    ->ArgsProduct({{kSceneCasters, kSceneQuad, kScenePerspective}, {kPlain, 0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);
