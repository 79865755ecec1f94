// A frame of skinned model instances through the game's pipeline against
// the model node's own work for the same instances, in the same run, call
// by call in turn on the thread's CPU time:
//
// GameModelFrame: 200 instances of a written model (a capsule skinned by
// the vertex shader to a three-bone skeleton, on the material "litskin")
// made by the game's scenery model system and queued by the render step's
// scenery hook. The game frame: device frame begun, App::Render at render
// quality 5 (the whole pipeline: post effects, the sun's shadow cascades,
// the scene nodes) over a 64 x 64 recording device with its logs off,
// frame ended. The peer: the model node's own work for the same frame
// with no pipeline around it: its submission (Prepare, one SubmitInstance
// an instance, Finish, the frame update: poses and palettes), and, for
// every view and pass group the frame draws the instances in (the main
// view's groups and the sun's four cascade views, which draw the main
// view's instances as casters), the pass's batches built and drawn (the
// mesh node's BeginPass, then its ExecutePass for each pass of the group
// in pass-number order: the device draws and palette uploads), then the
// frame's end, inside one device frame. So the ratio leaves the
// pipeline's own work: the nodes, targets, clears, post effects, the
// shadow resolve and the camera constants. ratio = game frame / peer, the
// median over the iterations (goal: at most 1.2).
//
// deferred_clears: 1 runs the recording device as it is made, its clears
// written only when an image is next read (none is, here); 0 has it fill
// every cleared target at once (the 2048 x 2048 float shadow atlas, the
// float depth target), as a device emulated in memory would, for the
// comparison in one run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/file/fFileSystem.h"
#include "core/job/fJobSystem.h"
#include "core/name/fName.h"
#include "core/res/fRes.h"
#include "core/res/fResOverlayData.h"
#include "core/res/fResManager.h"
#include "core/res/fResOverlayScope.h"
#include "game/app/App.h"
#include "game/app/AppRender.h"
#include "game/app/AppRenderNodes.h"
#include "game/app/AppSceneBackEnds.h"
#include "game/app/ScreenCapture.h"
#include "game/light/LightTable.h"
#include "game/objects/GameSceneryModels.h"
#include "game/post/PostEffectOverrides.h"
#include "model/ModelWriter.h"
#include "model/node/frMeshNode.h"
#include "model/node/frModelRenderNode.h"
#include "model/res/frModel.h"
#include "model/res/frModelRecords.h"
#include "overlay/OverlayWriter.h"
#include "platform/gpu/record/RecordDevice.h"
#include "platform/gpu/record/RecordDriver.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/fragment/fFragmentMaterialMaps.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fFragmentSceneNode.h"
#include "render/fragment/fFragmentView.h"
#include "render/fragment/fRenderPass.h"
#include "render/fragment/fRenderPassGroup.h"
#include "render/res/FragmentMaterial.h"
#include "render/support/BenchDevice.h"

#include "model/ModelBench.h"

namespace {

constexpr uint32_t kInstances = 200;

constexpr const char* kModel =
    "model walker\n"
    "bone hip - 0 0 0\n"
    "bone knee hip 0 -0.5 0\n"
    "bone foot knee 0 -0.5 0\n"
    "capsule 0.2 1.0 12 8 skin hip 0.5 knee 0.3 foot 0.2 gpu\n";

// The one material every slot finds: "LitSkin" with a white texture.
struct OneMaterial : fFragmentMaterialMaps {
    FragmentMaterial* FindMaterial(const char*) override { return material; }
    FragmentMaterial* material = nullptr;
};

// The render step's scenery hook queues every instance.
class Scenery : public AppRenderWorld, public AppSceneBackEnds {
public:
    void RenderScenery(fRenderView* view) override {
        for (SceneryModelInstance* instance : instances)
            GameSceneryModelSystem::Instance().QueueForView(instance, view, 0, ~0u);
    }
    std::vector<SceneryModelInstance*> instances;
};

struct GameModelScene {
    f3dDirect3D* direct3D = nullptr;
    f3dDevice* device = nullptr;
    f3dxEffectPool* pool = nullptr;
    App* app = nullptr;
    Scenery world;
    OneMaterial maps;
    fResOverlayScope* scope = nullptr;
    std::string folder;

