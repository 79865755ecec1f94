#include "game/app/GameRenderWorld.h"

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
