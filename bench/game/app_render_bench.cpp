// The application's render step against the pipeline it drives.
//
// AppRender: one frame (device frame begun, App::Render, frame ended) of
// the empty scene at render quality 5 over a 64 x 64 recording device with
// its logs off: post-effect settings, the world's null steps, the layer's
// preparation and the pipeline's render. LayerPrepareAndRender: the same
// frame with only fFragmentRenderLayer::Prepare and Render called on the
// same pipeline. Both run in one program over one set-up; each repeats 5
// times; compare the medians (the render step should take at most 1.1
// times the layer's own frame).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>

#include "core/file/fFileSystem.h"
#include "core/name/fName.h"
#include "game/app/App.h"
#include "platform/gpu/record/RecordDriver.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/support/BenchDevice.h"

namespace {

// The effect set-up over the run folder's effect archive.
struct AppRenderScene {
    f3dDirect3D* direct3D = nullptr;
    f3dDevice* device = nullptr;
    f3dxEffectPool* pool = nullptr;
    App* app = nullptr;

    bool Make() {
        if (chdir(FE_RUN_DIR) != 0 || !fFileSystem::Init()) return false;
        setenv("FE_GPU_DRIVER", "record", 1);
        device = benchsupport::CreateBenchDevice(&direct3D);
        if (!device) return false;
        platform::gpu::record::SetRecording(false);
        pool = f3dxEffectPool::Create(device, 65536);
        if (!pool) return false;
        app = new App();
        app->device = device;
        app->effectSet = pool;
        app->aspectRatio = 1.0f;
        app->SetupEffects(5);
        return app->renderLayer != nullptr;
    }
    ~AppRenderScene() {
        if (app) {
            app->ReleaseEffects(true);
            delete app;
        }
        if (pool) pool->Release();
        if (device) device->Release();
        if (direct3D) direct3D->Release();
        platform::gpu::record::SetRecording(true);
        fFileSystem::Release();
    }
};

// One set-up for both benchmarks, made on first use and kept to the end
// of the program.
AppRenderScene* SharedScene() {
    static AppRenderScene* scene = [] {
        auto* made = new AppRenderScene();
        if (made->Make()) return made;
        delete made;
        return static_cast<AppRenderScene*>(nullptr);
    }();
    return scene;
}

template <bool kWholeStep>
void RunFrames(benchmark::State& state) {
    AppRenderScene* scene = SharedScene();
    if (!scene) {
        state.SkipWithError("the render set-up could not be made");
        return;
    }
    f3dDevice* device = scene->device;
    fFragmentRenderLayer* layer = scene->app->renderLayer;
    for (auto _ : state) {
        device->BeginFrame();
        if (kWholeStep) {
            scene->app->Render();
        } else {
            layer->Prepare();
            layer->Render();
        }
        device->EndFrame();
    }
}

void BM_AppRender(benchmark::State& state) { RunFrames<true>(state); }
void BM_LayerPrepareAndRender(benchmark::State& state) { RunFrames<false>(state); }

BENCHMARK(BM_AppRender)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LayerPrepareAndRender)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
