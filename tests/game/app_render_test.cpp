// The application's render pipeline over the recording device: the graph
// the effect set-up builds at both quality configurations, the nodes the
// frame hooks reach, the render step's order, the scene-view rules, the
// screen capture and repeated set-up and release.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/support/AudioDeviceReset.h"
#include "core/file/fFileSystem.h"
#include "core/kernel/fModuleRef.h"
#include "core/mem/fMemory.h"
#include "core/name/fName.h"
#include "core/res/fRes.h"
#include "core/res/fResOverlayData.h"
#include "core/support/TempDir.h"
#include "core/xml/XmlDocument.h"
#include "game/app/App.h"
#include "game/app/AppFrameHooks.h"
#include "game/app/AppGuiNode.h"
#include "game/app/AppRender.h"
#include "game/app/AppRenderNodes.h"
#include "game/app/AppSceneBackEnds.h"
#include "game/app/BlobShadowRenderer.h"
#include "game/app/SpriteEffect.h"
#include "game/app/ScreenCapture.h"
#include "game/support/AppEffectsFixture.h"
#include "gui/camera/CameraManager.h"
#include "gui/camera/fFreeCamera.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/f3dx/f3dxFrustum.h"
#include "game/mode/PlayGameMode.h"
#include "game/post/PostEffectOverrides.h"
#include "game/subgame/SubGame.h"
#include "model/node/frModelRenderNode.h"
#include "objects/model3d/LuaGameObjectBloomModel.h"
#include "render/f3d/f3dTexture.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/f3d/f3dVertexStreamFormat.h"
#include "render/fragment/fFragmentMaterialMaps.h"
#include "render/fragment/fFragmentMultiPassNode.h"
#include "render/fragment/fFragmentPassState.h"
#include "render/fragment/fFragmentPassGroup.h"
#include "render/fragment/fFragmentPipeline.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fFragmentScaledSceneNode.h"
#include "render/fragment/fFragmentSceneNode.h"
#include "render/fragment/fFragmentView.h"
#include "render/fragment/fRenderMaterial.h"
#include "render/fragment/fRenderNodeBinding.h"
#include "render/fragment/fRenderPassStateSet.h"
#include "render/scene/SceneRenderContext.h"
#include "render/fragment/fFragmentMaterialNode.h"
#include "render/res/FragmentMaterial.h"
#include "render/support/RenderDeviceFixture.h"
#include "render/support/RasterCoverage.h"
#include "render/support/SoftRenderFixture.h"
#include "render/support/TriangleItem.h"
#include "platform/gpu/record/RecordDriver.h"

namespace {

// Records what the render step asks of the world's modules.
class RecordingWorld : public AppRenderWorld, public AppFrameHooks, public AppSceneBackEnds {
public:
    void TestLevelCameras(fRenderView* view) override {
        log.push_back("level cameras");
        testedView = view;
    }
    void EndLevelFrames() override { log.push_back("level end"); }
    void RenderLevels(fRenderView*, bool main) override { log.push_back(main ? "levels main" : "levels"); }
    bool HasBlobShadows() override { return true; }
    void UpdateBlobShadows() override { log.push_back("blob update"); }
    void DrawBlobShadows() override { log.push_back("blob draw"); }
    void MovieStep() override { log.push_back("movie"); }
    void DrawSprites() override { log.push_back("sprites"); }
    void RenderScenery(fRenderView* view) override {
        log.push_back("scenery");
        if (sceneryItem) fRenderLayerBase::AddLayerPair(view, sceneryItem, ~0u);
    }
    void WaitForAnimate() override { log.push_back("wait"); }
    void RenderParticles(fRenderView*) override { log.push_back("particles"); }
    void RenderVolumeBodies(fRenderView*) override { log.push_back("volume"); }
    void RenderWaterBodies(fRenderView*) override { log.push_back("water"); }

