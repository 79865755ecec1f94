// The render queue: the radix sort, command depth keys, the geometry
// node's sorted order and depth-sorted commands, and a frame that makes no
// heap allocation once the first has run.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "core/mem/fMemory.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/fragment/fFragmentPassGroupSet.h"
#include "render/fragment/fRenderMaterial.h"
#include "render/fragment/fRenderPassState.h"
#include "render/fragment/fRenderPassStateSet.h"
#include "render/support/RenderLayerFixture.h"

namespace {

using rendertest::DrawingNode;
using rendertest::Item;

// ---- Radix sort ----------------------------------------------------------------

fRenderSortRecord* Link(std::vector<fRenderSortRecord>& records) {
    // Links the records into a singly linked list in vector order. The walk goes backwards so that
    // `head` ends at `records[0]`, and each record's `next` points at the one after it. An empty
    // vector gives a null head.
    fRenderSortRecord* head = nullptr;
    for (size_t i = records.size(); i-- > 0;) {
        records[i].next = head;
        head = &records[i];
    }
    return head;
}

// Turns each node of a sorted list back into its vector index by subtracting `records.data()`. The
// vector must therefore stay where it was between `Link` and this call.
std::vector<size_t> Order(const std::vector<fRenderSortRecord>& records, const fRenderSortRecord* list) {
    std::vector<size_t> order;
    for (; list; list = list->next) order.push_back(size_t(list - records.data()));
    return order;
}

// Builds the reference answer: indices stable-sorted by key, so records with equal keys keep their
// vector order. `Sort` must reproduce this exactly, not just some ordering by key.
std::vector<size_t> StableOrder(const std::vector<fRenderSortRecord>& records) {
    std::vector<size_t> order(records.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return records[a].key < records[b].key; });
    return order;
}

TEST(RenderSort, EqualsAStableSortForKeyWidthsAndLengths) {
    std::mt19937 rng(45);
    // Widths run from 1 to 24 bits. Lengths include the empty list, a single record and lengths
    // that are not powers of two.
    for (uint32_t bits : {1u, 2u, 5u, 6u, 7u, 11u, 12u, 13u, 18u, 19u, 24u}) {
        for (size_t length : {size_t(0), size_t(1), size_t(2), size_t(65), size_t(3000), size_t(100000)}) {
            // Only widths 6, 12, 18, 24 and 13 run at length 100000; every other width stops at
            // 3000.
            if (length == 100000 && bits % 6 != 0 && bits != 13) continue;  // keep the run short
            std::vector<fRenderSortRecord> records(length);
            // Few distinct keys for some rows, so equal keys are common.
            const uint32_t mask = (length > 100 && bits > 4 && (bits & 1)) ? 0xF : (1u << bits) - 1;
            // For odd widths above 4 on lists longer than 100, the 0xF mask limits keys to 0..15.
            // For example, at 5 bits keys fall in 0..15 instead of 0..31, which produces long runs
            // of equal keys. Otherwise the mask is just the key width.
            for (auto& r : records) r.key = rng() & mask & ((1u << bits) - 1);
            // `Sort` takes the list head and the key width and returns the head of the reordered
            // list.
            fRenderSortRecord* sorted = fRenderLayerBase::Sort(Link(records), bits);
            ASSERT_EQ(Order(records, sorted), StableOrder(records)) << bits << " bits, " << length;
        }
    }
}

// With every key equal, a stable sort must leave the list in submission order, so the order must
// be 0, 1, 2, … 199.
TEST(RenderSort, EqualKeysKeepTheirSubmissionOrder) {
    std::vector<fRenderSortRecord> records(200);
    for (auto& r : records) r.key = 5;
    const std::vector<size_t> order = Order(records, fRenderLayerBase::Sort(Link(records), 12));
    for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], i);
}

