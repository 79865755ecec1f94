// Scene nodes of the fragment pipeline on the recording backend: the depth
// node, the pass-range drawing with a recording layer client, the camera
// constants, the material node's runs and commits, and the copy node.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/mem/fMemory.h"
#include "core/name/fName.h"
#include "platform/gpu/record/RecordDriver.h"
#include "render/f3d/f3dTexture.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/fragment/fFragmentCopyNode.h"
#include "render/fragment/fFragmentLayerClient.h"
#include "render/fragment/fFragmentMaterialNode.h"
#include "render/fragment/fFragmentMaterialParams.h"
#include "render/fragment/fFragmentPass.h"
#include "render/fragment/fFragmentPassGroup.h"
#include "render/fragment/fFragmentPassState.h"
#include "render/fragment/fFragmentPipeline.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fFragmentSceneNode.h"
#include "render/fragment/fFragmentView.h"
#include "render/fragment/fRenderLightSources.h"
#include "render/fragment/fRenderMaterial.h"
#include "render/fragment/fRenderNodeBinding.h"
#include "render/fragment/fRenderPassStateSet.h"
#include "render/support/RenderLayerFixture.h"
#include "render/support/SceneConstantsFixture.h"

namespace {

namespace record = platform::gpu::record;
using Log = std::vector<std::string>;

// What the client saw at one pass.
struct PassSeen {
    // Pass index as the layer handed it to BeforePass; PassIndices collects these in call order.
    uint32_t index;
    // Near bias of the current node view's camera at the moment the pass starts, so a raise made
    // for one pass shows here but not on the camera after the range ends.
    float nearBias;
    // Whether the device had sRGB writes on as the pass began, read before the range's own reset
    // at its end.
    bool srgb;
    // The layer's velocityView value during the pass; the tests expect 1 only for group 4 nodes.
    uint8_t velocityView;
};

// Logs node and pass boundaries and what the layer looked like at each pass.
class RecordingClient : public fFragmentLayerClient {
public:
    // Logs the culled view's name; the cast relies on every view in these tests being an
    // fFragmentView.
    void CullAndSubmit(fRenderView* view) override {
        log.push_back("cull:" + std::string(static_cast<fFragmentView*>(view)->name.CStr()));
    }
    // node+ and node- bracket each DrawPassRange call, and the tests compare them against the
    // begin and end entries the PassWatcher writes into the same log.
    void BeginNode(fFragmentNode*) override { log.push_back("node+"); }
    void EndNode(fFragmentNode*) override { log.push_back("node-"); }
    // Reads through layer, currentNodeView and its camera, so layer must be set before any pass
    // runs and passes may only arrive while a node is current.
    void BeforePass(fRenderPass* pass) override {
        log.push_back("p" + std::to_string(pass->index));
        passes.push_back({pass->index, layer->currentNodeView->camera->nearBias, layer->device->GetSRGBWrite(),
                          layer->velocityView});
    }
    void AfterPass(fRenderPass*) override {}
    // Shared with PassWatcher, so node, pass-group and pass brackets interleave in one ordered
    // record.
    Log log;
    std::vector<PassSeen> passes;
    // Null until the fixture builds the layer; SetUp sets it right after.
    fFragmentRenderLayer* layer = nullptr;
};

// Writes the layer's pass brackets into the client's log.
class PassWatcher : public rendertest::RecordingNode {
public:
    // out points at the client's log, which lives in the fixture and outlives the watcher.
    PassWatcher(fRenderLayerBase* layer, Log* shared) : RecordingNode(layer), out(shared) {}
    // "begin" and "end" mark the pass group opening and closing; the split-range test expects each
    // once across all nodes sharing the group on one view.
    void BeginPass(fRenderView*, fRenderPassGroup*) override { out->push_back("begin"); }
    void EndPass(fRenderView*, fRenderPassGroup*) override { out->push_back("end"); }
    // Passes are logged by the client's BeforePass, so this stays empty.
    void ExecutePass(fRenderView*, fRenderPassGroup*, fRenderPass*) override {}
    Log* out;
};

// A node of the target kind that samples its input 2.
class Consumer : public fFragmentNode {
public:
    // Init runs before the resize, then three input slots make index 2 valid for the depth and
    // copy links; the 64 x 32 target is the size the copy test treats as its source.
    explicit Consumer(fFragmentPipeline* p) : fFragmentNode(p) {
        Init();
        inputs.Resize(3);
        SetTargetFormat(64, 32, f3dFormat_B8G8R8A8un_In8, 0);
    }
    // Binds this node's targets with a null second argument and draws nothing else, so the node
    // serves only as a reader of its inputs.
    void Execute() override { pipeline->BindNodeTargets(this, nullptr); }
};

// Logs the group hooks in call order.
class LoggingSceneHook : public fFragmentSceneHook {
public:
    explicit LoggingSceneHook(Log* shared) : out(shared) {}
    // Keeps the layer so the test can check which layer publishing reports.
    void BeginScene(fFragmentRenderLayer* l) override {
        out->push_back("begin-scene");
        layer = l;
    }
    void EndScene(fFragmentRenderLayer*) override { out->push_back("end-scene"); }
    // The entry records what the node offered at draw time: "+colour" when a colour target is
    // given, "+depth" only when the depth texture exists and already has a native device object.
    void BeforeDraw(fFragmentSceneNode* node, const fFragmentSceneTargets& t) override {
        f3dTexture* depth = node->GetDepthTexture();
        out->push_back(std::string("before-draw") + (t.colour ? "+colour" : "") +
                       (depth && depth->HasNative() ? "+depth" : ""));
    }
    void AfterDraw(fFragmentSceneNode*, const fFragmentSceneTargets&) override { out->push_back("after-draw"); }
    Log* out;
    fFragmentRenderLayer* layer = nullptr;
};

// Base of all scene-node tests: one fragment layer named "effects" over the fixture's device and
// pool, with exactly one pipeline whose nodes and views the helpers create and own.
class SceneNodeTest : public SceneConstantsFixture {
protected:
    void SetUp() override {
        SceneConstantsFixture::SetUp();
        // A fatal failure in the base setup leaves nothing to build on.
        if (HasFatalFailure()) return;
        const std::string archive = GlobalArchive();
        m_layer = std::make_unique<fFragmentRenderLayer>(&m_client, m_device, m_pool, "effects", archive.c_str());
        // Must follow the layer's construction and precede any drawing, since the client reads the
        // layer in BeforePass.
        m_client.layer = m_layer.get();
        // Every helper builds on pipelines[0], so the layer must come with exactly one.
        ASSERT_EQ(m_layer->pipelines.Count(), 1u);
        m_pipe = m_layer->pipelines[0];
    }
    // Nodes go first since they reference views, then views, the watcher that points at the layer,
    // the layer, and last the base fixture's device.
    void TearDown() override {
        m_nodes.clear();
        m_views.clear();
        m_watcher.reset();
        m_layer.reset();
        SceneConstantsFixture::TearDown();
    }

