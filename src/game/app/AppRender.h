// The application's render objects: what the effect set-up builds (the
// nodes of the pipeline's graph, the main view, the post-effect parameter
// sets and settings, the fake-glare parameters, the font reference), and
// the interface through which the set-up and the render step reach modules
// that install themselves when they exist (the level list with its
// landscape occlusion, blob shadows, the movie step and the sprite
// effect). Until a module installs an implementation the null one does
// nothing; the game's is GameRenderWorld.
#pragma once
#include <cstdint>

#include "core/res/fResHandle.h"
#include "render/fragment/fFragmentEffectSettings.h"

class f3dDevice;
class f3dSurface;
class fFragmentDepthOfFieldEffect;
class fFragmentGlareEffect;
class fFragmentMaterialNode;
class fFragmentMultiPassNode;
class fFragmentNode;
class fFragmentRenderLayer;
class fFragmentScaledSceneNode;
class fFragmentSceneNode;
class fFragmentView;
class fRenderNode;
class fRenderView;
class AppGuiNode;
class fFreeCamera;
struct f3dxCamera;
struct f3dxParameter;

class AppRenderWorld {
public:
    virtual ~AppRenderWorld() = default;
    // The level list: made and destroyed by the set-up; every level's
    // occlusion tracker tests the main view's camera and ends its frame;
    // drawn per view.
    virtual void CreateLevels() {}
    virtual void DestroyLevels() {}
    virtual void TestLevelCameras(fRenderView* /*view*/) {}
    virtual void EndLevelFrames() {}
    virtual void RenderLevels(fRenderView* /*view*/, bool /*mainView*/) {}
    // Blob shadows: updated once a frame when they exist, drawn into the
    // main scene node.
    virtual bool HasBlobShadows() { return false; }
    virtual void UpdateBlobShadows() {}
    virtual void DrawBlobShadows() {}
    // The movie step of a held movie player.
    virtual void MovieStep() {}
    // The sprite effect: made on the device and render target, drawn in
    // the GUI pass, destroyed.
    virtual void CreateSpriteEffect(f3dDevice* /*device*/, f3dSurface* /*target*/) {}
    virtual void DestroySpriteEffect() {}
    virtual void DrawSprites() {}

    static AppRenderWorld& Get();
    // Not owned; null puts the null world back.
    static void Install(AppRenderWorld* world);
};

struct AppRenderObjects {
    int32_t quality = 0;
    fFragmentMaterialNode* materialNode = nullptr;
    fRenderNode* landscapeNode = nullptr;  // the landscape node (frLandscapeNode)
    fRenderNode* meshNode = nullptr;       // the scene layer's mesh node (frMeshNode)
    fFragmentMaterialNode* secondMaterialNode = nullptr;
    fResHandle specialMaterials[3];  // "NULL", "BADEFFECT", "UNLOADED"
    fFragmentDepthOfFieldEffect* depthOfField = nullptr;
    fFragmentMultiPassNode* multiPass = nullptr;
    fFragmentGlareEffect* glare = nullptr;  // quality 4 and above
    fFragmentScaledSceneNode* glareLayer = nullptr;
    fFragmentView* mainView = nullptr;
    fFragmentSceneNode* mainScene = nullptr;
    fFragmentSceneNode* overlayScene = nullptr;
    AppGuiNode* guiNode = nullptr;
    const f3dxParameter* fakeGlareThreshold = nullptr;  // quality below 4
    const f3dxParameter* fakeGlareTint = nullptr;
    fFragmentLightScatterSettings* lightScatter = nullptr;
    fFragmentEffectSettings* distanceFog = nullptr;
    fResHandle font;  // "Standard"
    fFreeCamera* freeCamera = nullptr;  // made with the main camera's pose; nothing moves it
};

// The global glare switch (initially on).
bool IsGlareSwitchOn();
void SetGlareSwitch(bool on);
