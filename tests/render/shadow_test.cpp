// Shadows of the fragment scene node on the recording backend: shadow-map
// sets and spot entries in the pipeline graph, the cascade, spot and
// overhead fittings, the caster culling volume and the hand-over of the
// frame's figures to the light records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "render/f3d/f3dFormat.h"
#include "render/f3d/f3dTexture.h"
#include "core/job/fJobSystem.h"
#include "platform/gpu/record/RecordDriver.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectDefinition.h"
#include "render/fragment/fFragmentDirectionalShadowNode.h"
#include "render/fragment/fFragmentPipeline.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fFragmentSceneNode.h"
#include "render/fragment/fFragmentView.h"
#include "render/support/SceneConstantsFixture.h"
#include "render/support/SoftRenderFixture.h"

namespace {

// The group given to every scene node that renders a spot or overhead shadow map in these tests.
constexpr uint32_t kShadowGroup = 3;

// Looks through the links on output port `output` of `from` for one reaching port `input` of `to`.
// An output index past the node's ports gives false instead of indexing out of range.
bool HasLink(const fFragmentNode* from, uint32_t output, const fFragmentNode* to, uint32_t input) {
    if (output >= from->outputs.Count()) return false;
    for (const fFragmentLink& l : from->outputs[output])
        if (l.node == to && l.input == input) return true;
    return false;
}

bool HasChild(const fFragmentNode* parent, const fFragmentNode* child) {
    for (const fFragmentNode* c : parent->children)
        if (c == child) return true;
    return false;
}

// Two nodes count as chained only when the link is recorded on both sides: a's depth and colour
// outputs list b, and b's inputs 0 and 1 name a.
bool Chained(const fFragmentNode* a, const fFragmentNode* b) {
    return HasLink(a, kFragmentPortDepth, b, kFragmentPortDepth) &&
           HasLink(a, kFragmentPortColour, b, kFragmentPortColour) && b->inputs[0].node == a &&
           b->inputs[1].node == a;
}

bool Finite(const Vector4& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

class ShadowTest : public SceneConstantsFixture {
protected:
    // Every Scene() node is built on the one pipeline the layer loads from the effects archive, so
    // the test stops if the layer does not yield exactly one.
    void SetUp() override {
        SceneConstantsFixture::SetUp();
        if (HasFatalFailure()) return;
        const std::string archive = GlobalArchive();
        m_layer = std::make_unique<fFragmentRenderLayer>(nullptr, m_device, m_pool, "effects", archive.c_str());
        ASSERT_EQ(m_layer->pipelines.Count(), 1u);
        m_pipe = m_layer->pipelines[0];
    }
    void TearDown() override {
        // The scene nodes are destroyed first, while the layer and its pipeline still exist.
        m_nodes.clear();
        m_layer.reset();
        SceneConstantsFixture::TearDown();
    }
    fFragmentSceneNode* Scene(uint32_t group = 0) {
        // The fixture owns each node until TearDown, so tests can keep raw pointers across calls.
        m_nodes.push_back(std::make_unique<fFragmentSceneNode>(m_pipe, group));
        return m_nodes.back().get();
    }
    // A view camera at p looking along +z.
    static void Place(f3dxCamera& camera, const Vector4& p, float nearDistance, float farDistance) {
        camera.position = Vector4(p.x, p.y, p.z, 1.0f);
        camera.nearDistance = nearDistance;
        camera.farDistance = farDistance;
        camera.aspectRatio = 16.0f / 9.0f;
        camera.fieldOfView = 1.0f;
        // Marks the camera fully dirty, so the fit recomputes everything from these fields.
        camera.dirty = kCameraDirtyAll;
    }

    std::unique_ptr<fFragmentRenderLayer> m_layer;
    fFragmentPipeline* m_pipe = nullptr;
    std::vector<std::unique_ptr<fFragmentSceneNode>> m_nodes;
};

// ---------------------------------------------------------------------------
// Shadow sets and spot entries

TEST_F(ShadowTest, DefaultShadowMapsShareOneChainedAtlasAndTheRendererComesAndGoesWithTheSets) {
    fFragmentSceneNode* scene = Scene();
    scene->SetTargetFormat(640, 360, f3dFormat_B8G8R8A8un_In8, 0);
    fFragmentSceneNode* receiver = Scene();
    int first = 0, second = 0;
    // The owner pointer is the key of the set: RemoveShadowMaps later finds the set by it, and
    // shadowSets[i].owner keeps it.
    ASSERT_TRUE(scene->AddDefaultShadowMaps(&first));
    ASSERT_EQ(scene->shadowSets.Count(), 1u);
    const fFragmentShadowSet a = scene->shadowSets[0];
    ASSERT_EQ(a.count, 4u);
    // Four 1024 tiles in one 2048 atlas, in row order: tile i starts at x = 1024 (i & 1), y = 1024
    // (i >> 1).
    const uint32_t origins[4][2] = {{0, 0}, {1024, 0}, {0, 1024}, {1024, 1024}};
    for (uint32_t i = 0; i < 4; ++i) {
        const fFragmentSceneNode* n = a.nodes[i];
        EXPECT_EQ(n->requested.width, 2048u);
        EXPECT_EQ(n->requested.height, 2048u);
        EXPECT_EQ(n->requested.format, uint32_t(f3dFormat_R32f_In32));
        EXPECT_EQ(n->hasRectangle, 1);
        EXPECT_EQ(n->rectangle[0], origins[i][0]);
        EXPECT_EQ(n->rectangle[1], origins[i][1]);
        EXPECT_EQ(n->rectangle[2], 1024u);
        EXPECT_EQ(n->rectangle[3], 1024u);
        // Each cascade's view carries one cascade bit, 16 << i, which gives 16, 32, 64 and 128 for
        // cascades 0 to 3.
        EXPECT_EQ(n->view->flags & kFragmentViewShadowCascades, 16u << i);
        EXPECT_EQ(n->clearFlags, kFragmentClearColour | kFragmentClearDepthStencil);
        EXPECT_EQ(n->shadowRole, 2u);
        EXPECT_EQ(n->shadowSetIndex, 0u);
        EXPECT_EQ(n->cascadeIndex, i);
        ASSERT_EQ(n->hooks.Count(), 1u);
        EXPECT_EQ(n->hooks[0], static_cast<fFragmentSceneHook*>(scene));
        if (i) {
            // Each cascade takes depth and colour from the one before, so the four passes render
            // in order into the same atlas.
            EXPECT_TRUE(Chained(a.nodes[i - 1], n)) << i;
        }
    }
    // Only the chain's tail hangs under the scene; the earlier cascades are reached through the
    // chain's links.
    EXPECT_TRUE(HasChild(scene, a.nodes[3]));
    EXPECT_FALSE(HasChild(scene, a.nodes[0]));
    // The first set creates the directional renderer with mode 5 and blur on. Its masks are sized
    // to the scene's 640 x 360 target, and it is hooked on the scene.
    auto* renderer = dynamic_cast<fFragmentDirectionalShadowNode*>(scene->shadowRenderer);
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(renderer->mode, 5u);
    EXPECT_EQ(renderer->blur, 1);
    EXPECT_EQ(renderer->clearValue, 1.0f);
    EXPECT_EQ(renderer->maskA->GetWidth(), 640u);
    EXPECT_EQ(renderer->maskB->GetHeight(), 360u);
    ASSERT_EQ(scene->hooks.Count(), 1u);
    EXPECT_EQ(scene->hooks[0], renderer);
    EXPECT_EQ(scene->depthNodeCount, 1u);
    EXPECT_NE(scene->depthNode, nullptr);

    // A receiver takes the sets there are and the sets to come.
    ASSERT_TRUE(scene->AddShadowReceiver(receiver, 0));
    EXPECT_TRUE(HasChild(receiver, a.nodes[3]));
    // Layout 1 with 512 tiles gives two cascades side by side, so the atlas is 1024 x 512 and the
    // second tile starts at x = 512.
    ASSERT_TRUE(scene->AddShadowMaps(&second, {1, 512}));
    const fFragmentShadowSet b = scene->shadowSets[1];
    ASSERT_EQ(b.count, 2u);
    EXPECT_EQ(b.nodes[0]->requested.width, 1024u);
    EXPECT_EQ(b.nodes[0]->requested.height, 512u);
    EXPECT_EQ(b.nodes[1]->rectangle[0], 512u);
    EXPECT_EQ(b.nodes[1]->shadowSetIndex, 1u);
    EXPECT_TRUE(HasChild(receiver, b.nodes[1]));
    // A second set reuses the renderer, its hook and the depth node; none of them is added twice.
    EXPECT_EQ(scene->shadowRenderer, renderer);
    EXPECT_EQ(scene->hooks.Count(), 1u);
    EXPECT_EQ(scene->depthNodeCount, 1u);

    // Removing the first set moves the second into its place.
    scene->RemoveShadowMaps(&first);
    ASSERT_EQ(scene->shadowSets.Count(), 1u);
    EXPECT_EQ(scene->shadowSets[0].owner, &second);
    EXPECT_EQ(b.nodes[0]->shadowSetIndex, 0u);
    EXPECT_EQ(b.nodes[1]->shadowSetIndex, 0u);
    EXPECT_EQ(receiver->children.Count(), 1u);
    EXPECT_TRUE(HasChild(receiver, b.nodes[1]));
    EXPECT_EQ(scene->shadowRenderer, renderer);
    // Removing an owner that is not listed is a no-op.
    scene->RemoveShadowMaps(&first);  // gone already: nothing happens
    EXPECT_EQ(scene->shadowSets.Count(), 1u);

    // Removing the last set also drops the renderer, its hook, the depth node, and every child the
    // sets gave the scene and the receivers.
    scene->RemoveShadowMaps(&second);
    EXPECT_TRUE(scene->shadowSets.IsEmpty());
    EXPECT_EQ(scene->shadowRenderer, nullptr);
    EXPECT_TRUE(scene->hooks.IsEmpty());
    EXPECT_EQ(scene->depthNode, nullptr);
    EXPECT_TRUE(receiver->children.IsEmpty());
    EXPECT_TRUE(scene->children.IsEmpty());

    // Layouts outside 0-3 and empty maps are refused; so is a directional
    // tile without room for the fit's margin.
    EXPECT_FALSE(scene->AddShadowMaps(&first, {4, 1024}));
    EXPECT_FALSE(scene->AddShadowMaps(&first, {-1, 1024}));
    EXPECT_FALSE(scene->AddShadowMaps(&first, {0, 0}));
    fFragmentDirectionalShadowRecord light;
    // For a directional record, a tile of 22 is refused and one of 23 accepted, so the margin
    // bound lies between them. The refused call leaves neither a set nor an entry.
    EXPECT_FALSE(scene->AddShadowMaps(&light, {3, 22}));
    EXPECT_TRUE(scene->shadowSets.IsEmpty());
    EXPECT_TRUE(scene->directionalShadows.IsEmpty());
    // A directional record also gets an entry linking the light to its cascade nodes, which is
    // what PrepareShadowViews fits.
    ASSERT_TRUE(scene->AddShadowMaps(&light, {2, 23}));
    ASSERT_EQ(scene->directionalShadows.Count(), 1u);
    const fFragmentDirectionalShadowEntry& entry = scene->directionalShadows[0];
    EXPECT_EQ(entry.light, &light);
    EXPECT_EQ(entry.layout, 2);
    EXPECT_EQ(entry.tileSize, 23);
    // Layout 2 means three cascades, taken from the set's nodes in order.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(entry.cascades[i], scene->shadowSets[0].nodes[i]);
    scene->RemoveShadowMaps(&light);
    EXPECT_TRUE(scene->directionalShadows.IsEmpty());
}

TEST_F(ShadowTest, RemovingSpotShadowsRelinksTheNeighboursAndKeepsTheChainInRecordOrder) {
    fFragmentSceneNode* scene = Scene();
    fFragmentSceneNode* receiver = Scene();
    // The receiver is registered before any spot shadow exists, so every later spot node becomes
    // its child as it is added.
    ASSERT_TRUE(scene->AddShadowReceiver(receiver, 7));
    fFragmentSpotShadowRecord lights[4];
    fFragmentSceneNode* nodes[4];
    for (int i = 0; i < 4; ++i) {
        nodes[i] = new fFragmentSceneNode(m_pipe, kShadowGroup);
        // Each new spot node is appended to the chain after the previous one.
        ASSERT_TRUE(scene->AddSpotShadow(&lights[i], nodes[i]));
        if (i) {
            EXPECT_TRUE(Chained(nodes[i - 1], nodes[i]));
        }
        EXPECT_TRUE(HasChild(receiver, nodes[i]));
    }
    // A light already listed is refused, even with a different node.
    EXPECT_FALSE(scene->AddSpotShadow(&lights[0], nodes[1]));  // listed already
    // Unlike the directional chain, the spot chain's head is the scene's child.
    EXPECT_TRUE(HasChild(scene, nodes[0]));

    // Removing a middle entry links its two neighbours directly and keeps the remaining entries in
    // their order of addition.
    scene->RemoveSpotShadow(&lights[1]);
    ASSERT_EQ(scene->spotShadows.Count(), 3u);
    EXPECT_TRUE(Chained(nodes[0], nodes[2]));
    EXPECT_FALSE(HasLink(nodes[0], kFragmentPortDepth, nodes[1], kFragmentPortDepth));
    EXPECT_EQ(scene->spotShadows[1].light, &lights[2]);
    EXPECT_EQ(scene->spotShadows[2].light, &lights[3]);
    EXPECT_EQ(receiver->children.Count(), 3u);

    // The chain's tail next: its neighbour ends the chain.
    scene->RemoveSpotShadow(&lights[3]);
    ASSERT_EQ(scene->spotShadows.Count(), 2u);
    // Both output ports of the new tail are left without links.
    EXPECT_TRUE(nodes[2]->outputs[0].IsEmpty());
    EXPECT_TRUE(nodes[2]->outputs[1].IsEmpty());

    // The head: the next node heads the chain, with nothing on its inputs.
    scene->RemoveSpotShadow(&lights[0]);
    ASSERT_EQ(scene->spotShadows.Count(), 1u);
    // The new head's depth and colour inputs are cleared, and it takes the old head's place under
    // the scene.
    EXPECT_EQ(nodes[2]->inputs[0].node, nullptr);
    EXPECT_EQ(nodes[2]->inputs[1].node, nullptr);
    EXPECT_TRUE(HasChild(scene, nodes[2]));
    EXPECT_EQ(receiver->children.Count(), 1u);
    scene->RemoveSpotShadow(&lights[0]);  // not listed: nothing happens
    EXPECT_EQ(scene->spotShadows.Count(), 1u);
}

// ---------------------------------------------------------------------------
// Directional cascades

class CascadeTest : public ShadowTest {
protected:
    // A scene node with one directional entry of that layout and tile size,
    // without cascade nodes.
    fFragmentSceneNode* WithLight(int32_t layout, int32_t tile) {
        fFragmentSceneNode* scene = Scene();
        m_light.direction = Vector4(0.3f, -1.0f, 0.2f);
        // The entry is pushed directly with empty cascades, so the fit runs on the record alone,
        // with no cascade nodes to update.
        scene->directionalShadows.PushBack({&m_light, {}, layout, tile});
        return scene;
    }
    void Fit(fFragmentSceneNode* scene, float nearDistance, float farDistance) {
        f3dxCamera& camera = *scene->view->camera;
        Place(camera, Vector4(3.0f, 2.0f, -5.0f), nearDistance, farDistance);
        // PrepareShadowViews reads the view camera just placed, so the placement must come first.
        scene->PrepareShadowViews();
    }
    fFragmentDirectionalShadowRecord m_light;
};

TEST_F(CascadeTest, ALayoutWithoutCascadesResetsAllFourAndPublishesNoShadow) {
    fFragmentSceneNode* scene = WithLight(-1, 1024);
    // Any non-null value works here; the fit must reset the texture to null when there are no
    // cascades.
    m_light.shadowTexture = reinterpret_cast<f3dTexture*>(&m_light);  // stale from an earlier frame
    m_light.fadeFraction = 0.5f;
    Fit(scene, 0.1f, 1000.0f);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(m_light.texelSizes[c], 0.0f);
        EXPECT_EQ(Length3(m_light.uRows[c]) + std::fabs(m_light.uRows[c].w), 0.0f);
        EXPECT_EQ(Length3(m_light.vRows[c]) + std::fabs(m_light.vRows[c].w), 0.0f);
        EXPECT_EQ(m_light.depthRows[c].x, 1.0f);
        // The reset state of an unused cascade: zero texel size, zero u and v rows, and a depth
        // row of x 1 with w -9999. The resolve records below use the same values for their unused
        // cascades.
        EXPECT_EQ(m_light.depthRows[c].w, -9999.0f);
        EXPECT_EQ(m_light.fadeData[c], 0.0f);
    }
    EXPECT_EQ(m_light.layout, -1);
    EXPECT_EQ(m_light.shadowTexture, nullptr);
    EXPECT_EQ(Length3(m_light.lastCascadeSelect) + std::fabs(m_light.lastCascadeSelect.w), 0.0f);
    // The record is still marked in use, with layout -1, so readers see no shadow instead of last
    // frame's figures.
    EXPECT_EQ(m_light.inUse, 1);
}

TEST_F(CascadeTest, ASplitBeyondFarIsClampedAndTheLaterCascadesAreEmptyAndIdle) {
    fFragmentSceneNode* scene = Scene();
    scene->SetTargetFormat(320, 200, f3dFormat_B8G8R8A8un_In8, 0);
    m_light.direction = Vector4(0.3f, -1.0f, 0.2f);
    m_light.nearRadii[0] = 2.0f;
    m_light.nearRadii[1] = 3.0f;
    m_light.nearRadii[2] = 4.0f;
    m_light.nearRadii[3] = 5.0f;
    ASSERT_TRUE(scene->AddShadowMaps(&m_light, {3, 1024}));
    Fit(scene, 0.1f, 100.0f);
    const fFragmentDirectionalShadowEntry& entry = scene->directionalShadows[0];
    for (int c = 0; c < 3; ++c) {
        // A live cascade has a positive texel size, finite rows, an active node and an
        // orthographic camera.
        EXPECT_GT(m_light.texelSizes[c], 0.0f) << c;
        EXPECT_TRUE(Finite(m_light.uRows[c]) && Finite(m_light.vRows[c]) && Finite(m_light.depthRows[c])) << c;
        EXPECT_EQ(entry.cascades[c]->shadowIdle, 0) << c;
        EXPECT_EQ(entry.cascades[c]->view->camera->projectionMode, kProjectionOrthographic);
    }
    // Cascade 2 ends at far: a wider slice than the one ending at 50.
    EXPECT_GT(m_light.texelSizes[2], m_light.texelSizes[1]);
    // The cascade after the one clamped at far gets a zero texel size and the reset depth row. Its
    // node goes idle.
    EXPECT_EQ(m_light.texelSizes[3], 0.0f);
    EXPECT_EQ(m_light.depthRows[3].w, -9999.0f);
    EXPECT_EQ(entry.cascades[3]->shadowIdle, 1);
    // Far radii: the next cascade's near radius in this cascade's texels;
    // next to the empty cascade (and for it) the near radius.
    EXPECT_FLOAT_EQ(m_light.farRadii[0], 3.0f * m_light.texelSizes[1] / m_light.texelSizes[0]);
    EXPECT_FLOAT_EQ(m_light.farRadii[1], 4.0f * m_light.texelSizes[2] / m_light.texelSizes[1]);
    // With no live cascade after it, a cascade's far radius is its own near radius; the empty
    // cascade 3 is treated the same way.
    EXPECT_EQ(m_light.farRadii[2], 4.0f);
    EXPECT_EQ(m_light.farRadii[3], 5.0f);

    // An idle cascade node draws nothing, not even its clear.
    entry.cascades[3]->Execute();
    EXPECT_EQ(m_pipe->boundColour, nullptr);

    // A far plane beyond every split: four live cascades, the last far
    // radius its near one.
    Fit(scene, 0.1f, 1000.0f);
    EXPECT_EQ(entry.cascades[3]->shadowIdle, 0);
    EXPECT_GT(m_light.texelSizes[3], m_light.texelSizes[2]);
    EXPECT_FLOAT_EQ(m_light.farRadii[2], 5.0f * m_light.texelSizes[3] / m_light.texelSizes[2]);
    EXPECT_EQ(m_light.farRadii[3], 5.0f);
}

TEST_F(CascadeTest, SnappedCascadeCamerasSitOnMultiplesOfEightTexels) {
    fFragmentSceneNode* scene = Scene();
    m_light.direction = Vector4(-0.4f, -0.8f, 0.45f);
    ASSERT_TRUE(scene->AddShadowMaps(&m_light, {3, 1024}));
    Fit(scene, 0.5f, 800.0f);
    const fFragmentDirectionalShadowEntry& entry = scene->directionalShadows[0];
    for (int c = 0; c < 4; ++c) {
        const f3dxCamera& camera = *entry.cascades[c]->view->camera;
        // The snapping step is eight texels of this cascade. For example, 0.01 world units per
        // texel makes unit 0.08.
        const float unit = 8.0f * m_light.texelSizes[c];
        ASSERT_GT(unit, 0.0f);
        // The tile spans 1024 x texelSize world units, and orthoScale maps half of that to 1.
        EXPECT_NEAR(camera.orthoScale, 2.0f / (1024.0f * m_light.texelSizes[c]), 1e-6f);
        for (int k = 0; k < 3; ++k) {
            const float steps = Dot3(camera.position, camera.orientation[k]) / unit;
            // The camera position, measured along each light axis, is a whole number of snapping
            // steps, within rounding.
            EXPECT_NEAR(steps, std::round(steps), 2e-3f) << c << " axis " << k;
        }
        // The light basis: orthonormal rows with the light direction forward.
        EXPECT_NEAR(Dot3(camera.orientation[2], Normalise3(m_light.direction)), 1.0f, 1e-5f);
        EXPECT_NEAR(Dot3(camera.orientation[0], camera.orientation[1]), 0.0f, 1e-5f);
        // The second camera and the caster volume went to the view.
        EXPECT_EQ(entry.cascades[c]->view->secondCamera.position.x, camera.position.x);
        // The fit hands the view a second camera and a caster culling volume with at least one
        // plane.
        EXPECT_GT(entry.cascades[c]->view->cullVolume.planeCount, 0u);
    }
}

TEST_F(CascadeTest, AtlasRowsMapTheCascadeCentreToItsTileAndTheAtlasFiguresFollowTheLayout) {
    struct Case {
        int32_t layout;
        int32_t tile;
        float w, h;
        float scale[2];
        // scale is half of the tile's share of the atlas on each axis. For layout 1 with 512 tiles
        // in a 1024 x 512 atlas, a tile covers 0.5 of u, so its scale is 0.25.
        float centres[4][2];  // tile centres before the half-texel shift
    };
    const Case cases[] = {
        {0, 256, 256, 256, {0.5f, 0.5f}, {{0.5f, 0.5f}}},
        {1, 512, 1024, 512, {0.25f, 0.5f}, {{0.25f, 0.5f}, {0.75f, 0.5f}}},
        {2, 300, 900, 300, {1 / 6.0f, 0.5f}, {{1 / 6.0f, 0.5f}, {0.5f, 0.5f}, {5 / 6.0f, 0.5f}}},
        {3, 1024, 2048, 2048, {0.25f, 0.25f}, {{0.25f, 0.25f}, {0.75f, 0.25f}, {0.25f, 0.75f}, {0.75f, 0.75f}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.layout);
        fFragmentSceneNode* scene = Scene();
        fFragmentDirectionalShadowRecord light;
        light.direction = Vector4(0.2f, -1.0f, 0.1f);
        light.fadeFraction = 0.25f;
        ASSERT_TRUE(scene->AddShadowMaps(&light, {k.layout, uint32_t(k.tile)}));
        Place(*scene->view->camera, Vector4(0, 5, 0), 0.1f, 1000.0f);
        scene->PrepareShadowViews();
        const fFragmentDirectionalShadowEntry& entry = scene->directionalShadows[0];
        const float s = float(k.tile);
        for (int c = 0; c <= k.layout; ++c) {
            const f3dxCamera& camera = *entry.cascades[c]->view->camera;
            // A point on the receiver camera's axis lands on the tile centre
            // (with the half-texel shift); one a half-width to the right
            // moves by the tile's x scale.
            const Vector4 onAxis = camera.position + camera.orientation[2] * 10.0f;
            Vector4 p = onAxis;
            p.w = 1.0f;
            // scale / s is half a texel of the whole atlas. For layout 1, 0.25 / 512 = 1 / 2048,
            // which is half of one of the 1024 columns.
            const float ox = k.centres[c][0] + k.scale[0] / s;
            const float oy = k.centres[c][1] + k.scale[1] / s;
            EXPECT_NEAR(Dot4(light.uRows[c], p), ox, 1e-4f) << c;
            EXPECT_NEAR(Dot4(light.vRows[c], p), oy, 1e-4f) << c;
            // 1 / orthoScale is the view's half-width, so stepping that far along the right axis
            // moves u by the tile's x scale.
            Vector4 right = onAxis + camera.orientation[0] * (1.0f / camera.orthoScale);
            right.w = 1.0f;
            EXPECT_NEAR(Dot4(light.uRows[c], right) - ox, k.scale[0], 1e-4f) << c;
            Vector4 up = onAxis + camera.orientation[1] * (1.0f / camera.orthoScale);
            up.w = 1.0f;
            // v runs the other way: stepping up lowers v by the tile's y scale.
            EXPECT_NEAR(Dot4(light.vRows[c], up) - oy, -k.scale[1], 1e-4f) << c;
        }
        // Cascades past the layout stay reset, with zero texel sizes.
        for (int c = k.layout + 1; c < 4; ++c) EXPECT_EQ(light.texelSizes[c], 0.0f);
        // mapSize holds the atlas width and height, then their reciprocals.
        EXPECT_EQ(light.mapSize.x, k.w);
        EXPECT_EQ(light.mapSize.y, k.h);
        EXPECT_FLOAT_EQ(light.mapSize.z, 1.0f / k.w);
        EXPECT_FLOAT_EQ(light.mapSize.w, 1.0f / k.h);
        // lastCascadeSelect is one-hot: 1 in the lane of the last cascade, 0 elsewhere.
        for (int lane = 0; lane < 4; ++lane) EXPECT_EQ(light.lastCascadeSelect[lane], lane == k.layout ? 1.0f : 0.0f);
        EXPECT_EQ(light.lastCascade, uint32_t(k.layout));
        EXPECT_EQ(light.layout, k.layout);
        EXPECT_EQ(light.tileSize, k.tile);
        // The fade runs over fadeFraction, here a quarter, of the last cascade's depth range.
        // fadeData[0] is its reciprocal; for layout 0 that is 1 / (split[0] x 0.25).
        const float start = k.layout ? light.splitDistances[k.layout - 1] : 0.0f;
        const float range = (light.splitDistances[k.layout] - start) * 0.25f;
        EXPECT_FLOAT_EQ(light.fadeData[0], 1.0f / range);
        EXPECT_EQ(light.fadeData[1], 1.0f);
        EXPECT_EQ(light.fadeData[2], 0.0f);
        EXPECT_EQ(light.fadeData[3], 1.0f);
        // The published texture is the last cascade node's colour texture. The chain shares one
        // atlas, so this is the whole atlas.
        EXPECT_EQ(light.shadowTexture, entry.cascades[k.layout]->colourTexture);
    }
}

TEST_F(CascadeTest, FadeDataIsZeroWithoutAFadeRange) {
    fFragmentSceneNode* scene = WithLight(3, 1024);
    // A zero fraction and a tiny one both give all-zero fade data, so the fade never divides by a
    // near-empty range.
    for (float fraction : {0.0f, 1e-9f}) {
        m_light.fadeFraction = fraction;
        Fit(scene, 0.1f, 1000.0f);
        for (float f : m_light.fadeData) EXPECT_EQ(f, 0.0f) << fraction;
    }
}

// ---------------------------------------------------------------------------
// The caster culling volume

class CasterVolumeTest : public ::testing::Test {
protected:
    void SetUp() override {
        slice.nearDistance = 1.0f;
        slice.farDistance = 10.0f;
        slice.aspectRatio = 1.0f;
        slice.fieldOfView = 1.0f;
        slice.dirty = kCameraDirtyAll;
        // The slice is a square frustum from 1 to 10. UpdateFrustum fills the frustumCorners that
        // the tests check against the volume.
        slice.UpdateFrustum();
        out.planes = planes;
        // The volume writes into the fixture's arrays, which have room for 12 planes and 18
        // corners.
        out.corners = corners;
    }
    void LightAlong(const Vector4& direction) {
        const Vector4 d = Normalise3(direction);
        light.orientation[2] = d;
        // The light looks along d from 100 units before the origin. For a light along +z, that
        // puts the light at z = -100.
        light.position = Vector4(0.0f, 0.0f, 0.0f, 1.0f) - d * 100.0f;
        light.position.w = 1.0f;
    }
    // Returns the largest signed distance dot(n, p) - w over the volume's planes. A value of 0 or
    // less means p is inside all of them. With no planes, it stays at -1e30, so every point counts
    // as inside.
    float Worst(const Vector4& p) const {
        float worst = -1e30f;
        for (uint32_t i = 0; i < out.planeCount; ++i) worst = std::max(worst, Dot3(out.planes[i], p) - out.planes[i].w);
        return worst;
    }
    f3dxCamera slice;
    f3dxCamera light;
    Vector4 planes[12];
    Vector4 corners[18];
    f3dxFrustum out{};
};

TEST_F(CasterVolumeTest, ALightFromStraightAheadKeepsTheFarFaceAndOnePlanePerSilhouetteEdge) {
    LightAlong(Vector4(0, 0, 1));
    slice.BuildShadowCasterVolume(out, light, Vector4(), false);
    // Looking straight down the slice, the volume keeps the far face plus one plane per edge of
    // the slice's outline, five planes in all.
    ASSERT_EQ(out.planeCount, 5u);
    EXPECT_NEAR(Dot3(out.planes[0], Vector4(0, 0, 1)), 1.0f, 1e-5f);  // the far face
    EXPECT_EQ(out.cornerCount, 8u);
    for (const Vector4& c : slice.frustumCorners) EXPECT_LE(Worst(c), 1e-3f);
    // Casters between the light and the slice are inside; beside it not.
    EXPECT_LE(Worst(Vector4(0, 0, -50)), 0.0f);
    // A point off to the side and one past the far face lie outside. A point between the light and
    // the slice lies inside, since casters there can shadow the slice.
    EXPECT_GT(Worst(Vector4(30, 0, 5)), 0.0f);
    EXPECT_GT(Worst(Vector4(0, 0, 20)), 0.0f);
    // The silhouette corners are moved onto the light's plane.
    EXPECT_NEAR(out.corners[0].z, -100.0f, 1e-3f);
    // The flag marks the volume's apex as a direction: the light is treated as directional, not as
    // a point.
    EXPECT_EQ(out.flags, uint32_t(kFrustumApexIsDirection));
}

TEST_F(CasterVolumeTest, ObliqueLightsStayWithinTwelvePlanesAndEighteenPointsAndHoldTheSlice) {
    const Vector4 directions[] = {Vector4(1, -1, 0.3f), Vector4(0.2f, -1, -0.7f), Vector4(-1, 0, 0),
                                  Vector4(0, 0, -1), Vector4(0.5f, 0.5f, 0.5f)};
    for (const Vector4& d : directions) {
        LightAlong(d);
        for (bool clip : {false, true}) {
            // The plane (1, 0, 0, 0.5) keeps x at most 0.5. With clipping on, only the slice
            // corners on the kept side have to lie in the volume.
            slice.BuildShadowCasterVolume(out, light, Vector4(1, 0, 0, 0.5f), clip);
            EXPECT_GT(out.planeCount, 0u);
            EXPECT_LE(out.planeCount, 12u);
            EXPECT_LE(out.cornerCount, 18u);
            for (const Vector4& c : slice.frustumCorners)
                if (!clip || c.x <= 0.5f) {
                    EXPECT_LE(Worst(c), 1e-3f) << d.x << " " << d.y << " " << d.z;
                }
        }
    }
}

TEST_F(CasterVolumeTest, AClipPlaneThroughTheSliceAddsItsFace) {
    LightAlong(Vector4(0.5f, 0.0f, 1.0f));
    const Vector4 clipPlane(1, 0, 0, 0);  // keeps x <= 0
    slice.BuildShadowCasterVolume(out, light, clipPlane, false);
    bool found = false;
    // Without clipping, the plane is ignored, so no face matches its normal.
    for (uint32_t i = 0; i < out.planeCount; ++i) found |= Dot3(out.planes[i], clipPlane) > 0.9999f;
    EXPECT_FALSE(found);
    slice.BuildShadowCasterVolume(out, light, clipPlane, true);
    found = false;
    for (uint32_t i = 0; i < out.planeCount; ++i)
        found |= Dot3(out.planes[i], clipPlane) > 0.9999f && std::fabs(out.planes[i].w) < 1e-5f;
    EXPECT_TRUE(found);
    // The kept corners lie on the kept side.
    for (uint32_t i = 0; i < out.cornerCount; ++i) EXPECT_LE(out.corners[i].x, 1e-4f);
}

// ---------------------------------------------------------------------------
// Spot tiles

class SpotTest : public ShadowTest {
protected:
    // n lights whose axes pass through the camera at the origin (level 0).
    void AddLevelZero(fFragmentSceneNode* scene, int n) {
        for (int i = 0; i < n; ++i) {
            auto light = std::make_unique<fFragmentSpotShadowRecord>();
            // Light i sits at (i, 0, -5) and aims at the origin along (-i, 0, 5), so each axis
            // passes through the camera at level 0.
            light->position = Vector4(float(i), 0.0f, -5.0f, 1.0f);
            light->direction = Normalise3(Vector4(-float(i), 0.0f, 5.0f));
            light->range = 20.0f;
            light->coneAngle = 1.0f;
            Add(scene, std::move(light));
        }
    }
    void Add(fFragmentSceneNode* scene, std::unique_ptr<fFragmentSpotShadowRecord> light) {
        auto* node = new fFragmentSceneNode(m_pipe, kShadowGroup);
        // Every spot node renders into a 1024 square R32f target; this is the atlas the tiles are
        // cut from.
        node->SetTargetFormat(1024, 1024, f3dFormat_R32f_In32, 0);
        ASSERT_TRUE(scene->AddSpotShadow(light.get(), node));
        m_lights.push_back(std::move(light));
    }
    void Fit(fFragmentSceneNode* scene) {
        Place(*scene->view->camera, Vector4(0, 0, 0), 0.1f, 1000.0f);
        scene->PrepareShadowViews();
    }
    static std::vector<uint32_t> Rect(const fFragmentNode* n) {
        return {n->rectangle[0], n->rectangle[1], n->rectangle[2], n->rectangle[3]};
    }
    std::vector<std::unique_ptr<fFragmentSpotShadowRecord>> m_lights;
};

TEST_F(SpotTest, LevelZeroLightsFillThreeQuartersAndTheFourthMovesOnToTheNextQuarter) {
    fFragmentSceneNode* scene = Scene();
    AddLevelZero(scene, 4);
    // Dirty is cleared so the test can see whether the fit itself marks the pipeline for a
    // rebuild.
    m_pipe->dirty = 0;
    Fit(scene);
    EXPECT_EQ(m_pipe->dirty, 1);  // the first rectangles rebuild the program
    const std::vector<std::vector<uint32_t>> want = {
        {0, 0, 512, 512}, {0, 512, 512, 512}, {512, 0, 512, 512}, {512, 512, 256, 256}};
    for (int i = 0; i < 4; ++i) {
        const fFragmentSpotShadowEntry& e = scene->spotShadows[i];
        EXPECT_EQ(e.level, 0u) << i;
        EXPECT_EQ(Rect(e.node), want[i]) << i;
        EXPECT_EQ(e.node->hasRectangle, 1);
        EXPECT_EQ(e.node->shadowIdle, 0);
        EXPECT_EQ(e.light->shadowTexture, e.node->colourTexture);
    }
    const fFragmentSpotShadowRecord& first = *m_lights[0];
    // The mapping for tile (0, 0, 512) in the 1024 atlas: scale 512 / 1024 / 2 = 0.25, with v
    // negated; the offsets are the tile centre, 0.25 and 0.25. The second tile starts at y 512, so
    // its v centre is 0.75.
    EXPECT_FLOAT_EQ(first.tileMapping.x, 0.25f);
    EXPECT_FLOAT_EQ(first.tileMapping.y, -0.25f);
    EXPECT_FLOAT_EQ(first.tileMapping.z, 0.25f);
    EXPECT_FLOAT_EQ(first.tileMapping.w, 0.25f);
    EXPECT_FLOAT_EQ(m_lights[1]->tileMapping.w, 0.75f);
    const f3dxCamera& camera = *scene->spotShadows[0].node->view->camera;
    // The cone widens by tile / (tile - 2) texels, 1 / (1 - 2 / 512) for a 512 tile.
    EXPECT_FLOAT_EQ(camera.fieldOfView, 1.0f / (1.0f - 2.0f / 512.0f));
    // Far is the light's range of 20, and near is a thousandth of it.
    EXPECT_FLOAT_EQ(camera.nearDistance, 0.02f);
    EXPECT_FLOAT_EQ(camera.farDistance, 20.0f);
    // The light's shadow matrix takes its values from the tile camera's view-projection.
    EXPECT_EQ(first.shadowMatrix[3].z, camera.viewProjection.row[3].z);
    EXPECT_NEAR(Dot3(camera.orientation[2], Vector4(0, 0, 1)), 1.0f, 1e-5f);

    // Set rectangles do not rebuild the program again.
    m_pipe->dirty = 0;
    Fit(scene);
    EXPECT_EQ(m_pipe->dirty, 0);
}

TEST_F(SpotTest, TheTwentyFirstLevelZeroLightTakesTheLastEightTexelTileAndLaterOnesGetNoShadow) {
    fFragmentSceneNode* scene = Scene();
    // A far light first in the list: level 7, past the last tile.
    auto far = std::make_unique<fFragmentSpotShadowRecord>();
    far->position = Vector4(436.0f, 0.0f, 0.0f, 1.0f);
    far->direction = Vector4(0, 0, 1);
    far->range = 10.0f;
    far->coneAngle = 1.0f;
    Add(scene, std::move(far));
    AddLevelZero(scene, 22);
    Fit(scene);
    const fFragmentSpotShadowEntry& farEntry = scene->spotShadows[0];
    EXPECT_EQ(farEntry.level, 7u);
    EXPECT_EQ(farEntry.node->shadowIdle, 1);
    EXPECT_EQ(farEntry.light->shadowTexture, nullptr);
    const fFragmentSpotShadowEntry& last = scene->spotShadows[21];  // the 21st level-0 light
    // Three tiles per level for seven levels, 512 down to 8, gives 21 tiles. Placed column by
    // column, the third 8-texel tile sits at (1016, 1008).
    EXPECT_EQ(Rect(last.node), (std::vector<uint32_t>{1016, 1008, 8, 8}));
    EXPECT_EQ(last.node->shadowIdle, 0);
    const fFragmentSpotShadowEntry& none = scene->spotShadows[22];
    // Once the tiles run out, the node idles and the light publishes no texture.
    EXPECT_EQ(none.node->shadowIdle, 1);
    EXPECT_EQ(none.light->shadowTexture, nullptr);
    EXPECT_TRUE(std::isfinite(last.node->view->camera->fieldOfView));
}

// ---------------------------------------------------------------------------
// Overhead views

TEST_F(ShadowTest, AnOverheadViewSnapsToItsTexelAndMapsTheBoxIntoTextureSpace) {
    fFragmentSceneNode* scene = Scene();
    fFragmentSceneNode* node = Scene(kShadowGroup);
    node->SetTargetFormat(256, 256, f3dFormat_R32f_In32, 0);
    fFragmentOverheadViewRecord record;
    record.radius = 10.0f;
    record.boxMin = Vector4(-100, -3, -100);
    record.boxMax = Vector4(100, 17, 100);
    // An overhead view with zero tiles across is refused.
    EXPECT_FALSE(scene->AddOverheadView(&record, node, 0));
    ASSERT_TRUE(scene->AddOverheadView(&record, node, 16));
    Place(*scene->view->camera, Vector4(3.3f, 5.0f, 7.7f), 0.1f, 1000.0f);
    scene->PrepareShadowViews();

    const f3dxCamera& camera = *node->view->camera;
    // The overhead texel is radius / tiles = 10 / 16 = 0.625. The camera's x and z are snapped to
    // whole multiples of it.
    const float texel = 10.0f / 16.0f;
    for (float v : {camera.position.x, camera.position.z}) {
        const float steps = v / texel;
        EXPECT_NEAR(steps, std::round(steps), 1e-4f);
    }
    // The camera sits at the box top, 17. Far is 21, one more than the box height of 17 - (-3) =
    // 20, and near is a thousandth of far. orthoScale is 2 / radius = 0.2.
    EXPECT_EQ(camera.position.y, 17.0f);
    EXPECT_FLOAT_EQ(camera.farDistance, 21.0f);
    EXPECT_FLOAT_EQ(camera.nearDistance, 0.021f);
    EXPECT_FLOAT_EQ(camera.orthoScale, 0.2f);
    EXPECT_EQ(camera.projectionMode, kProjectionOrthographic);
    // The point below the camera maps to the texture's centre; the view is
    // R across (view scale 2 / R), so half of R along +x reaches its right
    // edge and half along +z its top edge.
    const Vector4 below(camera.position.x, 0.0f, camera.position.z, 1.0f);
    const Vector4 centre = TransformVector4(below, record.viewMatrix);
    EXPECT_NEAR(centre.x, 0.5f, 1e-5f);
    EXPECT_NEAR(centre.y, 0.5f, 1e-5f);
    const Vector4 right = TransformVector4(below + Vector4(5, 0, 0, 0), record.viewMatrix);
    EXPECT_NEAR(right.x, 1.0f, 1e-5f);
    const Vector4 ahead = TransformVector4(below + Vector4(0, 0, 5, 0), record.viewMatrix);
    EXPECT_NEAR(ahead.y, 0.0f, 1e-5f);
    // texelFigures are the tile count on each axis, then their reciprocals.
    EXPECT_EQ(record.texelFigures[0], 16.0f);
    EXPECT_EQ(record.texelFigures[1], 16.0f);
    EXPECT_EQ(record.texelFigures[2], 1.0f / 16.0f);
    EXPECT_EQ(record.texelFigures[3], 1.0f / 16.0f);
}

}  // namespace

// ---------------------------------------------------------------------------
// The resolve's textures and constants

namespace {

struct Offset {
    int8_t x, y;
    // Orders by x, then by y, so sorted lists of offsets can be compared value by value.
    bool operator<(const Offset& o) const { return x != o.x ? x < o.x : y < o.y; }
    bool operator==(const Offset& o) const { return x == o.x && y == o.y; }
};

// The A (lanes 0, 1) or B (lanes 2, 3) offsets of a kernel level.
std::vector<Offset> ReadOffsets(f3dTexture* t, uint32_t level, int lanes) {
    std::vector<Offset> out;
    // Level sizes run 32, 16, 8, 4, 2, 1. The max keeps a level at least one texel wide for any
    // shift.
    const uint32_t size = std::max(1u, 32u >> level);
    int32_t pitch = 0;
    auto* bits = static_cast<const uint8_t*>(t->Lock(0, level, &pitch, true));
    if (!bits) return out;
    for (uint32_t j = 0; j < size; ++j)
        for (uint32_t i = 0; i < size; ++i) {
            // Each texel is four signed bytes. lanes 0 selects the A pair and lanes 2 the B pair.
            const auto* p = reinterpret_cast<const int8_t*>(bits + size_t(j) * size_t(pitch) + 4 * i);
            out.push_back({p[lanes], p[lanes + 1]});
        }
    t->Unlock(0, level);
    return out;
}

}  // namespace

TEST_F(ShadowTest, KernelTexturesHoldShuffledOffsetsOfTheirSectorsAndRadii) {
    fFragmentShadowResolve resolve(m_layer.get(), 64, 32);
    ASSERT_TRUE(resolve.EnsureKernels3());
    f3dTexture* first = resolve.kernels3[0];
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(resolve.EnsureKernels3());
    // A second call keeps the first texture, and the 2-sector set stays absent until its own
    // Ensure call.
    EXPECT_EQ(resolve.kernels3[0], first);  // made once
    EXPECT_EQ(resolve.kernels2[0], nullptr);
    EXPECT_EQ(first->GetFormat(), uint32_t(f3dFormat_R8G8B8A8sn_In8));
    EXPECT_EQ(first->GetLevelCount(), 6u);

    // Texture 2 of the set: A from -pi/3 to pi/3, B from 2pi/3 to 4pi/3.
    const float pi = 3.14159265f;
    f3dTexture* t = resolve.kernels3[1];
    for (uint32_t level = 0; level < 6; ++level) {
        SCOPED_TRACE(level);
        const uint32_t size = 32u >> level;
        for (int lanes : {0, 2}) {
            const float from = lanes ? 2 * pi / 3 : -pi / 3;
            const std::vector<Offset> got = ReadOffsets(t, level, lanes);
            ASSERT_EQ(got.size(), size_t(size) * size);
            // The same values as the unshuffled grid, by distribution.
            std::vector<Offset> want;
            for (uint32_t j = 0; j < size; ++j)
                for (uint32_t i = 0; i < size; ++i) {
                    // The unshuffled grid: angle steps across the sector along i, radius from 0.1
                    // to 1 along j, both scaled by 127 into signed bytes.
                    const float angle = from + float(i) / float(size) * (2 * pi / 3);
                    const float radius = 0.1f + float(j) / float(size) * 0.9f;
                    want.push_back({int8_t(std::lround(127 * radius * std::cos(angle))),
                                    int8_t(std::lround(127 * radius * std::sin(angle)))});
                }
            int inPlace = 0;
            for (size_t k = 0; k < got.size(); ++k) {
                const float radius = std::hypot(float(got[k].x), float(got[k].y)) / 127.0f;
                // The 0.012 margin allows for rounding each component to a byte: 1.5 / 127 is
                // about 0.0118.
                EXPECT_GE(radius, 0.1f - 0.012f);
                EXPECT_LE(radius, 1.0f + 0.012f);
                inPlace += got[k] == want[k];
            }
            if (size == 1) {
                EXPECT_TRUE(got[0] == want[0]);  // not shuffled
            }
            if (size >= 8) {
                // From 8 x 8 up, fewer than half the offsets may stay in their grid place, so the
                // grid is shuffled.
                EXPECT_LT(inPlace, int(got.size() / 2));
            }
            std::vector<Offset> sortedGot = got, sortedWant = want;
            std::sort(sortedGot.begin(), sortedGot.end());
            std::sort(sortedWant.begin(), sortedWant.end());
            int differ = 0;  // the fast sine and cosine may round a value by one
            for (size_t k = 0; k < got.size(); ++k)
                differ += std::abs(sortedGot[k].x - sortedWant[k].x) > 1 ||
                          std::abs(sortedGot[k].y - sortedWant[k].y) > 1;
            // At most one value in fifty may be off by more than one once both lists are sorted.
            EXPECT_LE(differ, int(got.size() / 50));
        }
    }
    EXPECT_TRUE(resolve.EnsureKernels2());
    EXPECT_TRUE(resolve.EnsureKernels4());
    EXPECT_NE(resolve.kernels4[3], nullptr);
}

TEST_F(ShadowTest, TheJitterTextureHoldsEachByteFourTimesShuffled) {
    fFragmentShadowResolve resolve(m_layer.get(), 64, 32);
    ASSERT_TRUE(resolve.EnsureJitterTexture());
    f3dTexture* t = resolve.jitter;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetFormat(), uint32_t(f3dFormat_L8un_In8));
    int32_t pitch = 0;
    auto* bits = static_cast<const uint8_t*>(t->Lock(0, 0, &pitch, true));
    ASSERT_NE(bits, nullptr);
    int counts[256] = {};
    int inPlace = 0;
    for (uint32_t row = 0; row < 32; ++row)
        for (uint32_t column = 0; column < 32; ++column) {
            const uint8_t v = bits[size_t(row) * size_t(pitch) + column];
            ++counts[v];
            // The unshuffled texture would fill column by column, each value four times in a row,
            // so texel (column, row) would hold (column x 32 + row) / 4.
            inPlace += v == (column * 32 + row) / 4;  // the unshuffled column-by-column order
        }
    t->Unlock(0, 0);
    // 1024 texels hold every byte value exactly four times, whatever the order.
    for (int v = 0; v < 256; ++v) EXPECT_EQ(counts[v], 4) << v;
    EXPECT_LT(inPlace, 100);
}

