// Landscape instances drawn by the landscape node of a fragment render
// layer on the recording backend: level selection, tree culling in jobs,
// prop instancing, draw state, the volume sphere test and hull occlusion.
// Landscapes are writer landscapes loaded through overlays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/file/fFileSystem.h"
#include "core/job/fJobQueue.h"
#include "core/job/fJobSystem.h"
#include "core/math/Quaternion.h"
#include "core/mem/fMemory.h"
#include "core/name/fName.h"
#include "core/res/fResOverlayScope.h"
#include "core/support/TempDir.h"
#include "platform/gpu/record/RecordResources.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3d/f3dQuery.h"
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
#include "render/landscape/frLandscapeOcclusion.h"
#include "render/landscape/frLandscapeViewBinding.h"
#include "render/landscape/frLandscapeVolume.h"
#include "support/ArenaHeap.h"
#include "support/LandscapeSamples.h"
#include "support/RenderDeviceFixture.h"
#include "support/SoftRenderFixture.h"
#include "support/WrittenLandscape.h"

using namespace render_test;

namespace {

constexpr float kPi = 3.14159265358979f;

std::vector<uint8_t> Floats(std::initializer_list<float> values) {
    std::vector<uint8_t> out(values.size() * 4);
    std::memcpy(out.data(), values.begin(), out.size());
    return out;
}

lsw::TreeNodeDesc Node(std::array<float, 6> box, uint16_t first, uint16_t ownEnd, uint16_t subtreeEnd,
                       uint16_t childFirst = 0, uint16_t childEnd = 0) {
    lsw::TreeNodeDesc n;
    n.firstItem = first;
    n.ownEnd = ownEnd;
    n.subtreeEnd = subtreeEnd;
    n.childFirst = childFirst;
    n.childEnd = childEnd;
    n.box = box;
    return n;
}

// One tile at the origin (axes identity, bounds -1..1) with three levels
// at distances 10, 20 and 40, each in its own chunk; chunk i's tile
// sub-mesh starts at index 100 x i, so a draw's first index tells the
// level. Each sub-tree is one node over indices 0-12.
lsw::LandscapeDesc TileLandscape() {
    lsw::LandscapeDesc d;
    d.levelCount = 3;
    d.materials = {"ground"};
    d.streamFormats = {{{{"position", f3dFormat_R32G32B32f_In32, 0}}}};
    d.tiles.resize(1);
    d.tiles[0].box = std::array<float, 15>{1, 0, 0, 0, 1, 0, 0, 0, 1, -1, -1, -1, 1, 1, 1};
    const float distances[3] = {10, 20, 40};
    d.chunks.resize(3);
    for (uint16_t i = 0; i < 3; ++i) {
        d.tiles[0].levels.push_back({0, 1, 0, 1, distances[i]});
        lsw::ChunkDesc& c = d.chunks[i];
        c.indices = Pattern(2 * (100u * i + 40), uint8_t(i));
        c.vertices = Floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0});
        c.levels = {{i, i, {{0, 0}}}};
        c.tileSubMeshes = {{200u * i, 0, 0, 0, 3}};
        lsw::TreeDesc t;
        t.nodes = {Node({-1, -1, -1, 1, 1, 1}, 0, 12, 12)};
        c.subTrees = {t};
    }
    return d;
}

// Three props at x = -1, 0 and 1: the first two share level table 0
// (prop sub-mesh 0), the third uses table 1 (prop sub-mesh 1); one tree
// node over all of them. Chunk 0 holds the prop level (global level 0).
lsw::LandscapeDesc PropLandscape() {
    lsw::LandscapeDesc d;
    d.levelCount = 1;
    d.materials = {"stone"};
    d.streamFormats = {{{{"position", f3dFormat_R32G32B32f_In32, 0}}}};
    d.propLevelTables = {{{0, 1, 100.0f}}, {{1, 2, 100.0f}}};
    d.props.resize(3);
    for (int i = 0; i < 3; ++i) {
        d.props[i].position = {float(i - 1), 0.0f, 0.0f};
        d.props[i].rotation = {int16_t(100 * i), 0, 0, 32767};
        d.props[i].levelTable = i < 2 ? 0 : 1;
    }
    d.propTree.nodes = {Node({-2, -1, -1, 2, 1, 1}, 0, 3, 3)};
    d.chunks.resize(1);
    lsw::ChunkDesc& c = d.chunks[0];
    c.indices = Pattern(64, 1);
    c.vertices = Floats({0, 0, 0, 1, 0, 0, 0, 1, 0});
    c.levels = {{0, 0, {{0, 0}, {1, 0}}}};
    c.propSubMeshes = {{0, 0, 0, 2, 1}, {8, 0, 0, 2, 4}};
    return d;
}

