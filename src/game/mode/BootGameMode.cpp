#include "game/mode/BootGameMode.h"

#include "game/manager/AppState.h"
#include "game/manager/GameManager.h"
#include "game/save/GameSaveManager.h"

BootGameMode::BootGameMode() { GameManager::LoadGameDescription(); }

// The save file the description's enumeration found is read before the
// game starts: the first idle frame starts the load (StartLoad answers true
// once), and the mode moves on only when the store is idle again and no
// load is left to start.
void BootGameMode::Advance(float) {
    if (GameSaveManager::IsBusy() || GameSaveManager::StartLoad()) return;
    if (AppState* app = AppState::Get()) app->AdvanceState();
}
