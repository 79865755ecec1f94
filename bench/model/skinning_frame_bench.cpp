// A frame of CPU skinning through the model render node against the
// skinning dispatch called directly on the same batches, in the same run,
// call by call in turn on the thread's CPU time:
//
// NodeFrame: 50 instances of a 5,000-vertex mesh (layout 0, four
// influences, batches of 1,000 vertices), each under its own pose: the
// node's frame (submission, palettes, queue with its sort and buffer
// ranges, jobs on the layer's queue, wait and unlock) against
// SelectSkinningKernel on the same 250 batches into plain memory.
// ratio = node time / dispatch time, the median over the iterations
// (goal: at most 1.15).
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

#include "core/math/Matrix44.h"
#include "core/mem/fArena.h"
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"
#include "core/name/fName.h"
#include "model/format/frSkinVertexFormat.h"
#include "model/format/frSkinVertexFormatCache.h"
#include "model/instance/frModelInstance.h"
#include "model/instance/frModelSkinState.h"
#include "model/node/frModelRenderNode.h"
#include "model/pose/frAnimPoseSource.h"
#include "model/res/frModel.h"
#include "model/res/frModelRecords.h"
#include "model/skeleton/frSkeletonData.h"
#include "model/skin/SkinBatchJob.h"
#include "model/skin/SkinLayout.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/fragment/fFragmentLayerClient.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fRenderView.h"

#include "model/ModelBench.h"

namespace {

// Fifty instances of five 1,000-vertex batches give the 250 batches that both sides of each
// iteration skin.
constexpr uint32_t kInstances = 50;
constexpr uint32_t kVertices = 5000;
// The batch size must agree with the batch records written in BuildModel and with the direct loop
// in BM_NodeFrame; (5,000 + 999) / 1,000 = 5 batches per mesh.
constexpr uint32_t kBatch = 1000;
// One count sizes the skeleton, each instance's poses and the palette size given to the model item
// and to every direct job.
constexpr uint32_t kBones = 8;

// A pose source that always holds a fixed pose: requests are ignored and a pose is always reported
// as requested. The base member `pose` points at the same vector, so writes to `poses` are what
// the node reads.
class Root : public frAnimPoseSource {
public:
    // The vector is sized from the skeleton's boneCount, so a Root must be made only after
    // BuildModel has set that count.
    explicit Root(const frSkeletonData* s) : frAnimPoseSource(s), poses(s->boneCount, Matrix44::Identity()) {
        pose = poses.data();
    }
    Matrix44* CurrentPose() override { return poses.data(); }
    void RequestPose(int32_t, uint32_t) override {}
    bool PoseRequested() const override { return true; }
    std::vector<Matrix44> poses;
};

// Gives a matrix with scale `a` on the first two diagonal entries, small off-diagonal terms and
// translation (t, 1, -t) in row 3, for example Pose(1.0, 2) translates by (2, 1, -2).
Matrix44 Pose(float a, float t) {
    Matrix44 m = Matrix44::Identity();
    m.row[0] = Vector4(a, 0.25f, 0.0f, 0.0f);
    m.row[1] = Vector4(-0.25f, a, 0.1f, 0.0f);
    m.row[3] = Vector4(t, 1.0f, -t, 1.0f);
    return m;
}

// Owns every object the frame needs; `ok` becomes true only when the constructor ran to its end,
// and the null or empty members let the destructor undo a partly built scene.
struct Scene {
    bool ok = false;
    std::string home;
    f3dDirect3D* direct3D = nullptr;
    f3dDevice* device = nullptr;
    f3dxEffectPool* pool = nullptr;
    fFragmentLayerClient client;
    std::unique_ptr<fFragmentRenderLayer> layer;
    std::unique_ptr<modelbench::NullPassNode> node;
    std::unique_ptr<fRenderView> view;
    frSkeletonData* skeleton = nullptr;
    frModelData* model = nullptr;
    uint8_t* cpu = nullptr;
    std::vector<std::unique_ptr<Root>> roots;
    std::vector<std::unique_ptr<frModelInstance>> instances;