    // A scene node that makes its own view for the given pass group; the tests expect that view
    // named "Unknown" and owned by the node.
    fFragmentSceneNode* Scene(uint32_t group) {
        m_nodes.push_back(std::make_unique<fFragmentSceneNode>(m_pipe, group));
        return static_cast<fFragmentSceneNode*>(m_nodes.back().get());
    }
    // A scene node drawing into a caller's view; the node does not own it, and the view gathers
    // the flags of each group attached.
    fFragmentSceneNode* SceneOn(fFragmentView* view, uint32_t group) {
        m_nodes.push_back(std::make_unique<fFragmentSceneNode>(m_pipe, view, group));
        return static_cast<fFragmentSceneNode*>(m_nodes.back().get());
    }
    // Each view is registered with the layer as it is made, named "Shared", and kept until
    // TearDown.
    fFragmentView* View() {
        m_views.push_back(std::make_unique<fFragmentView>(m_pipe, nullptr, "Shared"));
        m_layer->AddView(m_views.back().get());
        return m_views.back().get();
    }
    // Replaces any earlier watcher, so only one PassWatcher logs at a time.
    void Watch() { m_watcher = std::make_unique<PassWatcher>(m_layer.get(), &m_client.log); }
    std::vector<uint32_t> PassIndices() const {
        std::vector<uint32_t> out;
        for (const PassSeen& p : m_client.passes) out.push_back(p.index);
        return out;
    }
    // The tolerance is relative above one and absolute below: want 1280 allows 1e-6 * 1280 =
    // 0.00128, want 0.1 allows 1e-6. A null pointer stops the helper before any element is read.
    static void ExpectNear(const float* got, std::vector<float> want, const char* what) {
        ASSERT_NE(got, nullptr) << what;
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_NEAR(got[i], want[i], 1e-6f * std::max(1.0f, std::fabs(want[i]))) << what << " [" << i << "]";
    }

