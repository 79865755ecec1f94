// The render step: the frame's post-effect settings from the current
// subgame's overrides, lights, landscape visibility, the subgame's
// PreRenderWorld and the layer's preparation, blob shadows, the animation
// wait, the movie, then the pipeline or the frozen screen capture; the
// layer client's callbacks that draw each view's world; and the GUI pass
// with the subgame's 2D and GUI callbacks.
#include "game/app/App.h"
#include "game/app/AppFrameHooks.h"
#include "game/app/AppRender.h"
#include "game/app/AppSceneBackEnds.h"
#include "game/app/ScreenCapture.h"
#include "game/light/LightTable.h"
#include "game/mode/PlayGameMode.h"
#include "game/post/PostEffectOverrides.h"
#include "game/subgame/SubGame.h"
#include "gui/system/GUISystem.h"
#include "model/node/frModelRenderNode.h"
#include "objects/core/LuaGameObjectManager.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fFragmentScaledSceneNode.h"
#include "render/fragment/fFragmentSceneNode.h"
#include "render/fragment/fFragmentView.h"

void App::Render() {
    AppRenderWorld& world = AppRenderWorld::Get();
    PlayGameModeBase* play = PlayGameModeBase::GetCurrent();
    if (SubGame* subgame = play ? play->GetSubgame() : nullptr) {
        subgame->ResetDisplay();
        UpdateDistanceFog();
        UpdateGlare();
    }
    if (render && render->lightScatter && render->distanceFog) {
        render->lightScatter->c.Copy(*render->distanceFog);
        render->lightScatter->Apply();
    }
    if (lightTable) lightTable->PrepareRender();
    world.TestLevelCameras(render ? render->mainView : nullptr);
    const bool showing = screenCapture && screenCapture->state == ScreenCapture::kShowing;
    // The scene's model node takes the frame's time for its cloth steps.
    if (auto* models = render ? dynamic_cast<frModelRenderNode*>(render->meshNode) : nullptr)
        models->AdvanceTime(frameTime);
    if (!showing) {
        if (play) play->PreRenderWorld(0, nullptr);
        if (renderLayer) renderLayer->Prepare();
    }
    if (world.HasBlobShadows()) world.UpdateBlobShadows();
    AppFrameHooks::Get().WaitForAnimate();
    world.MovieStep();
    if (showing)
        screenCapture->Show();
    else if (renderLayer)
        renderLayer->Render();
    world.EndLevelFrames();
}

void App::UpdateDistanceFog() {
    PlayGameModeBase* play = PlayGameModeBase::GetCurrent();
    if (!play || !render || !render->distanceFog) return;
    FogOverride fog(false);
    ApplyFogOverride(play->GetFogOverride(fog));
}

void App::ApplyFogOverride(const FogOverride& fog) {
    if (!render || !render->distanceFog) return;
    fFragmentEffectSettings& settings = *render->distanceFog;
    settings.SetFlag(fog.value1 > 0.0f && fog.mode != 0);
    const f3dColourF colour = fog.colour.ToColourF();
    settings.f[0] = colour.r;
    settings.f[1] = colour.g;
    settings.f[2] = colour.b;
    settings.f[3] = colour.a;
    // The record's three values: f4, f5 and, past the flag's word, f7.
    settings.f[4] = fog.value4;
    settings.f[5] = fog.value2;
    settings.f[7] = fog.value1;
}

void App::UpdateGlare() {
    PlayGameModeBase* play = PlayGameModeBase::GetCurrent();
    if (!play || !render) return;
    BloomOverride bloom(true);
    ApplyBloomOverride(play->GetBloomOverride(bloom));
}

void App::ApplyBloomOverride(const BloomOverride& bloom) {
    if (!render) return;
    if (render->quality >= 4) {
        fFragmentScaledSceneNode* node = render->glareLayer;
        if (!node) return;
        if (bloom.enabled && IsGlareSwitchOn()) {
            node->enabled = 1;
            node->sourceThreshold = bloom.value1;
            node->glareBrightness = bloom.value2;
            node->bloomModelBlend = bloom.value3;
            node->fullBrightness = bloom.values10to19[2];
            node->tinted = bloom.hasTint;
            node->tint = bloom.tint;
        } else {
            node->enabled = 0;
        }
        return;
    }
    // Without glare the override drives the two fake-glare parameters:
    // its first value as the threshold and its tint (white without one);
    // glare off writes threshold 1 and a black tint, so nothing glows.
    f3dxEffect* global = renderLayer ? renderLayer->globalEffect : nullptr;
    if (!global) return;
    const bool on = bloom.enabled && IsGlareSwitchOn();
    if (render->fakeGlareThreshold) {
        const float threshold = on ? bloom.value1 : 1.0f;
        global->SetValue(render->fakeGlareThreshold, &threshold);
    }
    if (render->fakeGlareTint) {
        f3dColourF tint = bloom.hasTint ? bloom.tint.ToColourF() : f3dColourF{1.0f, 1.0f, 1.0f, 1.0f};
        if (!on) tint = f3dColourF{0.0f, 0.0f, 0.0f, 0.0f};
        global->SetValue(render->fakeGlareTint, &tint);
    }
}

void App::DrawSceneView(fRenderView* view) {
    auto* fragmentView = dynamic_cast<fFragmentView*>(view);
    if (fragmentView && (fragmentView->flags & kFragmentViewShadowCascades) != 0) return;
    const bool mainView = render && view == render->mainView;
    LuaGameObjectManager* objects = LuaGameObjectManager::GetCurrent();
    if (IsPhotoMode()) {
        if (objects) objects->Render3D(view, mainView);
        return;
    }
    AppRenderWorld& world = AppRenderWorld::Get();
    world.RenderLevels(view, mainView);
    if (objects) objects->Render3D(view, mainView);
    if (!mainView) return;
    AppSceneBackEnds& backEnds = AppSceneBackEnds::Get();
    backEnds.RenderScenery(view);
    backEnds.RenderVolumeBodies(view);
    backEnds.RenderWaterBodies(view);
    backEnds.RenderParticles(view);
}

void App::OnNodeExecute(fFragmentNode* node) {
    if (!render || node != render->mainScene) return;
    AppRenderWorld& world = AppRenderWorld::Get();
    if (world.HasBlobShadows()) world.DrawBlobShadows();
}

// Where the subgame's render entry points run is the engine's own choice:
// PreRenderWorld before the layer's preparation (App::Render); per view
// RenderWorldPostEffect after the post-effect nodes, as the GUI node
// starts; then in the GUI pass, after the screen capture, per view the 2D
// objects and trails (Render2D), per view RenderGui, RenderFullScreenGui,
// and only then the sprite effect, which draws the strips Render2D filled,
// and the GUI renderer's flush, which draws what the callbacks recorded.
void App::RunPostEffectCallbacks() {
    PlayGameModeBase* play = PlayGameModeBase::GetCurrent();
    if (!play) return;
    const int32_t views = play->GetViewCount();
    for (int32_t view = 0; view < views; ++view) play->RenderWorldPostEffect(view);
}

void App::RunGuiPass() {
    if (screenCapture) screenCapture->Update();
    if (PlayGameModeBase* play = PlayGameModeBase::GetCurrent()) {
        const int32_t views = play->GetViewCount();
        for (int32_t view = 0; view < views; ++view) play->Render2D(view, nullptr);
        for (int32_t view = 0; view < views; ++view) play->RenderGui(view);
        play->RenderFullScreenGui();
    }
    AppRenderWorld::Get().DrawSprites();
    if (GUISystem* gui = GUISystem::Get()) gui->FlushRenderer();
}
