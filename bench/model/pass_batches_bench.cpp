// The draw batches of a pass through the model render node against
// gathering the same batches into an array and ordering them with
// std::stable_sort by key, in the same run, call by call in turn on the
// thread's CPU time:
//
// PassBatches: 500 instances x 4 meshes, each mesh's material with its own
// technique (sort layer, number) and each instance with its own pass
// object: BuildPassBatches (arena batches, bucket distribution, radix
// sort) against the same walk writing the batches to a vector that
// std::stable_sort orders. ratio = node time / peer time, the median over
// the iterations (goal: at most 1).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/cont/RefPtrArray.h"
#include "core/mem/fArena.h"
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"
#include "core/name/fName.h"
#include "model/format/frSkinVertexFormat.h"
#include "model/format/frSkinVertexFormatCache.h"
#include "model/instance/frModelInstance.h"
#include "model/instance/frModelMaterial.h"
#include "model/node/frMeshDrawItem.h"
#include "model/node/frModelRenderNode.h"
#include "model/res/frModel.h"
#include "model/res/frModelRecords.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/fragment/fRenderLayerBase.h"
#include "render/fragment/fRenderMaterial.h"
#include "render/fragment/fRenderPassDescriptor.h"
#include "render/fragment/fRenderPassGroup.h"
#include "render/fragment/fRenderTechnique.h"
#include "render/fragment/fRenderView.h"
#include "render/fragment/frMeshRefSet.h"

#include "model/ModelBench.h"

namespace {

// 500 instances of 4 meshes give 2000 batches in pass 1; each mesh's technique comes from 4 layers
// x 8 numbers = 32, each instance's pass object from 16.
constexpr uint32_t kBatchInstances = 500;
constexpr uint32_t kBatchMeshes = 4;
constexpr uint32_t kBatchPass = 1;
constexpr uint32_t kBatchLayers = 4;
constexpr uint32_t kBatchPassObjects = 16;
constexpr uint32_t kBatchTechniques = 8;

// Sets up a device, a render layer with one pass group and view, a node that draws nothing and 500
// instances ready to submit; ok turns true only after every step succeeds, so any early return
// makes the benchmark skip.
struct BatchScene {
    bool ok = false;
    std::string home;
    f3dDirect3D* direct3D = nullptr;
    f3dDevice* device = nullptr;
    std::unique_ptr<fRenderLayerBase> layer;
    std::unique_ptr<fRenderPassGroup> group;
    std::unique_ptr<modelbench::NullPassNode> node;
    std::unique_ptr<fRenderView> view;
    fRenderPassDescriptor descriptor{kBatchPass, kBatchLayers, kBatchPassObjects, kBatchTechniques, 0};
    std::vector<fRenderMaterial*> passObjects;
    std::vector<std::unique_ptr<fRenderEffect>> effects;
    std::vector<fRenderTechnique> techniques;
    frModelData* model = nullptr;
    std::vector<std::unique_ptr<frModelInstance>> instances;
    // The vertex-format cache's count after four formats are looked up; it sizes the format part
    // of every batch key.
    uint32_t N = 0;

