// The render layer: its arena, frame numbering, views and their bits,
// group masks, bindings, node notifications and renumbering.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "core/mem/fMemory.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/fragment/fRenderMaterial.h"
#include "render/fragment/fRenderPassState.h"
#include "render/fragment/fRenderViewBinding.h"
#include "render/support/RenderLayerFixture.h"

namespace {

using rendertest::RecordingNode;
using Log = std::vector<std::string>;

// Counts the chunks linked after the arena's head by following next pointers until null; the head
// itself is not counted.
uint32_t ChunkCount(const fRenderArena& arena) {
    uint32_t n = 0;
    for (const fRenderArenaChunk* c = arena.head.next; c; c = c->next) ++n;
    return n;
}

// ---- Arena ------------------------------------------------------------------

TEST(RenderArena, LargeAllocationGetsAChunkOfSizePlusAlignmentPlus8RoundedUp) {
    // Each total is the chunk size plus header, rounded up to a multiple of 65536. For example,
    // 65537 + 16 + 8 = 65561 gives 131072. The third row, 131000 + 64 + 8, fills 131072 exactly,
    // and one byte more (131073) rounds to 196608. For 300000 + 16 + 8 = 300024 the total is
    // 327680.
    const struct { uint32_t size, alignment, total; } rows[] = {
        {65536 + 1, 16, 131072},
        {100000, 64, 131072},
        {131072 - 64 - 8, 64, 131072},
        {131072 - 64 - 7, 64, 196608},
        {300000, 16, 327680},
    };
    for (const auto& row : rows) {
        // A new layer for each row means the large request always lands in a freshly made chunk,
        // which becomes current.
        fRenderLayerBase layer(1, 1, 0);
        fRenderArena& arena = layer.Arena();
        void* p = arena.Alloc(row.size, row.alignment);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % row.alignment, 0u);
        // The chunk itself starts on a 64-byte boundary, whatever alignment the allocation asked
        // for.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(arena.current) % 64, 0u);
        EXPECT_EQ(arena.current->size + fRenderArenaChunk::kHeaderSize, row.total) << row.size;
        // The whole allocation must end within the current chunk, before end.
        EXPECT_LE(static_cast<uint8_t*>(p) + row.size, arena.end);
    }
}

TEST(RenderArena, RewoundAllocationsReuseTheFirstChunkAfterTheCurrentOneThatFits) {
    fRenderLayerBase layer(1, 1, 0);
    fRenderArena& arena = layer.Arena();
    void* small = arena.Alloc(100, 16);
    const fRenderArena::Position afterSmall = arena.Mark();
    // 200000 bytes cannot fit in the chunk that holds the 100-byte allocation, so a second chunk
    // is linked in and becomes current.
    void* large = arena.Alloc(200000, 16);
    fRenderArenaChunk* largeChunk = arena.current;
    ASSERT_EQ(ChunkCount(arena), 2u);

    // From here to MemTrackEnd every request must be served from the two existing chunks, so the
    // tracked window must report zero new bytes.
    const uint32_t track = MemTrackBegin();
    // Back to before the first chunk: the small one fits again.
    arena.Rewind();
    EXPECT_EQ(arena.Alloc(100, 16), small);
    // From the mark after the small allocation the large chunk is next.
    arena.RewindTo(afterSmall);
    EXPECT_EQ(arena.Alloc(200000, 16), large);
    EXPECT_EQ(arena.current, largeChunk);
    // From the start a large request skips the small chunk and takes the
    // large one, which moves right behind the head.
    arena.Rewind();
    // 150000 bytes do not fit in the small chunk, so the search passes over it and takes the large
    // chunk. The test then expects the large chunk to be relinked as the head's first successor.
    EXPECT_EQ(arena.Alloc(150000, 16), large);
    EXPECT_EQ(arena.head.next, largeChunk);
    EXPECT_EQ(arena.Alloc(100, 16), small);
    EXPECT_EQ(MemTrackEnd(track), 0u);
    EXPECT_EQ(ChunkCount(arena), 2u);
}