class LandscapeRender : public RenderDeviceFixture {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    void SetUp() override {
        RenderDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(fJobSystem::Initialise());
        fName::Init();
        CreateDevice();
        if (HasFatalFailure()) return;
        frLandscape::RegisterType(m_device);
        m_pool = f3dxEffectPool::Create(m_device, 65536);
        ASSERT_NE(m_pool, nullptr);
#ifdef FE_EFFECT_ARCHIVE
        const char* archive = FE_EFFECT_ARCHIVE;
#else
        const char* archive = nullptr;
#endif
        m_layer = std::make_unique<fFragmentRenderLayer>(nullptr, m_device, m_pool, "effects", archive);
        m_group = m_layer->groups[0];
        ASSERT_NE(m_group, nullptr);
        m_pass = m_group->passes[fFragmentPassGroupSet::kOpaquePass];
        ASSERT_NE(m_pass, nullptr);
        m_camera.aspectRatio = 1.0f;
        m_camera.position = Vector4(0, 0, -5, 1);
        m_camera.dirty = kCameraDirtyAll;
        m_view = std::make_unique<fRenderView>(&m_camera);
        ASSERT_TRUE(m_layer->AddView(m_view.get()));
        fRenderLayerBase::SetViewGroup(m_view.get(), m_group);
        m_node = std::make_unique<frLandscapeNode>(m_layer.get());
        ASSERT_TRUE(m_node->IsRegistered());
        ASSERT_NE(m_node->effect, nullptr);
        m_material = new fRenderMaterial(m_group);
        m_state = MakeState(m_node->techniques[0] >= 0 ? TechniqueOf("Tile") : 0);
    }
    void TearDown() override {
        m_instances.clear();
        if (m_scope) {
            m_scope->ReleaseWant();
            m_scope->Release();
        }
        for (fRenderPassStateSet* s : m_sets) s->Release();
        if (m_material) m_material->Release();
        m_node.reset();
        for (auto& v : m_extraViews) m_layer->RemoveView(v.get());
        m_extraViews.clear();
        if (m_view) m_layer->RemoveView(m_view.get());
        m_view.reset();
        m_layer.reset();
        if (m_pool) m_pool->Release();
        frLandscape::UnregisterType();
        fName::Shutdown();
        fJobSystem::Shutdown();
        platform::gpu::record::GetTestSwitches().deviceLost = false;
        platform::gpu::record::GetConfig().occlusionSamples = 0;
        RenderDeviceFixture::TearDown();
    }

    uint32_t TechniqueOf(const char* name) const {
        return uint32_t(m_node->effect->GetDefinition()->FindTechnique(name));
    }
    // A pass-state set with the node's effect at the technique in group 0.
    fRenderPassStateSet* MakeState(uint32_t technique) {
        auto* state = new fFragmentPassState(m_pass, m_node->effect, technique, nullptr, nullptr);
        auto* set = new fRenderPassStateSet;
        set->Set(0, state);
        state->Release();
        m_sets.push_back(set);
        return set;
    }

    // Loads the landscapes l0, l1 ... of one overlay.
    void Load(const std::vector<lsw::LandscapeDesc>& descs) {
        render_test::WrittenLandscapes w = render_test::WriteLandscapes(descs, dir.Abs() + "/o");
        m_scope = w.scope;
        ASSERT_NE(m_scope, nullptr);
        m_headers = std::move(w.headers);
    }
    // An instance of landscape i with the group material and every
    // material entry drawn with the set.
    frLandscapeInstance* Instance(size_t i, fRenderPassStateSet* set = nullptr) {
        m_instances.push_back(std::make_unique<frLandscapeInstance>(m_node.get(), m_headers[i]));
        frLandscapeInstance* instance = m_instances.back().get();
        instance->SetGroupMaterial(0, m_material);
        frLandscapeMaterialSet* materials = frLandscapeMaterialSet::Create(m_headers[i]->materialCount);
        for (uint32_t m = 0; m < m_headers[i]->materialCount; ++m) materials->Set(m, set ? set : m_state);
        instance->SetMaterialSet(materials);
        materials->Release();
        return instance;
    }

    // One frame: submissions, frame begin, the group's passes for the
    // view, frame end. The draw log holds the frame's draws.
    void Frame(const std::function<void()>& submit, fRenderView* view = nullptr) {
        record::ClearDrawLog();
        m_node->Prepare();
        submit();
        m_node->Finish();
        m_layer->BeginFrame();
        m_layer->BeginPass(view ? view : m_view.get(), m_group);
        for (uint32_t p = 0; p < m_group->passCapacity; ++p)
            if (m_group->passes[p]) m_layer->ExecutePass(m_group->passes[p]);
        m_layer->EndPass();
        m_layer->EndFrame();
    }
    void SubmitAll(fRenderView* view = nullptr) {
        for (auto& i : m_instances) i->Submit(view ? view : m_view.get(), 0, 0xFFFFFFFFu);
    }
    frLandscapeViewBinding* Binding(fRenderView* view = nullptr) {
        return m_node->GetViewBinding(view ? view : m_view.get());
    }
    static std::vector<uint32_t> StartIndices() {
        std::vector<uint32_t> out;
        for (const record::DrawRecord& r : record::GetDrawLog()) out.push_back(r.startIndex);
        return out;
    }
    static const float* C0(const record::DrawRecord& r) { return r.state.FloatConstant(0, 0); }

    testsupport::TempDir dir;
    f3dxEffectPool* m_pool = nullptr;
    std::unique_ptr<fFragmentRenderLayer> m_layer;
    fRenderPassGroup* m_group = nullptr;
    fRenderPass* m_pass = nullptr;
    f3dxCamera m_camera;
    std::unique_ptr<fRenderView> m_view;
    std::vector<std::unique_ptr<fRenderView>> m_extraViews;
    std::unique_ptr<frLandscapeNode> m_node;
    fRenderMaterial* m_material = nullptr;
    fRenderPassStateSet* m_state = nullptr;
    std::vector<fRenderPassStateSet*> m_sets;
    fResOverlayScope* m_scope = nullptr;
    std::vector<frLandscapeHeader*> m_headers;
    std::vector<std::unique_ptr<frLandscapeInstance>> m_instances;
};

}  // namespace

// ---- Levels ----------------------------------------------------------------