TEST_F(ShadowTest, ResolveConstantsFollowTheRecordAndTheCamera) {
    fFragmentDirectionalShadowRecord record;
    record.layout = 3;
    record.tileSize = 1024;
    record.texelSizes[0] = 0.01f;
    record.texelSizes[1] = 0.02f;
    record.texelSizes[2] = 0.05f;
    record.texelSizes[3] = 0.1f;
    record.nearRadii[0] = 2.0f;
    // With equal near and far radii, the kernel radius does not change with distance.
    record.farRadii[0] = 2.0f;  // equal radii: a constant radius
    record.nearRadii[1] = 2.0f;
    record.farRadii[1] = 4.0f;
    record.uRows[0] = Vector4(1.0f, 2.0f, 3.0f, 4.0f);
    f3dxCamera camera;
    Place(camera, Vector4(1.0f, 1.0f, 1.0f), 0.5f, 100.0f);
    fFragmentShadowResolveConstants k;
    ASSERT_TRUE(fFragmentShadowResolve::ComputeConstants(record, camera, 640, 320, k));
    EXPECT_EQ(k.kernelMADDs[0].x, 0.0f);
    EXPECT_EQ(k.kernelMADDs[0].y, 0.0f);
    // Cascade 0 gets slope 0 and offset 2 / 2048: the radius of 2 over an atlas width W of 2048,
    // two 1024 tiles.
    EXPECT_FLOAT_EQ(k.kernelMADDs[0].z, 2.0f / 2048.0f);
    // Cascade 1 runs from 15 to 50: a = (4 - 2) / W / 35.
    const float a = 2.0f / 2048.0f / 35.0f;
    EXPECT_FLOAT_EQ(k.kernelMADDs[1].x, a);
    // The offset makes the line give 2 / W at distance 15 and, with slope a, (2 + 2) / W = 4 / W
    // at 50.
    EXPECT_FLOAT_EQ(k.kernelMADDs[1].z, 2.0f / 2048.0f - 15.0f * a);
    // Cascade 3 would start at 150, beyond far: empty, k = 0.
    EXPECT_EQ(k.kernelMADDs[3].x, 0.0f);
    EXPECT_TRUE(Finite(k.kernelMADDs[3]));
    EXPECT_FLOAT_EQ(k.frustumJitterScales.x, 0.2f);
    EXPECT_FLOAT_EQ(k.frustumJitterScales.y, 0.5f);
    EXPECT_FLOAT_EQ(k.frustumJitterScales.z, 1.0f);
    EXPECT_FLOAT_EQ(k.frustumJitterScales.w, 1.0f);
    EXPECT_EQ(k.sampleJitterScaleOffset.x, 512.0f);
    EXPECT_EQ(k.sampleJitterScaleOffset.y, 512.0f);
    EXPECT_EQ(k.sampleJitterScaleOffset.z, -256.0f);
    EXPECT_EQ(k.sampleJitterScaleOffset.w, -256.0f);
    // The rows are moved to camera-relative coordinates, so w becomes u.xyz dotted with (1, 1, 1),
    // plus u.w: 1 + 2 + 3 + 4 = 10.
    EXPECT_FLOAT_EQ(k.shadowUs[0].w, 1.0f + 2.0f + 3.0f + 4.0f);  // relative to the camera at (1, 1, 1)
    // texelSize holds the reciprocals of the 640 x 320 target.
    EXPECT_FLOAT_EQ(k.texelSize.x, 1.0f / 640.0f);
    EXPECT_FLOAT_EQ(k.texelSize.y, 1.0f / 320.0f);
    EXPECT_EQ(k.endDistances.w, 350.0f);
    // A record without cascades resolves nothing.
    record.layout = -1;
    EXPECT_FALSE(fFragmentShadowResolve::ComputeConstants(record, camera, 640, 320, k));
}

