// The game's implementation of the services the game flow and the subgame
// ask of the modules around them, installed for the application's run.
// Each module that exists answers through it; what is not overridden here
// keeps the null behaviour of the interfaces.
#pragma once
#include <cstdint>

#include "game/app/AppFrameHooks.h"
#include "game/manager/GameFlowServices.h"
#include "game/subgame/SubgameServices.h"
#include "input/ControllerHost.h"
#include "render/f3dx/f3dxCamera.h"

class ControllerManager;

class GameServices : public GameFlowServices, public SubgameServices, public ControllerHost, public AppFrameHooks {
public:
    // Installs the one instance as both services, as the controller
    // manager's host and as the frame hooks; Uninstall puts the null ones back.
    static void Install();
    static void Uninstall();

    // Display information: made from the device's back buffer with GUI
    // frame mode 0 (the arguments are not used; the subgame picks its mode).
    void InitDisplayInfo(uint32_t a, uint32_t b) override;
    void DestroyDisplayInfo() override;
    // The symbol's Text resource narrowed to 8 bits; empty when none is
    // loaded or when its entry runs past its data.
    fString ReadText(const char* name) override;

    // The controller manager: made, started, updated and destroyed here.
    void CreateControllers() override;
    void FinishControllerSetUp() override;
    void DestroyControllers() override;
    void UpdateControllers(float dt) override;
    bool TakeCaptureFlag() override;
    void SetControlContext(uint32_t context) override;
    // The player's record, the manager's default record for a player without one.
    ControllerDeviceState* GetPlayerDevice(uint32_t player) override;
    // Every record's idle time back to 0.
    void ResetControllersForGame() override;

    // The controller manager's host: the display's client size and aspect,
    // and the game state, whose hold query is the game manager's active
    // answer (the idle clock stands while the game is active).
    float GetClientWidth() override;
    float GetClientHeight() override;
    float GetAspect() override;
    bool HasGameState() override;
    bool IsGameStateHolding() override;

    // The players' cameras: each player's camera manager (placed at the
    // start position) and 2D camera, made and destroyed with the play mode.
    void CreatePlayerCamera(uint32_t player, const float position[3]) override;
    void DestroyPlayerCamera(uint32_t player) override;
    void UpdatePlayerCamera(uint32_t player, float dt) override;
    void PlayerCameraInput(uint32_t player, ControllerDeviceState* record) override;
    // The first camera's field of view back to 1.0 and horizontal.
    void ResetFirstCamera() override;

    // The subgame's camera table is the camera-manager registry.
    void* GetCamera(uint32_t index) override;
    void SetCameraMode(uint32_t index, uint32_t mode) override;
    void UpdateCamera(uint32_t index, float time) override;
    // Player 1..4's 2D view matrix in the running subgame's split layout.
    bool GetView2DTransform(uint32_t player, uint32_t viewIndex, Matrix44* out) override;
    void ResetPlayerView(uint32_t player) override;

    // The GUI system: made over the application's device and effect pool
    // (an earlier one is shut down first), shut down, and whether one runs.
    void CreateGuiSystem() override;
    void ShutdownGuiSystem() override;
    bool HasGuiLayer() override;
    // The GUI system's renderer: its object transform and drawing.
    void SetGuiTransform(const Matrix44& transform) override;
    void GuiDrawBegin() override;
    void GuiDrawEnd() override;

    // The 2D objects' glow colour of a player.
    void SetGlowColours(uint32_t player, float r, float g, float b, float a) override;

    // The subgame's world: its game objects live in the current manager.
    SubgameWorld* CreateWorld(fResScope* scope) override;

    // The render camera's source: the camera manager's pose and field of view.
    const f3dxCamera* GetPlayerCamera(int32_t index) override;
    // The application's light table steps its lights.
    void UpdateLights(float dt, float rate, bool flag) override;

    // The level library: its current level advanced; its level and shared
    // world released.
    void AdvanceLevel(float dt) override;
    void ShutdownLevelLibrary() override;

private:
    ControllerManager* m_controllers = nullptr;
    f3dxCamera         m_playerCamera;
};
