/*
 * Holds the scene back-ends the render step calls. Get returns the installed object, or a null one
 * that draws nothing while none is installed. The game's implementation forwards each pass to its
 * module's current instance and skips any module that does not exist.
 */
#include "game/app/AppSceneBackEnds.h"

#include "gui/particles/ParticleManager.h"
#include "lualib/world/SceneryInstances.h"
#include "lualib/world/VolumeBodies.h"
#include "lualib/world/WaterBodies.h"

namespace {
AppSceneBackEnds g_nullSceneBackEnds;
AppSceneBackEnds* g_sceneBackEnds = nullptr;
// Static, so the pointer the particle start-up step installs stays valid until the particles
// shutdown step installs null again.
GameSceneBackEnds g_gameSceneBackEnds;
}  // namespace

AppSceneBackEnds& AppSceneBackEnds::Get() { return g_sceneBackEnds ? *g_sceneBackEnds : g_nullSceneBackEnds; }
void AppSceneBackEnds::Install(AppSceneBackEnds* backEnds) { g_sceneBackEnds = backEnds; }

GameSceneBackEnds& GameSceneBackEnds::Instance() { return g_gameSceneBackEnds; }

void GameSceneBackEnds::RenderParticles(fRenderView* view) {
    if (ParticleManager* manager = ParticleManager::Get()) manager->Render(view);
}

void GameSceneBackEnds::RenderScenery(fRenderView* view) {
    if (SceneryInstances* scenery = SceneryInstances::GetCurrent()) scenery->Render(view);
}

void GameSceneBackEnds::RenderVolumeBodies(fRenderView* view) {
    if (VolumeBodies* bodies = VolumeBodies::GetCurrent()) bodies->Render(view);
}

void GameSceneBackEnds::RenderWaterBodies(fRenderView* view) {
    if (WaterBodies* bodies = WaterBodies::GetCurrent()) bodies->Render(view);
}