// Here the caller makes the first distribution itself, then hands the buckets to `SortContinue`
// for the remaining bits. At 17 bits that is 6 bits in the buckets and 11 remaining. At 4 bits it
// is all 4 bits in the buckets and 0 remaining.
TEST(RenderSort, SortContinueAfterTheCallersFirstDistributionGivesTheSameList) {
    std::mt19937 rng(3);
    for (uint32_t bits : {4u, 6u, 9u, 17u}) {
        std::vector<fRenderSortRecord> records(5000);
        for (auto& r : records) r.key = rng() & ((1u << bits) - 1);
        fRenderSortBuckets buckets;
        buckets.Reset(std::min(bits, 6u));
        buckets.remainingBits = bits - std::min(bits, 6u);
        // Records are added in vector order, so stability is judged against vector index, just as
        // in `StableOrder`.
        for (auto& r : records) buckets.Add(&r, 0);
        const std::vector<size_t> continued = Order(records, fRenderLayerBase::SortContinue(buckets));
        // The continued sort must match both a full `Sort` over the same records and the stable
        // reference.
        EXPECT_EQ(continued, Order(records, fRenderLayerBase::Sort(Link(records), bits)));
        EXPECT_EQ(continued, StableOrder(records));
    }
}

// ---- Depth keys ---------------------------------------------------------------------

struct DepthKeyRow {
    // `z` and `radius` place the item's bounding sphere on the camera axis, `baseKey` is passed to
    // `PrepareCamera`, and `key` is the expected result.
    float z, radius;
    uint32_t baseKey;
    uint32_t key;
};

// The rows show the key grows from 0 at the far distance to 4095 at the near one and is clamped at
// both ends. It is measured from the sphere's nearest point: 5 − 10 lies behind the camera and
// gives 4095, while 1010 − 10 sits exactly at the far distance and gives 0. The last row shows the
// clamp: 2047 + 3000 = 5047, which is clamped to 4095.
TEST(RenderQueue, DepthKeysGrowTowardsTheCameraAndClamp) {
    // The default camera looks along +z from the origin, near 0.1, far 1000.
    const DepthKeyRow rows[] = {
        {0.05f, 0.0f, 0, 4095},      // before the near distance
        {5.0f, 10.0f, 0, 4095},      // the sphere reaches behind the camera
        {1000.0f, 0.0f, 0, 0},       // at the far distance
        {1010.0f, 10.0f, 0, 0},      // centre minus radius at the far distance
        {2000.0f, 0.0f, 0, 0},       // beyond it
        {500.05f, 0.0f, 0, 2047},    // half way
        {500.05f, 0.0f, 100, 2147},  // a base key adds
        {500.05f, 0.0f, 3000, 4095}, // and the sum clamps
    };
    for (const DepthKeyRow& row : rows) {
        // A fresh camera for each row, so no camera state carries over between rows.
        f3dxCamera camera;
        Item item(nullptr);
        item.sphere[2] = row.z;
        item.sphere[3] = row.radius;
        fRenderCommand command{};
        command.item = &item;
        // The `zero` words are seeded with a nonzero marker, so the checks below prove
        // `PrepareCamera` clears them.
        command.zero[0] = command.zero[1] = 0xDEAD;
        fRenderLayerBase::PrepareCamera(&command, &camera, row.baseKey);
        EXPECT_EQ(command.key, row.key) << row.z << " " << row.baseKey;
        EXPECT_EQ(command.zero[0], 0u);
        EXPECT_EQ(command.zero[1], 0u);
    }
}