    std::vector<std::string> log;
    fRenderView* testedView = nullptr;
    fRenderNodeBinding* sceneryItem = nullptr;  // submitted with the scenery
};

class AppRenderTest : public game_test::AppEffectsFixture {
protected:
    void SetUp() override {
        AppEffectsFixture::SetUp();
        if (HasFatalFailure()) return;
        AppRenderWorld::Install(&world);
        AppFrameHooks::Install(&world);
        AppSceneBackEnds::Install(&world);
    }
    void TearDown() override {
        App::SetPhotoMode(false);
        AppSceneBackEnds::Install(nullptr);
        AppFrameHooks::Install(nullptr);
        AppRenderWorld::Install(nullptr);
        AppEffectsFixture::TearDown();
    }
    void SetupApp(App& app, int32_t quality) {
        SetupEffects(app, quality);
        ASSERT_NE(app.render, nullptr);
        ASSERT_NE(app.renderLayer, nullptr);
    }
    void Release(App& app) { ReleaseEffects(app, true); }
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
        SetupApp(app, row.quality);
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
            // The bloom models' default styles draw the bloom passes with
            // their substitutes.
            StringTreeMap& styles = LuaGameObjectBloomModel::BloomDefaultRenderStyles();
            for (const char* pass : {"BloomTest", "BloomTest2", "BloomTest3"}) {
                const fString* style = styles.FindOrInsert(fString(pass));
                ASSERT_NE(style, nullptr);
                EXPECT_EQ(std::string(style->CStr()), std::string(pass) + "ForDisabledGlare");
            }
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
        // The free-fly camera on the main camera's first pose, keys bound.
        ASSERT_NE(r.freeCamera, nullptr);
        EXPECT_EQ(r.freeCamera->pose.row[3].x, 6.2f);
        EXPECT_EQ(r.freeCamera->pose.row[2].z, 1.0f);
        EXPECT_EQ(r.freeCamera->angle1, 2.0943952f);
        EXPECT_EQ(r.freeCamera->angle2, 2.0943952f);
        EXPECT_EQ(r.freeCamera->setting3, 5.0f);
        EXPECT_EQ(r.freeCamera->setting4, 0.3f);
        EXPECT_EQ(r.freeCamera->look.GetBindingCount(), 1u);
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
    SetupApp(app, 5);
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
    SetupApp(app, 5);
    world.log.clear();
    app.frameTime = 0.04f;  // the time the frame's update received
    app.Render();
    auto* models = dynamic_cast<frModelRenderNode*>(app.render->meshNode);
    ASSERT_NE(models, nullptr);
    EXPECT_EQ(models->clothStepCount, 2u);  // the cloth clock took two whole steps of it
    // No play mode: no override steps. The layer's preparation draws the
    // main view (levels, then its back-ends); its render runs the main scene
    // node (blob shadows) and the GUI pass (sprites).
    EXPECT_EQ(world.log, (std::vector<std::string>{"level cameras", "levels main", "scenery", "volume",
                                                   "water", "particles", "blob update", "wait", "movie", "blob draw",
                                                   "sprites", "level end"}));
    EXPECT_EQ(world.testedView, app.render->mainView);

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

// A subgame with a fog and a bloom override; logs its display reset.
class OverrideSubgame : public SubGame {
public:
    explicit OverrideSubgame(std::vector<std::string>* log_) : log(log_) {}
    void ResetDisplay() override { log->push_back("reset display"); }
    bool GetFogOverride(FogOverride* out) override {
        const f3dColour colour{0xFF204060u};
        out->Set(&colour, 0.25f, 2.0f, 3.0f, 40.0f, 5.0f, 6.0f, 1);
        return true;
    }
    bool GetBloomOverride(BloomOverride* out) override {
        out->Set(0.6f, 0.7f, 0.8f, 0, 0, nullptr, 1, 2, 3, 10, 11, 9.5f, 13, 14, 15, 16, 17, 18, 19);
        return true;
    }
    std::vector<std::string>* log;
};

TEST_F(AppRenderTest, APlayModesSubgameResetsItsDisplayAndGivesFogAndGlare) {
    App app;
    SetupApp(app, 5);
    world.log.clear();
    {
        PlayGameModeBase play(nullptr);
        play.SetSubgame(new OverrideSubgame(&world.log));
        app.Render();
        ASSERT_FALSE(world.log.empty());
        EXPECT_EQ(world.log[0], "reset display");
    }
    fFragmentEffectSettings& fog = *app.render->distanceFog;
    EXPECT_TRUE(fog.GetFlag());
    EXPECT_EQ(fog.f[4], 40.0f);
    EXPECT_EQ(fog.f[5], 2.0f);
    EXPECT_EQ(fog.f[7], 0.25f);
    EXPECT_FLOAT_EQ(fog.f[2], 0x60 / 255.0f);
    // The scatter settings apply the frame's fog record.
    EXPECT_EQ(app.render->lightScatter->c.f[4], 40.0f);
    fFragmentScaledSceneNode& glare = *app.render->glareLayer;
    EXPECT_EQ(glare.enabled, 1);
    EXPECT_EQ(glare.sourceThreshold, 0.6f);
    EXPECT_EQ(glare.fullBrightness, 9.5f);

    // The play mode gone: the next frame keeps the last values.
    world.log.clear();
    app.Render();
    ASSERT_FALSE(world.log.empty());
    EXPECT_NE(world.log.front(), "reset display");
    EXPECT_EQ(fog.f[4], 40.0f);
    EXPECT_EQ(glare.sourceThreshold, 0.6f);
    Release(app);
}

TEST_F(AppRenderTest, SceneViewRules) {
    App app;
    SetupApp(app, 5);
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

// Player 0's camera-manager frustum is rebuilt when its dirty bit is set,
// and a view's camera frustum is current before the view's objects test
// their bounds against it (no landscape needs to have updated it).
TEST_F(AppRenderTest, TheRenderStepUpdatesTheFrustums) {
    App app;
    SetupApp(app, 5);
    CameraManager* cameras = CameraManager::Create(0);
    ASSERT_NE(cameras, nullptr);
    ASSERT_TRUE(cameras->dirty & CameraManager::kDirtyFrustum);
    cameras->frustum.planeCount = 0;
    app.Render();
    EXPECT_FALSE(cameras->dirty & CameraManager::kDirtyFrustum);
    EXPECT_EQ(cameras->frustum.planeCount, 6);
    CameraManager::Destroy(cameras);

    f3dxCamera& camera = *app.render->mainView->camera;
    camera.position = Vector4(100.0f, 0.0f, 0.0f, 1.0f);
    camera.dirty |= kCameraDirtyView | kCameraDirtyFrustum | kCameraDirtyViewProjection;
    app.DrawSceneView(app.render->mainView);
    EXPECT_FALSE(camera.dirty & kCameraDirtyFrustum);
    ASSERT_EQ(camera.frustum.planeCount, 6);
    const Vector4 ahead(100.0f, 0.0f, 10.0f, 1.0f), behind(100.0f, 0.0f, -10.0f, 1.0f);
    EXPECT_NE(f3dxFrustum::TestSphere(ahead, 0.5f, camera.frustum), kFrustumOutside);
    EXPECT_EQ(f3dxFrustum::TestSphere(behind, 0.5f, camera.frustum), kFrustumOutside);
    EXPECT_EQ(f3dxFrustum::TestSphere(Vector4(0.0f, 0.0f, 10.0f, 1.0f), 0.5f, camera.frustum), kFrustumOutside)
        << "the old position's view";
    Release(app);
}

TEST_F(AppRenderTest, RepeatedSetupAndReleaseGiveEverythingBack) {
    const uint32_t effects = m_pool->GetEffectCount();
    const uint32_t backRefs = m_device->GetBackBufferSurface()->GetRefCount();
    // After the first frame the device's own default blend, depth-stencil
    // and raster states hold table handles (the device and its current
    // state slots keep them); from then on the count stays.
    uint32_t objects = 0;
    for (int cycle = 0; cycle < 3; ++cycle) {
        App app;
        SetupApp(app, cycle == 0 ? 5 : 3);
        app.Render();
        app.screenCapture->Request();
        app.Render();
        Release(app);
        if (cycle == 0) {
            objects = m_device->GetObjectTable().GetLiveCount();
            EXPECT_EQ(objects, 3u);
        }
        EXPECT_EQ(m_device->GetObjectTable().GetLiveCount(), objects) << cycle;
        EXPECT_EQ(m_pool->GetEffectCount(), effects) << cycle;
        EXPECT_EQ(m_device->GetBackBufferSurface()->GetRefCount(), backRefs) << cycle;
    }
}

}  // namespace

namespace {

TEST_F(AppRenderTest, FogAndGlareFromTheOverrides) {
    App app;
    SetupApp(app, 5);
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

// ---- App::Init over a copy of the run folder ------------------------------

namespace {

// A copy of the built run folder as the working directory, the recording
// backend as the graphics device.
class AppInitTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.name.empty());
        std::error_code error;
        std::filesystem::copy(FE_RUN_DIR, dir.name, std::filesystem::copy_options::recursive, error);
        ASSERT_FALSE(error) << error.message();
        // A small window keeps the device's clears cheap.
        testsupport::WriteFileText(dir.Posix("config.xml"),
                                   "<config><display width=\"320\" height=\"180\" fullscreen=\"false\"/></config>\n");
        ASSERT_NE(getcwd(oldCwd, sizeof oldCwd), nullptr);
        setenv("XDG_CONFIG_HOME", dir.Abs().c_str(), 1);
        setenv("XDG_DATA_HOME", dir.Abs().c_str(), 1);
        setenv("FE_GPU_DRIVER", "record", 1);
        setenv("FE_AUDIO_DRIVER", "offline", 1);
        ASSERT_EQ(chdir(dir.name.c_str()), 0);
        // Relative names resolve against the folder the file system started
        // in; the suites before may have started it elsewhere.
        fFileSystem::Shutdown();
    }
    void TearDown() override {
        ResetAudioDeviceForTests();
        unsetenv("FE_GPU_DRIVER");
        unsetenv("FE_AUDIO_DRIVER");
        ASSERT_EQ(chdir(oldCwd), 0);
        fFileSystem::Shutdown();
    }
    static uint32_t FirstPixel(f3dDevice* device) {
        platform::gpu::LockedRect locked;
        f3dSurface* s = device->GetBackBufferSurface();
        uint32_t v = 0;
        if (s && s->Lock(&locked, true)) {
            std::memcpy(&v, locked.bits, 4);
            s->Unlock();
        }
        return v;
    }
    static const float* Floats(f3dxEffect* effect, const char* name) {
        const f3dxParameter* p = effect ? effect->FindParameter(nullptr, name, true) : nullptr;
        return p ? reinterpret_cast<const float*>(effect->GetWord(p->location)) : nullptr;
    }