    bool Make() {
        if (chdir(FE_RUN_DIR) != 0 || !fFileSystem::Init()) return false;
        setenv("FE_GPU_DRIVER", "record", 1);
        if (!fJobSystem::Initialise()) return false;
        device = benchsupport::CreateBenchDevice(&direct3D);
        if (!device) return false;
        platform::gpu::record::SetRecording(false);
        pool = f3dxEffectPool::Create(device, 65536);
        if (!pool) return false;
        AppRenderWorld::Install(&world);
        AppSceneBackEnds::Install(&world);
        app = new App();
        app->device = device;
        app->effectSet = pool;
        app->aspectRatio = 1.0f;
        app->SetupEffects(5);
        if (!app->renderLayer || !app->lightTable) return false;
        frModel::Initialise(device);
        if (!MakeMaterial()) return false;
        fFragmentMaterialMaps::Install(&maps);
        if (!app->lightTable->AddDirectionalLight("sun", Vector4(0.3f, -0.8f, 0.5f, 0.0f), f3dColour{0xFFFFFFFFu},
                                                  true, 0))
            return false;
        const frModelData* model = WriteModel();
        if (!model) return false;
        GameSceneryModelSystem& system = GameSceneryModelSystem::Instance();
        auto* scenery = reinterpret_cast<SceneryModel*>(const_cast<frModelData*>(model));
        for (uint32_t i = 0; i < kInstances; ++i) {
            SceneryModelInstance* instance = system.CreateInstance(nullptr, scenery, nullptr, StringTreeMap());
            if (!instance) return false;
            Matrix44 placed = Matrix44::Identity();
            placed.row[3] = Vector4(float(i % 20) - 10.0f, float(i / 20) * 0.5f - 2.0f, -12.0f, 1.0f);
            system.SetTransform(instance, placed);
            world.instances.push_back(instance);
        }
        return true;
    }
    ~GameModelScene() {
        for (SceneryModelInstance* instance : world.instances)
            GameSceneryModelSystem::Instance().DeleteInstance(instance);
        if (scope) {
            scope->ReleaseWant();
            scope->Release();
        }
        if (app) {
            app->ReleaseEffects(true);
            delete app;
        }
        frModel::Shutdown();
        AppSceneBackEnds::Install(nullptr);
        AppRenderWorld::Install(nullptr);
        if (pool) pool->Release();
        if (device) device->Release();
        if (direct3D) direct3D->Release();
        platform::gpu::record::SetRecording(true);
        fJobSystem::Shutdown();
        fFileSystem::Release();
        if (!folder.empty()) std::system(("rm -rf '" + folder + "'").c_str());
    }

    bool MakeMaterial() {
        auto* material = modelbench::ArenaAlloc<FragmentMaterial>(sizeof(FragmentMaterial));
        auto* entry = modelbench::ArenaAlloc<FragmentMaterialEntry>(sizeof(FragmentMaterialEntry));
        if (!material || !entry) return false;
        entry->name = fName::Intern("t_diffuse").Handle();
        entry->value = 0xFFFFFFFFu;
        material->effectName = fName::Intern("LitSkin").Handle();
        material->textureEntryCount = 1;
        material->textureEntries = Ptr32<FragmentMaterialEntry>::Make(entry);
        maps.material = material;
        return true;
    }

    // The model written into an overlay in a scratch folder and loaded.
    const frModelData* WriteModel() {
        char dir[] = "/tmp/gamemodelbenchXXXXXX";
        if (!mkdtemp(dir)) return nullptr;
        folder = dir;
        mdw::SetDesc desc;
        mdw::BuiltSet built;
        std::string name, error;
        if (!mdw::ParseModelText(kModel, desc, name, error) || !mdw::BuildModelSet(desc, built, error))
            return nullptr;
        const ovw::OverlayDesc overlay = ovw::OnePartOneGroup([&](auto& d, auto& p, auto& g) {
            mdw::AddToOverlay(built, desc, "set", d, p, g);
        });
        ovw::Built written;
        if (!ovw::BuildOverlay(overlay, written, error) || !ovw::WriteOverlay(written, folder + "/set", error))
            return nullptr;
        std::string kit = folder + "/set";
        for (char& c : kit)
            if (c == '/') c = '\\';
        scope = fRes::FindOrCreateOverlay(kit.c_str(), nullptr);
        if (!scope) return nullptr;
        scope->AddWant(-1.0f);
        fResOverlayData* data = scope->GetOverlay();
        if (!data || data->GetState() != fResOverlayData::kStateLinked) return nullptr;
        const auto* set = reinterpret_cast<const frModelSetData*>(data->GetBlockMemory(written.parts[0].firstBlock));
        return set && set->modelCount ? &set->models.Get()[0] : nullptr;
    }