TEST_F(LandscapeRender, TileLevelsFollowTheCameraDistanceAndTheLoadedLevels) {
    Load({TileLandscape()});
    Instance(0);
    frLandscapeHeader* h = m_headers[0];
    const struct {
        const char* name;
        Vector4 position;
        int unloaded;                   // global level set aside, or -1
        std::vector<uint32_t> starts;  // first index of each draw
    } rows[] = {
        {"nearer than level 0", Vector4(0, 0, -5, 1), -1, {0}},
        {"between 0 and 1", Vector4(0, 0, -16, 1), -1, {100}},
        {"farther than every level", Vector4(0, 0, -100, 1), -1, {}},
        {"level 1 unloaded", Vector4(0, 0, -16, 1), 1, {200}},
        {"level 0 unloaded, nearer than it", Vector4(0, 0, -5, 1), 0, {100}},
        {"outside the frustum", Vector4(0, 0, 5, 1), -1, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        m_camera.position = r.position;
        m_camera.dirty = kCameraDirtyAll;
        Ptr32<frLandscapeLevelDescriptor> kept = Ptr32<frLandscapeLevelDescriptor>::Null();
        if (r.unloaded >= 0) std::swap(kept, h->levelTable.Get()[r.unloaded]);
        Frame([&] { SubmitAll(); });
        if (r.unloaded >= 0) std::swap(kept, h->levelTable.Get()[r.unloaded]);
        EXPECT_EQ(StartIndices(), r.starts);
        for (const record::DrawRecord& d : record::GetDrawLog()) {
            EXPECT_EQ(d.primitive, uint32_t(platform::gpu::kPrimTriangleStrip));
            EXPECT_EQ(d.primitiveCount, 10u);
            EXPECT_EQ(d.vertexCount, 4u);
        }
    }
}

// A tile whose axes are turned (a quarter turn about z) is drawn where
// selection places it: its centre, (1, 0, 0) along its own axes, lies at
// (0, 1, 0), and its transform's rows are the turned axes.
TEST_F(LandscapeRender, TileTransformFollowsTheTilesAxes) {
    lsw::LandscapeDesc d = TileLandscape();
    d.tiles[0].box = std::array<float, 15>{0, 1, 0, -1, 0, 0, 0, 0, 1, 0, -1, -1, 2, 1, 1};
    Load({d});
    Instance(0);
    m_camera.position = Vector4(0, 0, -5, 1);
    m_camera.dirty = kCameraDirtyAll;
    Frame([&] { SubmitAll(); });
    const auto& log = record::GetDrawLog();
    ASSERT_FALSE(log.empty());
    const float* world = log[0].state.FloatConstant(0, fFragmentGlobalConstants::kObjectTransformRegister);
    EXPECT_NEAR(world[3], 0.0f, 1e-6f);   // x of the translation
    EXPECT_NEAR(world[7], 1.0f, 1e-6f);   // y
    EXPECT_NEAR(world[11], 0.0f, 1e-6f);  // z
    EXPECT_NEAR(world[1], -1.0f, 1e-6f);  // the second axis, (-1, 0, 0), in the first row's second column
}

// ---- Culling ---------------------------------------------------------------

// A root across the view with three children: two visible ranges that
// meet become one draw, one child out of view gives nothing; a root
// inside the view gives its whole subtree.
TEST_F(LandscapeRender, CullingMergesAdjacentRangesAndTakesWholeSubtreesOfInsideNodes) {
    lsw::LandscapeDesc d = TileLandscape();
    lsw::TreeDesc across;
    across.nodes = {Node({-100, -1, -1, 100, 1, 1}, 0, 3, 30, 0, 3), Node({-1, -1, -1, 0, 1, 1}, 3, 9, 9),
                    Node({0, -1, -1, 1, 1, 1}, 9, 15, 15), Node({50, -1, -1, 60, 1, 1}, 20, 30, 30)};
    across.children = {1, 2, 3};
    d.chunks[0].subTrees = {across};
    lsw::TreeDesc inside;
    inside.nodes = {Node({-1, -1, -1, 1, 1, 1}, 0, 0, 30, 0, 1), Node({50, -1, -1, 60, 1, 1}, 0, 30, 30)};
    inside.children = {1};
    d.chunks[1].subTrees = {inside};
    d.chunks[2].subTrees[0].nodes[0].ownEnd = d.chunks[2].subTrees[0].nodes[0].subtreeEnd = 2;
    Load({d});
    Instance(0);

    Frame([&] { SubmitAll(); });
    ASSERT_EQ(record::GetDrawLog().size(), 1u);
    EXPECT_EQ(record::GetDrawLog()[0].startIndex, 0u);
    EXPECT_EQ(record::GetDrawLog()[0].primitiveCount, 13u);  // indices 0-15
    const frLandscapeCullResult& r = Binding()->tiles[0].results[0];
    ASSERT_EQ(r.count, 1u);
    EXPECT_EQ(r.ranges[0], 0u | (15u << 16));

    m_camera.position = Vector4(0, 0, -16, 1);  // level 1
    m_camera.dirty = kCameraDirtyAll;
    Frame([&] { SubmitAll(); });
    ASSERT_EQ(record::GetDrawLog().size(), 1u);
    EXPECT_EQ(record::GetDrawLog()[0].startIndex, 100u);
    EXPECT_EQ(record::GetDrawLog()[0].primitiveCount, 28u);

    // A visible range of 2 indices holds no triangle: nothing is drawn
    // (its count, end - first - 2, would be 0).
    m_camera.position = Vector4(0, 0, -30, 1);  // level 2
    m_camera.dirty = kCameraDirtyAll;
    Frame([&] { SubmitAll(); });
    EXPECT_EQ(Binding()->tiles[0].results[0].count, 1u);
    EXPECT_TRUE(record::GetDrawLog().empty());
}

// The results exist only once the ticket was waited for; two views of the
// node keep their own submissions and results.
TEST_F(LandscapeRender, CullingRunsInJobsPerViewAndIsReadAfterTheWait) {
    Load({TileLandscape()});
    Instance(0);
    f3dxCamera away;
    away.aspectRatio = 1.0f;
    away.position = Vector4(0, 0, 5, 1);
    m_extraViews.push_back(std::make_unique<fRenderView>(&away));
    fRenderView* second = m_extraViews.back().get();
    ASSERT_TRUE(m_layer->AddView(second));
    fRenderLayerBase::SetViewGroup(second, m_group);
    ASSERT_NE(Binding(second), nullptr);
    ASSERT_NE(Binding(second), Binding());

    m_node->Prepare();
    SubmitAll();
    SubmitAll(second);
    m_instances[0]->Submit(second, 0, 0xFFFFFFFFu);
    m_node->Finish();
    m_layer->BeginFrame();
    frLandscapeViewBinding* one = Binding();
    frLandscapeViewBinding* two = Binding(second);
    EXPECT_EQ(one->instances.count, 1u);
    EXPECT_EQ(two->instances.count, 2u);
    EXPECT_EQ(one->tiles.count, 1u);
    EXPECT_EQ(two->tiles.count, 0u);  // its camera looks away
    ASSERT_NE(one->ticket, 0u);
    fJobQueue* queue = m_layer->GetJobQueue();
    EXPECT_FALSE(queue->IsTicketComplete(one->ticket));
    EXPECT_EQ(one->tiles[0].results[0].ranges, nullptr);
    EXPECT_EQ(two->resultCount, 0u);

    record::ClearDrawLog();
    m_layer->BeginPass(m_view.get(), m_group);
    EXPECT_EQ(one->ticket, 0u);
    ASSERT_EQ(one->tiles[0].results[0].count, 1u);
    for (uint32_t p = 0; p < m_group->passCapacity; ++p)
        if (m_group->passes[p]) m_layer->ExecutePass(m_group->passes[p]);
    m_layer->EndPass();
    m_layer->BeginPass(second, m_group);
    for (uint32_t p = 0; p < m_group->passCapacity; ++p)
        if (m_group->passes[p]) m_layer->ExecutePass(m_group->passes[p]);
    m_layer->EndPass();
    m_layer->EndFrame();
    EXPECT_EQ(record::GetDrawLog().size(), 1u);
}

// A level entry whose sub-mesh names a sub-tree outside its item's range,
// an entry range past the descriptor's entries and a sub-mesh index past
// the chunk's tile sub-meshes are skipped; the rest is drawn.
TEST_F(LandscapeRender, EntriesOutsideTheirRangesAreSkipped) {
    lsw::LandscapeDesc d = TileLandscape();
    d.chunks[0].levels[0].entries = {{0, 0}, {1, 0}, {7, 0}};
    d.chunks[0].subTrees.push_back(d.chunks[0].subTrees[0]);
    d.chunks[0].tileSubMeshes.push_back({0, 0, 0, 1, 3});  // sub-tree 1: not the item's
    d.chunks[0].propSubMeshes.resize(8);  // entry 7 names a prop sub-mesh, no tile one
    d.tiles[0].levels[0].end = 3;
    d.tiles[0].levels[1].end = 4;  // past level 1's single entry
    Load({d});
    Instance(0);
    Frame([&] { SubmitAll(); });
    EXPECT_EQ(StartIndices(), (std::vector<uint32_t>{0}));
    m_camera.position = Vector4(0, 0, -16, 1);
    m_camera.dirty = kCameraDirtyAll;
    Frame([&] { SubmitAll(); });
    EXPECT_TRUE(record::GetDrawLog().empty());
}

// A tree with more ranges than (node count + 1) / 2 writes only as many
// as its output holds.
TEST_F(LandscapeRender, CullWritesNoMoreRangesThanItsOutputHolds) {
    ArenaHeap arena;
    auto* nodes = static_cast<frLandscapeTreeNode*>(MemAllocAligned(16, 3 * sizeof(frLandscapeTreeNode), 0));
    auto* children = static_cast<uint32_t*>(MemAllocAligned(16, 16, 0));
    ASSERT_TRUE(nodes && children);
    const float big[6] = {-100, -100, -100, 100, 100, 100}, small[6] = {-1, -1, -1, 1, 1, 1};
    auto set = [&](frLandscapeTreeNode& n, const float* box, uint16_t first, uint16_t own, uint16_t end,
                   uint16_t c0, uint16_t c1) {
        std::memcpy(n.boxMin, box, 12);
        std::memcpy(n.boxMax, box + 3, 12);
        n.firstItem = first, n.ownEnd = own, n.subtreeEnd = end, n.childFirst = c0, n.childEnd = c1;
    };
    set(nodes[0], big, 0, 1, 9, 0, 2);
    set(nodes[1], small, 3, 4, 4, 0, 0);
    set(nodes[2], small, 6, 8, 8, 0, 0);
    children[0] = 1;
    children[1] = 2;
    frLandscapeTree tree{};
    tree.nodes = Ptr32<frLandscapeTreeNode>::Make(nodes);
    tree.children = Ptr32<uint32_t>::Make(children);
    tree.nodeCount = 3;
    tree.childCount = 2;

    m_camera.UpdateFrustum();
    frLandscapeInstance instance(nullptr, nullptr);
    uint32_t output[4] = {0, 0, 0, 0xDEAD};
    uint16_t stack[3];
    frLandscapeCullResult result{};
    frLandscapeCullTree(m_camera.frustum, {&instance, &tree, &result, output, stack, 2});
    ASSERT_EQ(result.count, 2u);
    EXPECT_EQ(output[0], 0u | (1u << 16));
    EXPECT_EQ(output[1], 3u | (4u << 16));
    EXPECT_EQ(output[2], 0u);
    EXPECT_EQ(output[3], 0xDEADu);
    MemFree(children);
    MemFree(nodes);
}

// ---- Props -----------------------------------------------------------------

TEST_F(LandscapeRender, PropRunsOfTwoOrMoreAreInstancedAndSingleOnesAreNot) {
    Load({PropLandscape()});
    frLandscapeInstance* instance = Instance(0, MakeState(TechniqueOf("Prop")));
    instance->translation = Vector4(0, 0, 1, 0);
    Frame([&] { SubmitAll(); });
    const auto& log = record::GetDrawLog();
    ASSERT_EQ(log.size(), 2u);
    // Sub-mesh 0: props 0 and 1 in one instanced draw; stream 1 holds the
    // first 20 bytes of each prop record.
    const record::DrawRecord& instanced = log[0];
    EXPECT_EQ(instanced.primitiveCount, 1u);
    EXPECT_EQ(instanced.vertexCount, 3u);
    EXPECT_EQ(instanced.state.streams->streams[0].frequency, platform::gpu::kStreamIndexedData | 2u);
    const record::StreamBinding& perInstance = instanced.state.streams->streams[1];
    ASSERT_NE(perInstance.buffer, nullptr);
    EXPECT_EQ(perInstance.stride, 20u);
    const auto* bits = static_cast<record::RecordVertexBuffer*>(perInstance.buffer)->GetBits() + perInstance.offset;
    const frLandscapeProp* props = m_headers[0]->props.Get();
    EXPECT_EQ(std::memcmp(bits, &props[0], 20), 0);
    EXPECT_EQ(std::memcmp(bits + 20, &props[1], 20), 0);
    // Sub-mesh 1: prop 2 alone, no per-instance stream, placed by its
    // quaternion and position after the instance transform.
    const record::DrawRecord& plain = log[1];
    EXPECT_EQ(plain.primitiveCount, 4u);
    EXPECT_EQ(plain.startIndex, 4u);
    EXPECT_EQ(plain.state.streams->streams[0].frequency, 1u);
    EXPECT_EQ(plain.state.streams->streams[1].frequency, 1u);
    const float* world = plain.state.FloatConstant(0, fFragmentGlobalConstants::kObjectTransformRegister);
    EXPECT_FLOAT_EQ(world[3], 1.0f);  // x of the translation: the prop's
    EXPECT_FLOAT_EQ(world[11], 1.0f);  // z: the instance's
    // Instancing mode: 2 for the instanced run, 0 again for the single one.
    if (const f3dxParameter* mode = m_layer->GetHandle(fFragmentGlobalConstants::kInstancingMode)) {
        EXPECT_EQ(*m_layer->globalEffect->GetWord(mode->location), 0u);
    }
    // Nothing stays bound after the list.
    EXPECT_EQ(m_device->GetStreamBuffer(0), nullptr);
    EXPECT_EQ(m_device->GetStreamHolder(1), nullptr);
    EXPECT_EQ(m_device->GetIndices(), nullptr);
}

// Props of one sub-mesh index whose levels live in different chunks share
// a key but not a mesh: each chunk's props get their own draw.
TEST_F(LandscapeRender, PropRunsEndWhereTheChunkChanges) {
    lsw::LandscapeDesc d = PropLandscape();
    d.levelCount = 2;
    d.propLevelTables[1] = {{1, 2, 0.0f}, {0, 1, 100.0f}};  // level 0 never chosen: level 1, chunk 1
    d.chunks.push_back(d.chunks[0]);
    d.chunks[1].levels = {{1, 1, {{0, 0}}}};
    d.chunks[1].propSubMeshes = {{4, 0, 0, 2, 3}};
    Load({d});
    Instance(0, MakeState(TechniqueOf("Prop")));
    Frame([&] { SubmitAll(); });
    const auto& log = record::GetDrawLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].primitiveCount + log[1].primitiveCount, 4u);  // chunk 0's mesh once, chunk 1's once
    EXPECT_NE(log[0].state.streams->indices, log[1].state.streams->indices);
}