    BatchScene() {
        // A scratch folder serves as the config home; the destructor removes it with rmdir, which
        // takes only an empty folder.
        char dir[] = "/tmp/batchbenchXXXXXX";
        if (!mkdtemp(dir)) return;
        home = dir;
        setenv("XDG_CONFIG_HOME", dir, 1);
        // With overwrite 0, a driver already set in the environment is kept.
        setenv("FE_GPU_DRIVER", "record", 0);
        fName::Init();
        direct3D = f3dDirect3D::Create();
        if (!direct3D) return;
        f3dDisplayParameters p;
        p.format = f3dFormat_B8G8R8A8un_In8;
        p.width = 64;
        p.height = 32;
        p.windowed = 1;
        device = direct3D->CreateDevice(0, nullptr, &p, nullptr, false);
        if (!device || !device->BeginFrame()) return;
        frModel::Initialise(device);
        frSkinVertexFormatCache* cache = frModel::GetFormatCache();
        if (!cache) return;
        for (uint32_t word : {0u, 1u, 2u, 3u}) cache->FindOrCreate(nullptr, word);
        N = cache->Count();
        layer = std::make_unique<fRenderLayerBase>(8, 4, 0);
        group = std::make_unique<fRenderPassGroup>(layer.get(), "scene", 0, 1);
        node = std::make_unique<modelbench::NullPassNode>(layer.get(), nullptr, nullptr);
        view = std::make_unique<fRenderView>(nullptr);
        layer->AddView(view.get());
        if (!node->SetPassDescriptor(group.get(), &descriptor) || !BuildModel()) return;
        for (uint32_t i = 0; i < kBatchPassObjects; ++i) {
            passObjects.push_back(new fRenderMaterial(group.get()));
            // sortIndex i gives each pass object its own place in the key.
            passObjects.back()->sortIndex = i;
        }
        for (uint32_t L = 0; L < kBatchLayers; ++L) effects.push_back(std::make_unique<fRenderEffect>(int32_t(L)));
        // The 32 techniques are laid out layer by layer, and the vector is full before any
        // instance takes a pointer into it.
        techniques.reserve(kBatchLayers * kBatchTechniques);
        for (uint32_t L = 0; L < kBatchLayers; ++L)
            for (uint32_t T = 0; T < kBatchTechniques; ++T) techniques.push_back({effects[L].get(), uint16_t(T)});
        // A fixed seed, so every run draws the same techniques, pass objects and animated flags.
        std::mt19937 rng(106);
        for (uint32_t i = 0; i < kBatchInstances; ++i) {
            auto instance = std::make_unique<frModelInstance>(node.get(), nullptr, model, nullptr, 0, frModelMaterialOptions{});
            // The instance's own materials array is replaced by one of kBatchMeshes slots, each
            // holding a material whose pass-1 technique is one of the 32 at random.
            RefPtrArray::Destroy(instance->materials);
            instance->materials = RefPtrArray::Create(kBatchMeshes);
            if (!instance->materials) return;
            for (uint32_t s = 0; s < kBatchMeshes; ++s) {
                auto* material = new frModelMaterial(nullptr);
                material->techniques[kBatchPass] = &techniques[rng() % techniques.size()];
                instance->materials->items[s] = material;
            }
            instance->SetPassReference(kBatchPass, passObjects[rng() % kBatchPassObjects]);
            // About half the instances are animated, which adds N to the key of their palette-mode
            // meshes.
            if (rng() % 2) instance->flags |= frModelInstance::kAnimated;
            instances.push_back(std::move(instance));
        }
        ok = true;
    }
    ~BatchScene() {
        // Instances go first, before the node they were made with and the pass objects they refer
        // to; the view leaves the layer before node, group and layer are freed.
        instances.clear();
        if (view) layer->RemoveView(view.get());
        node.reset();
        for (fRenderMaterial* m : passObjects) m->Release();
        group.reset();
        layer.reset();
        frModel::Shutdown();
        if (device) device->Release();
        if (direct3D) direct3D->Release();
        fName::Shutdown();
        if (!home.empty()) rmdir(home.c_str());
    }

    bool BuildModel() {
        model = modelbench::ArenaAlloc<frModelData>(sizeof(frModelData));
        // Slots and draws take 4 bytes per mesh and meshes 64 per mesh, all zeroed by ArenaAlloc.
        auto* slots = modelbench::ArenaAlloc<frModelMaterialSlot>(4 * kBatchMeshes);
        auto* extra = modelbench::ArenaAlloc<uint8_t>(16);
        auto* item = modelbench::ArenaAlloc<frModelRenderItem>(sizeof(frModelRenderItem));
        auto* draws = modelbench::ArenaAlloc<frModelDrawEntry>(4 * kBatchMeshes);
        auto* meshes = modelbench::ArenaAlloc<frModelMesh>(64 * kBatchMeshes);
        if (!model || !slots || !extra || !item || !draws || !meshes) return false;
        for (uint32_t k = 0; k < kBatchMeshes; ++k) {
            // Draw k uses slot k and mesh k, so the two fields agree whichever is read.
            draws[k] = {uint16_t(k), uint16_t(k)};
            // Formats cycle through the cache's N formats and flags through 0 to 3, so meshes
            // differ in format and skin mode.
            meshes[k].format = k % N;
            meshes[k].flags = uint16_t(k % 4);
        }
        // One item draws all four meshes, its firstDraw 0 from the zeroed memory; its cloth range
        // is empty, starting and ending at 4.
        item->part = frModelRenderItem::kPartLoaded;
        item->endDraw = kBatchMeshes;
        item->firstClothDraw = item->endClothDraw = kBatchMeshes;
        model->slotCount = kBatchMeshes;
        model->itemCount = 1;
        model->drawCount = kBatchMeshes;
        model->meshCount = kBatchMeshes;
        model->slots = Ptr32<frModelMaterialSlot>::Make(slots);
        model->slotExtra = Ptr32<uint8_t>::Make(extra);
        model->items = Ptr32<frModelRenderItem>::Make(item);
        model->draws = Ptr32<frModelDrawEntry>::Make(draws);
        model->meshes = Ptr32<frModelMesh>::Make(meshes);
        return true;
    }

    // Run once before timing: a fresh frame with every instance submitted for pass 1 only (mask 1
    // << 1 = 2), leaving the view's draw records that both timed sides walk.
    void Submit() {
        node->FlushFrame();
        node->BeginFrame();
        for (auto& instance : instances) node->SubmitInstance(view.get(), instance.get(), 0, 1u << kBatchPass);
    }

