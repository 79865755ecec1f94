// The effect set-up and its release: the main camera, the fragment render
// layer with its graph of nodes, the special materials, the GUI node on the
// back buffer, the screen capture, the post-effect settings, the font
// renderers, and the light table, game objects, sprite effect and level
// list through their modules.
#include <cstring>

#include "core/debug/fReport.h"
#include "core/res/fGameResourceScope.h"
#include "core/res/fResRef.h"
#include "core/res/fResScopeSet.h"
#include "game/app/App.h"
#include "game/app/AppGuiNode.h"
#include "game/app/AppRender.h"
#include "game/app/AppRenderNodes.h"
#include "game/app/ScreenCapture.h"
#include "game/level/MaterialTriple.h"
#include "game/light/LightTable.h"
#include "game/objects/GameObjectWorld.h"
#include "game/res/GameResources.h"
#include "gui/camera/fFreeCamera.h"
#include "model/node/frMeshNode.h"
#include "objects/core/LuaGameObjectManager.h"
#include "objects/model3d/LuaGameObjectBloomModel.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dTexture.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/font/frFont.h"
#include "render/font/frFontRenderer.h"
#include "render/font/frFontType.h"
#include "render/fragment/fFragmentDepthOfFieldEffect.h"
#include "render/fragment/fFragmentGlareEffect.h"
#include "render/fragment/fFragmentMaterialMaps.h"
#include "render/fragment/fFragmentMaterialNode.h"
#include "render/fragment/fFragmentMultiPassNode.h"
#include "render/fragment/fFragmentPipeline.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fFragmentScaledSceneNode.h"
#include "render/fragment/fFragmentSceneNode.h"
#include "render/fragment/fFragmentView.h"
#include "render/fragment/fRenderNode.h"
#include "render/landscape/frLandscapeNode.h"
#include "render/res/FragmentMaterial.h"
#include "render/scene/SceneRenderContext.h"

namespace {

AppRenderWorld  g_nullRenderWorld;
AppRenderWorld* g_renderWorld = nullptr;
bool g_glareSwitch = true;

constexpr const char* kSpecialMaterialNames[3] = {"NULL", "BADEFFECT", "UNLOADED"};

// The nodes the frame hooks set, over the installed render objects.
class AppPipelineNodes : public AppRenderNodes {
public:
    explicit AppPipelineNodes(AppRenderObjects* objects_) : objects(objects_) {}
    void SetNearBlur(bool on, float start, float end) override {
        if (!objects->multiPass) return;
        objects->multiPass->nearEnabled = on ? 1 : 0;
        objects->multiPass->nearStart = start;
        objects->multiPass->nearEnd = end;
    }
    void SetFarBlur(bool on, float start, float end) override {
        if (!objects->multiPass) return;
        objects->multiPass->farEnabled = on ? 1 : 0;
        objects->multiPass->farStart = start;
        objects->multiPass->farEnd = end;
    }
    void SetCameras(const f3dxCamera& camera) override {
        for (fFragmentSceneNode* node : {objects->mainScene, objects->overlayScene})
            if (node && node->view && node->view->camera) node->view->camera->Assign(camera);
        if (objects->multiPass) objects->multiPass->camera.Assign(camera);
    }
    AppRenderObjects* objects;
};

// Material names resolve to the material of that name in the game's
// resource scope; option blocks have no names here.
class AppMaterialNameMaps : public fFragmentMaterialMaps {
public:
    FragmentMaterial* FindMaterial(const char* name) override {
        if (!name || !name[0] || !FragmentMaterial::GetResType()) return nullptr;
        fResRef<FragmentMaterial> ref(name, GetGameResourceScope(), true);
        return ref.Get();  // the scope keeps a loaded material alive
    }
};

// The scene the game's drawing back-ends make their items in: the first
// material node and the second (water), the mesh node for models. A new
// item or model instance takes the material of its node's light receiver,
// through which the scene's lights reach it.
class AppSceneContext : public SceneRenderContext {
public:
    explicit AppSceneContext(App* app_) : app(app_) {}
    f3dDevice* GetDevice() override { return app->device; }
    fGeometryNode* GetGeometryLayer() override { return app->render ? app->render->materialNode : nullptr; }
    fGeometryNode* GetSecondGeometryLayer() override {
        return app->render ? app->render->secondMaterialNode : nullptr;
    }
    fRenderNode* GetModelLayer() override { return app->render ? app->render->meshNode : nullptr; }
    void RegisterWithLayer(fRenderNodeBinding* item) override {
        MaterialTriple::FromLightTable(app->lightTable).RegisterWithLayer(item);
    }
    void PrepareForModel(frModelInstance* instance) override {
        MaterialTriple::FromLightTable(app->lightTable).PrepareForModel(instance);
    }
    App* app;
};
AppSceneContext* g_sceneContext = nullptr;

// The font kind, as typed references name it.
struct AppFontKind {
    static fResTypeInfo* GetResType() { return frFont::GetResType(); }
};

AppPipelineNodes* g_pipelineNodes = nullptr;
AppMaterialNameMaps g_materialMaps;

void GuiPassCallback(void* context) { static_cast<App*>(context)->RunGuiPass(); }

// The render targets' size: the back buffer's times the render scale.
struct SceneSize {
    uint32_t width, height, format;
};

void SetClearAndRange(fFragmentSceneNode* node, uint32_t clearFlags, uint32_t clearColour, uint32_t first,
                      uint32_t count) {
    node->clearFlags = clearFlags;
    node->clearColour = f3dColour{clearColour};
    node->clearDepth = 1.0f;
    node->clearStencil = 0;
    node->firstPass = first;
    node->passCount = count;
}

}  // namespace