TEST_F(LandscapeRender, InstancingModeIsTwoWhileAnInstancedRunDraws) {
    lsw::LandscapeDesc d = PropLandscape();
    d.props[2].levelTable = 0;  // one run of three
    Load({d});
    Instance(0, MakeState(TechniqueOf("Prop")));
    Frame([&] { SubmitAll(); });
    ASSERT_EQ(record::GetDrawLog().size(), 1u);
    const f3dxParameter* mode = m_layer->GetHandle(fFragmentGlobalConstants::kInstancingMode);
    if (!mode) GTEST_SKIP() << "no effect archive";
    EXPECT_EQ(*m_layer->globalEffect->GetWord(mode->location), 2u);
}

// ---- Draw state ------------------------------------------------------------

TEST_F(LandscapeRender, DrawStateAndDecodeConstants) {
    Load({TileLandscape(), TileLandscape()});
    fRenderPassStateSet* failing = MakeState(99);  // no such technique: the commit fails
    Instance(0);
    Instance(1, failing);
    m_instances[1]->translation = Vector4(0.5f, 0, 0, 0);
    Frame([&] { SubmitAll(); });
    // The failing item is not drawn.
    const auto& log = record::GetDrawLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_FLOAT_EQ(C0(log[0])[2], frLandscapeNode::kDecodeScale);
    EXPECT_FLOAT_EQ(C0(log[0])[3], -1.0f);
    uint32_t bits;
    std::memcpy(&bits, &frLandscapeNode::kDecodeScale, 4);
    EXPECT_EQ(bits, 0x40008102u);
    EXPECT_NEAR(frLandscapeNode::kDecodeScale, 255.0f / 127.0f, 1e-6f);
    const float* c0 = reinterpret_cast<const float*>(m_device->GetConstantShadow(kf3dVertexConstantsF));
    EXPECT_FLOAT_EQ(c0[2], 1.0f);
    EXPECT_FLOAT_EQ(c0[3], 0.0f);
    // The failing state stays dirty for the next item of the list.
    EXPECT_EQ(m_node->dirty & frLandscapeNode::kDirtyPassState, 0u + frLandscapeNode::kDirtyPassState);
}

