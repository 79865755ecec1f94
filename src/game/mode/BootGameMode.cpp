#include "game/mode/BootGameMode.h"

#include "game/manager/AppState.h"
#include "game/manager/GameManager.h"
#include "game/save/GameSaveManager.h"

BootGameMode::BootGameMode() { GameManager::LoadGameDescription(); }

void BootGameMode::Advance(float) {
    GameSaveManager* saves = GameSaveManager::Get();
    if (GameSaveManager::IsBusy() || (saves && saves->IsLoadStarted())) return;
    if (AppState* app = AppState::Get()) app->AdvanceState();
}