TEST(RenderArena, BumpingCallersAndAllocInterleaveWithoutOverlap) {
    fRenderLayerBase layer(1, 1, 0);
    fRenderArena& arena = layer.Arena();
    std::mt19937 rng(7);
    std::vector<std::pair<uintptr_t, uintptr_t>> ranges;
    for (int i = 0; i < 4000; ++i) {
        // About every 97th request, where i % 97 == 0, is up to 90000 bytes and forces new chunks;
        // the rest are at most 700 bytes.
        const uint32_t size = 1 + rng() % (i % 97 == 0 ? 90000 : 700);
        // Alignments are the powers of two from 1 to 64.
        const uint32_t alignment = 1u << (rng() % 7);
        // Half the time the caller bumps the cursor itself.
        void* p = (rng() & 1) ? arena.Take(size, alignment) : arena.Alloc(size, alignment);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
        ranges.emplace_back(reinterpret_cast<uintptr_t>(p), reinterpret_cast<uintptr_t>(p) + size);
    }
    // Once the ranges are sorted by start, any overlap must show as an end past the next start, so
    // checking neighbours covers every pair.
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 1; i < ranges.size(); ++i) ASSERT_LE(ranges[i - 1].second, ranges[i].first);
}

TEST(RenderArena, ChunksAreFreedOnlyByTheLayersDestructor) {
    // Nested windows read the outer window's running count.
    const uint32_t track = MemTrackBegin();
    {
        auto layer = std::make_unique<fRenderLayerBase>(2, 2, 1000);
        for (int frame = 0; frame < 3; ++frame) {
            layer->BeginFrame();
            for (int i = 0; i < 50; ++i) layer->Arena().Take(5000, 16);
            layer->Arena().Alloc(200000, 64);
        }
        const uint32_t chunks = ChunkCount(layer->Arena());
        // Starting and ending an inner window at once reads the outer window's running total,
        // which is the memory the layer still holds after three frames.
        const uint32_t held = MemTrackBegin();
        MemTrackEnd(held);
        EXPECT_GT(held, 0u);
        // A fourth frame repeats the same takes and large allocation, so it must reuse the kept
        // chunks: zero new bytes and the same chunk count.
        const uint32_t again = MemTrackBegin();
        layer->BeginFrame();
        for (int i = 0; i < 50; ++i) layer->Arena().Take(5000, 16);
        layer->Arena().Alloc(200000, 64);
        EXPECT_EQ(MemTrackEnd(again), 0u);
        EXPECT_EQ(ChunkCount(layer->Arena()), chunks);
    }
    // Only after the layer is destroyed does the outer window balance back to zero.
    EXPECT_EQ(MemTrackEnd(track), 0u);
}

// ---- Frame, views, groups, bindings -----------------------------------------

TEST(RenderLayer, FrameNumberSkipsZero) {
    fRenderLayerBase layer(1, 1, 0);
    EXPECT_EQ(layer.frameNumber, 1u);
    layer.BeginFrame();
    EXPECT_EQ(layer.frameNumber, 2u);
    // Incrementing 0xFFFFFFFF wraps to 0. Zero is skipped, so the next frame number is 1.
    layer.frameNumber = 0xFFFFFFFF;
    layer.BeginFrame();
    EXPECT_EQ(layer.frameNumber, 1u);
}

TEST(RenderLayer, ThirtyTwoViewsGetOneBitEachAndAThirtyThirdIsRefused) {
    fRenderLayerBase layer(2, 1, 0);
    std::vector<std::unique_ptr<fRenderView>> views;
    for (uint32_t i = 0; i < 32; ++i) {
        views.push_back(std::make_unique<fRenderView>(nullptr));
        ASSERT_TRUE(layer.AddView(views.back().get()));
        // Bits are handed out in order here, so the i-th view added gets bit 1 << i.
        EXPECT_EQ(views.back()->viewBit, 1u << i);
    }
    EXPECT_EQ(layer.viewMask, 0xFFFFFFFFu);
    fRenderView extra(nullptr);
    EXPECT_FALSE(layer.AddView(&extra));
    // A refused view is left unattached; its layer pointer stays null.
    EXPECT_EQ(extra.layer, nullptr);
    EXPECT_EQ(layer.GetViewCount(), 32u);

    // Removing a view frees its bit for the next one.
    layer.RemoveView(views[5].get());
    EXPECT_EQ(views[5]->bindings, nullptr);
    EXPECT_EQ(layer.viewMask, ~(1u << 5));
    ASSERT_TRUE(layer.AddView(&extra));
    EXPECT_EQ(extra.viewBit, 1u << 5);
    // extra reuses bit 5 but is listed last, at index 31, so a view's place in the list does not
    // follow its bit.
    EXPECT_EQ(layer.GetView(31), &extra);
    layer.RemoveView(&extra);
}