    // What the first start-up over the run folder shows.
    static void CheckStartedApp(App& app) {
        ASSERT_NE(app.device, nullptr);
        ASSERT_NE(app.render, nullptr);
        ASSERT_NE(app.renderLayer, nullptr);
        EXPECT_EQ(app.device->GetBackBufferSurface()->GetWidth(), 320u);
        f3dxEffect* global = app.renderLayer->globalEffect;
        ASSERT_NE(global, nullptr) << "the archive's GlobalInclude";
        const float* brightness = Floats(global, "gPerPlatformBrightness");
        ASSERT_NE(brightness, nullptr);
        EXPECT_EQ(*brightness, 1.0f);
        // The free-fly camera's listeners are bound in the input system.
        ASSERT_NE(app.render->freeCamera, nullptr);
        EXPECT_TRUE(app.render->freeCamera->look.IsRegistered());

        // Slots 0-2 from the "Main" overlay, each on the unlit effect with its
        // own colour or mask.
        FragmentMaterial* special[3] = {};
        for (uint32_t slot = 0; slot < 3; ++slot) {
            special[slot] = static_cast<FragmentMaterial*>(app.render->specialMaterials[slot].GetData());
            ASSERT_NE(special[slot], nullptr) << slot;
            EXPECT_STREQ(fName(special[slot]->effectName).Text(), "Unlit") << slot;
        }
        f3dxEffect* bad = special[1]->GetEffect(0);
        ASSERT_NE(bad, nullptr);
        EXPECT_EQ(std::vector<float>(Floats(bad, "c_colour"), Floats(bad, "c_colour") + 4),
                  (std::vector<float>{1.0f, 0.0f, 1.0f, 1.0f}));
        EXPECT_EQ(Floats(special[2]->GetEffect(0), "c_colour")[1], 0.5f);
        f3dxEffect* nothing = special[0]->GetEffect(0);
        ASSERT_NE(nothing, nullptr);
        const f3dxParameter* mask = nothing->FindParameter(nullptr, "c_mask", false);
        ASSERT_NE(mask, nullptr);
        EXPECT_EQ(*nothing->GetWord(mask->location), 0u);

        // The default materials and the effects they find per pass group
        // (main, HDR main, depth, shadow): the lit effects in the main
        // groups and their casters in the shadow group; the particles' only
        // in the main groups, also for the material a particle effect names
        // when its script gives none.
        struct DefaultMaterial {
            const char* name;
            const char* effect;
            bool groups[4];
        };
        const DefaultMaterial defaults[] = {{"lit", "Lit", {true, true, true, true}},
                                            {"litskin", "LitSkin", {true, true, false, true}},
                                            {"litcloth", "LitCloth", {true, true, false, true}},
                                            {"particle", "Particle", {true, true, false, false}},
                                            {"ParticleSolidColour", "Particle", {true, true, false, false}}};
        for (const DefaultMaterial& d : defaults) {
            FragmentMaterial* material = fFragmentMaterialMaps::Get().FindMaterial(d.name);
            ASSERT_NE(material, nullptr) << d.name;
            EXPECT_STREQ(fName(material->effectName).Text(), d.effect);
            for (uint32_t group = 0; group < 4; ++group)
                EXPECT_EQ(material->GetEffect(group) != nullptr, d.groups[group]) << d.name << " group " << group;
        }

        // A material whose archive entry is empty draws with "BADEFFECT"'s effect.
        app.renderLayer->AddEffect("Hollow", nullptr);
        // No values or entries; the strings "Hollow" and "".
        static const uint8_t kHollow[] = {16, 0,   0,   0,   16,  0,   0, 0, 16, 0, 0, 0,
                                          16, 0,   0,   0,   'H', 'o', 'l', 'l', 'o', 'w', 0, 0};
        FragmentMaterial hollow{};
        PushHeap(fResOverlayData::GetResourceHeap());
        ASSERT_TRUE(hollow.TakeData(sizeof kHollow));
        PopHeap();
        std::memcpy(hollow.data.Get(), kHollow, sizeof kHollow);
        ASSERT_TRUE(hollow.FinishData(0));
        for (uint32_t group = 0; group < 2; ++group)
            EXPECT_EQ(hollow.GetEffect(group), special[1]->GetEffect(group)) << group;
        hollow.Unload();

        // The blob shadows and the sprite effect load their effect files from
        // the run folder; the blob texture comes from "Main".
        ASSERT_NE(app.blobShadows, nullptr);
        EXPECT_TRUE(app.blobShadows->HasEffect());
        EXPECT_NE(app.blobShadows->GetTexture(), 0u);
        ASSERT_NE(app.spriteEffect, nullptr);
        EXPECT_TRUE(app.spriteEffect->HasEffect());

        // The start-up image is white, and frames stay white until the game runs.
        EXPECT_EQ(FirstPixel(app.device), 0xFFFFFFFFu);
        ASSERT_TRUE(app.BeginRender());
        app.Render();
        app.EndRender();
        EXPECT_EQ(FirstPixel(app.device), 0xFFFFFFFFu);
        ASSERT_NE(app.startupClear, nullptr);
    }