// The view and projection are computed once, then the camera is moved and only flagged dirty.
// `PrepareCamera` must bring the camera up to date before computing the key. The expected 2047 is
// the half-way key from the previous table, so the key can only match if the move was applied.
TEST(RenderQueue, DepthKeysBringTheCameraUpToDateFirst) {
    f3dxCamera camera;
    camera.UpdateView();
    camera.UpdateProjection();
    // Moved back by 500.05 but only marked dirty: the key must use the move.
    camera.position = Vector4(0, 0, -500.05f, 1);
    camera.farDistance = 1000.0f;
    camera.dirty |= kCameraDirtyView | kCameraDirtyProjection;
    Item item(nullptr);
    fRenderCommand command{};
    command.item = &item;
    fRenderLayerBase::PrepareCamera(&command, &camera, 0);
    EXPECT_EQ(command.key, 2047u);
    // Both dirty flags are cleared afterwards, showing the camera itself was updated, not just a
    // temporary copy.
    EXPECT_EQ(camera.dirty & (kCameraDirtyView | kCameraDirtyProjection), 0u);
}

// ---- Geometry node ------------------------------------------------------------------

class State : public fRenderPassState {
public:
    using fRenderPassState::fRenderPassState;
};

// One group of three passes (1 depth-sorted), two materials, a view.
class GeometryQueue : public ::testing::Test {
protected:
    // Registers the view with the layer and binds it to the group. Two pass states are made for
    // `plain0` and one each for `sorted1` and `plain2`, as indexed in the comment on `states`.
    GeometryQueue() {
        layer.AddView(&view);
        fRenderLayerBase::SetViewGroup(&view, &group);
        materials = {new fRenderMaterial(&group), new fRenderMaterial(&group)};
        states = {new State(&plain0, 1), new State(&plain0, 1), new State(&sorted1, 1), new State(&plain2, 1)};
    }
    // Items are destroyed first, while the materials and pass states they were given still exist.
    ~GeometryQueue() override {
        items.clear();
        for (fRenderPassState* s : states) s->Release();
        for (fRenderMaterial* m : materials) m->Release();
    }

    // An item with a material (or none: -1) and a pass state (or none).
    Item* MakeItem(int id, int material, fRenderPassState* state, float z = 10.0f) {
        // The fixture owns every item, so items outlive a frame and can be submitted again later.
        items.push_back(std::make_unique<Item>(&node));
        Item* item = items.back().get();
        item->id = id;
        item->sphere[2] = z;
        if (material >= 0) item->SetMaterial(&group, materials[material]);
        // Each item gets its own pass-state set with the state in entry 0. The test drops its own
        // reference right after handing the set to the item.
        if (state) {
            auto* set = new fRenderPassStateSet();
            set->Set(0, state);
            item->SetSource(set);
            set->Release();
        }
        return item;
    }

    // Submissions are bracketed by `Prepare` and `Finish`. Mask bit 1 selects this fixture's
    // group, and a mask of 2 misses it. Every `AddLayerPair` call is expected to return true,
    // including repeated submissions of the same item.
    void Submit(const std::vector<Item*>& submitted, uint32_t mask = 1) {
        node.Prepare();
        for (Item* item : submitted) EXPECT_TRUE(fRenderLayerBase::AddLayerPair(&view, item, mask));
        node.Finish();
    }

    // The group's passes in table order.
    void DrawGroup() {
        layer.BeginPass(&view, &group);
        // Passes run in table order, so the depth-sorted pass runs between the two plain passes.
        for (fRenderPass* pass : {&plain0, &sorted1, &plain2}) layer.ExecutePass(pass);
        layer.EndPass();
    }

    void Frame(const std::vector<Item*>& submitted, uint32_t mask = 1) {
        Submit(submitted, mask);
        layer.BeginFrame();
        DrawGroup();
        layer.EndFrame();
    }

    // Members are declared in dependency order: the layer, then the view on the camera, the group
    // on the layer, the passes on the group, and the node on the layer.
    fRenderLayerBase layer{4, 3, 0};
    f3dxCamera camera;
    fRenderView view{&camera};
    fRenderPassGroup group{&layer, "g", 0, 3};
    fRenderPass plain0{&group, "plain0", 0, false};
    // The last constructor argument `true` marks this pass as depth-sorted; its items become
    // commands instead of direct draws.
    fRenderPass sorted1{&group, "sorted1", 1, true};
    fRenderPass plain2{&group, "plain2", 2, false};
    DrawingNode node{&layer};
    std::vector<fRenderMaterial*> materials;
    std::vector<fRenderPassState*> states;  // plain0: 0, 1; sorted1: 2; plain2: 3
    std::vector<std::unique_ptr<Item>> items;
};