AppRenderWorld& AppRenderWorld::Get() { return g_renderWorld ? *g_renderWorld : g_nullRenderWorld; }
void AppRenderWorld::Install(AppRenderWorld* world) { g_renderWorld = world; }
bool IsGlareSwitchOn() { return g_glareSwitch; }
void SetGlareSwitch(bool on) { g_glareSwitch = on; }

void App::SetPerPlatformBrightness() {
    f3dxEffect* global = renderLayer ? renderLayer->globalEffect : nullptr;
    const f3dxParameter* handle = global ? global->FindParameter(nullptr, "gPerPlatformBrightness", true) : nullptr;
    if (!handle) return;
    const float one = 1.0f;
    global->SetValue(handle, &one);
}

void App::CreatePostEffectSettings() {
    if (!render || !renderLayer) return;
    render->lightScatter = new fFragmentLightScatterSettings(renderLayer->pool);
    auto* fog = new fFragmentEffectSettings();
    const f3dColourF colour = f3dColour{0xFF3BAA8Cu}.ToColourF();
    fog->f[0] = colour.r;
    fog->f[1] = colour.g;
    fog->f[2] = colour.b;
    fog->f[3] = colour.a;
    fog->f[4] = 7.0f;
    fog->f[5] = 36.0f;
    fog->SetFlag(false);
    render->distanceFog = fog;
}

