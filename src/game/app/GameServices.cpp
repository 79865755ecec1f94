#include "game/app/GameServices.h"

#include "gui/display/DisplayInfo.h"

namespace {

GameServices g_gameServices;

}  // namespace

void GameServices::Install() {
    GameFlowServices::Install(&g_gameServices);
    SubgameServices::Install(&g_gameServices);
}

void GameServices::Uninstall() {
    GameFlowServices::Install(nullptr);
    SubgameServices::Install(nullptr);
}

void GameServices::InitDisplayInfo(uint32_t, uint32_t) { DisplayInfo::Create(); }

void GameServices::DestroyDisplayInfo() { DisplayInfo::Destroy(); }