// Trace through `plain0`: material 0 holds d and f on state 0, then c on state 1; material 1 holds
// a on state 0, then e on state 1. That gives 4, 6, 3, 1, 5. `plain2` then draws b (2). Nothing
// uses `sorted1`, so no commands are issued.
TEST_F(GeometryQueue, ItemsDrawByPassThenMaterialThenPassStateKeepingSubmissionOrder) {
    Item* a = MakeItem(1, 1, states[0]);
    Item* b = MakeItem(2, 0, states[3]);
    Item* c = MakeItem(3, 0, states[1]);
    Item* d = MakeItem(4, 0, states[0]);
    Item* e = MakeItem(5, 1, states[1]);
    Item* f = MakeItem(6, 0, states[0]);
    Frame({a, b, c, d, e, f});
    EXPECT_EQ(node.drawn, (std::vector<int>{4, 6, 3, 1, 5, 2}));
    EXPECT_TRUE(node.commanded.empty());
    // Pass numbers: the depth-sorted pass first.
    EXPECT_EQ(d->passNumber, 1u);
    EXPECT_EQ(b->passNumber, 2u);
}

TEST_F(GeometryQueue, ItemsWithoutMaterialPassStateOrGroupBitAreSkipped) {
    // Four cases: a complete item, one with no material, one with no pass-state set, and one whose
    // set has an empty entry 0. Only the first should draw.
    Item* good = MakeItem(1, 0, states[0]);
    Item* noMaterial = MakeItem(2, -1, states[0]);
    Item* noState = MakeItem(3, 0, nullptr);
    Item* emptyEntry = MakeItem(4, 0, nullptr);
    auto* set = new fRenderPassStateSet();  // entry 0 stays empty
    emptyEntry->SetSource(set);
    set->Release();
    Frame({noMaterial, noState, good, emptyEntry});
    EXPECT_EQ(node.drawn, (std::vector<int>{1}));

    node.drawn.clear();
    // A mask without this group's bit draws nothing, even for an item that drew a moment ago.
    Frame({good}, 2);  // not in this group
    EXPECT_TRUE(node.drawn.empty());
}

// The same item submitted twice to one view and group draws once (the
// second submission is ignored), in plain and depth-sorted passes alike,
// and again in the next frame.
TEST_F(GeometryQueue, AnItemSubmittedTwiceInAFrameDrawsOnce) {
    Item* a = MakeItem(1, 0, states[0]);
    Item* b = MakeItem(2, 1, states[0]);
    Item* s = MakeItem(3, 0, states[2]);
    // a appears three times and s twice, yet a and b each draw once in material order and s
    // produces one command.
    Frame({a, b, a, s, s, a});
    EXPECT_EQ(node.drawn, (std::vector<int>{1, 2}));
    EXPECT_EQ(node.commanded, (std::vector<int>{3}));
    node.drawn.clear();
    node.commanded.clear();
    // In the next frame the same items submitted again draw once each, so the duplicate marks from
    // the previous frame do not carry over.
    Frame({b, a, b});
    EXPECT_EQ(node.drawn, (std::vector<int>{1, 2}));
}