TEST(RenderLayer, RemovingAGroupClearsItsBitInEveryViewsMask) {
    fRenderLayerBase layer(1, 4, 0);
    auto keep = std::make_unique<fRenderPassGroup>(&layer, "keep", 1, 2);
    auto gone = std::make_unique<fRenderPassGroup>(&layer, "gone", 3, 2);
    fRenderView a(nullptr), b(nullptr);
    layer.AddView(&a);
    layer.AddView(&b);
    for (fRenderView* v : {&a, &b}) {
        fRenderLayerBase::SetViewGroup(v, keep.get());
        fRenderLayerBase::SetViewGroup(v, gone.get());
        // Groups at indices 1 and 3 set bits 1 and 3: 0b1010.
        EXPECT_EQ(v->groupMask, 0b1010u);
    }
    EXPECT_EQ(layer.groupCount, 2u);
    // Destroying the group clears bit 3 in both views, empties slot 3 and drops the group count
    // from 2 to 1.
    gone.reset();
    EXPECT_EQ(a.groupMask, 0b10u);
    EXPECT_EQ(b.groupMask, 0b10u);
    EXPECT_EQ(layer.groups[3], nullptr);
    EXPECT_EQ(layer.groupCount, 1u);
}

TEST(RenderLayer, GroupsAndPassesOutOfRangeOrTakenAreRefused) {
    fRenderLayerBase layer(1, 2, 0);
    // The layer has two group slots, so index 1 is taken once the first group registers, and index
    // 2 is out of range. Both constructors still complete, but their groups stay unregistered.
    fRenderPassGroup group(&layer, "g", 1, 2);
    fRenderPassGroup taken(&layer, "taken", 1, 2);
    fRenderPassGroup outside(&layer, "outside", 2, 2);
    EXPECT_TRUE(group.IsRegistered());
    EXPECT_FALSE(taken.IsRegistered());
    EXPECT_FALSE(outside.IsRegistered());
    // The same rule holds for passes within a group made with two pass slots. Index 1 registers
    // once, and index 2 is refused.
    fRenderPass pass(&group, "p", 1, false);
    fRenderPass twice(&group, "twice", 1, false);
    fRenderPass beyond(&group, "beyond", 2, false);
    EXPECT_TRUE(pass.IsRegistered());
    EXPECT_FALSE(twice.IsRegistered());
    EXPECT_FALSE(beyond.IsRegistered());
    EXPECT_EQ(group.passCount, 1u);
    EXPECT_EQ(layer.groupCount, 1u);
}

