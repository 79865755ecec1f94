// The game's implementation of the render step's world: the modules the
// game has installed answer through it (the level list with its landscape
// occlusion, the application's blob shadows, movie and sprite effect);
// what is not overridden keeps the null behaviour.
#pragma once

#include "game/app/AppRender.h"

class GameRenderWorld : public AppRenderWorld {
public:
    // The level list.
    void CreateLevels() override;
    void DestroyLevels() override;
    void TestLevelCameras(fRenderView* view) override;
    void EndLevelFrames() override;
    void RenderLevels(fRenderView* view, bool mainView) override;
    // The current application's blob-shadow renderer, movie and sprite
    // effect; nothing without an application.
    bool HasBlobShadows() override;
    void UpdateBlobShadows() override;
    void DrawBlobShadows() override;
    void MovieStep() override;
    void CreateSpriteEffect(f3dDevice* device, f3dSurface* target) override;
    void DestroySpriteEffect() override;
    void DrawSprites() override;

    static GameRenderWorld& Instance();
};