    // Declared before the layer, so it is destroyed after it; the layer is built with a pointer to
    // it.
    RecordingClient m_client;
    std::unique_ptr<fFragmentRenderLayer> m_layer;
    // Borrowed from the layer and valid until the layer is reset.
    fFragmentPipeline* m_pipe = nullptr;
    std::unique_ptr<PassWatcher> m_watcher;
    // Nodes go before the views they draw.
    std::vector<std::unique_ptr<fFragmentView>> m_views;
    // Holds scene nodes and Consumers alike; Scene and SceneOn downcast the entry they just
    // pushed.
    std::vector<std::unique_ptr<fFragmentNode>> m_nodes;
};

// ---------------------------------------------------------------------------
// The depth node

TEST_F(SceneNodeTest, LinkingTheDepthToTwoTextureInputsMakesOneDepthNodeUntilBothLinksGo) {
    fFragmentSceneNode* scene = Scene(0);
    scene->SetTargetFormat(320, 200, f3dFormat_B8G8R8A8un_In8, 2);
    m_nodes.push_back(std::make_unique<Consumer>(m_pipe));
    fFragmentNode* a = m_nodes.back().get();
    m_nodes.push_back(std::make_unique<Consumer>(m_pipe));
    fFragmentNode* b = m_nodes.back().get();
    EXPECT_EQ(scene->GetDepthTexture(), nullptr);

    // The colour port hands the target on and makes no depth node.
    ASSERT_TRUE(m_pipe->Link(scene, kFragmentPortColour, a, kFragmentPortColour));
    EXPECT_EQ(scene->depthNode, nullptr);
    m_pipe->Unlink(scene, kFragmentPortColour, a, kFragmentPortColour);

    // Depth links go to input 2 of each reader; two readers share one depth node, counted by
    // depthNodeCount.
    ASSERT_TRUE(m_pipe->Link(scene, kFragmentPortDepth, a, 2));
    ASSERT_TRUE(m_pipe->Link(scene, kFragmentPortDepth, b, 2));
    EXPECT_EQ(scene->depthNodeCount, 2u);
    fFragmentSceneNode* depth = scene->depthNode;
    ASSERT_NE(depth, nullptr);
    // The depth node draws the same view with the depth pass group, at the scene's requested size
    // but in a single float format.
    EXPECT_EQ(depth->view, scene->view);
    EXPECT_EQ(depth->group->groupKind, uint32_t(kFragmentGroupDepth));
    EXPECT_EQ(depth->requested.width, 320u);
    EXPECT_EQ(depth->requested.height, 200u);
    EXPECT_EQ(depth->requested.format, uint32_t(f3dFormat_R32f_In32));
    // The scene's multisample count (2 here) is carried over only when the device can multisample
    // float targets; otherwise the depth node asks for none.
    const bool msaa = m_device->GetCapabilities().multisampledFloatTargets;
    EXPECT_EQ(depth->requested.multisample, msaa ? 2u : 0u);
    // Colour, depth and stencil are all cleared, depth to 1.0 and stencil to 0.
    EXPECT_EQ(depth->clearFlags, kFragmentClearColour | kFragmentClearDepthStencil);
    EXPECT_EQ(depth->clearDepth, 1.0f);
    EXPECT_EQ(depth->clearStencil, 0);
    // While linked, the depth node is the scene node's only child.
    ASSERT_EQ(scene->children.Count(), 1u);
    EXPECT_EQ(scene->children[0], depth);

    // Dropping one of two links keeps the same depth node; only the last unlink removes it and
    // empties the children.
    m_pipe->Unlink(scene, kFragmentPortDepth, a, 2);
    EXPECT_EQ(scene->depthNodeCount, 1u);
    EXPECT_EQ(scene->depthNode, depth);
    m_pipe->Unlink(scene, kFragmentPortDepth, b, 2);
    EXPECT_EQ(scene->depthNodeCount, 0u);
    EXPECT_EQ(scene->depthNode, nullptr);
    EXPECT_TRUE(scene->children.IsEmpty());
    // One node too many given back changes nothing.
    scene->ReleaseDepthNode();
    EXPECT_EQ(scene->depthNodeCount, 0u);
}

TEST_F(SceneNodeTest, TheDepthTextureIsTheDepthNodesCopyElseItsColour) {
    fFragmentSceneNode* scene = Scene(0);
    scene->SetTargetFormat(64, 32, f3dFormat_B8G8R8A8un_In8, 0);
    m_nodes.push_back(std::make_unique<Consumer>(m_pipe));
    fFragmentNode* reader = m_nodes.back().get();
    // Prepare from a root that reads the depth port creates the depth node and its colour texture.
    ASSERT_TRUE(m_pipe->Link(scene, kFragmentPortDepth, reader, 2));
    m_pipe->SetRoot(reader);
    m_layer->Prepare();
    fFragmentSceneNode* depth = scene->depthNode;
    ASSERT_NE(depth, nullptr);
    ASSERT_NE(depth->colourTexture, nullptr);
    // With no copy texture, both the scene's depth texture and the reader's input 2 are the depth
    // node's colour texture.
    EXPECT_EQ(scene->GetDepthTexture(), depth->colourTexture);
    EXPECT_EQ(fFragmentNode::GetInputTexture(reader, 2), depth->colourTexture);

    // Same 64 x 32 size and float format as the depth target.
    f3dTexture* copy = m_device->CreateTexture(f3dFormat_R32f_In32, 64, 32, 1, kf3dTextureRenderTarget);
    ASSERT_NE(copy, nullptr);
    depth->copyTexture = copy;  // the node's reference now
    // Once a copy texture is set it wins over the colour texture.
    EXPECT_EQ(scene->GetDepthTexture(), copy);
}

TEST_F(SceneNodeTest, GroupHooksRunAroundTheDrawAndTheDepthTextureIsMadeOnlyWithADepthNode) {
    Log hooks;
    LoggingSceneHook hook(&hooks);
    fFragmentSceneNode* scene = Scene(0);
    scene->SetTargetFormat(64, 32, f3dFormat_B8G8R8A8un_In8, 0);
    // Hooks are held by pointer, so this stack object must stay alive until RemoveHook below.
    scene->hooks.PushBack(&hook);
    m_pipe->SetRoot(scene);
    Watch();
    // Publishing the shadow textures tells the hooks of the frame, with the
    // pipeline's layer, once per publish.
    scene->PublishShadowTextures();
    EXPECT_EQ(hooks, (Log{"begin-scene"}));
    EXPECT_EQ(hook.layer, m_layer.get());
    hooks.clear();
    // One prepare and render of the scene; the expected log pins the hook order, including the
    // second begin-scene between before-draw and end-scene.
    m_layer->Prepare();
    m_layer->Render();
    // No depth node: the hooks run and nothing is made for a depth texture.
    EXPECT_EQ(hooks, (Log{"begin-scene", "before-draw+colour", "begin-scene", "end-scene", "after-draw"}));
    // The scene node's draw is bracketed last, so the client's final entry is its node-.
    ASSERT_FALSE(m_client.log.empty());
    EXPECT_EQ(m_client.log.back(), "node-");

    // A hook that reads the depth holds the depth node; its device object
    // exists by the time the hooks are told.
    m_nodes.push_back(std::make_unique<Consumer>(m_pipe));
    fFragmentNode* reader = m_nodes.back().get();
    // Linked on the colour port, the reader makes no depth node; AcquireDepthNode takes one
    // explicitly.
    ASSERT_TRUE(m_pipe->Link(scene, kFragmentPortColour, reader, kFragmentPortColour));
    m_pipe->SetRoot(reader);
    scene->AcquireDepthNode();
    hooks.clear();
    m_layer->Prepare();
    m_layer->Render();
    // The depth node's texture now has a native object by BeforeDraw, so the entry gains "+depth".
    EXPECT_EQ(hooks, (Log{"begin-scene", "before-draw+colour+depth", "begin-scene", "end-scene", "after-draw"}));
    // Removing the hook also gives back the depth node acquired above, so depthNode is null again.
    scene->RemoveHook(&hook);
    EXPECT_TRUE(scene->hooks.IsEmpty());
    EXPECT_EQ(scene->depthNode, nullptr);
}

// ---------------------------------------------------------------------------
// Attaching and pass ranges

TEST_F(SceneNodeTest, AttachingSetsTheDefaultsTheViewFlagsAndTheNodesOwnRunHook) {
    const struct {
        uint32_t group;
        uint32_t flags;
    } cases[] = {{0, kFragmentViewMainColour}, {2, kFragmentViewDepth}, {3, 0x3f0}, {4, kFragmentViewVelocity}};
    // Each case makes a fresh node; earlier ones stay in m_nodes until TearDown.
    for (const auto& c : cases) {
        fFragmentSceneNode* scene = Scene(c.group);
        ASSERT_NE(scene->view, nullptr);
        EXPECT_STREQ(scene->view->name.CStr(), "Unknown");
        EXPECT_EQ(scene->view->flags, c.flags) << c.group;
        // One bit per group drawn for the view: group 4 gives 1 << 4 = 16.
        EXPECT_EQ(scene->view->groupMask, 1u << c.group);
        EXPECT_EQ(scene->view->node, scene);
        EXPECT_EQ(scene->ownsView, 1);
        EXPECT_EQ(scene->group, m_layer->groups[c.group]);
        EXPECT_EQ(scene->firstPass, 0u);
        // A new node covers the whole range, passes 0 through 21.
        EXPECT_EQ(scene->passCount, 22u);
        EXPECT_EQ(scene->shadowDistance, 1000.0f);
        // Shadow defaults: distance 1000 and a minimum field of view of π/2 as a float.
        EXPECT_EQ(scene->minShadowFieldOfView, 1.5707964f);
        EXPECT_EQ(scene->snapShadowsToTexels, 1);
        EXPECT_EQ(scene->widenShadowFieldOfView, 0);
        // Only the sum is pinned: the three fields together total 3.
        EXPECT_EQ(scene->createsDepth + scene->depthReadable + scene->viewGroupFlag, 3);
        ASSERT_EQ(scene->runHooks.Count(), 1u);
        // The node registers itself as its own run hook and starts with no group hooks.
        EXPECT_EQ(scene->runHooks[0], static_cast<fFragmentNodeHook*>(scene));
        EXPECT_TRUE(scene->hooks.IsEmpty());
        EXPECT_EQ(scene->GetViewGroup(), scene->view);
    }
    // A view given by the caller is not the node's, and collects the flags
    // of every group drawn for it.
    fFragmentView* shared = View();
    fFragmentSceneNode* a = SceneOn(shared, 0);
    SceneOn(shared, 4);
    EXPECT_EQ(a->ownsView, 0);
    // Groups 0 and 4 attached to one view give the union of the main-colour and velocity flags,
    // and groupMask 1 | 16 = 17.
    EXPECT_EQ(shared->flags, kFragmentViewMainColour | kFragmentViewVelocity);
    EXPECT_EQ(shared->groupMask, 1u | 1u << 4);
}

TEST_F(SceneNodeTest, TheDefaultRangeBeginsOnceRunsEveryPassAndEndsOnce) {
    fFragmentSceneNode* scene = Scene(0);
    Watch();
    // Called with no Prepare or frame; DrawPassRange alone makes the node and its view current,
    // draws its passes and clears both again.
    scene->DrawPassRange();
    Log want = {"node+", "begin"};
    // The 22 default passes, p0 to p21, between one begin and one end.
    for (uint32_t i = 0; i < 22; ++i) want.push_back("p" + std::to_string(i));
    want.push_back("end");
    want.push_back("node-");
    EXPECT_EQ(m_client.log, want);
    EXPECT_EQ(m_layer->currentNode, nullptr);
    EXPECT_EQ(m_layer->currentNodeView, nullptr);
}

TEST_F(SceneNodeTest, SplitRangesBeginInTheFirstNodeAndEndInTheLast) {
    fFragmentView* shared = View();
    // Two group 1 nodes on one view split the 22 passes as 0 to 4 and 5 to 21.
    fFragmentSceneNode* first = SceneOn(shared, 1);
    fFragmentSceneNode* second = SceneOn(shared, 1);
    first->passCount = 5;
    second->firstPass = 5;
    second->passCount = 17;
    Watch();
    first->DrawPassRange();
    // The first range opens the pass group but does not close it, since it stops short of the last
    // pass.
    Log want = {"node+", "begin", "p0", "p1", "p2", "p3", "p4", "node-"};
    EXPECT_EQ(m_client.log, want);
    m_client.log.clear();
    second->DrawPassRange();
    want = {"node+"};
    // The second opens nothing, since it does not start at pass 0, and closes the group after p21.
    for (uint32_t i = 5; i < 22; ++i) want.push_back("p" + std::to_string(i));
    want.push_back("end");
    want.push_back("node-");
    EXPECT_EQ(m_client.log, want);
}

TEST_F(SceneNodeTest, TheDepthBiasedPassRaisesTheNearBiasForItsPassOnly) {
    fFragmentSceneNode* scene = Scene(0);
    // Set on the node; the test expects the view's camera to carry it for every pass.
    scene->nearBias = 0.25f;
    scene->DrawPassRange();
    ASSERT_EQ(m_client.passes.size(), 22u);
    for (const PassSeen& p : m_client.passes)
        EXPECT_FLOAT_EQ(p.nearBias, p.index == 5 ? 0.25f + 0.1f : 0.25f) << "pass " << p.index;
    EXPECT_EQ(scene->view->camera->nearBias, 0.25f);
}

TEST_F(SceneNodeTest, OnlyMainGroupsAskForSRGBWritesAndEveryGroupClearsThem) {
    // With hardware gamma on, groups 0 and 1 are the ones expected to ask for sRGB writes.
    m_layer->hardwareGamma = 1;
    const bool main[5] = {true, true, false, false, false};
    for (uint32_t g = 0; g < 5; ++g) {
        fFragmentSceneNode* scene = Scene(g);
        scene->passCount = 1;
        // Reset before each group so the value seen at the pass comes from that group's own range.
        m_device->SetSRGBWrite(false);
        m_client.passes.clear();
        scene->DrawPassRange();
        ASSERT_EQ(m_client.passes.size(), 1u);
        EXPECT_EQ(m_client.passes[0].srgb, main[g]) << "group " << g;
        // Every group leaves sRGB writes off once its range is done.
        EXPECT_FALSE(m_device->GetSRGBWrite()) << "group " << g;
    }
    // A depth group clears writes someone else left on.
    fFragmentSceneNode* depth = Scene(2);
    depth->passCount = 1;
    m_device->SetSRGBWrite(true);
    depth->DrawPassRange();
    EXPECT_FALSE(m_device->GetSRGBWrite());
    // Without the hardware-gamma flag even a main group does not ask.
    m_layer->hardwareGamma = 0;
    fFragmentSceneNode* scene = Scene(0);
    scene->passCount = 1;
    m_client.passes.clear();
    scene->DrawPassRange();
    ASSERT_EQ(m_client.passes.size(), 1u);
    EXPECT_FALSE(m_client.passes[0].srgb);
}

TEST_F(SceneNodeTest, AVelocityViewSetsTheVelocityFlagWhileItsNodesDraw) {
    for (uint32_t g : {0u, 3u, 4u}) {
        fFragmentSceneNode* scene = Scene(g);
        scene->passCount = 1;
        m_client.passes.clear();
        scene->DrawPassRange();
        ASSERT_EQ(m_client.passes.size(), 1u);
        // Only the velocity group's view (group 4) raises velocityView during its pass; groups 0
        // and 3 leave it 0.
        EXPECT_EQ(m_client.passes[0].velocityView, g == 4 ? 1 : 0) << "group " << g;
    }
}

TEST_F(SceneNodeTest, ANodeTheRootDoesNotReachLeavesItsViewInactiveAndUnculled) {
    fFragmentSceneNode* reached = Scene(0);
    fFragmentSceneNode* apart = Scene(0);
    reached->SetTargetFormat(64, 32, f3dFormat_B8G8R8A8un_In8, 0);
    apart->SetTargetFormat(64, 32, f3dFormat_B8G8R8A8un_In8, 0);
    reached->view->name = "Reached";
    apart->view->name = "Apart";
    // Prepare walks from the root; apart cannot be reached, so its view is never marked active nor
    // handed to CullAndSubmit.
    m_pipe->SetRoot(reached);
    m_layer->Prepare();
    EXPECT_EQ(reached->view->active, 1);
    EXPECT_EQ(apart->view->active, 0);
    // Exactly one cull entry: the reached view.
    EXPECT_EQ(m_client.log, (Log{"cull:Reached"}));
}

// ---------------------------------------------------------------------------
// Camera constants

TEST_F(SceneNodeTest, ClipDataAndScreenSizeComeFromTheCameraAndTheRequestedTarget) {
    fFragmentSceneNode* scene = Scene(0);
    scene->SetTargetFormat(1280, 720, f3dFormat_B8G8R8A8un_In8, 0);
    f3dxCamera* camera = scene->view->camera;
    camera->nearDistance = 0.1f;
    camera->farDistance = 1000.0f;
    // Marks every camera value stale so BeginNode recomputes them from near and far.
    camera->dirty = kCameraDirtyAll;
    // BeginNode alone uploads the constants read back through Floats; no Prepare or frame is
    // needed.
    m_layer->BeginNode(scene);
    EXPECT_EQ(m_layer->currentNode, scene);
    EXPECT_EQ(m_layer->currentNodeView, scene->view);
    // With near 0.1 and far 1000: 1 / (1000 - 0.1) = 0.0010001, near itself 0.1, (0.1 - 1000) /
    // (0.1 * 1000) = -9.999 and 1 / 0.1 = 10.
    ExpectNear(Floats("gCameraClipData"), {0.0010001f, 0.1f, -9.999f, 10.0f}, "clip data");
    // Taken from the requested 1280 x 720 target: 1 / 1280 = 0.00078125 and 1 / 720 =
    // 0.0013888889.
    ExpectNear(Floats("gScreenSize"), {1280.0f, 720.0f, 0.00078125f, 0.0013888889f}, "screen size");
    m_layer->EndNode(scene);
    EXPECT_EQ(m_layer->currentNode, nullptr);
}

// A camera turned about y and standing at p.
void PlaceCamera(f3dxCamera* camera, const Vector4& p, float angle) {
    // Only row 2 changes: angle 0 gives forward (0, 0, 1), angle 0.6 gives (sin 0.6, 0, cos 0.6);
    // rows 0 and 1 stay the identity's, so tests read the right vector back from the camera rather
    // than assume it.
    Matrix44 m = Matrix44::Identity();
    m.row[2] = Vector4(std::sin(angle), 0.0f, std::cos(angle), 0.0f);
    camera->SetBasisFromMatrix(m);
    // w is forced to 1 whatever p carries.
    camera->position = Vector4(p.x, p.y, p.z, 1.0f);
    camera->dirty = kCameraDirtyAll;
}

TEST_F(SceneNodeTest, TheCameraRowsAndTheLightingMatrixMatchTheWorldMatrix) {
    fFragmentSceneNode* scene = Scene(0);
    scene->SetTargetFormat(64, 32, f3dFormat_B8G8R8A8un_In8, 0);
    f3dxCamera* camera = scene->view->camera;
    const Vector4 p(3.0f, -2.0f, 5.0f, 1.0f);
    PlaceCamera(camera, p, 0.6f);
    m_layer->BeginNode(scene);
    m_layer->EndNode(scene);
    // Position, forward and right are read back from the camera after SetBasisFromMatrix;
    // gCameraDistance is expected to hold the forward vector as well.
    ExpectNear(Floats("gCameraPos"), {p.x, p.y, p.z}, "position");
    const Vector4& f = camera->orientation[2];
    ExpectNear(Floats("gCameraForward"), {f.x, f.y, f.z}, "forward");
    ExpectNear(Floats("gCameraDistance"), {f.x, f.y, f.z}, "distance");
    const Vector4& r = camera->orientation[0];
    ExpectNear(Floats("gCameraRight"), {r.x, r.y, r.z}, "right");

    // Registers are the matrix's columns: a dot product per clip component.
    const float* world = Floats("gWorldToClipMatrix");
    const float* lighting = Floats("gLightingToClipMatrix");
    ASSERT_NE(world, nullptr);
    ASSERT_NE(lighting, nullptr);
    const Vector4 point(7.0f, 1.0f, 20.0f, 1.0f);
    // The same point relative to the camera, for the lighting matrix.
    const Vector4 relative(point.x - p.x, point.y - p.y, point.z - p.z, 1.0f);
    // Reference clip position from the camera's own view-projection.
    const Vector4 clip = TransformVector4(point, camera->viewProjection);
    for (int i = 0; i < 4; ++i) {
        // Four floats per register: register i dotted with (x, y, z, 1) gives clip component i, so
        // the block holds the matrix's columns.
        const float* w = world + 4 * i;
        const float* l = lighting + 4 * i;
        const float viaWorld = w[0] * point.x + w[1] * point.y + w[2] * point.z + w[3];
        // The lighting matrix takes camera-relative points, so point - p must reach the same clip
        // position.
        const float viaLighting = l[0] * relative.x + l[1] * relative.y + l[2] * relative.z + l[3];
        EXPECT_NEAR(viaWorld, clip[i], 1e-3f) << i;
        EXPECT_NEAR(viaLighting, clip[i], 1e-3f) << i;
    }
    // The view block: the transposed matrix, and minus the position.
    EXPECT_FLOAT_EQ(m_layer->viewMatrix.row[1].z, camera->viewProjection.row[2].y);
    // ViewOffset is the negated camera position.
    const Vector4 offset = m_layer->ViewOffset();
    EXPECT_FLOAT_EQ(offset.x, -p.x);
    EXPECT_FLOAT_EQ(offset.y, -p.y);
    EXPECT_FLOAT_EQ(offset.z, -p.z);
}

TEST_F(SceneNodeTest, MotionCorrectionIsIdentityForAStillCameraAndTheMoveForAMovedOne) {
    fFragmentSceneNode* scene = Scene(0);
    scene->SetTargetFormat(64, 32, f3dFormat_B8G8R8A8un_In8, 0);
    f3dxCamera* camera = scene->view->camera;
    const Vector4 p(1.0f, 2.0f, 3.0f, 1.0f);
    PlaceCamera(camera, p, 0.4f);
    // One empty frame stores this view as the previous one for both cases below.
    m_layer->BeginFrame();
    m_layer->EndFrame();  // keeps this frame's view for the next

    const Vector4 d(0.5f, -1.5f, 2.0f, 0.0f);
    const struct {
        Vector4 move;
        const char* what;
    } cases[] = {{Vector4(), "still"}, {d, "moved"}};
    for (const auto& c : cases) {
        // The same 0.4 turn as the stored view, so rotation cancels and only the translation
        // remains.
        PlaceCamera(camera, Vector4(p.x + c.move.x, p.y + c.move.y, p.z + c.move.z), 0.4f);
        m_layer->BeginNode(scene);
        m_layer->EndNode(scene);
        const float* m = Floats("gViewMotionCorrectionLS");
        ASSERT_NE(m, nullptr);
        // Transposed: the move stands in the fourth column.
        ExpectNear(m + 0, {1.0f, 0.0f, 0.0f, c.move.x}, c.what);
        ExpectNear(m + 4, {0.0f, 1.0f, 0.0f, c.move.y}, c.what);
        ExpectNear(m + 8, {0.0f, 0.0f, 1.0f, c.move.z}, c.what);
        ExpectNear(m + 12, {0.0f, 0.0f, 0.0f, 1.0f}, c.what);
    }
}

TEST_F(SceneNodeTest, TheWidenFlagFitsShadowsWithAtLeastTheMinimumFieldOfView) {
    const struct {
        uint8_t widen;
        float fov, want;
    } cases[] = {{1, 1.0f, 1.5707964f}, {1, 2.0f, 2.0f}, {0, 1.0f, 1.0f}};
    for (const auto& c : cases) {
        fFragmentSceneNode* scene = Scene(0);
        scene->widenShadowFieldOfView = c.widen;
        scene->view->camera->fieldOfView = c.fov;
        // Cleared so any dirty bits after Update come from the fit camera's widening alone.
        scene->view->camera->dirty = 0;
        // Update with no Prepare marks the view active and builds fitCamera from the view's
        // camera.
        scene->Update();
        EXPECT_EQ(scene->view->active, 1);
        EXPECT_EQ(scene->fitCamera.fieldOfView, c.want) << c.fov;
        // Widening changes only the copy; the view's own camera keeps its value.
        EXPECT_EQ(scene->view->camera->fieldOfView, c.fov);
        const uint32_t dirty = kCameraDirtyFrustum | kCameraDirtyProjection | kCameraDirtyViewProjection;
        // Only a widened copy is marked for frustum, projection and view-projection rebuild.
        EXPECT_EQ(scene->fitCamera.dirty, c.widen ? dirty : 0u);
        // The copy's frustum lives in its own storage.
        EXPECT_EQ(scene->fitCamera.frustum.planes, scene->fitCamera.frustumPlanes);
    }
}

// ---------------------------------------------------------------------------
// The material node

// Logs its draws; each draw records the technique committed for it and
// spoils the selection, so a draw without a new commit shows "-".
class LoggedItem : public fRenderNodeBinding {
public:
    // The item belongs to the material node, so its draws go through that node.
    LoggedItem(fGeometryNode* node, Log* shared, f3dxEffectPool* pool_, int id_)
        : fRenderNodeBinding(node), out(shared), pool(pool_), id(id_) {}
    void BeginDraw(f3dDevice*) override { out->push_back("b" + std::to_string(id)); }
    void Draw(f3dDevice*) override {
        const uint32_t t = pool->currentTechnique;
        // Appends "d<id>:<technique>" from the value the pool holds now, or "-" when nothing was
        // committed since the last draw.
        out->push_back("d" + std::to_string(id) + ":" + (t == kSpoilt ? "-" : std::to_string(t)));
        // Spoiling after every draw makes a shared commit visible: only the first draw after a
        // commit sees a value.
        pool->currentTechnique = kSpoilt;
    }
    void EndDraw(f3dDevice*) override { out->push_back("e" + std::to_string(id)); }
    static constexpr uint32_t kSpoilt = 0xFFFF;
    Log* out;
    f3dxEffectPool* pool;
    int id;
};

class CountingLightingHook : public fRenderLightingHook {
public:
    // Counts lighting callbacks from the materials' contexts; the tests expect one per material
    // switch.
    void OnLightingSet(f3dDevice*) override { ++count; }
    int count = 0;
};

// Adds an effect with three techniques, a material node for the layer and one group 0 scene node
// whose pass group every material, state and item uses.
class MaterialNodeTest : public SceneNodeTest {
protected:
    void SetUp() override {
        SceneNodeTest::SetUp();
        if (HasFatalFailure()) return;
        ew::Description d;
        // "c_option" is the parameter the option test binds; states pick among techniques a, b and
        // c by index.
        d.params = {ew::Leaf("c_option", 3, 1, 4)};
        d.techniques = {{"a", {ew::W(18)}}, {"b", {ew::W(18)}}, {"c", {ew::W(18)}}};
        m_effect = Load(d);
        ASSERT_NE(m_effect, nullptr);
        m_node = std::make_unique<fFragmentMaterialNode>(m_layer.get());
        // A material node that did not register stops the test here.
        ASSERT_TRUE(m_node->IsRegistered());
        m_scene = Scene(0);
        m_group = m_scene->group;
    }
    // Items go first since they point at the node; materials and states are then released through
    // Release before the node and the effect.
    void TearDown() override {
        m_items.clear();
        for (fRenderMaterial* m : m_materials) m->Release();
        m_materials.clear();
        for (fFragmentPassState* s : m_states) s->Release();
        m_states.clear();
        m_node.reset();
        if (m_effect) m_effect->Release();
        SceneNodeTest::TearDown();
    }

