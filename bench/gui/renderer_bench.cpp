// The GUI draw list over the recording backend with its logs off.
//
// Flush: a frame of 1,000 quads over 8 textures at random places (so some
// overlap and split batches) recorded and flushed, against CopyAndDraw,
// which copies the same 4,000 vertices and 6,000 indices into the device's
// rings and draws them once. The counter draws_per_frame is the draw calls
// the batching makes. Each benchmark repeats 5 times; compare the medians.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "core/file/fFileSystem.h"
#include "gui/render/GUIDrawList.h"
#include "gui/render/GUIQuad.h"
#include "gui/render/GUIRenderer.h"
#include "platform/gpu/record/RecordDriver.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3d/f3dObjectTable.h"
#include "render/f3d/f3dTexture.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/res/Texture.h"
#include "render/support/BenchDevice.h"

namespace {

namespace record = platform::gpu::record;

// Each quad gives 4 vertices and 6 indices, so CopyAndDraw copies 4,000 vertices and 6,000
// indices, and its highest index is 3,999, which fits the 16-bit index format.
constexpr int kQuads = 1000;
// Quads pick one of these textures by rng() % kTextures; the arrays below hold one extra slot for
// the default texture.
constexpr int kTextures = 8;

// Each release in the destructor is guarded by a null check, so a Make that returned false partway
// is still torn down. Make must return true before the device, pool or quads are used.
struct Scene {
    f3dDirect3D* direct3D = nullptr;
    f3dDevice* device = nullptr;
    f3dxEffectPool* pool = nullptr;
    f3dTexture* textures[kTextures + 1] = {};
    TextureHeader headers[kTextures + 1] = {};  // the last one is the default texture
    // Only the first kTextures headers get a quad; the default header is passed straight to
    // GUIRenderer instead.
    GUIQuad quads[kTextures];
    struct Rect {
        float x0, y0, x1, y1;
        int texture;
    };
    std::vector<Rect> rects;
    bool fileSystem = false;