// A material made after `BeginFrame` leaves `materialCount` at 0. `BeginPass` then sets up neither
// a resume point for the plain passes nor a command list for the sorted pass, and nothing is
// drawn.
TEST_F(GeometryQueue, AGroupWhoseCountsGiveZeroYieldsNoOrderAndNoCommands) {
    Item* plain = MakeItem(1, 0, states[0]);
    Item* sorted = MakeItem(2, 0, states[2]);
    Submit({plain, sorted});
    layer.BeginFrame();
    // A material made after the frame began leaves the group unnumbered.
    auto* late = new fRenderMaterial(&group);
    ASSERT_EQ(group.materialCount, 0u);
    layer.BeginPass(&view, &group);
    EXPECT_EQ(node.resume, nullptr);
    EXPECT_EQ(sorted1.commands, nullptr);
    for (fRenderPass* pass : {&plain0, &sorted1, &plain2}) layer.ExecutePass(pass);
    layer.EndPass();
    layer.EndFrame();
    EXPECT_TRUE(node.drawn.empty());
    EXPECT_EQ(node.commandCount, 0u);
    late->Release();
}

TEST_F(GeometryQueue, DepthSortedPassesRunTheirCommandsFarToNear) {
    Item* near = MakeItem(1, 0, states[2], 10.0f);
    Item* far = MakeItem(2, 1, states[2], 500.0f);
    Item* middle = MakeItem(3, 0, states[2], 50.0f);
    Item* middleToo = MakeItem(4, 0, states[2], 50.0f);
    Item* plain = MakeItem(5, 0, states[0]);
    // The camera is marked fully dirty, so the depth keys are computed from an up-to-date view.
    camera.dirty = kCameraDirtyAll;
    // Far items get low keys, so ascending keys run far to near: 500 (2), then the two items at 50
    // in submission order (3, 4), then 10 (1). The plain item is drawn directly, not as a command.
    Frame({near, plain, far, middle, middleToo});
    EXPECT_EQ(node.commanded, (std::vector<int>{2, 3, 4, 1}));
    EXPECT_TRUE(std::is_sorted(node.keys.begin(), node.keys.end()));
    EXPECT_LT(node.keys.front(), node.keys.back());
    EXPECT_EQ(node.drawn, (std::vector<int>{5}));
}