TEST(RenderLayer, BindsNeverOverwriteAndUnbindsClearOnlyTheirOwn) {
    fRenderLayerBase layer(2, 1, 0);
    RecordingNode node(&layer);
    fRenderPassGroup group(&layer, "g", 0, 1);
    fRenderView view(nullptr);
    layer.AddView(&view);

    auto first = std::make_unique<fRenderViewBinding>(&node, &view);
    auto second = std::make_unique<fRenderViewBinding>(&node, &view);
    // A slot that is already bound is never replaced; the second bind returns false and the first
    // binding stays.
    EXPECT_TRUE(fRenderLayerBase::BindLayerNode(first.get()));
    EXPECT_FALSE(fRenderLayerBase::BindLayerNode(second.get()));
    EXPECT_EQ(view.bindings[node.slot], first.get());
    fRenderLayerBase::UnbindLayerNode(second.get());
    EXPECT_EQ(view.bindings[node.slot], first.get());
    second.reset();  // dying unbinds only its own entry
    EXPECT_EQ(view.bindings[node.slot], first.get());
    first.reset();
    EXPECT_EQ(view.bindings[node.slot], nullptr);

    // The group's per-node slot holds an arbitrary pointer. Unbinding needs the same pointer that
    // was bound, so unbinding with &b leaves &a in place.
    int a = 0, b = 0;
    EXPECT_TRUE(fRenderLayerBase::BindGroupNode(&group, &node, &a));
    EXPECT_FALSE(fRenderLayerBase::BindGroupNode(&group, &node, &b));
    fRenderLayerBase::UnbindGroupNode(&group, &node, &b);
    EXPECT_EQ(group.nodeBindings[node.slot], &a);
    fRenderLayerBase::UnbindGroupNode(&group, &node, &a);
    EXPECT_EQ(group.nodeBindings[node.slot], nullptr);
}

TEST(RenderLayer, EndFrameKeepsEachViewsMatrixAndPositionForTheNextFrame) {
    fRenderLayerBase layer(1, 1, 0);
    f3dxCamera camera;
    camera.position = Vector4(1, 2, 3, 1);
    camera.dirty = kCameraDirtyAll;
    fRenderView view(&camera);
    layer.AddView(&view);
    layer.BeginFrame();
    layer.EndFrame();
    EXPECT_EQ(camera.dirty & kCameraDirtyView, 0u);
    // The camera sits at (1, 2, 3). EndFrame keeps the view matrix, whose last row holds the
    // negated position (-1, -2, -3), and clears the view dirty bit.
    EXPECT_FLOAT_EQ(view.previousView.row[3].x, -1.0f);
    EXPECT_FLOAT_EQ(view.previousView.row[3].y, -2.0f);
    EXPECT_FLOAT_EQ(view.previousView.row[3].z, -3.0f);
    EXPECT_FLOAT_EQ(view.previousPosition.y, 2.0f);
}

// ---- Node notifications -------------------------------------------------------

TEST(RenderLayer, NodesHearOfGroupsPassesAndViewsAsTheyComeAndGo) {
    fRenderLayerBase layer(3, 2, 0);
    RecordingNode early(&layer);
    auto group = std::make_unique<fRenderPassGroup>(&layer, "g", 1, 3);
    auto pass = std::make_unique<fRenderPass>(group.get(), "p", 2, false);
    fRenderView view(nullptr);
    layer.AddView(&view);
    layer.RemoveView(&view);
    pass.reset();
    group.reset();
    // Log entries read G for group, P for pass as group.pass, and V for view bit index; + means
    // attach and - means detach. A node made first hears each event live, in the order it happens.
    EXPECT_EQ(early.log, (Log{"G+1", "P+1.2", "V+0", "V-0", "P-1.2", "G-1"}));
}

TEST(RenderLayer, VisitNodeGroupsCatchesUpAndVisitNodesDetachesInReverse) {
    fRenderLayerBase layer(3, 3, 0);
    fRenderPassGroup g0(&layer, "g0", 0, 2), g2(&layer, "g2", 2, 4);
    fRenderPass p00(&g0, "a", 0, false), p01(&g0, "b", 1, true), p23(&g2, "c", 3, false);
    fRenderView v0(nullptr), v1(nullptr);
    layer.AddView(&v0);
    layer.AddView(&v1);

    RecordingNode late(&layer);
    EXPECT_TRUE(late.log.empty());
    layer.VisitNodeGroups(&late);
    // A node made late hears nothing until VisitNodeGroups replays the current state: each group
    // in index order followed by its passes, then every view.
    EXPECT_EQ(late.log, (Log{"G+0", "P+0.0", "P+0.1", "G+2", "P+2.3", "V+0", "V+1"}));
    late.log.clear();
    layer.VisitNodes(&late);
    // VisitNodes detaches in the opposite nesting. Views come first, then for each group its
    // passes before the group itself.
    EXPECT_EQ(late.log, (Log{"V-0", "V-1", "P-0.0", "P-0.1", "G-0", "P-2.3", "G-2"}));
    layer.RemoveView(&v0);
    layer.RemoveView(&v1);
}