    // The driver variable is set before the device is created, and BeginFrame must succeed before
    // any texture or effect pool is made.
    bool Make() {
        // The GUI effect is read from the run folder, as the engine does.
        if (chdir(FE_RUN_DIR) != 0) return false;
        fileSystem = fFileSystem::Init();
        setenv("FE_GPU_DRIVER", "record", 1);
        device = benchsupport::CreateBenchDevice(&direct3D);
        if (!device || !device->BeginFrame()) return false;
        // Recording stays off through the timed loops; BM_Flush turns it on only for its one
        // counted frame.
        record::SetRecording(false);
        pool = f3dxEffectPool::Create(device, 65536);
        // The loop runs to t == kTextures inclusive, making 9 textures of 4 by 4 texels; the last
        // one is the default.
        for (int t = 0; t <= kTextures; ++t) {
            textures[t] = device->CreateTexture(f3dFormat_B8G8R8A8un_In8, 4, 4, 1, 0);
            if (!textures[t]) return false;
            headers[t].width = headers[t].height = 4;
            // The header holds the object-table handle of the texture, not the texture pointer.
            headers[t].texture = device->GetObjectTable().GetHandle(textures[t], kf3dObjectTexture);
            if (t < kTextures) quads[t] = GUIQuad::FromTexture(&headers[t]);
        }
        // The fixed seed gives the same rectangles on every run and to both benchmarks.
        std::mt19937 rng(8);
        // A corner lies in [0, 0.95) and a side in [0.005, 0.05), so a rectangle ends before 1.0;
        // for example x = 0.5 and width 0.02 give x1 = 0.52.
        std::uniform_real_distribution<float> place(0.0f, 0.95f), size(0.005f, 0.05f);
        for (int k = 0; k < kQuads; ++k) {
            const float x = place(rng), y = place(rng);
            // A braced list evaluates left to right, so the two sizes are drawn after x and y and
            // the texture last; a draw of 13 gives texture 13 % 8 = 5.
            rects.push_back({x, y, x + size(rng), y + size(rng), int(rng() % kTextures)});
        }
        // The pool is checked only here, after the textures are made; a null pool still reports
        // failure.
        return pool != nullptr;
    }
    ~Scene() {
        for (f3dTexture* t : textures)
            if (t) t->Release();
        if (pool) pool->Release();
        if (device) device->Release();
        if (direct3D) direct3D->Release();
        if (fileSystem) fFileSystem::Release();
    }
};

void BM_Flush(benchmark::State& state) {
    Scene scene;
    if (!scene.Make()) return state.SkipWithError("no device or effect");
    // No font set is given, and the default header fills both texture arguments.
    GUIRenderer renderer(scene.device, scene.pool, nullptr, &scene.headers[kTextures], &scene.headers[kTextures]);
    if (!renderer.GetDrawList().batch.GetEffect()) return state.SkipWithError("no GUI effect in the run folder");
    uint64_t calls = 0, frames = 0;
    for (auto _ : state) {
        renderer.DrawBegin();
        for (const Scene::Rect& r : scene.rects)
            renderer.SubmitQuad(Vector4(r.x0, r.y0, 0), Vector4(r.x1, r.y1, 0), f3dColour{0xFFFFFFFFu},
                                &scene.quads[r.texture]);
        // The count is read just around Flush, so submitting quads and DrawBegin/DrawEnd add
        // nothing to it.
        const uint64_t before = record::GetCallCount();
        renderer.Flush();
        calls += record::GetCallCount() - before;
        renderer.DrawEnd();
        ++frames;
    }
    (void)calls;
    // Draws of one frame, counted once outside the timing.
    record::SetRecording(true);
    record::ClearDrawLog();
    renderer.DrawBegin();
    for (const Scene::Rect& r : scene.rects)
        renderer.SubmitQuad(Vector4(r.x0, r.y0, 0), Vector4(r.x1, r.y1, 0), f3dColour{0xFFFFFFFFu},
                            &scene.quads[r.texture]);
    renderer.Flush();
    // The draw log's length after one flush is the number of batches the 1,000 quads split into.
    state.counters["draws_per_frame"] = double(record::GetDrawLog().size());
    record::SetRecording(false);
    // frames counts completed timed iterations, so items are quads per timed frame.
    state.SetItemsProcessed(int64_t(frames) * kQuads);
}

void BM_CopyAndDraw(benchmark::State& state) {
    Scene scene;
    if (!scene.Make()) return state.SkipWithError("no device");
    GUIRenderer renderer(scene.device, scene.pool, nullptr, &scene.headers[kTextures], &scene.headers[kTextures]);
    // The vertex declaration comes from the draw list's batch, so both benchmarks use the same
    // layout.
    f3dVertexStreamFormat* format = renderer.GetDrawList().batch.GetDeclaration();
    std::vector<GUIVertex> vertices(4 * kQuads);
    std::vector<uint16_t> indices(6 * kQuads);
    for (int k = 0; k < kQuads; ++k) {
        const Scene::Rect& r = scene.rects[k];
        // Corner order is (x0,y1), (x1,y1), (x0,y0), (x1,y0), and the indices make triangles
        // (b,b+1,b+2) and (b+2,b+1,b+3); for k = 2, b = 8 gives 8,9,10,10,9,11.
        const float xs[4] = {r.x0, r.x1, r.x0, r.x1}, ys[4] = {r.y1, r.y1, r.y0, r.y0};
        for (int c = 0; c < 4; ++c) vertices[4 * k + c] = GUIVertex{xs[c], ys[c], 0.5f, f3dColour{~0u}, 0, 0};
        const uint16_t b = uint16_t(4 * k), q[6] = {b, uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 2),
                                                   uint16_t(b + 1), uint16_t(b + 3)};
        std::memcpy(&indices[6 * k], q, sizeof q);
    }
    for (auto _ : state) {
        // Each iteration locks, fills and unlocks the vertex stream and then the index ring,
        // before the single draw.
        void* v = scene.device->LockStreamVertices(0, format, uint32_t(vertices.size()));
        std::memcpy(v, vertices.data(), vertices.size() * sizeof(GUIVertex));
        scene.device->UnlockStream(0);
        void* i = scene.device->LockImmediateIndices(f3dFormat_R16u_In16, uint32_t(indices.size()));
        std::memcpy(i, indices.data(), indices.size() * sizeof(uint16_t));
        scene.device->UnlockImmediateIndices(uint32_t(indices.size()));
        // One draw of 2 × 1,000 = 2,000 triangles over all 4,000 vertices.
        scene.device->DrawIndexed(kf3dPrimitiveTriangleList, 2 * kQuads, 0, uint32_t(vertices.size()), 0, 0);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kQuads);
}

}  // namespace

BENCHMARK(BM_Flush)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CopyAndDraw)->Repetitions(5)->ReportAggregatesOnly(true);