TEST_F(ShadowTest, TheShadowRendererFillsMaskBBeforeTheDrawAndIsTheShadowMaskWhileItLasts) {
    fFragmentSceneNode* scene = Scene();
    scene->SetTargetFormat(64, 32, f3dFormat_B8G8R8A8un_In8, 0);
    ASSERT_TRUE(scene->AddDefaultShadowMaps(this));
    auto* renderer = dynamic_cast<fFragmentDirectionalShadowNode*>(scene->shadowRenderer);
    ASSERT_NE(renderer, nullptr);
    ASSERT_NE(renderer->maskB, nullptr);
    EXPECT_EQ(renderer->maskB->GetFormat(), uint32_t(f3dFormat_B8G8R8A8un_In32));
    EXPECT_EQ(renderer->maskB->GetFlags(), 0x12);

    f3dTexture* colour = m_device->CreateTexture(f3dFormat_B8G8R8A8un_In8, 64, 32, 1, kf3dTextureRenderTarget);
    ASSERT_NE(colour, nullptr);
    f3dSurface* surface = colour->GetSurface(0, 0);
    m_device->SetRenderTarget(0, surface);
    // With no directional entry, BeforeDraw only clears the mask, then puts the caller's colour
    // target back with no depth-stencil.
    renderer->BeforeDraw(scene, {surface, nullptr});  // no directional entry: the clear only
    EXPECT_EQ(m_device->GetRenderTarget(0), surface);
    EXPECT_EQ(m_device->GetDepthStencil(), nullptr);

    renderer->BeginScene(m_layer.get());
    // BeginScene binds mask B as the deferred shadow texture, and EndScene puts the layer's white
    // texture back.
    EXPECT_EQ(Slot("gDeferredShadowTexture"), renderer->maskB);
    renderer->EndScene(m_layer.get());
    EXPECT_EQ(Slot("gDeferredShadowTexture"), m_layer->whiteTexture);
    m_device->SetRenderTarget(0, nullptr);
    surface->Release();
    colour->Release();
}