void App::SetupEffects(int32_t quality) {
    if (!device) {
        // Nothing to draw with: the game objects still need their manager.
        GameObjects::Startup();
        return;
    }
    render = new AppRenderObjects();
    render->quality = quality;
    const bool glare = quality >= 4;

    // 1. The main camera, and the initial camera as its copy.
    mainCamera.orientation[0] = Vector4(1.0f, 0.0f, 0.0f, 0.0f);
    mainCamera.orientation[1] = Vector4(0.0f, 1.0f, 0.0f, 0.0f);
    mainCamera.orientation[2] = Vector4(0.0f, 0.0f, 1.0f, 0.0f);
    CopyPlayerCamera(mainCamera);
    mainCamera.fieldOfView = 0.61f;
    mainCamera.nearDistance = 0.2f;
    mainCamera.farDistance = 1000.0f;
    mainCamera.aspectRatio = aspectRatio;
    mainCamera.position = Vector4(6.2f, 1.63f, -10.2f, 1.0f);
    mainCamera.dirty = kCameraDirtyAll;
    initialCamera.Assign(mainCamera);
    // The free-fly camera on the main camera's pose, its keys bound.
    Matrix44 pose;
    for (int row = 0; row < 3; ++row) pose.row[row] = mainCamera.orientation[row];
    pose.row[3] = mainCamera.position;
    render->freeCamera = fFreeCamera::Create(pose, true);
    if (render->freeCamera) {
        render->freeCamera->angle1 = 2.0943952f;
        render->freeCamera->angle2 = 2.0943952f;
        render->freeCamera->setting3 = 5.0f;
        render->freeCamera->setting4 = 0.3f;
    }

    // 2-3. The layer on the effect archive, and the material kind.
    const fString folder = PlatformPath("EffectsBinary\\");
    const fString archive = PlatformPath("EffectsBinary\\Effects.arc");
    renderLayer = new fFragmentRenderLayer(this, device, effectSet, folder.CStr(), archive.CStr());
    fFragmentPipeline* graph = renderLayer->pipelines.Count() ? renderLayer->pipelines[0] : nullptr;
    FragmentMaterial::RegisterType(renderLayer);
    fFragmentMaterialMaps::Install(&g_materialMaps);

    // 4-5. Brightness and the technique lists.
    SetPerPlatformBrightness();
    if (glare) {
        const fString list1[2] = {fString("HPTFog"), fString("")};
        const fString list0[2] = {fString("Fog"), fString("")};
        renderLayer->AddTechniqueNames(1, list1, 2, true);
        renderLayer->AddTechniqueNames(0, list0, 2, true);
    } else {
        const fString list1[3] = {fString("HPTFogFakeGlare"), fString("HPTFakeGlare"), fString("")};
        const fString list0[3] = {fString("FogFakeGlare"), fString("FakeGlare"), fString("")};
        renderLayer->AddTechniqueNames(1, list1, 3, true);
        renderLayer->AddTechniqueNames(0, list0, 3, true);
        // Without glare the bloom models draw their bloom passes with the
        // substitutes.
        LuaGameObjectBloomModel::AddDefaultRenderStyle("BloomTest", "BloomTestForDisabledGlare");
        LuaGameObjectBloomModel::AddDefaultRenderStyle("BloomTest2", "BloomTest2ForDisabledGlare");
        LuaGameObjectBloomModel::AddDefaultRenderStyle("BloomTest3", "BloomTest3ForDisabledGlare");
    }

    // 6. The four render nodes the light table draws with.
    render->materialNode = new fFragmentMaterialNode(renderLayer);
    render->landscapeNode = new frLandscapeNode(renderLayer);
    auto* meshNode = new frMeshNode(renderLayer, device, nullptr);
    meshNode->DescribeLayerGroups();  // the scene groups' passes, before any instance binds
    render->meshNode = meshNode;
    render->secondMaterialNode = new fFragmentMaterialNode(renderLayer);

    // 7-8. The "Main" overlay and the special materials.
    // Nothing stops without it, but the game then runs without its
    // resources: a missing file is said (a damaged one is reported by the
    // resource system).
    if (!OverlaySet::Load(6, "Main") && !OverlaySet::OverlayExists(fString("Main")))
        ReportMessage(kReportError, nullptr,
                      "The main overlay Main.ovl is missing from the resource folder; the game runs without what it "
                      "holds",
                      "App", 0, __FILE__, __LINE__, "App::SetupEffects");
    GameResources* resources = GameResources::Get();
    mainScope = resources ? resources->GetScope() : GetGameResourceScope();
    for (uint32_t slot : {0u, 2u, 1u}) {
        render->specialMaterials[slot] = fResRef<FragmentMaterial>(kSpecialMaterialNames[slot], mainScope, true);
        FragmentMaterial::SetSpecialMaterial(
            slot, static_cast<FragmentMaterial*>(render->specialMaterials[slot].GetData()));
    }

    // 9-10. Depth of field, the multi-pass node and the glare set.
    render->depthOfField = new fFragmentDepthOfFieldEffect(renderLayer);
    render->multiPass = new fFragmentMultiPassNode(graph, graph ? graph->effect : nullptr, render->depthOfField);
    if (glare) render->glare = new fFragmentGlareEffect(renderLayer);

    // 11. The main view and the main scene node.
    render->mainView = new fFragmentView(graph, nullptr, "Main");
    renderLayer->AddView(render->mainView);
    render->mainScene = new fFragmentSceneNode(graph, render->mainView, 0);
    SetClearAndRange(render->mainScene, kFragmentClearColour | kFragmentClearDepthStencil, 0, 0, glare ? 19 : 20);

    // 12. The screen capture.
    f3dSurface* back = device->GetBackBufferSurface();
    const uint32_t backWidth = back ? back->GetWidth() : 0;
    const uint32_t backHeight = back ? back->GetHeight() : 0;
    const uint32_t backFormat = back ? back->GetFormat() : 0;
    screenCapture = new ScreenCapture(device, graph, backWidth, backHeight, backFormat, &GuiPassCallback, this);
    ScreenCapture::Install(screenCapture);

    // 13. Scene size and the first links.
    const SceneSize scene{uint32_t(float(backWidth) * renderScale), uint32_t(float(backHeight) * renderScale),
                          backFormat};
    render->mainScene->SetTargetFormat(scene.width, scene.height, scene.format, 0);
    render->multiPass->SetTargetFormat(scene.width, scene.height, scene.format, 0);
    graph->Link(render->mainScene, 1, render->multiPass, 2);
    graph->Link(render->mainScene, 0, render->multiPass, 3);

    // 14. The glare layer node.
    fFragmentNode* lastPost = render->multiPass;
    if (glare) {
        render->glareLayer = graph->CreateLayerNode(render->mainView, 0, render->glare, quality > 4 ? 2.0f : 4.0f);
        SetClearAndRange(render->glareLayer, 0, 0xFF323232u, 19, 1);
        render->glareLayer->SetTargetFormat(scene.width, scene.height, scene.format, 0);
        graph->Link(render->multiPass, 1, render->glareLayer, 2);
        lastPost = render->glareLayer;
    }

    // 15. The overlay scene node.
    render->overlayScene = new fFragmentSceneNode(graph, render->mainView, 0);
    SetClearAndRange(render->overlayScene, 0, 0xFF323232u, 20, 2);
    render->overlayScene->SetTargetFormat(scene.width, scene.height, scene.format, 0);
    graph->Link(lastPost, 1, render->overlayScene, 1);
    graph->Link(render->mainScene, 0, render->overlayScene, 0);

    // 16. The GUI node on the back buffer, the graph's root.
    render->guiNode = new AppGuiNode(graph, this, backWidth, backHeight, backFormat);
    graph->Link(render->overlayScene, 1, render->guiNode, 1);
    graph->SetRoot(render->guiNode);
    graph->SetOutputSurface(back);

    // 17. The fake-glare parameters.
    if (!glare && renderLayer->globalEffect) {
        render->fakeGlareThreshold = renderLayer->globalEffect->FindParameter(nullptr, "gFakeGlareThreshold", true);
        render->fakeGlareTint = renderLayer->globalEffect->FindParameter(nullptr, "gFakeGlareColourTint", true);
    }

    // 18. Post-effect settings.
    CreatePostEffectSettings();

    // 19. The font renderers.
    if (frFont::GetResType()) render->font = fResRef<AppFontKind>("Standard", mainScope, true);
    auto* font = static_cast<frFontHeader*>(render->font.GetData());
    const float noOffset[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    const float halfOffset[4] = {0.0f, 0.5f, 0.0f, 0.0f};
    for (int i = 0; i < 2; ++i) {
        fontRenderers[i] = new frFontRenderer(effectSet, 15360, 5120);
        fontRenderers[i]->SetFont(font);
    }
    fontRenderers[0]->SetViewportScale(float(backHeight) * 0.5f);
    fontRenderers[0]->SetOffset(noOffset);
    fontRenderers[1]->SetViewportScale(float(backWidth) / aspectRatio);
    fontRenderers[1]->SetOffset(halfOffset);

    // 20-21. Lights, game objects, sprite effect, levels.
    AppRenderWorld& world = AppRenderWorld::Get();
    lightTable = new LightTable(renderLayer, render->meshNode, render->secondMaterialNode, render->landscapeNode,
                                render->materialNode, device, glare ? 4 : 0, render->mainScene);
    GameObjects::Startup();
    world.CreateSpriteEffect(device, defaultRenderTarget);
    world.CreateLevels();

    g_pipelineNodes = new AppPipelineNodes(render);
    AppRenderNodes::Install(g_pipelineNodes);
    g_sceneContext = new AppSceneContext(this);
    SceneRenderContext::Install(g_sceneContext);
}

void App::ReleaseRenderObjects() {
    AppRenderWorld& world = AppRenderWorld::Get();
    if (!render) {
        GameObjects::Shutdown();
        return;
    }
    AppRenderNodes::Install(nullptr);
    delete g_pipelineNodes;
    g_pipelineNodes = nullptr;
    if (SceneRenderContext::Get() == g_sceneContext) SceneRenderContext::Install(nullptr);
    delete g_sceneContext;
    g_sceneContext = nullptr;
    fFragmentPipeline* graph = renderLayer && renderLayer->pipelines.Count() ? renderLayer->pipelines[0] : nullptr;
    if (graph) graph->SetRoot(nullptr);

    // The free-fly camera's listeners unbind before input shuts down.
    fFreeCamera::Destroy(render->freeCamera);
    render->freeCamera = nullptr;
    world.DestroyLevels();
    world.DestroySpriteEffect();
    GameObjects::Shutdown();  // unlinks and destroys every object, then the manager
    delete render->multiPass;
    delete render->depthOfField;
    delete lightTable;
    lightTable = nullptr;
    delete render->guiNode;
    delete render->glareLayer;
    delete render->glare;
    delete render->distanceFog;
    delete render->lightScatter;
    delete render->mainScene;
    delete render->overlayScene;
    if (renderLayer) renderLayer->RemoveView(render->mainView);
    delete render->mainView;
    delete render->meshNode;
    delete render->secondMaterialNode;
    delete render->landscapeNode;
    delete render->materialNode;
    for (uint32_t slot = 0; slot < FragmentMaterial::kSpecialMaterialCount; ++slot) {
        FragmentMaterial::SetSpecialMaterial(slot, nullptr);
        render->specialMaterials[slot] = fResHandle();
    }
    render->font = fResHandle();
    fFragmentMaterialMaps::Install(nullptr);
    delete renderLayer;
    renderLayer = nullptr;
    for (frFontRenderer*& renderer : fontRenderers) {
        delete renderer;
        renderer = nullptr;
    }
    delete render;
    render = nullptr;
}

void App::ReleaseEffects(bool unregisterMaterialType) {
    ReleaseRenderObjects();
    if (unregisterMaterialType) FragmentMaterial::UnregisterType();
    delete screenCapture;
    screenCapture = nullptr;
    ScreenCapture::Install(nullptr);
    device = nullptr;
    effectSet = nullptr;
}