    void GameFrame() {
        device->BeginFrame();
        App::ApplyDepthOfField(DOFOverride(false));
        AppRenderNodes::Get().SetCameras(app->mainCamera);
        app->Render();
        device->EndFrame();
    }

    // The (view, group) pairs the frame draws the model node's instances
    // in, each group's passes in pass-number order.
    struct ViewPasses {
        fRenderView* view;
        fRenderPassGroup* group;
        std::vector<fRenderPass*> passes;
    };
    std::vector<ViewPasses> drawn;

    void FindDrawnPasses() {
        fRenderLayerBase* layer = app->renderLayer;
        fFragmentSceneNode* main = app->render->mainScene;
        std::vector<fRenderView*> views{main->view};
        for (const fFragmentDirectionalShadowEntry& entry : main->directionalShadows)
            for (fFragmentSceneNode* cascade : entry.cascades)
                if (cascade && cascade->view) views.push_back(cascade->view);
        for (fRenderView* view : views) {
            for (uint32_t g = 0; g < layer->groupCapacity && g < 32; ++g) {
                fRenderPassGroup* group = layer->groups[g];
                if (!group || !(view->groupMask & (1u << g))) continue;
                ViewPasses v{view, group, {}};
                for (uint32_t p = 0; p < group->passCapacity; ++p)
                    if (group->passes[p]) v.passes.push_back(group->passes[p]);
                std::sort(v.passes.begin(), v.passes.end(),
                          [](const fRenderPass* a, const fRenderPass* b) { return a->number < b->number; });
                drawn.push_back(std::move(v));
            }
        }
    }

    void NodeWork() {
        auto* node = static_cast<frMeshNode*>(app->render->meshNode);
        fRenderView* view = app->render->mainScene->view;
        app->renderLayer->Arena().Rewind();
        device->BeginFrame();
        node->Prepare();
        for (SceneryModelInstance* instance : world.instances)
            node->SubmitInstance(view, reinterpret_cast<frModelInstance*>(instance), 0, ~0u);
        node->Finish();
        node->OnFrameBegin();
        for (const ViewPasses& v : drawn) {
            node->BeginPass(v.view, v.group);
            for (fRenderPass* pass : v.passes) node->ExecutePass(v.view, v.group, pass);
        }
        node->OnFrameEnd();
        node->FlushSubmissions();
        device->EndFrame();
    }
};

void BM_GameModelFrame(benchmark::State& state) {
    auto* scene = new GameModelScene();
    if (!scene->Make()) {
        delete scene;
        state.SkipWithError("the game scene could not be made");
        return;
    }
    static_cast<platform::gpu::record::RecordDevice*>(scene->device->GetNative())
        ->SetDeferredClears(state.range(0) != 0);
    scene->GameFrame();  // buffers, palettes and shadow maps made
    scene->FindDrawnPasses();
    scene->NodeWork();
    std::vector<double> ratios, frames, peers;
    for (auto _ : state) {
        const double t0 = modelbench::ThreadSeconds();
        scene->GameFrame();
        const double t1 = modelbench::ThreadSeconds();
        scene->NodeWork();
        const double t2 = modelbench::ThreadSeconds();
        ratios.push_back((t1 - t0) / (t2 - t1));
        frames.push_back((t1 - t0) * 1e3);
        peers.push_back((t2 - t1) * 1e3);
    }
    if (!ratios.empty()) {
        state.counters["ratio"] = modelbench::Median(ratios);
        state.counters["frame_ms"] = modelbench::Median(frames);
        state.counters["peer_ms"] = modelbench::Median(peers);
    }
    delete scene;
}
BENCHMARK(BM_GameModelFrame)
    ->Name("GameModelFrame")
    ->ArgName("deferred_clears")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

}  // namespace
