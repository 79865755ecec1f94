/*
 * Connects the game flow, subgame, controller host and frame hooks to the game's modules through
 * one static GameServices object. Install registers it under all four interfaces, and Uninstall
 * puts null back. The object owns the controller manager it creates, plus one f3dxCamera that each
 * GetPlayerCamera call refills. Other calls reach singletons such as the display info, camera
 * registries, GUI system, light table and level library. Most calls check for a missing target and
 * then do nothing or return null or false.
 */
#include "game/app/GameServices.h"

#include <new>

#include "app/fApplication.h"
#include "audio/game/ControllerAudioService.h"
#include "game/level/Level.h"
#include "game/light/LightTable.h"
#include "game/objects/GameObjectWorld.h"
#include "game/state/GameState.h"
#include "gui/camera/Camera2D.h"
#include "gui/camera/CameraManager.h"
#include "gui/display/DisplayInfo.h"
#include "gui/render/GUIRenderer.h"
#include "gui/subgame/SubgameView.h"
#include "gui/system/GUISystem.h"
#include "gui/text/LocalisedText.h"
#include "input/ControllerManager.h"
#include "lualib/QuesselLib.h"
#include "objects/obj2d/LuaGameObject2D.h"

namespace {

GameServices g_gameServices;

// Text-entry reader callback: out is the fString handed to ReadTextEntry, filled from the packed
// entry within the available bytes.
void ReadNarrow(const TextEntry* entry, uint32_t available, void* out) {
    fString::ReadPacked(entry, available, *static_cast<fString*>(out));
}

}  // namespace

void GameServices::Install() {
    GameFlowServices::Install(&g_gameServices);
    SubgameServices::Install(&g_gameServices);
    ControllerHost::Install(&g_gameServices);
    AppFrameHooks::Install(&g_gameServices);
    GameAudioService::Install(&ControllerAudioService::Instance());
}

void GameServices::Uninstall() {
    GameFlowServices::Install(nullptr);
    SubgameServices::Install(nullptr);
    ControllerHost::Install(nullptr);
    AppFrameHooks::Install(nullptr);
    GameAudioService::Install(nullptr);
}

void GameServices::InitDisplayInfo(uint32_t, uint32_t) { DisplayInfo::Create(); }

void GameServices::DestroyDisplayInfo() { DisplayInfo::Destroy(); }

fString GameServices::ReadText(const char* name) {
    fString text;
    // text starts default-constructed, so if the reader is never called that value is returned.
    ReadTextEntry(name, &ReadNarrow, &text);
    return text;
}

void GameServices::CreateControllers() {
    // nothrow new: a failed allocation leaves m_controllers null, and each controller call below
    // then does nothing. A second call keeps the existing manager.
    if (!m_controllers) m_controllers = new (std::nothrow) ControllerManager;
}

void GameServices::FinishControllerSetUp() {
    if (m_controllers) m_controllers->Start();
}

