// The game's implementation of the services the game flow and the subgame
// ask of the modules around them, installed for the application's run.
// Each module that exists answers through it; what is not overridden here
// keeps the null behaviour of the interfaces.
#pragma once
#include <cstdint>

#include "game/manager/GameFlowServices.h"
#include "game/subgame/SubgameServices.h"
#include "input/ControllerHost.h"

class ControllerManager;

class GameServices : public GameFlowServices, public SubgameServices, public ControllerHost {
public:
    // Installs the one instance as both services and as the controller
    // manager's host; Uninstall puts the null services back.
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
    // and the game state (nothing in the game holds the idle clock).
    float GetClientWidth() override;
    float GetClientHeight() override;
    float GetAspect() override;
    bool HasGameState() override;

private:
    ControllerManager* m_controllers = nullptr;
};