    Scene() {
        char dir[] = "/tmp/skinbenchXXXXXX";
        if (!mkdtemp(dir)) return;
        home = dir;
        // Configuration is pointed at a fresh temporary directory; the driver variable is set only
        // when the environment does not already set it, since its overwrite flag is 0.
        setenv("XDG_CONFIG_HOME", dir, 1);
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
        pool = f3dxEffectPool::Create(device, 65536);
        if (!pool) return;
        // The layer is built on the pool, the node on the layer, and the view is added and bound
        // to the node before any instance is submitted against it.
        layer = std::make_unique<fFragmentRenderLayer>(&client, device, pool, nullptr, nullptr);
        node = std::make_unique<modelbench::NullPassNode>(layer.get(), device, nullptr);
        view = std::make_unique<fRenderView>(nullptr);
        layer->AddView(view.get());
        node->CreateLayerBinding(view.get());
        if (!BuildModel()) return;
        for (uint32_t i = 0; i < kInstances; ++i) {
            // Instance 3, bone 2 gets Pose(1.05, 2): each instance's palette differs, so no two
            // instances skin to the same output.
            roots.push_back(std::make_unique<Root>(skeleton));
            for (uint32_t k = 0; k < kBones; ++k) roots.back()->poses[k] = Pose(1.0f + 0.01f * float(i + k), float(k));
            instances.push_back(std::make_unique<frModelInstance>(node.get(), nullptr, model, roots.back().get(), 1,
                                                                  frModelMaterialOptions{}));
        }
        ok = true;
    }
    // Instances and roots go first, while the node and model they refer to still exist; the device
    // is released after the model system is shut down.
    ~Scene() {
        instances.clear();
        roots.clear();
        if (view) layer->RemoveView(view.get());
        node.reset();
        layer.reset();
        if (pool) pool->Release();
        frModel::Shutdown();
        if (device) device->Release();
        if (direct3D) direct3D->Release();
        fName::Shutdown();
        if (!home.empty()) rmdir(home.c_str());
    }

    bool BuildModel() {
        // The skeleton block holds the header plus room for the bone matrices; the bind poses live
        // in their own arena block and the slot keeps only a 32-bit offset to them.
        skeleton = modelbench::ArenaAlloc<frSkeletonData>(sizeof(frSkeletonData) + 64 * kBones + 16);
        auto* bind = modelbench::ArenaAlloc<Matrix44>(64 * kBones);
        if (!skeleton || !bind) return false;
        for (uint32_t k = 0; k < kBones; ++k) bind[k] = Pose(1.0f - 0.02f * float(k), -float(k));
        skeleton->boneCount = kBones;
        skeleton->slots[frSkeletonData::kBoneMatrices] = Ptr32<Matrix44>::Make(bind).offset;
        const frSkinVertexFormat* format = frModel::GetFormatCache()->FindOrCreate(nullptr, 2);
        if (!format) return false;
        const uint32_t stride = kSkinLayouts[format->layout].packedStride;
        const uint32_t batches = (kVertices + kBatch - 1) / kBatch;
        // One block holds all packed vertices followed by one 16-byte record per batch;
        // batchOffset and cpuSize below point at and cover exactly this arrangement.
        cpu = modelbench::ArenaAlloc<uint8_t>(kVertices * stride + 16 * batches);
        auto* part = modelbench::ArenaAlloc<frModelPart>(sizeof(frModelPart));
        auto* mesh = modelbench::ArenaAlloc<frModelMesh>(sizeof(frModelMesh));
        auto* item = modelbench::ArenaAlloc<frModelRenderItem>(sizeof(frModelRenderItem));
        model = modelbench::ArenaAlloc<frModelData>(sizeof(frModelData));
        if (!cpu || !part || !mesh || !item || !model) return false;
        std::mt19937 rng(5);
        std::uniform_int_distribution<uint32_t> byte(0, 255), bone(0, kBones - 1);
        for (uint32_t v = 0; v < kVertices; ++v) {
            uint8_t* p = cpu + v * stride;
            for (uint32_t i = 0; i < stride; ++i) p[i] = uint8_t(byte(rng));
            // The first four bytes are overwritten with bone indices in 0..7, which keeps every
            // influence inside the 8-entry palette.
            for (int i = 0; i < 4; ++i) p[i] = uint8_t(bone(rng));
            const uint16_t h[4] = {0x3C00, 0xBC00, 0x3800, 0x3C00};  // 1, -1, 0.5, 1
            std::memcpy(p + 8, h, 8);
        }
        // Each record stores the exclusive end vertex of its batch, 1,000 for batch 0 up to
        // min(5,000, 5,000) for batch 4, then 0xFFFF to mark that the batch has no morph targets.
        for (uint32_t b = 0; b < batches; ++b) {
            uint8_t* r = cpu + kVertices * stride + 16 * b;
            const uint32_t end = std::min(kVertices, (b + 1) * kBatch);
            const uint16_t noMorphs = 0xFFFF;
            std::memcpy(r, &end, 4);
            std::memcpy(r + 4, &noMorphs, 2);
        }
        part->cpuSize = kVertices * stride + 16 * batches;
        part->cpuData = Ptr32<uint8_t>::Make(cpu);
        mesh->part = Ptr32<frModelPart>::Make(part);
        mesh->format = format->sequence;
        mesh->flags = 2;
        mesh->vertexCount = kVertices;
        mesh->batchOffset = kVertices * stride;
        mesh->batchCount = uint16_t(batches);
        mesh->itemMask = 1;
        // Set, like job.ungrouped in the direct loop, so that both sides take the four-influence
        // path on the same vertices.
        mesh->ungrouped = 1;
        item->part = frModelRenderItem::kPartLoaded;
        item->paletteSize = kBones;
        model->itemCount = 1;
        model->items = Ptr32<frModelRenderItem>::Make(item);
        model->meshCount = 1;
        model->meshes = Ptr32<frModelMesh>::Make(mesh);
        model->skeleton = Ptr32<frSkeletonData>::Make(skeleton);
        return true;
    }