TEST_F(LandscapeRender, StateTrackingMarksOnlyWhatChanged) {
    frLandscapeNode& n = *m_node;
    fRenderPassState* a = m_state->entries[0];
    fRenderPassState* b = MakeState(TechniqueOf("Prop"))->entries[0];
    n.dirty = 0;
    n.TrackState(m_material, a);
    EXPECT_EQ(n.dirty, uint32_t(frLandscapeNode::kDirtyMaterial | frLandscapeNode::kDirtyPassState));
    n.effectPass = 1;
    ASSERT_TRUE(n.ApplyDrawState());
    EXPECT_EQ(n.dirty, 0u);
    EXPECT_EQ(m_pool->currentTechnique, TechniqueOf("Tile") + 1);
    n.TrackState(m_material, a);
    EXPECT_EQ(n.dirty, 0u);
    n.TrackState(m_material, b);
    EXPECT_EQ(n.dirty, uint32_t(frLandscapeNode::kDirtyPassState));
    EXPECT_EQ(n.effectPass, 0u);
    ASSERT_TRUE(n.ApplyDrawState());
    EXPECT_EQ(m_pool->currentTechnique, TechniqueOf("Prop"));
}

// ---- Volumes ---------------------------------------------------------------

TEST_F(LandscapeRender, SphereClassificationAndNearPlaneRadius) {
    const float plane[4] = {1, 0, 0, 2};  // x = 2
    const struct {
        float x, r;
        int32_t want;
    } rows[] = {{1.0f, 0.5f, 1}, {1.5f, 0.5f, 1},          {1.6f, 0.5f, 0},
                {2.5f, 0.5f, 0}, {2.5f + 1e-5f, 0.5f, -1}, {3.0f, 0.5f, -1}};
    for (const auto& r : rows) EXPECT_EQ(frLandscapeClassifySphere(plane, Vector4(r.x, 0, 0), r.r), r.want) << r.x;
    EXPECT_NEAR(frLandscapeInstance::NearPlaneRadius(0.1f, kPi / 2, 1.0f), 0.17320508f, 1e-6f);
    EXPECT_NEAR(frLandscapeInstance::NearPlaneRadius(0.1f, kPi / 3, 1.5f), 0.15275252f, 1e-6f);
}

