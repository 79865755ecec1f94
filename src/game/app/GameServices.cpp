#include "game/app/GameServices.h"

#include <new>

#include "game/state/GameState.h"
#include "gui/display/DisplayInfo.h"
#include "gui/text/LocalisedText.h"
#include "input/ControllerManager.h"

namespace {

GameServices g_gameServices;

void ReadNarrow(const TextEntry* entry, uint32_t available, void* out) {
    fString::ReadPacked(entry, available, *static_cast<fString*>(out));
}

}  // namespace

void GameServices::Install() {
    GameFlowServices::Install(&g_gameServices);
    SubgameServices::Install(&g_gameServices);
    ControllerHost::Install(&g_gameServices);
}

void GameServices::Uninstall() {
    GameFlowServices::Install(nullptr);
    SubgameServices::Install(nullptr);
    ControllerHost::Install(nullptr);
}

void GameServices::InitDisplayInfo(uint32_t, uint32_t) { DisplayInfo::Create(); }

void GameServices::DestroyDisplayInfo() { DisplayInfo::Destroy(); }

fString GameServices::ReadText(const char* name) {
    fString text;
    ReadTextEntry(name, &ReadNarrow, &text);
    return text;
}

void GameServices::CreateControllers() {
    if (!m_controllers) m_controllers = new (std::nothrow) ControllerManager;
}

void GameServices::FinishControllerSetUp() {
    if (m_controllers) m_controllers->Start();
}

void GameServices::DestroyControllers() {
    delete m_controllers;
    m_controllers = nullptr;
}

void GameServices::UpdateControllers(float dt) {
    if (m_controllers) m_controllers->Update(dt);
}

bool GameServices::TakeCaptureFlag() { return m_controllers && m_controllers->TakeScreenshotRequest(); }

void GameServices::SetControlContext(uint32_t context) {
    if (m_controllers) m_controllers->SetControlContext((int32_t)context, false);
}

ControllerDeviceState* GameServices::GetPlayerDevice(uint32_t player) {
    return m_controllers ? m_controllers->GetPlayerDevice(player) : nullptr;
}

void GameServices::ResetControllersForGame() {
    if (m_controllers) m_controllers->ResetIdleTimes();
}

float GameServices::GetClientWidth() { return GetDisplayInfoOrDefaults().width; }

float GameServices::GetClientHeight() { return GetDisplayInfoOrDefaults().height; }

float GameServices::GetAspect() { return GetDisplayInfoOrDefaults().aspect; }

bool GameServices::HasGameState() { return GameState::Get() != nullptr; }
