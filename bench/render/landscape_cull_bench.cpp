// Prop culling of a landscape: 10,000 props on a 100 x 100 grid, about a
// tenth of them in a narrow camera frustum. The landscape's culling walks
// the props' bounding-box tree (frLandscapeCullTree); the peer tests every
// prop's box against the same frustum in the instance's space. Each
// benchmark repeats 5 times; compare the medians (the tree walk should take
// at most half the peer's time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "core/mem/fArena.h"
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"
#include "core/mem/fMemorySpace.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/landscape/frLandscapeData.h"
#include "render/landscape/frLandscapeInstance.h"
#include "render/landscape/frLandscapeViewBinding.h"

namespace {

constexpr int kSide = 100;
constexpr int kProps = kSide * kSide;
constexpr float kSpacing = 10.0f;
constexpr float kHalf = 1.0f;  // half size of a prop's box

struct Scene {
    // Resource memory: tree records are Ptr32 fields.
    size_t size = 8u << 20;
    fLockedHeap heap{size, fArena::ReserveRange(size), kMemSpaceVirtual};
    f3dxCamera camera;
    frLandscapeInstance instance{nullptr, nullptr};
    std::vector<Vector4> propMin, propMax;  // in tree item order
    frLandscapeTree tree{};
    std::vector<uint32_t> output;
    std::vector<uint16_t> stack;
    std::vector<frLandscapeTreeNode> nodes;
    std::vector<uint32_t> children;

    // Nodes in pre-order over items [first, end) of the sorted props.
    uint32_t Build(uint32_t first, uint32_t end, int axis) {
        const uint32_t index = uint32_t(nodes.size());
        nodes.push_back({});
        Vector4 lo = propMin[first], hi = propMax[first];
        for (uint32_t i = first; i < end; ++i) {
            lo = Vector4(std::min(lo.x, propMin[i].x), std::min(lo.y, propMin[i].y), std::min(lo.z, propMin[i].z));
            hi = Vector4(std::max(hi.x, propMax[i].x), std::max(hi.y, propMax[i].y), std::max(hi.z, propMax[i].z));
        }
        frLandscapeTreeNode n{};
        n.boxMin[0] = lo.x, n.boxMin[1] = lo.y, n.boxMin[2] = lo.z;
        n.boxMax[0] = hi.x, n.boxMax[1] = hi.y, n.boxMax[2] = hi.z;
        n.firstItem = uint16_t(first);
        n.subtreeEnd = uint16_t(end);
        if (end - first <= 8) {
            n.ownEnd = uint16_t(end);
            nodes[index] = n;
            return index;
        }
        n.ownEnd = uint16_t(first);
        // Split in half along the axis (items are sorted along both axes
        // block by block below).
        const uint32_t middle = (first + end) / 2;
        std::vector<uint32_t> order(end - first);
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = first + i;
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            return axis ? propMin[a].z < propMin[b].z : propMin[a].x < propMin[b].x;
        });
        std::vector<Vector4> lo2, hi2;
        for (uint32_t i : order) lo2.push_back(propMin[i]), hi2.push_back(propMax[i]);
        std::copy(lo2.begin(), lo2.end(), propMin.begin() + first);
        std::copy(hi2.begin(), hi2.end(), propMax.begin() + first);
        const uint32_t left = Build(first, middle, axis ^ 1);
        const uint32_t right = Build(middle, end, axis ^ 1);
        n.childFirst = uint16_t(children.size());
        children.push_back(left);
        children.push_back(right);
        n.childEnd = uint16_t(children.size());
        nodes[index] = n;
        return index;
    }

    Scene() {
        PushHeap(&heap);
        for (int z = 0; z < kSide; ++z)
            for (int x = 0; x < kSide; ++x) {
                const Vector4 c(float(x) * kSpacing, 0.0f, float(z) * kSpacing, 1.0f);
                propMin.push_back(Vector4(c.x - kHalf, -kHalf, c.z - kHalf, 1.0f));
                propMax.push_back(Vector4(c.x + kHalf, kHalf, c.z + kHalf, 1.0f));
            }
        Build(0, kProps, 0);
        auto* n = static_cast<frLandscapeTreeNode*>(MemAllocAligned(16, uint32_t(nodes.size() * sizeof(nodes[0])), 0));
        auto* c = static_cast<uint32_t*>(MemAllocAligned(16, uint32_t(children.size() * 4), 0));
        std::copy(nodes.begin(), nodes.end(), n);
        std::copy(children.begin(), children.end(), c);
        tree.nodes = Ptr32<frLandscapeTreeNode>::Make(n);
        tree.children = Ptr32<uint32_t>::Make(c);
        tree.nodeCount = uint16_t(nodes.size());
        tree.childCount = uint16_t(children.size());
        output.resize((nodes.size() + 1) / 2);
        stack.resize(nodes.size());
        // A narrow view along the grid: about a tenth of the props.
        camera.position = Vector4(kSide * kSpacing / 2, 5.0f, -10.0f, 1.0f);
        camera.fieldOfView = 0.2f;
        camera.aspectRatio = 1.0f;
        camera.farDistance = 2000.0f;
        camera.UpdateFrustum();
    }
    ~Scene() {
        MemFree(tree.children.Get());
        MemFree(tree.nodes.Get());
        PopHeap();
    }
};

Scene& GetScene() {
    static Scene scene;
    return scene;
}

void BM_PropCullTree(benchmark::State& state) {
    Scene& s = GetScene();
    frLandscapeCullResult result{};
    const frLandscapeCullElement e{&s.instance, &s.tree, &result, s.output.data(), s.stack.data(),
                                   uint32_t(s.output.size())};
    uint32_t visible = 0;
    for (auto _ : state) {
        frLandscapeCullTree(s.camera.frustum, e);
        visible = 0;
        for (uint32_t r = 0; r < result.count; ++r) visible += (result.ranges[r] >> 16) - (result.ranges[r] & 0xFFFF);
        benchmark::DoNotOptimize(visible);
    }
    state.counters["visible"] = double(visible) / kProps;
}

void BM_PropCullEveryBox(benchmark::State& state) {
    Scene& s = GetScene();
    Vector4 planes[frLandscapeViewBinding::kPlaneCapacity], corners[frLandscapeViewBinding::kCornerCapacity];
    uint32_t visible = 0;
    for (auto _ : state) {
        f3dxFrustum local;
        local.planes = planes;
        local.corners = corners;
        f3dxFrustum::TransformToLocal(s.camera.frustum, local, s.instance.WorldMatrix());
        visible = 0;
        uint32_t count = 0;
        for (int i = 0; i < kProps; ++i) {
            if (f3dxFrustum::TestBox(s.propMin[i], s.propMax[i], local) < 0) continue;
            // Ranges as the tree walk gives them.
            if (count && (s.output[count - 1] >> 16) == uint32_t(i)) s.output[count - 1] += 1u << 16;
            else if (count < s.output.size()) s.output[count++] = uint32_t(i) | uint32_t(i + 1) << 16;
            ++visible;
        }
        benchmark::DoNotOptimize(count);
    }
    state.counters["visible"] = double(visible) / kProps;
}

}  // namespace

BENCHMARK(BM_PropCullTree)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PropCullEveryBox)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
