/*
 * Forwards the render step's world calls to the game's modules: level calls go to the LevelList
 * singleton, and blob-shadow, movie and sprite calls go to the current App. Each call checks that
 * its target exists and otherwise does nothing, so these calls are harmless before the level list
 * or application exists.
 */
#include "game/app/GameRenderWorld.h"

#include "game/app/App.h"
#include "game/app/BlobShadowRenderer.h"
#include "game/app/SpriteEffect.h"
#include "game/level/LevelList.h"

namespace {
GameRenderWorld g_gameRenderWorld;
}  // namespace

GameRenderWorld& GameRenderWorld::Instance() { return g_gameRenderWorld; }

void GameRenderWorld::CreateLevels() { LevelList::Create(); }
void GameRenderWorld::DestroyLevels() { LevelList::Destroy(); }

void GameRenderWorld::TestLevelCameras(fRenderView* view) {
    if (LevelList* list = LevelList::Get()) list->TestCameras(view);
}

void GameRenderWorld::EndLevelFrames() {
    if (LevelList* list = LevelList::Get()) list->EndFrames();
}

void GameRenderWorld::RenderLevels(fRenderView* view, bool mainView) {
    if (LevelList* list = LevelList::Get()) list->Render(view, mainView);
}

bool GameRenderWorld::HasBlobShadows() {
    App* app = App::Get();
    return app && app->blobShadows;
}

void GameRenderWorld::UpdateBlobShadows() {
    if (App* app = App::Get(); app && app->blobShadows) app->blobShadows->Update(app->frameTime);
}

void GameRenderWorld::DrawBlobShadows() {
    if (App* app = App::Get(); app && app->blobShadows) app->blobShadows->Draw();
}

void GameRenderWorld::MovieStep() {
    if (App* app = App::Get()) app->RunMovieStep();
}

void GameRenderWorld::CreateSpriteEffect(f3dDevice* device, f3dSurface* target) {
    App* app = App::Get();
    // A second call keeps the existing sprite effect instead of making another.
    if (!app || app->spriteEffect) return;
    app->spriteEffect = new SpriteEffect(device, app->effectSet, target);
}

void GameRenderWorld::DestroySpriteEffect() {
    App* app = App::Get();
    if (!app) return;
    // Deleting null does nothing, so a repeated destroy is harmless. Clearing the pointer lets
    // CreateSpriteEffect make a new one.
    delete app->spriteEffect;
    app->spriteEffect = nullptr;
}

void GameRenderWorld::DrawSprites() {
    if (App* app = App::Get(); app && app->spriteEffect) app->spriteEffect->DrawAll();
}
