// The game's implementation of the render step's world: the modules the
// game has installed answer through it (the level list with its landscape
// occlusion); what is not overridden keeps the null behaviour.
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

    static GameRenderWorld& Instance();
};