TEST(RenderLayer, AGeometryNodeMadeLateCatchesUpWithEveryViewAndDetachesWhenDestroyed) {
    fRenderLayerBase layer(2, 1, 0);
    fRenderView v0(nullptr), v1(nullptr);
    layer.AddView(&v0);
    layer.AddView(&v1);
    auto node = std::make_unique<rendertest::DrawingNode>(&layer);
    const int32_t slot = node->slot;
    ASSERT_GE(slot, 0);
    // Made after both views exist, the drawing node already has a binding in each view at its
    // slot.
    EXPECT_NE(v0.bindings[slot], nullptr);
    EXPECT_EQ(node->GetViewBinding(&v1), v1.bindings[slot]);
    node.reset();
    // Destroying the node clears its binding in every view and frees its table slot.
    EXPECT_EQ(v0.bindings[slot], nullptr);
    EXPECT_EQ(v1.bindings[slot], nullptr);
    EXPECT_EQ(layer.nodes[slot], nullptr);
}

TEST(RenderLayer, ANodeBeyondAFullTableStaysUnregisteredAndUncalled) {
    fRenderLayerBase layer(1, 1, 0);
    RecordingNode first(&layer);
    auto second = std::make_unique<RecordingNode>(&layer);
    EXPECT_EQ(first.slot, 0);
    // The layer's node table has one slot, so the second node gets slot -1 and stays unregistered.
    EXPECT_EQ(second->slot, -1);
    fRenderPassGroup group(&layer, "g", 0, 1);
    fRenderView view(nullptr);
    layer.AddView(&view);
    layer.BeginFrame();
    // An unregistered node is never called, even by BeginFrame.
    EXPECT_TRUE(second->log.empty());
    second.reset();
    // Destroying the unregistered node leaves the registered one in slot 0.
    EXPECT_EQ(layer.nodes[0], &first);
    layer.RemoveView(&view);
}

TEST(RenderLayer, APassRunsBeginExecuteAndEndOnEveryNodeAndRewindsTheArena) {
    fRenderLayerBase layer(2, 1, 0);
    RecordingNode node(&layer);
    fRenderPassGroup group(&layer, "g", 0, 2);
    fRenderPass p0(&group, "a", 0, false), p1(&group, "b", 1, false);
    fRenderView view(nullptr);
    layer.AddView(&view);
    node.log.clear();
    layer.BeginFrame();
    // The mark is taken before the pass. EndPass rewinds the cursor to it, dropping the 1000 bytes
    // taken during the pass.
    const fRenderArena::Position mark = layer.Arena().Mark();
    layer.BeginPass(&view, &group);
    EXPECT_EQ(layer.currentGroup, &group);
    layer.Arena().Take(1000, 16);
    layer.ExecutePass(&p1);
    EXPECT_EQ(layer.currentPass, &p1);
    layer.EndPass();
    EXPECT_EQ(layer.Arena().cursor, mark.cursor);
    EXPECT_EQ(layer.currentView, nullptr);
    EXPECT_EQ(layer.currentPass, nullptr);
    layer.EndFrame();
    // Begin and End carry the group index (0), and Execute carries the executed pass index (1).
    EXPECT_EQ(node.log, (Log{"FrameBegin", "Begin0", "Execute1", "End0", "FrameEnd"}));
    layer.RemoveView(&view);
}

// ---- Renumbering --------------------------------------------------------------

class TestState : public fRenderPassState {
public:
    using fRenderPassState::fRenderPassState;
};

