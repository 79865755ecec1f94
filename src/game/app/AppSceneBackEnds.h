// What the application's render step draws of the world besides levels and
// game objects: the particle pass into the view that renders particles,
// and, for the main view, the scenery, volume and water bodies of the
// running world.
// The particle start-up step installs the game's implementation; until
// then the null one draws nothing.
#pragma once

class fRenderView;

class AppSceneBackEnds {
public:
    virtual ~AppSceneBackEnds() = default;
    virtual void RenderParticles(fRenderView* /*view*/) {}
    virtual void RenderScenery(fRenderView* /*view*/) {}
    virtual void RenderVolumeBodies(fRenderView* /*view*/) {}
    virtual void RenderWaterBodies(fRenderView* /*view*/) {}

    static AppSceneBackEnds& Get();
    // Not owned; null puts the null back-ends back.
    static void Install(AppSceneBackEnds* backEnds);
};

// The game's back-ends: the particle manager, the current scenery, volume
// bodies and water bodies, each when it exists.
class GameSceneBackEnds : public AppSceneBackEnds {
public:
    void RenderParticles(fRenderView* view) override;
    void RenderScenery(fRenderView* view) override;
    void RenderVolumeBodies(fRenderView* view) override;
    void RenderWaterBodies(fRenderView* view) override;

    static GameSceneBackEnds& Instance();
};
