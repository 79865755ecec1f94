// The application's render pipeline over the recording device: the graph
// the effect set-up builds at both quality configurations, the nodes the
// frame hooks reach, the render step's order, the scene-view rules, the
// screen capture and repeated set-up and release.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/app/App.h"
#include "game/app/AppFrameHooks.h"
#include "game/app/AppGuiNode.h"
#include "game/app/AppRender.h"
#include "game/app/AppRenderNodes.h"
#include "game/app/AppSceneBackEnds.h"
#include "game/app/ScreenCapture.h"
#include "game/post/PostEffectOverrides.h"
#include "render/f3d/f3dTexture.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/fragment/fFragmentMultiPassNode.h"
#include "render/fragment/fFragmentPassGroup.h"
#include "render/fragment/fFragmentPipeline.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fFragmentScaledSceneNode.h"
#include "render/fragment/fFragmentSceneNode.h"
#include "render/fragment/fFragmentView.h"
#include "render/scene/SceneRenderContext.h"
#include "render/fragment/fFragmentMaterialNode.h"
#include "render/support/RenderDeviceFixture.h"

namespace {

// Records what the render step asks of the world's modules.
class RecordingWorld : public AppRenderWorld, public AppFrameHooks, public AppSceneBackEnds {
public:
    void TestLevelCameras(f3dxCamera* camera) override {
        log.push_back("level cameras");
        testedCamera = camera;
    }
    void EndLevelFrames() override { log.push_back("level end"); }
    void RenderLevels(fRenderView*, bool main) override { log.push_back(main ? "levels main" : "levels"); }
    bool HasBlobShadows() override { return true; }
    void UpdateBlobShadows() override { log.push_back("blob update"); }
    void DrawBlobShadows() override { log.push_back("blob draw"); }
    void MovieStep() override { log.push_back("movie"); }
    void DrawSprites() override { log.push_back("sprites"); }
    void RenderScenery(fRenderView*) override { log.push_back("scenery"); }
    void RegisterBloomRenderPass(const char* pass, const char* substitute) override {
        log.push_back(std::string(pass) + ">" + substitute);
    }
    void WaitForAnimate() override { log.push_back("wait"); }
    void RenderParticles(fRenderView*) override { log.push_back("particles"); }
    void RenderVolumeBodies(fRenderView*) override { log.push_back("volume"); }
    void RenderWaterBodies(fRenderView*) override { log.push_back("water"); }

    std::vector<std::string> log;
    f3dxCamera* testedCamera = nullptr;
};

class AppRenderTest : public render_test::RenderDeviceFixture {
protected:
    void SetUp() override {
        RenderDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        CreateDevice();
        m_pool = f3dxEffectPool::Create(m_device, 65536);
        ASSERT_NE(m_pool, nullptr);
        AppRenderWorld::Install(&world);
        AppFrameHooks::Install(&world);
        AppSceneBackEnds::Install(&world);
    }
    void TearDown() override {
        App::SetPhotoMode(false);
        AppSceneBackEnds::Install(nullptr);
        AppFrameHooks::Install(nullptr);
        AppRenderWorld::Install(nullptr);
        if (m_pool) m_pool->Release();
        m_pool = nullptr;
        RenderDeviceFixture::TearDown();
    }
    void Setup(App& app, int32_t quality) {
        app.device = m_device;
        app.effectSet = m_pool;
        app.aspectRatio = 2.0f;
        app.SetupEffects(quality);
        ASSERT_NE(app.render, nullptr);
        ASSERT_NE(app.renderLayer, nullptr);
    }
    void Release(App& app) {
        app.ReleaseRenderObjects();
        delete app.screenCapture;
        app.screenCapture = nullptr;
        ScreenCapture::Install(nullptr);
        app.device = nullptr;
        app.effectSet = nullptr;
    }
    static bool Linked(fFragmentNode* from, uint32_t output, fFragmentNode* to, uint32_t input) {
        if (!to || input >= to->inputs.Count()) return false;
        const fFragmentInput& in = to->inputs.Data()[input];
        if (in.node != from || in.output != output) return false;
        for (const fFragmentLink& link : from->outputs.Data()[output])
            if (link.node == to && link.input == input) return true;
        return false;
    }
    // The first names of a technique list, followed by the count of what
    // the list held before.
    static std::vector<std::string> Techniques(App& app, uint32_t group, uint32_t count) {
        auto* g = static_cast<fFragmentPassGroup*>(app.renderLayer->groups[group]);
        std::vector<std::string> out;
        for (uint32_t i = 0; i < g->techniqueNameCount && i < count; ++i) out.push_back(g->GetTechniqueName(i).CStr());
        out.push_back(std::to_string(g->techniqueNameCount - count));
        return out;
    }

    f3dxEffectPool* m_pool = nullptr;
    RecordingWorld world;
};

TEST_F(AppRenderTest, TheGraphAtBothQualityConfigurations) {
    struct Row {
        int32_t quality;
        bool glare;
        float factor;
    };
    for (const Row& row : {Row{5, true, 2.0f}, Row{4, true, 4.0f}, Row{3, false, 0.0f}}) {
        SCOPED_TRACE(row.quality);
        world.log.clear();
        App app;
        Setup(app, row.quality);
        AppRenderObjects& r = *app.render;
        fFragmentPipeline* graph = app.renderLayer->pipelines[0];

        EXPECT_EQ(r.mainScene->firstPass, 0u);
        EXPECT_EQ(r.mainScene->passCount, row.glare ? 19u : 20u);
        EXPECT_EQ(r.mainScene->clearFlags, 0x3Fu);
        EXPECT_EQ(r.mainScene->clearColour.value, 0u);
        EXPECT_EQ(r.mainScene->clearDepth, 1.0f);
        EXPECT_EQ(r.mainScene->clearStencil, 0);
        EXPECT_EQ(r.overlayScene->firstPass, 20u);
        EXPECT_EQ(r.overlayScene->passCount, 2u);
        EXPECT_EQ(r.overlayScene->clearFlags, 0u);
        EXPECT_EQ(r.overlayScene->clearColour.value, 0xFF323232u);
        for (fFragmentNode* node : {static_cast<fFragmentNode*>(r.mainScene), static_cast<fFragmentNode*>(r.overlayScene),
                                    static_cast<fFragmentNode*>(r.guiNode)}) {
            EXPECT_EQ(node->requested.width, 64u);
            EXPECT_EQ(node->requested.height, 32u);
            EXPECT_EQ(node->requested.format, uint32_t(f3dFormat_B8G8R8A8un_In8));
        }
        EXPECT_TRUE(Linked(r.mainScene, 1, r.multiPass, 2));
        EXPECT_TRUE(Linked(r.mainScene, 0, r.multiPass, 3));
        EXPECT_TRUE(Linked(r.mainScene, 0, r.overlayScene, 0));
        EXPECT_TRUE(Linked(r.overlayScene, 1, r.guiNode, 1));
        EXPECT_EQ(graph->root, r.guiNode);
        EXPECT_EQ(graph->outputSurface, m_device->GetBackBufferSurface());
        if (row.glare) {
            ASSERT_NE(r.glareLayer, nullptr);
            EXPECT_EQ(r.glareLayer->factor, row.factor);
            EXPECT_EQ(r.glareLayer->firstPass, 19u);
            EXPECT_EQ(r.glareLayer->passCount, 1u);
            EXPECT_EQ(r.glareLayer->clearFlags, 0u);
            EXPECT_EQ(r.glareLayer->clearColour.value, 0xFF323232u);
            EXPECT_EQ(r.glareLayer->requested.width, 64u);
            EXPECT_TRUE(Linked(r.multiPass, 1, r.glareLayer, 2));
            EXPECT_TRUE(Linked(r.glareLayer, 1, r.overlayScene, 1));
            EXPECT_EQ(Techniques(app, 1, 2), (std::vector<std::string>{"HPTFog", "", "5"}));
            EXPECT_EQ(Techniques(app, 0, 2), (std::vector<std::string>{"Fog", "", "1"}));
            EXPECT_TRUE(world.log.empty());
        } else {
            EXPECT_EQ(r.glare, nullptr);
            EXPECT_EQ(r.glareLayer, nullptr);
            EXPECT_TRUE(Linked(r.multiPass, 1, r.overlayScene, 1));
            EXPECT_EQ(Techniques(app, 1, 3), (std::vector<std::string>{"HPTFogFakeGlare", "HPTFakeGlare", "", "5"}));
            EXPECT_EQ(Techniques(app, 0, 3), (std::vector<std::string>{"FogFakeGlare", "FakeGlare", "", "1"}));
            EXPECT_EQ(world.log, (std::vector<std::string>{"BloomTest>BloomTestForDisabledGlare",
                                                           "BloomTest2>BloomTest2ForDisabledGlare",
                                                           "BloomTest3>BloomTest3ForDisabledGlare"}));
        }

        // The cameras, the fog record and the font renderers.
        EXPECT_FLOAT_EQ(app.mainCamera.fieldOfView, 0.61f);
        EXPECT_FLOAT_EQ(app.mainCamera.nearDistance, 0.2f);
        EXPECT_FLOAT_EQ(app.mainCamera.farDistance, 1000.0f);
        EXPECT_FLOAT_EQ(app.mainCamera.aspectRatio, 2.0f);
        EXPECT_FLOAT_EQ(app.mainCamera.position.z, -10.2f);
        EXPECT_FLOAT_EQ(app.initialCamera.position.x, 6.2f);
        EXPECT_FLOAT_EQ(app.initialCamera.position.y, 1.63f);
        EXPECT_FLOAT_EQ(app.initialCamera.fieldOfView, 0.61f);
        ASSERT_NE(r.distanceFog, nullptr);
        EXPECT_FALSE(r.distanceFog->GetFlag());
        EXPECT_FLOAT_EQ(r.distanceFog->f[1], 0xAA / 255.0f);
        EXPECT_FLOAT_EQ(r.distanceFog->f[4], 7.0f);
        EXPECT_FLOAT_EQ(r.distanceFog->f[5], 36.0f);
        ASSERT_NE(app.fontRenderers[0], nullptr);
        ASSERT_NE(app.fontRenderers[1], nullptr);
        EXPECT_EQ(ScreenCapture::Get(), app.screenCapture);
        Release(app);
        EXPECT_EQ(app.render, nullptr);
        EXPECT_EQ(app.renderLayer, nullptr);
    }
}

TEST_F(AppRenderTest, TheFrameHooksReachTheInstalledNodes) {
    App app;
    Setup(app, 5);
    AppRenderObjects& r = *app.render;
    DOFOverride dof(true);
    dof.nearStart = 5.0f;
    dof.nearEnd = 1.0f;
    dof.farStart = 10.0f;
    dof.farEnd = 50.0f;
    App::ApplyDepthOfField(dof);
    EXPECT_EQ(r.multiPass->nearEnabled, 1);
    EXPECT_EQ(r.multiPass->nearStart, 5.0f);
    EXPECT_EQ(r.multiPass->farEnabled, 1);
    EXPECT_EQ(r.multiPass->farEnd, 50.0f);
    App::ApplyDepthOfField(DOFOverride(false));
    EXPECT_EQ(r.multiPass->nearEnabled, 0);
    EXPECT_EQ(r.multiPass->farEnabled, 0);

    app.mainCamera.position = Vector4(1.0f, 2.0f, 3.0f, 1.0f);
    AppRenderNodes::Get().SetCameras(app.mainCamera);
    EXPECT_EQ(r.mainScene->view->camera->position.y, 2.0f);
    EXPECT_EQ(r.overlayScene->view->camera->position.z, 3.0f);
    EXPECT_EQ(r.multiPass->camera.position.x, 1.0f);
    // The game's drawing back-ends make their items in the material nodes.
    ASSERT_NE(SceneRenderContext::Get(), nullptr);
    EXPECT_EQ(SceneRenderContext::Get()->GetGeometryLayer(), r.materialNode);
    EXPECT_EQ(SceneRenderContext::Get()->GetSecondGeometryLayer(), r.secondMaterialNode);
    Release(app);
    EXPECT_EQ(SceneRenderContext::Get(), nullptr);
    // After the release the frame hooks reach nothing.
    AppRenderNodes::Get().SetCameras(app.mainCamera);
}

TEST_F(AppRenderTest, RenderStepOrderAndTheShowingCapture) {
    App app;
    Setup(app, 5);
    world.log.clear();
    app.Render();
    // No play mode: no override steps. The layer's preparation draws the
    // main view (levels, then its back-ends); its render runs the main scene
    // node (blob shadows) and the GUI pass (sprites).
    EXPECT_EQ(world.log, (std::vector<std::string>{"level cameras", "levels main", "scenery", "volume",
                                                   "water", "particles", "blob update", "wait", "movie", "blob draw",
                                                   "sprites", "level end"}));
    EXPECT_EQ(world.testedCamera, app.render->mainScene->view->camera);

    // A capture requested: the next GUI pass copies the back buffer; from
    // then on the pipeline is skipped and the capture shown.
    ScreenCapture* capture = app.screenCapture;
    ASSERT_NE(capture, nullptr);
    capture->Request();
    EXPECT_EQ(capture->state, ScreenCapture::kRequested);
    app.Render();
    EXPECT_EQ(capture->state, ScreenCapture::kShowing);
    ASSERT_NE(capture->texture, nullptr);
    EXPECT_EQ(capture->texture->GetWidth(), 64u);
    f3dTexture* first = capture->texture;
    world.log.clear();
    app.Render();
    EXPECT_EQ(world.log, (std::vector<std::string>{"level cameras", "blob update", "wait", "movie",
                                                   "sprites", "level end"}));
    EXPECT_EQ(capture->texture, first);

    // A back buffer of another size makes the texture again.
    capture->Clear();
    capture->width = 16;
    capture->Request();
    app.RunGuiPass();
    EXPECT_EQ(capture->state, ScreenCapture::kShowing);
    EXPECT_EQ(capture->width, 64u);
    ASSERT_NE(capture->texture, nullptr);
    EXPECT_EQ(capture->texture->GetWidth(), 64u);
    Release(app);
}

TEST_F(AppRenderTest, SceneViewRules) {
    App app;
    Setup(app, 5);
    fFragmentView* main = app.render->mainView;
    fFragmentView other(app.renderLayer->pipelines[0], nullptr, "Other");
    struct Row {
        const char* what;
        fFragmentView* view;
        uint32_t flags;
        bool photo;
        std::vector<std::string> log;
    };
    const Row rows[] = {
        {"main", main, 1, false, {"levels main", "scenery", "volume", "water", "particles"}},
        {"other", &other, 1, false, {"levels"}},
        {"shadow cascade", main, 0x11, false, {}},
        {"photo mode", main, 1, true, {}},
    };
    for (const Row& row : rows) {
        world.log.clear();
        const uint32_t kept = row.view->flags;
        row.view->flags = row.flags;
        App::SetPhotoMode(row.photo);
        app.DrawSceneView(row.view);
        row.view->flags = kept;
        EXPECT_EQ(world.log, row.log) << row.what;
    }
    App::SetPhotoMode(false);
    world.log.clear();
    app.OnNodeExecute(app.render->overlayScene);
    EXPECT_TRUE(world.log.empty());
    app.OnNodeExecute(app.render->mainScene);
    EXPECT_EQ(world.log, (std::vector<std::string>{"blob draw"}));
    Release(app);
}

TEST_F(AppRenderTest, RepeatedSetupAndReleaseGiveEverythingBack) {
    const uint32_t effects = m_pool->GetEffectCount();
    const uint32_t backRefs = m_device->GetBackBufferSurface()->GetRefCount();
    uint32_t objects = 0;  // after the first cycle: the device keeps a few shared objects it made
    for (int cycle = 0; cycle < 3; ++cycle) {
        App app;
        Setup(app, cycle == 0 ? 5 : 3);
        app.Render();
        app.screenCapture->Request();
        app.Render();
        Release(app);
        if (cycle == 0) objects = m_device->GetObjectTable().GetLiveCount();
        EXPECT_EQ(m_device->GetObjectTable().GetLiveCount(), objects) << cycle;
        EXPECT_EQ(m_pool->GetEffectCount(), effects) << cycle;
        EXPECT_EQ(m_device->GetBackBufferSurface()->GetRefCount(), backRefs) << cycle;
    }
}

}  // namespace