    // The peer: the same walk over the view's draw records, the same
    // batches and keys, gathered into a vector and ordered by
    // std::stable_sort.
    void GatherAndSort(std::vector<frMeshDrawItem>& out) {
        out.clear();
        // The key ranges nest: unit = 2N holds a format plus the palette offset, rangeC = 8 units
        // holds the techniques, rangeB = 16 rangeC holds the pass objects, and the layer sits
        // above.
        const uint32_t unit = 2 * N, rangeC = kBatchTechniques * unit, rangeB = kBatchPassObjects * rangeC;
        frModelLayerBinding* binding = node->GetLayerBinding(view.get());
        for (const frModelDrawRecord& record : binding->records) {
            // Only records whose pass mask holds pass 1 give batches.
            if (!((record.passMask >> kBatchPass) & 1)) continue;
            frModelInstance* instance = record.instance;
            const frModelData* part = instance->part;
            fRenderMaterial* passObject = instance->passRefs->entries[kBatchPass];
            const uint32_t passKey = passObject->sortIndex * rangeC;
            const bool animated = (instance->flags & frModelInstance::kAnimated) != 0;
            const frModelDrawEntry* draws = part->draws.Get();
            for (uint32_t e = record.item->firstDraw; e < record.item->endDraw; ++e) {
                const frModelMesh& mesh = part->meshes.Get()[draws[e].mesh];
                auto* material = static_cast<frModelMaterial*>(instance->materials->items[draws[e].slot]);
                const fRenderTechnique* technique = material->techniques[kBatchPass];
                const uint32_t L = uint32_t(technique->effect->sortLayer);
                // Palette-mode meshes of animated instances take formats N to 2N - 1.
                const uint32_t extra = frSkinVertexFormat::Mode(mesh.flags) == frSkinVertexFormat::kModePalette && animated ? N : 0;
                frMeshDrawItem batch{};
                // Key order is layer, pass object, technique, format. For N = 4: unit 8, rangeC
                // 64, rangeB 1024; layer 1, technique 5, format 2, animated palette (+4) and pass
                // object 3 give 2048 + 40 + 2 + 4 + 192 = 2286.
                batch.key = 2 * L * rangeB + technique->number * unit + mesh.format + extra + passKey;
                batch.instance = instance;
                batch.technique = technique;
                batch.passObject = passObject;
                batch.material = material;
                batch.sortKey = 2 * L;
                batch.slot = draws[e].slot;
                batch.visibility = 1;
                batch.mesh = &mesh;
                out.push_back(batch);
            }
        }
        // stable_sort keeps walk order among equal keys, so the instance check after timing also
        // tests that the node orders ties the same way.
        std::stable_sort(out.begin(), out.end(), [](const frMeshDrawItem& a, const frMeshDrawItem& b) { return a.key < b.key; });
    }
};

void BM_PassBatches(benchmark::State& state) {
    BatchScene scene;
    if (!scene.ok) {
        state.SkipWithError("the scene could not be made");
        return;
    }
    std::vector<frMeshDrawItem> gathered;
    // Room for all 2000 batches, so the timed peer never reallocates; clear keeps this capacity.
    gathered.reserve(kBatchInstances * kBatchMeshes);
    scene.Submit();
    std::vector<double> ratios;
    for (auto _ : state) {
        // Rewinding the layer arena lets each BuildPassBatches reuse the same memory instead of
        // growing it.
        scene.layer->Arena().Rewind();
        const double t0 = modelbench::ThreadSeconds();
        // Each iteration rebuilds from the records Submit left, node first and then peer, both on
        // thread CPU time.
        scene.node->BuildPassBatches(scene.view.get(), scene.group.get());
        const double t1 = modelbench::ThreadSeconds();
        scene.GatherAndSort(gathered);
        const double t2 = modelbench::ThreadSeconds();
        // Keeps both results from being optimised away.
        benchmark::DoNotOptimize(scene.node->sortedBatches);
        benchmark::DoNotOptimize(gathered.data());
        ratios.push_back((t1 - t0) / (t2 - t1));
    }
    // Both orders agree.
    uint32_t i = 0;
    // The node's sorted batches, a linked list, must match the gathered vector batch by batch in
    // key and instance, then in length.
    for (frMeshDrawItem* b = scene.node->sortedBatches; b; b = b->Next(), ++i)
        if (i >= gathered.size() || b->key != gathered[i].key || b->instance != gathered[i].instance) {
            state.SkipWithError("the two orders differ");
            return;
        }
    if (i != gathered.size()) {
        state.SkipWithError("the two orders differ in length");
        return;
    }
    // With 400 iterations the ratio is element 200 of the sorted list, the upper middle.
    std::sort(ratios.begin(), ratios.end());
    if (!ratios.empty()) state.counters["ratio"] = ratios[ratios.size() / 2];
}
BENCHMARK(BM_PassBatches)->Name("PassBatches")->Iterations(400)->Unit(benchmark::kMicrosecond);

}  // namespace
