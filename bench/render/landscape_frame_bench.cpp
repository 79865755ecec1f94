// A landscape frame on the recording backend with recording off: 1,000
// tiles and 10,000 props, seen from 2 views. A landscape's main block holds
// at most 64 KB, so the scene is 10 instances (on a 5 x 2 grid) of one
// landscape with 100 tiles (10 x 10) and 1,000 props. One frame is the node's frame
// begin (tile levels, culling jobs), the gather of both views and the
// drawing of their opaque pass, in ms per frame. The peer is the same frame
// with the culling results ready-made: the gather and drawing alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/file/fFile.h"
#include "core/file/fFileSystem.h"
#include "core/io/fAsyncFile.h"
#include "core/job/fJobSystem.h"
#include "core/mem/fArena.h"
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"
#include "core/mem/fMemorySpace.h"
#include "core/name/fName.h"
#include "core/res/fResLoader.h"
#include "core/support/TempDir.h"
#include "landscape/LandscapeWriter.h"
#include "platform/gpu/record/RecordDriver.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectDefinition.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/fragment/fFragmentPassState.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fRenderMaterial.h"
#include "render/fragment/fRenderPass.h"
#include "render/fragment/fRenderPassGroup.h"
#include "render/fragment/fRenderPassStateSet.h"
#include "render/fragment/fRenderView.h"
#include "render/landscape/frLandscape.h"
#include "render/landscape/frLandscapeInstance.h"
#include "render/landscape/frLandscapeNode.h"
#include "render/landscape/frLandscapeViewBinding.h"
#include "support/BenchDevice.h"

namespace {

// 10 x 10 tiles of size 10 cover 100 x 100 per landscape, the same spacing the instances are
// placed at below.
constexpr int kTileSide = 10;
constexpr int kTiles = 100;
// 1000 props on rows of 32 fill 31 rows and 8 places of a 32nd; each row spans 31 * 3.1 = 96.1.
constexpr int kPropSide = 32;
constexpr int kProps = 1000;
constexpr float kTileSize = 10.0f;
constexpr float kPropSpacing = 3.1f;
constexpr int kInstances = 10;

// A bounding-box tree over the positions (boxes of half size 1), leaves
// of up to 8; `order` becomes the item order.
struct TreeBuilder {
    // at holds positions by prop index; Build permutes order in place, and tree receives the nodes
    // in pre-order.
    std::vector<std::array<float, 3>> at;
    std::vector<uint32_t> order;
    lsw::TreeDesc tree;
    uint32_t Build(uint32_t first, uint32_t end, int axis) {
        // The node's slot is reserved before recursing, so a parent's index precedes its
        // children's; the slot is filled at the end.
        const uint32_t index = uint32_t(tree.nodes.size());
        tree.nodes.emplace_back();
        lsw::TreeNodeDesc n;
        // box[0..2] is the minimum and box[3..5] the maximum, seeded with ±1e30 so the first item
        // sets both.
        n.box = {1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f};
        for (uint32_t i = first; i < end; ++i)
            for (int k = 0; k < 3; ++k) {
                n.box[k] = std::min(n.box[k], at[order[i]][k] - 1.0f);
                n.box[k + 3] = std::max(n.box[k + 3], at[order[i]][k] + 1.0f);
            }
        n.firstItem = uint16_t(first);
        n.subtreeEnd = uint16_t(end);
        // A leaf of at most 8 items owns [first, end); an inner node owns none, so its ownEnd is
        // first.
        n.ownEnd = uint16_t(end - first <= 8 ? end : first);
        if (end - first > 8) {
            // Only this node's range is sorted along the axis before halving; for example, 1000
            // items split 500/500, then 250, 125, 62/63, 31/32, 15/16, and finally leaves of 7 or
            // 8.
            std::sort(order.begin() + first, order.begin() + end,
                      [&](uint32_t a, uint32_t b) { return at[a][axis] < at[b][axis]; });
            const uint32_t middle = (first + end) / 2;
            // 2 - axis alternates between x (0) and z (2); y is never split, since every prop has
            // y = 0.
            const uint32_t left = Build(first, middle, 2 - axis);
            const uint32_t right = Build(middle, end, 2 - axis);
            n.childFirst = uint16_t(tree.children.size());
            tree.children.push_back(left);
            tree.children.push_back(right);
            n.childEnd = uint16_t(tree.children.size());
        }
        tree.nodes[index] = n;
        return index;
    }
};

lsw::LandscapeDesc Synthetic() {
    lsw::LandscapeDesc d;
    d.levelCount = 1;
    d.materials = {"ground"};
    d.streamFormats = {{{{"position", f3dFormat_R8G8B8A8un_In8, 0}}}};
    d.chunks.resize(1);
    lsw::ChunkDesc& c = d.chunks[0];
    // One chunk with 64 zero indices and 64 zero vertices, used by every tile.
    c.indices.assign(64, 0);
    c.vertices.assign(64, 0);
    c.levels.resize(1);
    for (int t = 0; t < kTiles; ++t) {
        const float x = float(t % kTileSide) * kTileSize, z = float(t / kTileSide) * kTileSize;
        lsw::TileDesc tile;
        // Nine values, then the same minimum and maximum corners as the tile's sub-tree box below.
        tile.box = std::array<float, 15>{1, 0, 0, 0, 1, 0, 0, 0, 1, x, -1, z, x + kTileSize, 1, z + kTileSize};
        tile.levels = {{uint16_t(t), uint16_t(t + 1), uint16_t(t), uint16_t(t + 1), 1e6f}};
        d.tiles.push_back(tile);
        // Entry t of the single level is pushed for tile t, so entries 0 to 99 line up with the
        // tiles.
        c.levels[0].entries.push_back({uint16_t(t), 0});
        c.tileSubMeshes.push_back({0, 0, 0, uint16_t(t), 3});
        lsw::TreeDesc sub;
        lsw::TreeNodeDesc n;
        n.box = {x, -1, z, x + kTileSize, 1, z + kTileSize};
        n.ownEnd = n.subtreeEnd = 12;
        sub.nodes = {n};
        c.subTrees.push_back(sub);
    }
    // A 101st entry sits at index kTiles, the value the prop level table below starts at.
    c.levels[0].entries.push_back({0, 0});
    c.propSubMeshes = {{0, 0, 0, 2, 1}};
    d.propLevelTables = {{{uint16_t(kTiles), uint16_t(kTiles + 1), 1e6f}}};
    TreeBuilder b;
    for (int i = 0; i < kProps; ++i)
        b.at.push_back({float(i % kPropSide) * kPropSpacing, 0.0f, float(i / kPropSide) * kPropSpacing});
    for (uint32_t i = 0; i < b.at.size(); ++i) b.order.push_back(i);
    b.Build(0, uint32_t(b.at.size()), 0);
    // Props are written in tree item order, so tree item i is props[i].
    for (uint32_t i : b.order) {
        lsw::PropDesc p;
        p.position = b.at[i];
        d.props.push_back(p);
    }
    d.propTree = b.tree;
    return d;
}

struct Frame {
    testsupport::TempDir dir;
    size_t heapSize = 64u << 20;
    fLockedHeap heap{heapSize, fArena::ReserveRange(heapSize), kMemSpaceVirtual};
    f3dDirect3D* direct3D = nullptr;
    f3dDevice* device = nullptr;
    f3dxEffectPool* pool = nullptr;
    std::unique_ptr<fFragmentRenderLayer> layer;
    std::vector<uint8_t> header;
    fResLoader* loader = nullptr;
    f3dxCamera cameras[2];
    std::unique_ptr<fRenderView> views[2];
    std::unique_ptr<frLandscapeNode> node;
    std::vector<std::unique_ptr<frLandscapeInstance>> instances;
    fRenderPassGroup* group = nullptr;
    fRenderPass* pass = nullptr;
    bool ok = false;

    Frame() {
        // Pushed first and popped last in the destructor, so this heap spans the whole set-up and
        // tear-down.
        PushHeap(&heap);
        fFileSystem::Init();
        fJobSystem::Initialise();
        fName::Init();
        // The driver choice is set before the device is created.
        setenv("FE_GPU_DRIVER", "record", 1);
        device = benchsupport::CreateBenchDevice(&direct3D);
        // Each early return leaves ok false, which the benchmarks check before timing.
        if (!device || !device->BeginFrame()) return;
        platform::gpu::record::SetRecording(false);
        frLandscape::RegisterType(device);
        lsw::BuiltLandscape built;
        std::string error;
        if (!lsw::BuildLandscape(Synthetic(), built, error)) return;
        // The base block and chunk 0 go into one file, in that order.
        std::vector<uint8_t> bytes = built.base;
        bytes.insert(bytes.end(), built.chunks[0].begin(), built.chunks[0].end());
        testsupport::WriteFileBytes(dir.Posix("blocks"), bytes.data(), bytes.size());
        header = built.header;
        auto* h = reinterpret_cast<frLandscapeHeader*>(header.data());
        fAsyncFile file(fString(dir.Kit("blocks").c_str()), kFileFlagRead | kFileFlagFilter, nullptr);
        loader = frLandscape::GetResType()->CreateLoader(h);
        // Block ids and sizes are listed in the order their bytes sit in the file.
        const std::pair<uint32_t, uint32_t> blocks[2] = {{lsw::BlockId(0, 0), uint32_t(built.base.size())},
                                                         {lsw::BlockId(1, 0), uint32_t(built.chunks[0].size())}};
        for (const auto& [id, size] : blocks) {
            if (!loader->TakeChunk(size, id) || !loader->ReadChunk(&file, size, id)) return;
            // The read is asynchronous, so it must complete before the block is finalised.
            file.Wait();
            loader->FinaliseWithoutEntries(id);
        }
        // Set-up stops if the header's first level-table entry is still null after loading.
        if (h->levelTable.Get()[0].IsNull()) return;

        pool = f3dxEffectPool::Create(device, 65536);
        layer = std::make_unique<fFragmentRenderLayer>(nullptr, device, pool, "effects", nullptr);
        group = layer->groups[0];
        pass = group->passes[fFragmentPassGroupSet::kOpaquePass];
        for (int v = 0; v < 2; ++v) {
            cameras[v].aspectRatio = 1.0f;
            cameras[v].farDistance = 2000.0f;
            // The two views sit at x = 250 and x = 290, at height 20 and z = -30, with a far
            // distance of 2000.
            cameras[v].position = Vector4(250.0f + 40.0f * float(v), 20.0f, -30.0f, 1.0f);
            views[v] = std::make_unique<fRenderView>(&cameras[v]);
            layer->AddView(views[v].get());
            fRenderLayerBase::SetViewGroup(views[v].get(), group);
        }
        node = std::make_unique<frLandscapeNode>(layer.get());
        auto* state = new fFragmentPassState(pass, node->effect,
                                             uint32_t(node->effect->GetDefinition()->FindTechnique("Tile")), nullptr,
                                             nullptr);
        auto* set = new fRenderPassStateSet;
        // Each local reference is released after the object is handed on, here and for the
        // material and material set below.
        set->Set(0, state);
        state->Release();
        auto* material = new fRenderMaterial(group);
        frLandscapeMaterialSet* materials = frLandscapeMaterialSet::Create(1);
        materials->Set(0, set);
        set->Release();
        for (int i = 0; i < kInstances; ++i) {
            instances.push_back(std::make_unique<frLandscapeInstance>(node.get(), h));
            // i % 5 and i / 5 place the 10 instances at x from 0 to 400 and z of 0 or 100, 100
            // apart, like one landscape's tile span.
            instances.back()->translation = Vector4(float(i % 5) * 100.0f, 0.0f, float(i / 5) * 100.0f, 0.0f);
            instances.back()->SetGroupMaterial(0, material);
            instances.back()->SetMaterialSet(materials);
        }
        material->Release();
        materials->Release();
        ok = true;
    }
    ~Frame() {
        // Instances go before the node they were built with, and views leave the layer before the
        // layer is destroyed.
        instances.clear();
        node.reset();
        for (auto& v : views)
            if (v) layer->RemoveView(v.get());
        layer.reset();
        if (pool) pool->Release();
        if (loader) {
            loader->ReleaseChunk(lsw::BlockId(0, 0));
            delete loader;
        }
        frLandscape::UnregisterType();
        // Recording is switched back on, undoing the set-up.
        platform::gpu::record::SetRecording(true);
        if (device) device->Release();
        if (direct3D) direct3D->Release();
        fName::Shutdown();
        fJobSystem::Shutdown();
        fFileSystem::Release();
        PopHeap();
    }

    // Submissions and frame begin.
    void Begin() {
        // Frame begin: 10 instances are submitted to each of the 2 views, 20 submissions with
        // every mask bit set, between Prepare and Finish.
        node->Prepare();
        for (auto& v : views)
            for (auto& i : instances) i->Submit(v.get(), 0, 0xFFFFFFFFu);
        node->Finish();
        layer->BeginFrame();
    }
    // Gather and drawing of both views.
    uint32_t Draw() {
        uint32_t items = 0;
        for (auto& v : views) {
            layer->BeginPass(v.get(), group);
            // Counted after BeginPass, these are the tile and prop records of this view; the total
            // over both views is returned.
            for (fRenderSortRecord* r = node->tileList; r; r = r->next) ++items;
            for (fRenderSortRecord* r = node->propList; r; r = r->next) ++items;
            layer->ExecutePass(pass);
            layer->EndPass();
        }
        // One EndFrame follows both views' passes.
        layer->EndFrame();
        return items;
    }
};

void BM_LandscapeFrame(benchmark::State& state) {
    // The frame is built outside the timed loop, once per repetition.
    Frame f;
    if (!f.ok) {
        state.SkipWithError("the landscape frame could not be set up");
        return;
    }
    uint32_t items = 0;
    for (auto _ : state) {
        f.Begin();
        items = f.Draw();
    }
    // items comes from the last iteration.
    state.counters["items"] = items;
}

// The peer: frame begin outside the timing (its culling jobs run in the
// first gather's wait), so the timed part is the gather and drawing alone.
void BM_LandscapeGatherAndDraw(benchmark::State& state) {
    Frame f;
    if (!f.ok) {
        state.SkipWithError("the landscape frame could not be set up");
        return;
    }
    uint32_t items = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.Begin();
        // Waits for every binding's culling job and clears its ticket, so the timed Draw starts
        // with the culling already done.
        for (fListNode* n = f.node->bindings.Begin(); !fSentinelList::IsEnd(n); n = n->next) {
            frLandscapeViewBinding* b = n->Owner<frLandscapeViewBinding>();
            if (b->ticket) f.layer->GetJobQueue()->Wait(b->ticket, 0);
            b->ticket = 0;
        }
        state.ResumeTiming();
        items = f.Draw();
    }
    state.counters["items"] = items;
}

}  // namespace

// Only the aggregates of the five repetitions are reported, in ms.
BENCHMARK(BM_LandscapeFrame)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LandscapeGatherAndDraw)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
