// Particle drawing over the recording backend with its logs off.
//
// DrawParticles: one frame of 40 effects of 500 facing particles each: the
// manager's pass (culling, quads into the shared pool and the private
// buffers) and every binding's bind and draw. WriteVertices: a loop that
// writes the same 80,000 vertices from the same particles into a plain
// array. The counter device_bytes_after_first_frame is the device memory
// the frames after the first allocated (0: nothing is made per frame).
// Each benchmark repeats 5 times; compare the medians.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "core/name/fName.h"
#include "core/str/fHash.h"
#include "gui/particles/ParticleEffect.h"
#include "gui/particles/ParticleManager.h"
#include "gui/particles/ParticleRenderBinding.h"
#include "platform/gpu/record/RecordDriver.h"
#include "render/f3d/f3dDevice.h"
#include "render/support/BenchDevice.h"

namespace {

namespace record = platform::gpu::record;

constexpr int kEffects = 40;
constexpr int kParticles = 500;

ParticleParam BenchInt(const char* name, int32_t v) {
    ParticleParam p{};
    p.hash = HashStringNoCase(name);
    p.value.i = v;
    return p;
}
ParticleParam BenchFloat(const char* name, float v) {
    ParticleParam p{};
    p.hash = HashStringNoCase(name);
    p.value.f = v;
    return p;
}

struct ParticleScene {
    f3dDirect3D* direct3D = nullptr;
    f3dDevice* device = nullptr;
    std::unique_ptr<ParticleManager> manager;
    std::vector<std::unique_ptr<ParticleEffectHandle>> handles;
    std::vector<Quasi2DParticleEffect*> effects;
    bool renderer = false;

    bool Make() {
        fName::Init();
        setenv("FE_GPU_DRIVER", "record", 1);
        device = benchsupport::CreateBenchDevice(&direct3D);
        if (!device || !device->BeginFrame()) return false;
        record::SetRecording(false);
        renderer = InitParticleRenderer(device);
        if (!renderer) return false;
        manager = std::make_unique<ParticleManager>();
        const ParticleParam params[3] = {BenchInt("NumParticles", kParticles), BenchInt("Trigger", kParticles),
                                         BenchFloat("Lifetime", 100.0f)};
        for (int e = 0; e < kEffects; ++e) {
            handles.emplace_back(ParticleEffect::Create(0, 3, params));
            if (!handles.back()) return false;
            auto* effect = static_cast<Quasi2DParticleEffect*>(handles.back()->effect);
            effect->Update(0.0f);
            ParticleRing& ring = effect->emitter.ring;
            for (uint32_t k = 0; k < ring.count; ++k) {
                Particle& q = ring.particles[k];
                q.position = Vector4(float(k % 50), float(k / 50), float(e), 0.0f);
                q.size = Vector4(0.5f, 0.5f, 0.0f, 0.0f);
            }
            manager->AddEffect(effect);
            effects.push_back(effect);
        }
        return true;
    }
    ~ParticleScene() {
        manager.reset();  // the manager lets go of the effects before their handles go
        handles.clear();
        if (renderer) ShutdownParticleRenderer();
        if (device) device->Release();
        if (direct3D) direct3D->Release();
        fName::Shutdown();
    }
};

void BM_DrawParticles(benchmark::State& state) {
    ParticleScene scene;
    if (!scene.Make()) return state.SkipWithError("no device");
    auto frame = [&] {
        scene.manager->Render(nullptr);
        for (Quasi2DParticleEffect* e : scene.effects) {
            e->binding.BeginDraw(scene.device);
            e->binding.Draw(scene.device);
        }
    };
    frame();  // the first frame makes the private buffers
    const uint32_t bytes = scene.device->GetAllocatedBytes();
    for (auto _ : state) frame();
    state.counters["device_bytes_after_first_frame"] = double(scene.device->GetAllocatedBytes() - bytes);
    state.SetItemsProcessed(int64_t(state.iterations()) * kEffects * kParticles);
}

void BM_WriteVertices(benchmark::State& state) {
    ParticleScene scene;
    if (!scene.Make()) return state.SkipWithError("no device");
    std::vector<ParticleVertex> out(size_t(kEffects) * kParticles * 4);
    for (auto _ : state) {
        ParticleVertex* v = out.data();
        for (Quasi2DParticleEffect* e : scene.effects) {
            const ParticleRing& ring = e->emitter.ring;
            for (uint32_t k = 0; k < ring.count; ++k, v += 4) {
                const Particle& p = ring.particles[k];
                const float hx = 0.5f * p.size.x, hy = 0.5f * p.size.y;
                const float xs[4] = {-hx, -hx, hx, hx}, ys[4] = {-hy, hy, -hy, hy};
                const float us[4] = {0.0f, 0.0f, 0.0625f, 0.0625f}, vs[4] = {0.0625f, 0.0f, 0.0625f, 0.0f};
                for (int c = 0; c < 4; ++c)
                    v[c] = ParticleVertex{p.position.x + xs[c], p.position.y + ys[c], p.position.z,
                                          p.colour.value,   us[c],                  vs[c]};
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kEffects * kParticles);
}

}  // namespace

BENCHMARK(BM_DrawParticles)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_WriteVertices)->Repetitions(5)->ReportAggregatesOnly(true);