TEST_F(GeometryQueue, AHandlerThatConsumesSeveralCommandsReturnsTheNextToRun) {
    // Depths run from 100 down to 96, so item 0 is farthest and the commands run in index order.
    for (int i = 0; i < 5; ++i) MakeItem(i, 0, states[2], 100.0f - float(i));
    std::vector<Item*> all;
    for (auto& item : items) all.push_back(item.get());
    // Each handler call consumes two commands: five commands are handled 2 + 2 + 1, which is three
    // calls.
    node.runLength = 2;
    Frame(all);
    EXPECT_EQ(node.handlerCalls, 3u);
    EXPECT_EQ(node.commanded, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(GeometryQueue, SubmissionsLastUntilTheNextPrepare) {
    Item* item = MakeItem(1, 0, states[0]);
    Frame({item});
    const uint32_t flushes = node.flushCounter;
    // Drawn again without a new Prepare: the submissions are still there.
    layer.BeginFrame();
    DrawGroup();
    layer.EndFrame();
    EXPECT_EQ(node.drawn, (std::vector<int>{1, 1}));
    // `Prepare` flushes once and empties the view's submission list.
    node.Prepare();
    EXPECT_EQ(node.flushCounter, flushes + 1);
    EXPECT_TRUE(node.GetViewBinding(&view)->submissions.IsEmpty());
    // A flush before the frame's submissions counts once until the next Prepare.
    node.FlushSubmissions();
    node.FlushSubmissions();
    EXPECT_EQ(node.flushCounter, flushes + 2);
}

// ---- A frame without allocations ----------------------------------------------------------

TEST(RenderQueueFrame, TenThousandItemsInTwoViewsOverFiveGroupsAllocateNothingAfterTheFirstFrame) {
    // Five groups are used. From here on the test reads them through `layer.groups`.
    fRenderLayerBase layer(4, 5, 0);
    fFragmentPassGroupSet groups(&layer);
    f3dxCamera cameras[2];
    fRenderView views[2] = {fRenderView(&cameras[0]), fRenderView(&cameras[1])};
    DrawingNode node(&layer);
    // With recording off, every check below uses only the node's counts.
    node.record = false;
    for (fRenderView& v : views) {
        layer.AddView(&v);
        for (uint32_t g = 0; g < 5; ++g) fRenderLayerBase::SetViewGroup(&v, layer.groups[g]);
    }
    // Per group: four materials; pass states in passes 4, 10, 11 (sorted in
    // the main groups) and 16; eight pass-state sets over all groups.
    std::vector<fRenderMaterial*> materials;
    std::vector<fRenderPassState*> states;
    // Eight sets are shared by every group. Set s holds, for each group g, a state on pass 4, 10,
    // 11 or 16, chosen by s % 4.
    std::vector<fRenderPassStateSet*> sets(8);
    for (auto& set : sets) set = new fRenderPassStateSet();
    for (uint32_t g = 0; g < 5; ++g) {
        fRenderPassGroup* group = layer.groups[g];
        // The group takes the default material, and the test then drops its own reference to it.
        group->SetDefaultMaterial(new fRenderMaterial(group));
        group->defaultMaterial->Release();
        for (int m = 0; m < 4; ++m) materials.push_back(new fRenderMaterial(group));
        const uint32_t passes[4] = {4, 10, 11, 16};
        for (uint32_t s = 0; s < 8; ++s) {
            states.push_back(new State(group->passes[passes[s % 4]], 1));
            sets[s]->Set(g, states.back());
        }
    }
    std::vector<std::unique_ptr<Item>> items;
    std::mt19937 rng(10);
    for (int i = 0; i < 10000; ++i) {
        items.push_back(std::make_unique<Item>(&node));
        Item* item = items.back().get();
        item->SetSource(sets[i % 8]);
        // In each group, every item picks at random one of that group's four materials.
        for (uint32_t g = 0; g < 5; ++g) item->SetMaterial(layer.groups[g], materials[g * 4 + rng() % 4]);
        // Depths of 1 to 900 place items at many different keys in the sorted passes.
        item->sphere[2] = float(rng() % 900) + 1.0f;
    }
    auto frame = [&] {
        node.Prepare();
        for (fRenderView& v : views)
            for (auto& item : items) fRenderLayerBase::AddLayerPair(&v, item.get(), 0x1F);
        node.Finish();
        layer.BeginFrame();
        for (fRenderView& v : views) {
            for (uint32_t g = 0; g < 5; ++g) {
                fRenderPassGroup* group = layer.groups[g];
                layer.BeginPass(&v, group);
                // Every pass slot of a group runs, up to its capacity.
                for (uint32_t p = 0; p < group->passCapacity; ++p) layer.ExecutePass(group->passes[p]);
                layer.EndPass();
            }
        }
        layer.EndFrame();
    };
    // The first frame may allocate while its buffers grow. Only the second frame is measured.
    frame();
    // Every item drawn once per view and group: by commands in the sorted
    // passes of the two main groups, else directly.
    const uint32_t expected = 2 * 5 * 10000;
    EXPECT_EQ(node.drawnCount + node.commandCount, expected);
    EXPECT_GT(node.commandCount, 0u);
    node.drawnCount = node.commandCount = 0;

    // `MemTrackBegin` and `MemTrackEnd` bracket the second frame. A result of 0 means the whole
    // frame allocated nothing.
    const uint32_t track = MemTrackBegin();
    frame();
    EXPECT_EQ(MemTrackEnd(track), 0u);
    EXPECT_EQ(node.drawnCount + node.commandCount, expected);

    // Items are destroyed before the sets, states and materials they point at are released, and
    // the views are removed last.
    items.clear();
    for (auto* set : sets) set->Release();
    for (auto* state : states) state->Release();
    for (auto* material : materials) material->Release();
    for (fRenderView& v : views) layer.RemoveView(&v);
}

}  // namespace