    fRenderMaterial* Material() {
        m_materials.push_back(new fRenderMaterial(m_group));
        // Every material reports lighting through the one counting hook.
        m_materials.back()->context.hook = &m_lighting;
        return m_materials.back();
    }
    // A pass state for pass passIndex of the group with the given technique and no options;
    // effectPasses sets how many effect passes it draws.
    fFragmentPassState* State(uint32_t passIndex, uint32_t technique, uint16_t effectPasses = 1) {
        m_states.push_back(new fFragmentPassState(m_group->passes[passIndex], m_effect, technique, nullptr, nullptr));
        m_states.back()->effectPassCount = effectPasses;
        return m_states.back();
    }
    // An item of the material and state (either may be null), submitted to
    // the scene node's view at the depth given.
    void Add(fRenderMaterial* material, fFragmentPassState* state, float depth = 10.0f) {
        // Ids start at 1 and follow Add order, so a log entry names an item by when it was added.
        const int id = int(m_items.size()) + 1;
        m_items.push_back(std::make_unique<LoggedItem>(m_node.get(), &m_draws, m_pool, id));
        LoggedItem* item = m_items.back().get();
        // sphere[2] is the depth the depth-sorted pass orders by, as the far-to-near test shows.
        item->sphere[2] = depth;
        item->sphere[3] = 0.5f;
        auto* set = new fRenderPassStateSet();
        // A null state leaves the set empty for the group and a null material sets none; the skip
        // test uses both.
        if (state) set->Set(m_group->index, state);
        item->SetSource(set);
        set->Release();
        if (material) item->SetMaterial(m_group, material);
        // Held until Draw submits it after Prepare.
        m_pending.push_back(item);
    }
    // One frame of the scene node's group.
    void Draw() {
        // Prepare comes first; items are submitted to the scene view under the group's bit only
        // afterwards, then one frame draws the scene node's range.
        m_layer->Prepare();
        for (LoggedItem* item : m_pending) fRenderLayerBase::AddLayerPair(m_scene->view, item, m_group->bit);
        m_layer->BeginFrame();
        m_scene->DrawPassRange();
        m_layer->EndFrame();
        // Cleared so the next Draw submits only items added after it.
        m_pending.clear();
    }