// ---------------------------------------------------------------------------
// The resolve passes

namespace {

namespace record = platform::gpu::record;

// A one-cascade record over an atlas of 64 x 64 texels whose rows, for a
// camera at (3, 0, 0) looking along +z, put the screen's middle column on
// the atlas's middle: u = 0.5 + s (x - 3), v = 0.5 - s y, depth z / 100.
constexpr float kRowScale = 0.04f;
// Shapes the record the way the fit would: one live cascade ending at 50, the reset values
// elsewhere, and lastCascadeSelect on lane 0.
void OneCascadeRecord(fFragmentDirectionalShadowRecord& r, f3dTexture* atlas) {
    r.layout = 0;
    r.tileSize = 64;
    r.splitDistances[0] = 50.0f;
    for (float& t : r.texelSizes) t = 0.01f;
    r.uRows[0] = Vector4(kRowScale, 0.0f, 0.0f, 0.5f - 3.0f * kRowScale);
    r.vRows[0] = Vector4(0.0f, -kRowScale, 0.0f, 0.5f);
    r.depthRows[0] = Vector4(0.0f, 0.0f, 0.01f, 0.0f);
    for (int c = 1; c < 4; ++c) {
        r.uRows[c] = r.vRows[c] = Vector4();
        r.depthRows[c] = Vector4(1.0f, 0.0f, 0.0f, -9999.0f);
    }
    r.mapSize = Vector4(64.0f, 64.0f, 1.0f / 64.0f, 1.0f / 64.0f);
    r.lastCascadeSelect = Vector4(1.0f, 0.0f, 0.0f, 0.0f);
    r.shadowTexture = atlas;
}

void PlaceViewCamera(f3dxCamera& camera) {
    camera.position = Vector4(3.0f, 0.0f, 0.0f, 1.0f);
    camera.nearDistance = 1.0f;
    camera.farDistance = 100.0f;
    camera.aspectRatio = 1.0f;
    camera.fieldOfView = 1.0f;
    camera.dirty = kCameraDirtyAll;
}

}  // namespace