// The writer's full landscape: "room" (volume 1) is a node x = 2 with cell
// 0 (x <= 1, z <= 1) on its positive side and node 1 (y = 1, cell 1 with
// no planes on its positive side) on its negative side; "hall" (volume 3)
// is cell 0 alone (z <= 0).
TEST_F(LandscapeRender, VolumeWalksPositiveSideFirstAndTestsCells) {
    Load({FullLandscape()});
    const frLandscapeVolume* v = m_headers[0]->volumes.Get();
    const frLandscapeVolume& room = v[1];
    const frLandscapeVolume& hall = v[3];
    const struct {
        const frLandscapeVolume* volume;
        Vector4 centre;
        float radius;
        bool want;
    } rows[] = {
        // hall: one cell, z <= 0; on the plane (s = r) touches, just above does not.
        {&hall, Vector4(0, 0, 0.5f), 0.5f, true},
        {&hall, Vector4(0, 0, 0.5001f), 0.5f, false},
        {&hall, Vector4(0, 0, -3), 0.5f, true},
        // room: far on the negative side of x = 2 and of y = 1 reaches
        // nothing but cell 1 through node 1's positive side only.
        {&room, Vector4(0, 5, 0), 0.5f, true},
        {&room, Vector4(0, -5, 0), 0.5f, false},
        // on the positive side of x = 2: cell 0 wants x <= 1.
        {&room, Vector4(3, -5, 0), 0.5f, false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.volume->TouchesSphere(r.centre, r.radius), r.want)
            << r.centre.x << "," << r.centre.y << "," << r.centre.z;
}

TEST_F(LandscapeRender, CameraInVolumeUsesTheInstanceSpace) {
    Load({FullLandscape()});
    frLandscapeInstance instance(m_node.get(), m_headers[0]);
    m_camera.nearDistance = 0.1f;
    m_camera.fieldOfView = kPi / 2;
    m_camera.aspectRatio = 1.0f;
    // hall: z <= 0 in instance space; the instance's z axis is world -z.
    instance.rows[2] = Vector4(0, 0, -1, 0);
    instance.translation = Vector4(0, 0, 10, 0);
    m_camera.position = Vector4(0, 0, 10.1f, 1);  // instance z = -0.1
    EXPECT_TRUE(instance.TestCameraInVolume(&m_camera, 3));
    m_camera.position = Vector4(0, 0, 9.5f, 1);  // instance z = 0.5 > r
    EXPECT_FALSE(instance.TestCameraInVolume(&m_camera, 3));
    EXPECT_FALSE(instance.TestCameraInVolume(&m_camera, 4));  // no such volume
}

// ---- Occlusion -------------------------------------------------------------

// A landscape whose hull is a strip over hull vertices; the hull pass is
// the opaque pass. The instance's tile draws start at index 0, the hull's
// at its first index, 3.
TEST_F(LandscapeRender, OcclusionFollowsTheQueriesFrameByFrame) {
    lsw::LandscapeDesc d = TileLandscape();
    d.hullIndices = Pattern(32, 1);
    d.hullVertices = Floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0});
    d.hulls = {{true, "Main", 0, 3, 2, 0}};
    lsw::VolumeDesc volume;
    volume.named = true;
    volume.name = "Main";
    volume.cells = {{{0, 0, 1, -3}}};  // z <= -3
    volume.root = 0x8000;
    d.volumes = {volume};
    Load({d});
    frLandscapeInstance* instance = Instance(0);
    frLandscapeOcclusion occlusion(instance, m_device, 0, 0);
    ASSERT_NE(occlusion.queryA, nullptr);
    auto& samples = record::GetConfig().occlusionSamples;

    struct Seen {
        bool tile, hull;
    };
    auto frame = [&](float z) {
        m_camera.position = Vector4(0, 0, z, 1);
        m_camera.dirty = kCameraDirtyAll;
        occlusion.TestCamera(m_view.get(), 1);
        Frame([&] { occlusion.Submit(m_view.get(), m_pass, 0xFFFFFFFFu); });
        occlusion.EndFrame();
        Seen s{false, false};
        for (const record::DrawRecord& r : record::GetDrawLog()) {
            if (r.startIndex == 0) s.tile = true;
            if (r.startIndex == 3) s.hull = true;
        }
        return s;
    };
    // The recording backend answers every query read with `samples`: set
    // before a frame, it is what the previous frame's hull counted.
    // Inside: no hull, no query.
    samples = 0;
    Seen s = frame(-5);
    EXPECT_TRUE(s.tile);
    EXPECT_FALSE(s.hull);
    // First frame outside: drawn without query (inside last frame), hull drawn.
    s = frame(-2.5f);
    EXPECT_TRUE(s.tile);
    EXPECT_TRUE(s.hull);
    EXPECT_EQ(Binding()->instances[0].query, nullptr);
    // From the second frame the instance depends on last frame's hull
    // query; it counted nothing: dropped at frame begin.
    s = frame(-2.5f);
    EXPECT_FALSE(s.tile);
    EXPECT_TRUE(s.hull);
    EXPECT_EQ(occlusion.flags & frLandscapeOcclusion::kSawPixels, 0u);
    // The hull hidden last frame keeps the instance out this frame however
    // its hull does now; once a hull query counts pixels it is back.
    s = frame(-2.5f);
    EXPECT_FALSE(s.tile);
    samples = 5;
    s = frame(-2.5f);
    EXPECT_TRUE(s.tile);
    EXPECT_NE(occlusion.flags & frLandscapeOcclusion::kSawPixels, 0u);
    // A query that cannot be read counts as visible.
    samples = 0;
    frame(-2.5f);
    platform::gpu::record::GetTestSwitches().deviceLost = true;
    Native()->TestCooperativeLevel();
    m_node->Prepare();
    occlusion.TestCamera(m_view.get(), 1);
    occlusion.Submit(m_view.get(), m_pass, 0xFFFFFFFFu);
    m_node->Finish();
    m_layer->BeginFrame();
    EXPECT_EQ(Binding()->instances.count, 1u);
    m_layer->EndFrame();
    occlusion.EndFrame();
    EXPECT_NE(occlusion.flags & frLandscapeOcclusion::kSawPixels, 0u);
    platform::gpu::record::GetTestSwitches().deviceLost = false;
}