void GameServices::DestroyControllers() {
    // Clearing the pointer lets CreateControllers make a new manager later.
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

// A game state that exists but is not active does not hold.
bool GameServices::IsGameStateHolding() {
    const GameState* state = GameState::Get();
    return state && state->IsActive();
}

void GameServices::CreatePlayerCamera(uint32_t player, const float position[3]) {
    const int32_t index = static_cast<int32_t>(player);
    // A camera left in the slot would be lost when the new one takes it.
    CameraManager::Destroy(GetCameraManager(index));
    Camera2D::Destroy(Camera2D::Get(index));
    // The manager's w is set to 0. The 2D camera is made even when the manager could not be.
    if (CameraManager* manager = CameraManager::Create(index))
        manager->position = Vector4(position[0], position[1], position[2], 0.0f);
    Camera2D::Create(index);
}

void GameServices::DestroyPlayerCamera(uint32_t player) {
    const int32_t index = static_cast<int32_t>(player);
    CameraManager::Destroy(GetCameraManager(index));
    Camera2D::Destroy(Camera2D::Get(index));
}

void GameServices::UpdatePlayerCamera(uint32_t player, float dt) {
    if (CameraManager* manager = GetCameraManager(static_cast<int32_t>(player))) manager->Update(dt);
}

void GameServices::PlayerCameraInput(uint32_t player, ControllerDeviceState* record) {
    if (CameraManager* manager = GetCameraManager(static_cast<int32_t>(player))) manager->HandleInput(record);
}

void GameServices::ResetFirstCamera() {
    if (CameraManager* manager = GetCameraManager(0)) {
        manager->fieldOfView = 1.0f;
        manager->fovIsVertical = false;
    }
}

// The manager goes out as void*; the blob-shadow source casts it back to CameraManager.
void* GameServices::GetCamera(uint32_t index) { return GetCameraManager(static_cast<int32_t>(index)); }

void GameServices::SetCameraMode(uint32_t index, uint32_t mode) {
    if (CameraManager* manager = GetCameraManager(static_cast<int32_t>(index)))
        manager->SetMode(static_cast<int32_t>(mode));
}

void GameServices::UpdateCamera(uint32_t index, float time) {
    if (CameraManager* manager = GetCameraManager(static_cast<int32_t>(index))) manager->Update(time);
}

bool GameServices::GetView2DTransform(uint32_t player, uint32_t viewIndex, Matrix44* out) {
    // Players count from 1 while the 2D camera registry counts from 0, so player 1 reads index 0.
    // Without a subgame view the layout is split mode 0 with one player.
    const Camera2D* camera = Camera2D::Get(static_cast<int32_t>(player) - 1);
    if (!camera || !out) return false;
    const SubgameView* view = SubgameView::Get();
    const int32_t splitMode = view ? view->GetSplitMode() : 0;
    const int32_t playerCount = view ? view->GetPlayerCount() : 1;
    camera->GetViewMatrix(out, splitMode, static_cast<uint32_t>(playerCount), viewIndex);
    return true;
}

void GameServices::ResetPlayerView(uint32_t player) {
    if (Camera2D* camera = Camera2D::Get(static_cast<int32_t>(player) - 1)) camera->Reset();
}

// The resource scope is not used. Without a current application, the world gets a null device.
SubgameWorld* GameServices::CreateWorld(fResScope*) {
    fApplication* app = fApplication::GetCurrent();
    return new GameObjectWorld(app ? app->device : nullptr);
}

// Copies three orientation rows, the position and the field of view into the one member camera and
// returns its address. Each call therefore overwrites what an earlier call returned. Null is
// returned without a manager.
const f3dxCamera* GameServices::GetPlayerCamera(int32_t index) {
    const CameraManager* manager = GetCameraManager(index);
    if (!manager) return nullptr;
    for (int r = 0; r < 3; ++r) m_playerCamera.orientation[r] = manager->orientation.row[r];
    m_playerCamera.position = manager->position;
    m_playerCamera.fieldOfView = manager->fieldOfView;
    return &m_playerCamera;
}

void GameServices::CreateGuiSystem() {
    // Shutting down the current GUI first keeps only one system at a time. Icon sources are
    // prepared before Initialise, which gets a null device and effect set when there is no
    // application.
    GUISystem::Shutdown(GUISystem::Get());
    GUISystem::PrepareIconSources();
    fApplication* app = fApplication::GetCurrent();
    GUISystem::Initialise(app ? app->device : nullptr, app ? app->effectSet : nullptr);
}

void GameServices::ShutdownGuiSystem() { GUISystem::Shutdown(GUISystem::Get()); }

bool GameServices::HasGuiLayer() { return GUISystem::Get() != nullptr; }

void GameServices::SetGuiTransform(const Matrix44& transform) {
    if (GUISystem* gui = GUISystem::Get())
        if (GUIRenderer* renderer = gui->GetRenderer()) renderer->SetTransform(transform);
}

void GameServices::SetGlowColours(uint32_t player, float r, float g, float b, float a) {
    LuaGameObject2D::SetGlowColours(static_cast<int32_t>(player), r, g, b, a);
}

void GameServices::GuiDrawBegin() {
    if (GUISystem* gui = GUISystem::Get())
        if (GUIRenderer* renderer = gui->GetRenderer()) renderer->DrawBegin();
}

void GameServices::GuiDrawEnd() {
    if (GUISystem* gui = GUISystem::Get())
        if (GUIRenderer* renderer = gui->GetRenderer()) renderer->DrawEnd();
}

void GameServices::UpdateLights(float dt, float rate, bool flag) {
    if (LightTable* table = LightTable::Get()) table->Update(dt, rate, flag);
}

void GameServices::AdvanceLevel(float dt) {
    if (Level* level = QuesselLib::GetCurrentLevel()) level->Advance(dt);
}

void GameServices::ShutdownLevelLibrary() { QuesselLib::Shutdown(); }