TEST_F(ShadowTest, TheResolveDrawsTheModesTechniqueIntoTheMasksAndRestoresTheTargets) {
    fFragmentShadowResolve resolve(m_layer.get(), 32, 16);
    ASSERT_NE(resolve.effect, nullptr);
    for (uint32_t i = 0; i < fFragmentShadowResolve::kHandleCount; ++i)
        EXPECT_NE(resolve.handles[i], nullptr) << fFragmentShadowResolve::kHandleNames[i];
    for (uint32_t i = 0; i < fFragmentShadowResolve::kTechniqueCount; ++i)
        EXPECT_GE(resolve.techniques[i], 0) << fFragmentShadowResolve::kTechniqueNames[i];

    f3dTexture* atlas = m_device->CreateTexture(f3dFormat_R32f_In32, 128, 128, 1, kf3dTextureRenderTarget);
    f3dTexture* depth = m_device->CreateTexture(f3dFormat_R32f_In32, 32, 16, 1, kf3dTextureRenderTarget);
    f3dTexture* colour = m_device->CreateTexture(f3dFormat_B8G8R8A8un_In8, 32, 16, 1, kf3dTextureRenderTarget);
    ASSERT_TRUE(atlas && depth && colour);
    f3dSurface* restore = colour->GetSurface(0, 0);
    fFragmentDirectionalShadowRecord light;
    OneCascadeRecord(light, atlas);
    light.layout = 3;  // a 2 x 2 atlas of 64-texel tiles: W = H = 128
    light.texelSizes[1] = 0.5f;
    light.texelSizes[2] = 1.0f;
    light.texelSizes[3] = 2.0f;
    f3dxCamera camera;
    PlaceViewCamera(camera);
    ASSERT_TRUE(m_device->BeginFrame());

    // The pixel shader of each technique, by its native object.
    auto shaderOf = [&](fFragmentShadowResolve::Technique t) {
        // Technique t's pixel shader sits in slot t + 2 of the definition. Draws are matched by
        // its native object.
        auto* s = static_cast<f3dPixelShader*>(resolve.effect->GetDefinition()->GetShader(uint32_t(t) + 2));
        return s ? static_cast<const void*>(s->GetNative()) : nullptr;
    };
    struct Case {
        uint32_t mode;
        uint8_t blur;
        fFragmentShadowResolve::Technique first;
    };
    // Modes 0 and 1 both use the one-tap filter, and modes 2 to 5 use five, eight, twelve and
    // sixteen taps. With blur, the filter writes mask A and the blur reads A and writes B; without
    // it, the filter writes B directly.
    const Case cases[] = {{1, 0, fFragmentShadowResolve::kOneTapPCF},
                          {0, 1, fFragmentShadowResolve::kOneTapPCF},
                          {2, 0, fFragmentShadowResolve::kFiveTapPCF},
                          {3, 0, fFragmentShadowResolve::kEightJitterTap},
                          {4, 0, fFragmentShadowResolve::kTwelveJitterTap},
                          {5, 1, fFragmentShadowResolve::kSixteenJitterTap}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        resolve.mode = c.mode;
        resolve.blur = c.blur;
        m_device->SetRenderTarget(0, restore);
        record::ClearDrawLog();
        ASSERT_TRUE(resolve.Resolve(&light, &camera, depth, restore, nullptr));
        // The resolve's passes (a float clear draws a quad of its own).
        std::vector<record::DrawRecord> log;
        // Only draws whose pixel shader belongs to one of the resolve's techniques are kept; this
        // drops the quad a float clear draws.
        for (const record::DrawRecord& d : record::GetDrawLog())
            for (uint32_t t = 0; t < fFragmentShadowResolve::kTechniqueCount; ++t)
                if (d.state.shaders->pixelShader == shaderOf(fFragmentShadowResolve::Technique(t))) log.push_back(d);
        ASSERT_EQ(log.size(), c.blur ? 2u : 1u);
        const record::StateSnapshot& first = log[0].state;
        EXPECT_EQ(first.shaders->pixelShader, shaderOf(c.first));
        EXPECT_EQ(first.targets->colour[0], (c.blur ? resolve.maskSurfaceA : resolve.maskSurfaceB)->GetNative());
        EXPECT_EQ(first.targets->depth, nullptr);
        // The filter samples the scene depth in slot 0 and the atlas in slot 1.
        EXPECT_EQ(first.samplers->textures[0], depth->GetNative());
        EXPECT_EQ(first.samplers->textures[1], atlas->GetNative());
        if (c.blur) {
            const record::StateSnapshot& blur = log[1].state;
            EXPECT_EQ(blur.shaders->pixelShader, shaderOf(fFragmentShadowResolve::kBlur));
            EXPECT_EQ(blur.targets->colour[0], resolve.maskSurfaceB->GetNative());
            EXPECT_EQ(blur.samplers->textures[1], resolve.maskA->GetNative());
        }
        // Constants c31 and c32: the sample jitter scale and offset and the
        // frustum jitter scales of the jittered modes.
        const float* scaleOffset = first.FloatConstant(record::kConstPixelF, 31);
        const float* frustum = first.FloatConstant(record::kConstPixelF, 32);
        if (c.mode >= 3) {
            EXPECT_EQ(std::vector<float>(scaleOffset, scaleOffset + 4),
                      (std::vector<float>{32.0f, 32.0f, -16.0f, -16.0f}));
            EXPECT_EQ(std::vector<float>(frustum, frustum + 4), (std::vector<float>{5.0f, 10.0f, 20.0f, 20.0f}));
            // A jittered mode binds mode - 1 kernel textures from slot 4 on: two for mode 3, three
            // for mode 4, four for mode 5.
            const uint32_t kernels = c.mode - 1;
            for (uint32_t k = 0; k < 4; ++k)
                EXPECT_EQ(first.samplers->textures[4 + k] != nullptr, k < kernels) << k;
            EXPECT_NE(first.samplers->textures[2], nullptr);  // the frustum jitter texture
        }
        const float* clear = first.FloatConstant(record::kConstPixelF, 23);
        // Constant c23 carries the clear value, the value given to pixels left unshadowed.
        EXPECT_EQ(clear[0], resolve.clearValue);
        // Every resolve puts the caller's target back and leaves no depth-stencil bound.
        EXPECT_EQ(m_device->GetRenderTarget(0), restore);
        EXPECT_EQ(m_device->GetDepthStencil(), nullptr);
    }

    // Nothing to resolve: no draw, mask B cleared, the targets restored.
    record::ClearDrawLog();
    // A missing or cascade-less record, a null depth texture and a mode outside the table all
    // return false.
    light.layout = -1;
    EXPECT_FALSE(resolve.Resolve(&light, &camera, depth, restore, nullptr));
    EXPECT_FALSE(resolve.Resolve(nullptr, &camera, depth, restore, nullptr));
    light.layout = 3;
    EXPECT_FALSE(resolve.Resolve(&light, &camera, nullptr, restore, nullptr));
    resolve.mode = 6;  // outside the filter table
    EXPECT_FALSE(resolve.Resolve(&light, &camera, depth, restore, nullptr));
    // Any draw left in the log is mask B's clear.
    for (const record::DrawRecord& d : record::GetDrawLog())
        EXPECT_EQ(d.state.targets->colour[0], resolve.maskSurfaceB->GetNative());  // the clear only
    EXPECT_EQ(m_device->GetRenderTarget(0), restore);

    m_device->SetRenderTarget(0, nullptr);
    m_device->EndFrame();
    restore->Release();
    for (f3dTexture* t : {atlas, depth, colour}) t->Release();
}