// ---- Image -----------------------------------------------------------------

namespace {

// A packed position byte as the shaders decode it: b / 255 x 255/127 - 1.
float Decode(uint8_t b) { return float(b) / 255.0f * frLandscapeNode::kDecodeScale - 1.0f; }

class LandscapeImage : public SoftRenderFixture {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    void SetUp() override {
        SoftRenderFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(fJobSystem::Initialise());
        fName::Init();
        CreateDevice(64, 64);
        if (HasFatalFailure()) return;
        frLandscape::RegisterType(m_device);
    }
    void TearDown() override {
        if (m_scope) {
            m_scope->ReleaseWant();
            m_scope->Release();
        }
        frLandscape::UnregisterType();
        fName::Shutdown();
        fJobSystem::Shutdown();
        SoftRenderFixture::TearDown();
    }
    testsupport::TempDir dir;
    fResOverlayScope* m_scope = nullptr;
};

}  // namespace

// One tile (a 2 x 2 strip quad scaled by its axes) and three props (a
// packed triangle): two in one instanced draw, one alone, each turned by
// its quaternion. The reference draws the same triangles from positions
// placed here, through the hull technique's plain transform; the covered
// pixels must agree.
TEST_F(LandscapeImage, TileAndPropsMatchTheirReference) {
#ifndef FE_EFFECT_ARCHIVE
    GTEST_SKIP() << "no effect archive";
#else
    const std::vector<uint8_t> quad = {0, 0, 127, 0, 254, 0, 127, 0, 0, 254, 127, 0, 254, 254, 127, 0};
    const std::vector<uint8_t> triangle = {0, 0, 127, 0, 254, 0, 127, 0, 0, 254, 127, 0};
    lsw::LandscapeDesc d;
    d.levelCount = 1;
    d.materials = {"ground"};
    d.streamFormats = {{{{"position", f3dFormat_R8G8B8A8un_In8, 0}}}};
    d.tiles.resize(1);
    d.tiles[0].box = std::array<float, 15>{3, 0, 0, 0, 2, 0, 0, 0, 1, -1, -1, -1, 1, 1, 1};
    d.tiles[0].levels = {{0, 1, 0, 1, 100.0f}};
    d.propLevelTables = {{{1, 2, 100.0f}}, {{2, 3, 100.0f}}};
    const int16_t turn = int16_t(std::lround(32767 * std::sin(kPi / 4)));  // 90 degrees about z
    d.props.resize(3);
    d.props[0].position = {-6, 5, 0};
    d.props[1].position = {6, 5, 0};
    d.props[1].rotation = {0, 0, turn, turn};
    d.props[2].position = {0, -6, 0};
    d.props[2].rotation = {0, 0, turn, turn};
    d.props[2].levelTable = 1;
    d.propTree.nodes = {Node({-9, -9, -2, 9, 9, 2}, 0, 3, 3)};
    d.chunks.resize(1);
    lsw::ChunkDesc& c = d.chunks[0];
    c.indices = {0, 0, 1, 0, 2, 0, 3, 0, 0, 0, 1, 0, 2, 0, 0, 0};  // the quad's strip, then the triangle's
    c.vertices = quad;
    c.vertices.insert(c.vertices.end(), triangle.begin(), triangle.end());
    c.levels = {{0, 0, {{0, 0}, {0, 0}, {1, 0}}}};
    c.tileSubMeshes = {{0, 0, 0, 0, 3}};
    c.propSubMeshes = {{8, 4, 0, 2, 1}, {8, 4, 0, 2, 1}};
    lsw::TreeDesc t;
    t.nodes = {Node({-3, -2, -1, 3, 2, 1}, 0, 4, 4)};
    c.subTrees = {t};

    const render_test::WrittenLandscapes w = render_test::WriteLandscapes({d}, dir.Abs() + "/o");
    m_scope = w.scope;
    ASSERT_NE(m_scope, nullptr);
    frLandscapeHeader* header = w.headers[0];

    fFragmentRenderLayer layer(nullptr, m_device, m_pool, "effects", FE_EFFECT_ARCHIVE);
    ASSERT_NE(layer.globalEffect, nullptr);
    fRenderPassGroup* g0 = layer.groups[0];
    fRenderPass* pass = g0->passes[fFragmentPassGroupSet::kOpaquePass];
    f3dxCamera camera;
    camera.aspectRatio = 1.0f;
    camera.UpdateViewProjection();
    layer.globalEffect->SetMatrix(layer.GetHandle(fFragmentGlobalConstants::kWorldToClipMatrix),
                                  &camera.viewProjection.row[0].x);
    fRenderView view(&camera);
    ASSERT_TRUE(layer.AddView(&view));
    fRenderLayerBase::SetViewGroup(&view, g0);
    {
        frLandscapeNode node(&layer);
        const f3dxEffectDefinition* definition = node.effect->GetDefinition();
        auto* tileState = new fFragmentPassState(pass, node.effect, uint32_t(definition->FindTechnique("Tile")),
                                                 nullptr, nullptr);
        auto* propState = new fFragmentPassState(pass, node.effect, uint32_t(definition->FindTechnique("Prop")),
                                                 nullptr, nullptr);
        // Material 0 draws both: the tile list takes the tile technique's
        // set, the prop list the prop one's (one landscape each).
        auto* material = new fRenderMaterial(g0);
        frLandscapeInstance tiles(&node, header), props(&node, header);
        for (frLandscapeInstance* instance : {&tiles, &props}) {
            instance->translation = Vector4(0, 0, 12, 0);
            instance->SetGroupMaterial(0, material);
            auto* set = new fRenderPassStateSet;
            set->Set(0, instance == &tiles ? tileState : propState);
            frLandscapeMaterialSet* materials = frLandscapeMaterialSet::Create(1);
            materials->Set(0, set);
            instance->SetMaterialSet(materials);
            materials->Release();
            set->Release();
        }
        tileState->Release();
        propState->Release();
        material->Release();

        m_device->Clear(kf3dClearColourTargets, f3dColour{0xFF000000u}, 1.0f, 0);
        node.Prepare();
        tiles.Submit(&view, 0, 1);
        props.Submit(&view, 0, 1);
        node.Finish();
        // Only the tile list of the first and the prop list of the second.
        layer.BeginFrame();
        frLandscapeViewBinding* binding = node.GetViewBinding(&view);
        ASSERT_EQ(binding->tiles.count, 2u);
        binding->tiles.count = 1;
        binding->instances[0].props = nullptr;
        layer.BeginPass(&view, g0);
        ASSERT_NE(node.tileList, nullptr);
        ASSERT_NE(node.propList, nullptr);
        for (uint32_t p = 0; p < g0->passCapacity; ++p)
            if (g0->passes[p]) layer.ExecutePass(g0->passes[p]);
        layer.EndPass();
        layer.EndFrame();
        const std::vector<uint32_t> image = ReadBackBuffer();

        // The reference: every triangle placed here.
        std::vector<std::vector<Vector4>> strips;
        auto decoded = [&](const std::vector<uint8_t>& bytes) {
            std::vector<Vector4> v;
            for (size_t i = 0; i + 3 < bytes.size(); i += 4)
                v.push_back(Vector4(Decode(bytes[i]), Decode(bytes[i + 1]), Decode(bytes[i + 2]), 1.0f));
            return v;
        };
        std::vector<Vector4> tileStrip;
        for (const Vector4& p : decoded(quad)) tileStrip.push_back(Vector4(3 * p.x, 2 * p.y, p.z + 12, 1.0f));
        strips.push_back(tileStrip);
        for (const frLandscapeProp& prop : {header->props.Get()[0], header->props.Get()[1], header->props.Get()[2]}) {
            const float k = 1.0f / 32767.0f;
            const Matrix44 m = Matrix44FromQuaternionPosition(
                Quaternion(prop.rotation[0] * k, prop.rotation[1] * k, prop.rotation[2] * k, prop.rotation[3] * k),
                Vector4(prop.position[0], prop.position[1], prop.position[2] + 12, 1.0f));
            std::vector<Vector4> strip;
            for (const Vector4& p : decoded(triangle)) strip.push_back(TransformPoint(p, m));
            strips.push_back(strip);
        }
        m_device->Clear(kf3dClearColourTargets, f3dColour{0xFF000000u}, 1.0f, 0);
        f3dxEffectPool* pool = node.effect->GetPool();
        pool->currentEffect = node.effect;
        pool->currentTechnique = uint32_t(definition->FindTechnique("PortalDebug"));
        ASSERT_TRUE(node.effect->Commit());
        Vector4 rows[4];
        for (int i = 0; i < 4; ++i)
            rows[i] = Vector4(camera.viewProjection.row[0][i], camera.viewProjection.row[1][i],
                              camera.viewProjection.row[2][i], camera.viewProjection.row[3][i]);
        m_device->SetConstants(kf3dVertexConstantsF, 0, rows, 4);
        for (const std::vector<Vector4>& strip : strips) {
            auto* v = static_cast<float*>(m_device->LockStreamVertices(0, node.hullFormat, uint32_t(strip.size())));
            ASSERT_NE(v, nullptr);
            for (size_t i = 0; i < strip.size(); ++i) std::memcpy(v + 3 * i, &strip[i], 12);
            m_device->UnlockStream(0);
            m_device->Draw(kf3dPrimitiveTriangleStrip, uint32_t(strip.size() - 2), 0);
        }
        pool->currentEffect = nullptr;
        const std::vector<uint32_t> reference = ReadBackBuffer();
        ASSERT_EQ(image.size(), reference.size());
        uint32_t covered = 0, differing = 0;
        for (size_t i = 0; i < image.size(); ++i) {
            const bool a = (image[i] & 0xFFFFFF) != 0, b = (reference[i] & 0xFFFFFF) != 0;
            covered += a;
            differing += a != b;
        }
        EXPECT_GT(covered, 200u);  // the tile about 170 pixels, each prop about 14
        EXPECT_EQ(differing, 0u);
    }
    layer.RemoveView(&view);
#endif
}