namespace {

TEST_F(AppRenderTest, FogAndGlareFromTheOverrides) {
    App app;
    Setup(app, 5);
    fFragmentEffectSettings& fog = *app.render->distanceFog;
    struct FogRow {
        float value1;
        int32_t mode;
        bool on;
    };
    for (const FogRow& row : {FogRow{0.5f, 1, true}, FogRow{0.0f, 1, false}, FogRow{0.5f, 0, false}}) {
        FogOverride o(true);
        const f3dColour colour{0xFF336699u};
        o.Set(&colour, row.value1, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, row.mode);
        app.ApplyFogOverride(o);
        EXPECT_EQ(fog.GetFlag(), row.on) << row.value1 << " " << row.mode;
        EXPECT_FLOAT_EQ(fog.f[0], 0x33 / 255.0f);
        EXPECT_FLOAT_EQ(fog.f[2], 0x99 / 255.0f);
        EXPECT_FLOAT_EQ(fog.f[3], 1.0f);
        EXPECT_EQ(fog.f[4], 4.0f);
        EXPECT_EQ(fog.f[5], 2.0f);
        EXPECT_EQ(fog.f[7], row.value1);
    }
    // Without a play mode the last values stay.
    app.UpdateDistanceFog();
    app.UpdateGlare();
    EXPECT_EQ(fog.f[4], 4.0f);

    fFragmentScaledSceneNode& glare = *app.render->glareLayer;
    BloomOverride bloom(true);
    const f3dColour tint{0xFF102030u};
    bloom.Set(0.3f, 0.4f, 0.5f, 0, 0, &tint, 1, 2, 3, 10, 11, 12.5f, 13, 14, 15, 16, 17, 18, 19);
    app.ApplyBloomOverride(bloom);
    EXPECT_EQ(glare.enabled, 1);
    EXPECT_EQ(glare.sourceThreshold, 0.3f);
    EXPECT_EQ(glare.glareBrightness, 0.4f);
    EXPECT_EQ(glare.bloomModelBlend, 0.5f);
    EXPECT_EQ(glare.fullBrightness, 12.5f);
    EXPECT_EQ(glare.tinted, 1);
    EXPECT_EQ(glare.tint.value, tint.value);
    SetGlareSwitch(false);
    app.ApplyBloomOverride(bloom);
    EXPECT_EQ(glare.enabled, 0);
    SetGlareSwitch(true);
    app.ApplyBloomOverride(bloom);
    EXPECT_EQ(glare.enabled, 1);
    app.ApplyBloomOverride(BloomOverride(false));
    EXPECT_EQ(glare.enabled, 0);
    Release(app);
}

}  // namespace