TEST_F(ShadowTest, AFrameResolvesTheFirstDirectionalLightIntoMaskBBeforeTheSceneDraws) {
    fFragmentSceneNode* scene = Scene();
    scene->SetTargetFormat(64, 32, f3dFormat_B8G8R8A8un_In8, 0);
    fFragmentDirectionalShadowRecord light;
    ASSERT_TRUE(scene->AddShadowMaps(&light, {1, 64}));
    auto* renderer = dynamic_cast<fFragmentDirectionalShadowNode*>(scene->shadowRenderer);
    ASSERT_NE(renderer, nullptr);
    f3dxCamera& camera = *scene->view->camera;
    Place(camera, Vector4(0.0f, 2.0f, 0.0f), 0.5f, 200.0f);
    m_pipe->SetRoot(scene);
    ASSERT_TRUE(m_device->BeginFrame());
    record::ClearDrawLog();
    // Prepare fits the cascades and publishes the atlas; Render then resolves it.
    m_layer->Prepare();
    m_layer->Render();
    ASSERT_NE(light.shadowTexture, nullptr);
    ASSERT_NE(scene->GetDepthTexture(), nullptr);
    // The default settings: the 16-tap filter into mask A, blurred into B.
    std::vector<const record::DrawRecord*> passes;
    // Shader slots 6 and 7 hold the sixteen-tap filter and the blur, the passes of the default
    // mode 5 with blur on.
    const void* sixteen = static_cast<f3dPixelShader*>(renderer->effect->GetDefinition()->GetShader(6))->GetNative();
    const void* blur = static_cast<f3dPixelShader*>(renderer->effect->GetDefinition()->GetShader(7))->GetNative();
    for (const record::DrawRecord& d : record::GetDrawLog())
        if (d.state.shaders->pixelShader == sixteen || d.state.shaders->pixelShader == blur) passes.push_back(&d);
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_EQ(passes[0]->state.shaders->pixelShader, sixteen);
    EXPECT_EQ(passes[0]->state.targets->colour[0], renderer->maskSurfaceA->GetNative());
    EXPECT_EQ(passes[0]->state.samplers->textures[0], scene->GetDepthTexture()->GetNative());
    EXPECT_EQ(passes[0]->state.samplers->textures[1], light.shadowTexture->GetNative());
    EXPECT_EQ(passes[1]->state.targets->colour[0], renderer->maskSurfaceB->GetNative());
    // Mask B is the scene's shadow mask only while it draws.
    EXPECT_EQ(Slot("gDeferredShadowTexture"), m_layer->whiteTexture);
    m_device->EndFrame();
    m_pipe->SetRoot(nullptr);
}