    testsupport::TempDir dir;
    char oldCwd[4096] = {};
};

TEST_F(AppInitTest, TwoStartsOverTheRunFolderAndEverythingGivenBack) {
    for (int cycle = 0; cycle < 2; ++cycle) {
        {
            // The sound device starts once a process; each start-up gets it afresh.
            ResetAudioDeviceForTests();
            App app;
            app.Init();
            // What the main loop does first: the start-up's config document goes.
            delete app.configDocument;
            app.configDocument = nullptr;
            app.configRoot = nullptr;
            if (cycle == 0) CheckStartedApp(app);
            if (HasFatalFailure()) {
                app.Shutdown();
                return;
            }
            ASSERT_NE(app.render, nullptr) << cycle;
            ASSERT_TRUE(app.BeginRender());
            app.Render();
            app.EndRender();
            app.Shutdown();
            EXPECT_EQ(app.render, nullptr);
            EXPECT_EQ(app.renderLayer, nullptr);
            EXPECT_EQ(ScreenCapture::Get(), nullptr);
        }
        EXPECT_EQ(platform::gpu::record::GetLiveDeviceCount(), 0u) << cycle;
        EXPECT_EQ(GetResModuleRef().count, 0) << cycle;
        EXPECT_EQ(fName::GetTable(), nullptr) << cycle;
        EXPECT_EQ(FragmentMaterial::GetResType(), nullptr) << cycle;
    }
}

}  // namespace

// ---- The drawn image on the software backend -------------------------------

namespace {

constexpr uint32_t kImageWidth = 48;
constexpr uint32_t kImageHeight = 32;

using render_test::TriangleItem;


// The effect set-up over the run folder's archive on a software device.
class AppImageTest : public SoftRenderFixture {
protected:
    void SetUp() override {
        ASSERT_NE(getcwd(oldCwd, sizeof oldCwd), nullptr);
        ASSERT_EQ(chdir(FE_RUN_DIR), 0);
        fFileSystem::Shutdown();  // names resolve against the run folder
        ASSERT_TRUE(fFileSystem::Init());
        SoftRenderFixture::SetUp();
        if (HasFatalFailure()) return;
        CreateDevice(kImageWidth, kImageHeight);
        AppRenderWorld::Install(&world);
        AppSceneBackEnds::Install(&world);  // the scenery back-end submits the item
    }
    void TearDown() override {
        AppSceneBackEnds::Install(nullptr);
        AppRenderWorld::Install(nullptr);
        SoftRenderFixture::TearDown();
        fFileSystem::Shutdown();
        ASSERT_EQ(chdir(oldCwd), 0);
    }