    // The whole timed node side, in the order the node needs: prepare, submit every instance,
    // finish, then the frame-begin and frame-end calls.
    void NodeFrame() {
        node->Prepare();
        for (auto& instance : instances) node->SubmitInstance(view.get(), instance.get(), 0, 1);
        node->Finish();
        node->OnFrameBegin();
        node->OnFrameEnd();
    }
};

void BM_NodeFrame(benchmark::State& state) {
    Scene scene;
    if (!scene.ok) {
        state.SkipWithError("the scene could not be made");
        return;
    }
    const frModelMesh& mesh = *scene.model->meshes.Get();
    const frSkinVertexFormat* format = mesh.Format();
    const uint32_t outStride = kSkinLayouts[format->layout].outputStride;
    std::vector<uint8_t> direct(size_t(kInstances) * kVertices * outStride);
    // Running one frame untimed keeps creation costs out of the first pair and sets each
    // instance's skinState palette before the direct loop reads it.
    scene.NodeFrame();  // palettes and buffers made
    std::vector<double> ratios;
    for (auto _ : state) {
        const double t0 = modelbench::ThreadSeconds();
        scene.NodeFrame();
        const double t1 = modelbench::ThreadSeconds();
        for (uint32_t i = 0; i < kInstances; ++i) {
            // The direct side reuses the palette the node built this frame, so only the node's own
            // work separates the two timings.
            const Matrix44* palette = scene.instances[i]->skinState->palette;
            for (uint32_t first = 0; first < kVertices; first += kBatch) {
                SkinBatchJob job{};
                job.output = direct.data() + (size_t(i) * kVertices + first) * outStride;
                job.input = scene.cpu + first * kSkinLayouts[format->layout].packedStride;
                job.palette = palette;
                job.format = format;
                job.vertexCount = std::min(kBatch, kVertices - first);
                job.paletteSize = kBones;
                job.ungrouped = 1;
                SelectSkinningKernel(job);
            }
        }
        const double t2 = modelbench::ThreadSeconds();
        // A node frame of 2.3 ms against 2.0 ms of direct dispatch gives 1.15.
        ratios.push_back((t1 - t0) / (t2 - t1));
        benchmark::DoNotOptimize(direct.data());
    }
    // With 40 iterations the sorted index 20 is taken, the upper of the two middle values.
    std::sort(ratios.begin(), ratios.end());
    if (!ratios.empty()) state.counters["ratio"] = ratios[ratios.size() / 2];
}
// Without manual time the framework's reported time covers both sides of each iteration; the ratio
// counter carries the comparison.
BENCHMARK(BM_NodeFrame)->Name("NodeFrame")->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace
