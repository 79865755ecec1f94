// The render layer's frame and its item sort.
//
// BM_LayerFrame: one frame of 100k render items submitted to one view over
// the five fragment pass groups of 22 passes (prepare, submit, begin frame,
// a pass per group with every pass executed, end frame); the main groups'
// depth-sorted passes run their commands through a handler that does
// nothing, and the node draws nothing in the other passes. Reported per
// item, with the heap bytes the frame kept.
//
// BM_ItemRadixSort against BM_ItemStableSort: 100k items linked in
// submission order with 17-bit keys, sorted by the layer's radix sort, or
// gathered into a vector, std::stable_sort'ed by key and linked again.
// Both relink the same submission order first. Each benchmark repeats 5
// times; compare the medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "core/mem/fMemory.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/fragment/fFragmentPassGroupSet.h"
#include "render/fragment/fGeometryNode.h"
#include "render/fragment/fRenderLayerBase.h"
#include "render/fragment/fRenderMaterial.h"
#include "render/fragment/fRenderNodeBinding.h"
#include "render/fragment/fRenderPass.h"
#include "render/fragment/fRenderPassGroup.h"
#include "render/fragment/fRenderPassState.h"
#include "render/fragment/fRenderPassStateSet.h"
#include "render/fragment/fRenderView.h"

namespace {

constexpr int kItems = 100000;
constexpr uint32_t kKeyBits = 17;

class BenchItem : public fRenderNodeBinding {
public:
    using fRenderNodeBinding::fRenderNodeBinding;
    void BeginDraw(f3dDevice*) override {}
    void Draw(f3dDevice*) override {}
};

class BenchState : public fRenderPassState {
public:
    using fRenderPassState::fRenderPassState;
};

// Draws nothing: its passes cost only what the layer does for them.
class QuietNode : public fGeometryNode {
public:
    explicit QuietNode(fRenderLayerBase* layer) : fGeometryNode(layer, nullptr) {
        SetCommandHandler(this, [](void*, fRenderCommand* c) { return c->Next(); });
    }
    void ExecutePass(fRenderView*, fRenderPassGroup*, fRenderPass*) override {}
};

void BM_LayerFrame(benchmark::State& state) {
    fRenderLayerBase layer(4, 5, 0);
    fFragmentPassGroupSet groups(&layer);
    f3dxCamera camera;
    fRenderView view(&camera);
    auto node = std::make_unique<QuietNode>(&layer);
    layer.AddView(&view);
    std::vector<fRenderMaterial*> materials;
    std::vector<fRenderPassState*> states;
    std::vector<fRenderPassStateSet*> sets(16);
    for (auto& set : sets) set = new fRenderPassStateSet();
    const uint32_t passes[4] = {4, 10, 11, 16};
    for (uint32_t g = 0; g < 5; ++g) {
        fRenderPassGroup* group = layer.groups[g];
        fRenderLayerBase::SetViewGroup(&view, group);
        for (int m = 0; m < 16; ++m) materials.push_back(new fRenderMaterial(group));
        for (uint32_t s = 0; s < 16; ++s) {
            states.push_back(new BenchState(group->passes[passes[s % 4]], 1));
            sets[s]->Set(g, states.back());
        }
    }
    std::vector<std::unique_ptr<BenchItem>> items;
    std::mt19937 rng(1);
    for (int i = 0; i < kItems; ++i) {
        items.push_back(std::make_unique<BenchItem>(node.get()));
        BenchItem* item = items.back().get();
        item->SetSource(sets[rng() % 16]);
        for (uint32_t g = 0; g < 5; ++g) item->SetMaterial(layer.groups[g], materials[g * 16 + rng() % 16]);
        item->sphere[2] = float(rng() % 990) + 5.0f;
    }
    auto frame = [&] {
        node->Prepare();
        for (auto& item : items) fRenderLayerBase::AddLayerPair(&view, item.get(), 0x1F);
        node->Finish();
        layer.BeginFrame();
        for (uint32_t g = 0; g < 5; ++g) {
            fRenderPassGroup* group = layer.groups[g];
            layer.BeginPass(&view, group);
            for (uint32_t p = 0; p < group->passCapacity; ++p) layer.ExecutePass(group->passes[p]);
            layer.EndPass();
        }
        layer.EndFrame();
    };
    frame();
    uint32_t heapBytes = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const uint32_t track = MemTrackBegin();
        frame();
        heapBytes = MemTrackEnd(track);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ns_per_item"] = seconds * 1e9 / (double(state.iterations()) * kItems);
    state.counters["heap_bytes_per_frame"] = heapBytes;
    items.clear();
    for (auto* set : sets) set->Release();
    for (auto* s : states) s->Release();
    for (auto* m : materials) m->Release();
    node.reset();
}

struct SortScene {
    std::vector<std::unique_ptr<BenchItem>> items;
    std::vector<BenchItem*> submitted;  // submission order

    SortScene() {
        std::mt19937 rng(17);
        for (int i = 0; i < kItems; ++i) {
            items.push_back(std::make_unique<BenchItem>(nullptr));
            items.back()->key = rng() & ((1u << kKeyBits) - 1);
            submitted.push_back(items.back().get());
        }
        std::shuffle(submitted.begin(), submitted.end(), rng);
    }
};

// As the geometry node does: the first distribution straight from the
// submissions, then the layer's continuation.
void BM_ItemRadixSort(benchmark::State& state) {
    SortScene scene;
    fRenderSortBuckets buckets;
    for (auto _ : state) {
        buckets.Reset(fRenderSortBuckets::kBitsPerPass);
        buckets.remainingBits = kKeyBits - fRenderSortBuckets::kBitsPerPass;
        for (BenchItem* item : scene.submitted) buckets.Add(item, 0);
        fRenderSortRecord* list = fRenderLayerBase::SortContinue(buckets);
        benchmark::DoNotOptimize(list);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kItems);
}

void BM_ItemStableSort(benchmark::State& state) {
    SortScene scene;
    std::vector<fRenderSortRecord*> gathered;
    gathered.reserve(kItems);
    for (auto _ : state) {
        gathered.clear();
        for (BenchItem* item : scene.submitted) gathered.push_back(item);
        std::stable_sort(gathered.begin(), gathered.end(),
                         [](const fRenderSortRecord* a, const fRenderSortRecord* b) { return a->key < b->key; });
        fRenderSortRecord* head = nullptr;
        for (size_t i = gathered.size(); i-- > 0;) {
            gathered[i]->next = head;
            head = gathered[i];
        }
        benchmark::DoNotOptimize(head);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kItems);
}

}  // namespace

BENCHMARK(BM_LayerFrame)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ItemRadixSort)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ItemStableSort)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