    char oldCwd[4096] = {};
    RecordingWorld world;
};

TEST_F(AppImageTest, AnUnlitItemInLayerZeroComesOutAsTheProjectedTriangle) {
    App app;
    app.device = m_device;
    app.effectSet = m_pool;
    app.aspectRatio = float(kImageWidth) / float(kImageHeight);
    app.SetupEffects(5);
    ASSERT_NE(app.render, nullptr);
    fFragmentRenderLayer* layer = app.renderLayer;
    f3dxEffect* unlit = layer->GetEffect("Unlit");
    ASSERT_NE(unlit, nullptr) << "the run folder's archive";
    auto* group = static_cast<fFragmentPassGroup*>(layer->groups[0]);

    // One green item of the unlit effect in layer 0 (the opaque pass).
    auto* state = new fFragmentPassState(group->passes[fFragmentPassGroupSet::kOpaquePass], unlit, 0, nullptr, nullptr);
    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    state->drawEffect->SetValue(state->drawEffect->FindParameter(nullptr, "c_colour", false), green);
    auto* material = new fRenderMaterial(group);
    const f3dVertexElementDesc position[1] = {{f3dFormat_R32G32B32f_In32, "position", 0}};
    f3dVertexStreamFormat* format = m_device->GetStreamFormats().Create(position, 1, 0, -1);
    ASSERT_NE(format, nullptr);
    const float corners[9] = {4.2f, 0.5f, -6.0f, 8.4f, 3.2f, -5.0f, 8.6f, 0.0f, -4.0f};
    auto item = std::make_unique<TriangleItem>(app.render->materialNode, format, corners);
    auto* set = new fRenderPassStateSet();
    set->Set(group->index, state);
    item->SetSource(set);
    set->Release();
    ASSERT_TRUE(item->SetMaterial(group, material));
    world.sceneryItem = item.get();

    // The frame as the loop runs it: what BeginRender sets (no blur without
    // a play mode, the cameras from the main camera), then the render step.
    // The post effects keep the colour; the alpha they leave is not shown.
    App::ApplyDepthOfField(DOFOverride(false));
    AppRenderNodes::Get().SetCameras(app.mainCamera);
    app.Render();
    const std::vector<uint32_t> pixels = ReadBackBuffer();
    const f3dxCamera& camera = *app.render->mainScene->view->camera;
    auto window = [&](const float* p) { return render_test::ProjectToWindow(camera, p, kImageWidth, kImageHeight); };
    const render_test::WindowFixed a = window(corners), b = window(corners + 3), c = window(corners + 6);
    int wrong = 0, inside = 0;
    for (uint32_t y = 0; y < kImageHeight; ++y)
        for (uint32_t x = 0; x < kImageWidth; ++x) {
            const bool in = render_test::CoversPixelCentre(a, b, c, x, y);
            inside += in;
            const uint32_t got = pixels[y * kImageWidth + x] & 0xFFFFFFu;
            if (got != (in ? 0x00FF00u : 0u) && ++wrong <= 3)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got;
        }
    EXPECT_GT(inside, 100);
    EXPECT_EQ(wrong, 0);

    world.sceneryItem = nullptr;
    item.reset();
    material->Release();
    state->Release();
    format->Release();
    app.ReleaseRenderObjects();
    FragmentMaterial::UnregisterType();
    delete app.screenCapture;
    app.screenCapture = nullptr;
    ScreenCapture::Install(nullptr);
}

}  // namespace