TEST(RenderLayer, RenumberingNumbersMaterialsPassesAndPassStatesInOrder) {
    fRenderLayerBase layer(1, 1, 0);
    fRenderPassGroup group(&layer, "g", 0, 5);
    // Depth-sorted passes at 1 and 3; none at index 2.
    fRenderPass p0(&group, "a", 0, false), p1(&group, "b", 1, true), p3(&group, "c", 3, true),
        p4(&group, "d", 4, false);
    auto* m0 = new fRenderMaterial(&group);
    auto* m1 = new fRenderMaterial(&group);
    auto* m2 = new fRenderMaterial(&group);
    auto* s0 = new TestState(&p4, 1);
    auto* s1 = new TestState(&p4, 2);
    auto* s2 = new TestState(&p1, 1);
    layer.BeginFrame();
    // Materials are numbered in creation order.
    EXPECT_EQ(m0->sortIndex, 0u);
    EXPECT_EQ(m1->sortIndex, 1u);
    EXPECT_EQ(m2->sortIndex, 2u);
    EXPECT_EQ(group.materialCount, 3u);
    // Depth-sorted passes are numbered first, in index order (1 then 3), then the rest (0 then 4).
    // The empty index 2 is skipped, so 4 passes are numbered.
    EXPECT_EQ(p1.number, 0u);
    EXPECT_EQ(p3.number, 1u);
    EXPECT_EQ(p0.number, 2u);
    EXPECT_EQ(p4.number, 3u);
    EXPECT_EQ(group.depthSortedCount, 2u);
    EXPECT_EQ(group.numberedPassCount, 4u);
    // Pass states are numbered within their own pass. p4 holds two, so the group's maximum is 2;
    // p1 holds one.
    EXPECT_EQ(s0->index, 0u);
    EXPECT_EQ(s1->index, 1u);
    EXPECT_EQ(s2->index, 0u);
    EXPECT_EQ(group.maxPassStates, 2u);

    m1->Release();
    s0->Release();
    layer.BeginFrame();
    // After the releases the survivors close up: m2 moves from 2 to 1, s1 from 1 to 0, and the
    // maximum falls to 1.
    EXPECT_EQ(m2->sortIndex, 1u);
    EXPECT_EQ(group.materialCount, 2u);
    EXPECT_EQ(s1->index, 0u);
    EXPECT_EQ(group.maxPassStates, 1u);
    m0->Release();
    m2->Release();
    s1->Release();
    s2->Release();
}

TEST(RenderLayer, OnlyAMembershipChangeRenumbersAndOnlyItsGroup) {
    fRenderLayerBase layer(1, 2, 0);
    fRenderPassGroup a(&layer, "a", 0, 2), b(&layer, "b", 1, 2);
    fRenderPass pa(&a, "pa", 0, false), pb(&b, "pb", 1, false);
    auto* ma = new fRenderMaterial(&a);
    auto* sa = new TestState(&pa, 1);
    auto* sb = new TestState(&pb, 1);
    layer.BeginFrame();
    // Marks that a renumbering would overwrite.
    ma->sortIndex = 77;
    pa.number = 55;
    sa->index = 9;
    sb->index = 9;
    // With no object added or released, BeginFrame renumbers nothing, so the marks survive.
    layer.BeginFrame();
    EXPECT_EQ(ma->sortIndex, 77u);
    EXPECT_EQ(pa.number, 55u);
    EXPECT_EQ(sa->index, 9u);

    // A new pass state in group a renumbers a's pass states only.
    auto* extra = new TestState(&pa, 1);
    // Right after the new state is added, group a's maximum reads 0 until the next frame renumbers
    // it, while group b keeps its count of 1.
    EXPECT_EQ(a.maxPassStates, 0u);
    EXPECT_EQ(b.maxPassStates, 1u);
    layer.BeginFrame();
    // Only group a's pass states are renumbered. Group b's state keeps its mark, and group a's
    // material and pass numbers keep theirs too.
    EXPECT_EQ(sa->index, 0u);
    EXPECT_EQ(extra->index, 1u);
    EXPECT_EQ(sb->index, 9u);
    EXPECT_EQ(ma->sortIndex, 77u);
    EXPECT_EQ(pa.number, 55u);
    for (fRenderPassState* s : {static_cast<fRenderPassState*>(sa), static_cast<fRenderPassState*>(sb),
                                static_cast<fRenderPassState*>(extra)})
        s->Release();
    ma->Release();
}

}  // namespace