    f3dxEffect* m_effect = nullptr;
    std::unique_ptr<fFragmentMaterialNode> m_node;
    fFragmentSceneNode* m_scene = nullptr;
    fFragmentPassGroup* m_group = nullptr;
    CountingLightingHook m_lighting;
    std::vector<fRenderMaterial*> m_materials;
    std::vector<fFragmentPassState*> m_states;
    std::vector<std::unique_ptr<LoggedItem>> m_items;
    std::vector<LoggedItem*> m_pending;
    Log m_draws;
};

TEST_F(MaterialNodeTest, ItemsSharingStateAndMaterialAreDrawnBackToBackWithOneCommit) {
    // The node's owner is the device the layer was built on.
    EXPECT_EQ(m_node->owner, m_device);
    fRenderMaterial* m = Material();
    fFragmentPassState* s = State(4, 1);
    Add(m, s);
    Add(m, s);
    Add(m, s);
    Draw();
    // Three items with the same material and state form one run with one commit before d1, so d2
    // and d3 see "-".
    EXPECT_EQ(m_draws, (Log{"b1", "d1:1", "e1", "b2", "d2:-", "e2", "b3", "d3:-", "e3"}));
    // One material means one lighting call for the whole run.
    EXPECT_EQ(m_lighting.count, 1);
    // The node's current view is cleared once drawing ends.
    EXPECT_EQ(m_node->currentView, nullptr);
}

TEST_F(MaterialNodeTest, AChangeOfMaterialOrStateCommitsAgainAndAMaterialChangeSetsTheLighting) {
    fRenderMaterial* m1 = Material();
    fRenderMaterial* m2 = Material();
    fFragmentPassState* s0 = State(4, 0);
    fFragmentPassState* s2 = State(4, 2);
    // Sorted by material, then by state within the pass.
    Add(m1, s0);
    Add(m1, s2);
    Add(m2, s2);
    Draw();
    // Items 2 and 3 share s2 but differ in material, so item 3 commits again (d3:2) and lighting
    // runs a second time.
    EXPECT_EQ(m_draws, (Log{"b1", "d1:0", "e1", "b2", "d2:2", "e2", "b3", "d3:2", "e3"}));
    EXPECT_EQ(m_lighting.count, 2);
}

TEST_F(MaterialNodeTest, EveryPassOfATwoPassTechniqueIsCommittedAndDrawn) {
    fRenderMaterial* m = Material();
    fFragmentPassState* s = State(4, 1, 2);
    Add(m, s);
    Add(m, s);
    Draw();
    // A two-pass state draws each item once per effect pass with a commit before each, and the
    // second item commits afresh for both its passes.
    EXPECT_EQ(m_draws, (Log{"b1", "d1:1", "d1:2", "e1", "b2", "d2:1", "d2:2", "e2"}));
}

TEST_F(MaterialNodeTest, ItemsWithoutAMaterialOrStateForTheGroupAreSkipped) {
    fRenderMaterial* m = Material();
    fFragmentPassState* s = State(4, 0);
    // Item 1 has no state for the group and item 2 no material, so only item 3 draws.
    Add(nullptr, s);
    Add(m, nullptr);
    Add(m, s);
    Draw();
    EXPECT_EQ(m_draws, (Log{"b3", "d3:0", "e3"}));
}

TEST_F(MaterialNodeTest, DepthSortedPassesDrawThroughCommandsFarToNear) {
    // Pass 11 of the group must be depth sorted for the order below to hold.
    ASSERT_TRUE(m_group->passes[11]->depthSorted);
    fRenderMaterial* m = Material();
    fFragmentPassState* sorted = State(11, 0);
    fFragmentPassState* opaque = State(4, 1);
    Add(m, sorted, 5.0f);
    Add(m, sorted, 50.0f);
    Add(m, opaque, 20.0f);
    Add(m, sorted, 20.0f);
    // Item 3 in pass 4 draws first; pass 11 then draws 2 (depth 50), 4 (20) and 1 (5) under one
    // commit, so only d2 sees technique 0.
    Draw();
    // The opaque pass (4) comes first; the sorted one draws its run far to near.
    EXPECT_EQ(m_draws, (Log{"b3", "d3:1", "e3", "b2", "d2:0", "e2", "b4", "d4:-", "e4", "b1", "d1:-", "e1"}));
}

TEST_F(MaterialNodeTest, AStateThatBecomesCurrentBindsItsOptionsAgain) {
    // An option block of one four-float value, "c_option" = (1, 2, 3, 4).
    const uint32_t size = kFragmentParamsHeaderSize + kFragmentParamEntrySize + 16;
    auto* block = static_cast<uint8_t*>(MemAlloc(size));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0, size);
    const uint16_t at = kFragmentParamsHeaderSize + kFragmentParamEntrySize;
    // The entry names the parameter by its interned name, marks it as four floats and points at
    // the value.
    const fFragmentParamEntry entry{fName::Intern("c_option").Handle(), kFragmentValueFloat4, at};
    std::memcpy(block + kFragmentParamsHeaderSize, &entry, sizeof entry);
    const float first[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    std::memcpy(block + at, first, 16);
    for (int t = 0; t < 8; ++t) block[t] = t == 0 ? 0 : 1;  // the entry is the first of type 1
    block[8] = 1;
    // The params read the block through the pool's object table and are set up by Init before any
    // use.
    auto* options = new fFragmentMaterialParams(block, &m_pool->GetObjectTable());
    options->Init();
    m_states.push_back(new fFragmentPassState(m_group->passes[4], m_effect, 0, nullptr, options));
    fFragmentPassState* s = m_states.back();
    options->Release();
    // A state with options draws through its own effect, not the shared one.
    ASSERT_NE(s->drawEffect, m_effect);
    // bound points into the state's effect at the location the shared effect gives for c_option;
    // component 1 holds 2 from the first values.
    const auto* bound = reinterpret_cast<const float*>(
        s->drawEffect->GetWord(m_effect->FindParameter(nullptr, "c_option", false)->location));
    EXPECT_EQ(bound[1], 2.0f);

    // The options change between frames; drawing the state binds them.
    const float second[4] = {5.0f, 6.0f, 7.0f, 8.0f};
    // New values leave the bound word unchanged until the state is drawn.
    options->SetVector(0, second);
    EXPECT_EQ(bound[1], 2.0f);
    Add(Material(), s);
    Draw();
    EXPECT_EQ(m_draws, (Log{"b1", "d1:0", "e1"}));
    // After one draw the state's effect holds the second values, so component 1 is 6.
    EXPECT_EQ(bound[1], 6.0f);
}

// ---------------------------------------------------------------------------
// The copy node

ew::Description CopyEffect() {
    // A source texture, a four-float UV offset and one technique named "copy".
    ew::Description d;
    d.params = {ew::Texture("c_srcTexture", 0x400), ew::Leaf("c_srcUVOffsets", 3, 1, 4)};
    d.techniques = {{"copy", {ew::W(18)}}};
    return d;
}

TEST_F(SceneNodeTest, TheCopyRectangleBecomesUVOffsetsClampedToTheSource) {
    f3dxEffect* definition = Load(CopyEffect());
    ASSERT_NE(definition, nullptr);
    const struct {
        uint32_t x, y, width, height;
        std::vector<float> want;
    } cases[] = {
        {0, 0, 16, 8, {0.0f, 0.0f, 0.25f, 0.25f}},
        {8, 16, 32, 16, {0.125f, 0.5f, 0.5f, 0.5f}},
        {0, 0, 128, 64, {0.0f, 0.0f, 1.0f, 1.0f}},  // larger than the source
    };
    // The source is a 64 x 32 Consumer, so offsets are x/64, y/32, width/64, height/32: (8, 16,
    // 32, 16) gives 0.125, 0.5, 0.5, 0.5, and 128/64 = 2 is clamped to 1.
    for (const auto& c : cases) {
        // Each case starts from an empty node list, so the previous source and its links are gone.
        m_nodes.clear();
        m_nodes.push_back(std::make_unique<Consumer>(m_pipe));  // the 64 x 32 source
        fFragmentNode* source = m_nodes.back().get();
        // The copy node draws with its own effect made from the definition, and has three inputs
        // like the Consumer.
        auto copy = std::make_unique<fFragmentCopyNode>(m_pipe, definition);
        ASSERT_NE(copy->effect, nullptr);
        EXPECT_NE(copy->effect, definition);
        EXPECT_EQ(copy->inputs.Count(), 3u);
        copy->SetTargetFormat(c.width, c.height, f3dFormat_B8G8R8A8un_In8, 0);
        EXPECT_EQ(copy->width, c.width);
        EXPECT_EQ(copy->height, c.height);
        copy->x = c.x;
        copy->y = c.y;
        // The source feeds copy input 2, whose texture the effect is expected to bind.
        ASSERT_TRUE(m_pipe->Link(source, kFragmentPortColour, copy.get(), 2));
        m_pipe->SetRoot(copy.get());
        // Clearing the recording backend's log limits the count to this frame's draws.
        record::ClearCallLog();
        m_layer->Prepare();
        m_layer->Render();
        EXPECT_EQ(record::CountCalls("DrawPrimitive"), 1u);
        const auto* offsets = reinterpret_cast<const float*>(copy->effect->GetWord(copy->srcUVOffsets->location));
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(offsets[i], c.want[i]) << c.width << " [" << i << "]";
        f3dTexture* bound = static_cast<f3dTexture*>(
            m_device->GetObjectTable().GetOfKind(*copy->effect->GetWord(copy->srcTexture->location), kf3dObjectTexture));
        EXPECT_EQ(bound, fFragmentNode::GetInputTexture(copy.get(), 2));
        EXPECT_NE(bound, nullptr);
        // The root is cleared before the node is destroyed, so the pipeline keeps no pointer to
        // it.
        m_pipe->SetRoot(nullptr);
        copy.reset();
    }
    // Released only after every copy node built from it is gone.
    definition->Release();
}

TEST_F(SceneNodeTest, ACopyNodeWithoutAnEffectDrawsNothing) {
    m_nodes.push_back(std::make_unique<Consumer>(m_pipe));
    fFragmentNode* source = m_nodes.back().get();
    // A null definition leaves the node with no effect.
    m_nodes.push_back(std::make_unique<fFragmentCopyNode>(m_pipe, nullptr));
    auto* copy = static_cast<fFragmentCopyNode*>(m_nodes.back().get());
    EXPECT_EQ(copy->effect, nullptr);
    copy->SetTargetFormat(64, 32, f3dFormat_B8G8R8A8un_In8, 0);
    ASSERT_TRUE(m_pipe->Link(source, kFragmentPortColour, copy, 2));
    m_pipe->SetRoot(copy);
    record::ClearCallLog();
    m_layer->Prepare();
    m_layer->Render();
    // The node is still prepared and rendered, but without an effect no primitive is drawn.
    EXPECT_EQ(record::CountCalls("DrawPrimitive"), 0u);
}

}  // namespace