// The resolve on the software backend: a flat receiver at view depth 10
// whose atlas holds a nearer caster over its left half.
class ShadowImageTest : public SoftRenderFixture {
protected:
    static constexpr uint32_t kSize = 48;
    void SetUp() override {
        SoftRenderFixture::SetUp();
        if (HasFatalFailure()) return;
        // The job system is initialised before the device and shut down after the layer is
        // released.
        ASSERT_TRUE(fJobSystem::Initialise());
        CreateDevice(kSize, kSize);
        if (HasFatalFailure()) return;
        m_layer = std::make_unique<fFragmentRenderLayer>(nullptr, m_device, m_pool, nullptr, nullptr);
        PlaceViewCamera(m_camera);
        m_camera.UpdateProjection();
        // Post-projection depth of the plane z = 10 in front of the camera.
        const Matrix44& p = m_camera.projection;
        // The post-projection depth of view distance 10: the projected z divided by w, and w is
        // 10.
        const float z = (10.0f * p.row[2].z + p.row[3].z) / 10.0f;
        m_depth = Filled(kSize, kSize, [&](uint32_t, uint32_t) { return z; });
        // The caster at depth 0.05 (z = 5) over u < 0.5; the rest clear.
        m_atlas = Filled(64, 64, [](uint32_t x, uint32_t) { return x < 32 ? 0.05f : 1.0f; });
    }
    void TearDown() override {
        for (f3dTexture* t : {m_depth, m_atlas})
            if (t) t->Release();
        m_layer.reset();
        fJobSystem::Shutdown();
        SoftRenderFixture::TearDown();
    }
    template <class F>
    f3dTexture* Filled(uint32_t w, uint32_t h, F value) {
        f3dTexture* t = m_device->CreateTexture(f3dFormat_R32f_In32, w, h, 1, 0);
        EXPECT_NE(t, nullptr);
        if (!t) return nullptr;
        int32_t pitch = 0;
        auto* bits = static_cast<uint8_t*>(t->Lock(0, 0, &pitch, false));
        EXPECT_NE(bits, nullptr);
        if (!bits) return t;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) reinterpret_cast<float*>(bits + size_t(y) * size_t(pitch))[x] = value(x, y);
        t->Unlock(0, 0);
        return t;
    }
    // The atlas u of pixel column x: the receiver point under the pixel's
    // centre through the rows.
    float AtlasU(uint32_t x) const {
        // The pixel centre in clip x: x = 0 gives -1 + 1 / 48.
        const float ndc = 2.0f * (float(x) + 0.5f) / float(kSize) - 1.0f;
        // At depth 10, clip x maps back to world x through the projection's x scale, around the
        // camera at x = 3.
        const float worldX = 3.0f + ndc * 10.0f / m_camera.projection.row[0].x;
        return 0.5f + kRowScale * (worldX - 3.0f);
    }
    // Mask B's red channel, row by row.
    std::vector<uint8_t> Mask(const fFragmentShadowResolve& resolve) {
        std::vector<uint8_t> out;
        platform::gpu::LockedRect r;
        EXPECT_TRUE(resolve.maskSurfaceB->Lock(&r, true));
        if (!r.bits) return out;
        for (uint32_t y = 0; y < kSize; ++y)
            for (uint32_t x = 0; x < kSize; ++x)
                out.push_back(static_cast<const uint8_t*>(r.bits)[size_t(y) * size_t(r.pitch) + 4 * x + 2]);
        resolve.maskSurfaceB->Unlock();
        return out;
    }

    std::unique_ptr<fFragmentRenderLayer> m_layer;
    f3dxCamera m_camera;
    f3dTexture* m_depth = nullptr;
    f3dTexture* m_atlas = nullptr;
};

TEST_F(ShadowImageTest, OneTapWithoutBlurWritesZeroUnderTheCasterAndTheClearValueElsewhere) {
    fFragmentShadowResolve resolve(m_layer.get(), kSize, kSize);
    ASSERT_NE(resolve.maskSurfaceB, nullptr);
    fFragmentDirectionalShadowRecord light;
    OneCascadeRecord(light, m_atlas);
    // The same rows as the second of two cascades, the receiver (depth 10)
    // beyond the first one's end; the first cascade's rows miss the caster.
    fFragmentDirectionalShadowRecord second;
    OneCascadeRecord(second, m_atlas);
    second.layout = 1;
    // Cascade 0 ends at 5, before the receiver at 10, so every pixel falls into cascade 1. Cascade
    // 0's constant u of 0.9 would land in the clear half.
    second.splitDistances[0] = 5.0f;
    second.splitDistances[1] = 50.0f;
    second.uRows[1] = second.uRows[0];
    second.vRows[1] = second.vRows[0];
    second.depthRows[1] = second.depthRows[0];
    second.uRows[0] = Vector4(0.0f, 0.0f, 0.0f, 0.9f);
    second.lastCascadeSelect = Vector4(0.0f, 1.0f, 0.0f, 0.0f);
    resolve.mode = 1;
    resolve.blur = 0;
    const std::pair<const fFragmentDirectionalShadowRecord*, float> cases[] = {
        {&light, 1.0f}, {&light, 0.6f}, {&second, 1.0f}};
    for (const auto& [record, clearValue] : cases) {
        SCOPED_TRACE(testing::Message() << "layout " << record->layout << " clear " << clearValue);
        resolve.clearValue = clearValue;
        ASSERT_TRUE(resolve.Resolve(record, &m_camera, m_depth, m_device->GetBackBufferSurface(), nullptr));
        const std::vector<uint8_t> mask = Mask(resolve);
        ASSERT_EQ(mask.size(), size_t(kSize) * kSize);
        // The expected unshadowed value in bytes: 1.0 gives 255 and 0.6 gives 153.
        const int lit = int(std::lround(clearValue * 255.0f));
        int shadowed = 0, clear = 0, wrong = 0;
        for (uint32_t y = 0; y < kSize; ++y)
            for (uint32_t x = 0; x < kSize; ++x) {
                const float u = AtlasU(x);
                // Pixels within one atlas texel, 1 / 64, of the caster edge are skipped, since
                // sampling there can go either way.
                if (std::fabs(u - 0.5f) <= 1.0f / 64.0f) continue;  // within a texel of the edge
                const int got = mask[y * kSize + x];
                const bool inCaster = u < 0.5f;
                if (inCaster ? got == 0 : std::abs(got - lit) <= 1) (inCaster ? shadowed : clear)++;
                else ++wrong;
            }
        EXPECT_EQ(wrong, 0);
        // More than a third of the pixels must fall clearly on each side, so the check covers both
        // halves of the image.
        EXPECT_GT(shadowed, int(kSize * kSize / 3));
        EXPECT_GT(clear, int(kSize * kSize / 3));
    }
}

TEST_F(ShadowImageTest, TheFilteredModesAndTheBlurKeepShadowAndLightAwayFromTheEdge) {
    fFragmentShadowResolve resolve(m_layer.get(), kSize, kSize);
    fFragmentDirectionalShadowRecord light;
    OneCascadeRecord(light, m_atlas);
    for (uint32_t mode = 2; mode <= 5; ++mode)
        for (uint8_t blur = 0; blur < 2; ++blur) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " blur " << int(blur));
            resolve.mode = mode;
            resolve.blur = blur;
            ASSERT_TRUE(resolve.Resolve(&light, &m_camera, m_depth, m_device->GetBackBufferSurface(), nullptr));
            const std::vector<uint8_t> mask = Mask(resolve);
            ASSERT_EQ(mask.size(), size_t(kSize) * kSize);
            int wrong = 0;
            // Filter radius 2 atlas texels, the blur one pixel: 4 texels off
            // the edge the taps agree.
            for (uint32_t y = 0; y < kSize; ++y)
                for (uint32_t x = 0; x < kSize; ++x) {
                    const float u = AtlasU(x);
                    // A band of four atlas texels on each side of the edge is skipped, covering
                    // the filter's taps plus the blur.
                    if (std::fabs(u - 0.5f) <= 4.0f / 64.0f) continue;
                    const int got = mask[y * kSize + x];
                    if (u < 0.5f ? got != 0 : got < 254) ++wrong;
                }
            EXPECT_EQ(wrong, 0);
        }
}

TEST_F(ShadowImageTest, PixelsBeyondTheLastCascadeTakeTheClearValueInEveryMode) {
    fFragmentShadowResolve resolve(m_layer.get(), kSize, kSize);
    fFragmentDirectionalShadowRecord light;
    OneCascadeRecord(light, m_atlas);
    // The receiver at z = 80, past the only cascade's end (50), half of it
    // under the caster in every cascade's rows: no pixel is shadowed,
    // whatever its taps would say.
    for (int c = 1; c < 4; ++c)
        light.uRows[c] = light.uRows[0], light.vRows[c] = light.vRows[0], light.depthRows[c] = light.depthRows[0];
    const Matrix44& p = m_camera.projection;
    // The receiver sits at view distance 80, past the last cascade's end at 50.
    const float z = (80.0f * p.row[2].z + p.row[3].z) / 80.0f;
    f3dTexture* far = Filled(kSize, kSize, [&](uint32_t, uint32_t) { return z; });
    ASSERT_NE(far, nullptr);
    for (uint32_t mode = 1; mode <= 5; ++mode)
        for (float clearValue : {1.0f, 0.6f}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " clear " << clearValue);
            resolve.mode = mode;
            resolve.blur = 0;
            resolve.clearValue = clearValue;
            ASSERT_TRUE(resolve.Resolve(&light, &m_camera, far, m_device->GetBackBufferSurface(), nullptr));
            const std::vector<uint8_t> mask = Mask(resolve);
            ASSERT_EQ(mask.size(), size_t(kSize) * kSize);
            const int lit = int(std::lround(clearValue * 255.0f));
            // Every pixel gets the clear value within one step, whatever the mode's taps would
            // give.
            EXPECT_EQ(std::count_if(mask.begin(), mask.end(), [&](uint8_t got) { return std::abs(got - lit) > 1; }), 0);
        }
    far->Release();
}
