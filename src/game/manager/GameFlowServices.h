// What the game flow asks of the modules around it that have no home of
// their own yet: the controller manager, the display information, the GUI
// system, the localised texts, the play mode's player cameras and the logo
// textures. The program installs the implementation over those modules;
// until one is installed a null implementation answers (no devices, no GUI,
// empty texts, no textures). The game audio and the music stream are the
// game manager's own.
#pragma once
#include <cstdint>

#include "core/str/fString.h"
#include "game/subgame/SubgameServices.h"

class ControllerDeviceState;

class GameFlowServices {
public:
    static constexpr uint32_t kPlayerCount = 4;
    static constexpr uint32_t kUiControlContext = 2;

    virtual ~GameFlowServices() = default;

    // The installed services, or the null ones.
    static GameFlowServices& Get();
    // Installs the services (null: the null ones again); not owned.
    static void Install(GameFlowServices* services);

    // Controller manager.
    virtual void CreateControllers() {}
    virtual void FinishControllerSetUp() {}
    virtual void DestroyControllers() {}
    virtual void UpdateControllers(float /*dt*/) {}
    // Reads and clears the manager's one-shot screen-capture flag.
    virtual bool TakeCaptureFlag() { return false; }
    virtual void SetControlContext(uint32_t /*context*/) {}
    // The controller record of a player; null when there is no controller manager.
    virtual ControllerDeviceState* GetPlayerDevice(uint32_t /*player*/) { return nullptr; }
    // The per-game reset when a game kind begins.
    virtual void ResetControllersForGame() {}

    // Display information: made at the end of the manager's construction,
    // destroyed first at its destruction. The arguments (0, 2) are not a
    // mode to set: the GUI frame mode stays 0 until the subgame picks one.
    virtual void InitDisplayInfo(uint32_t /*a*/, uint32_t /*b*/) {}
    virtual void DestroyDisplayInfo() {}

    // GUI system.
    virtual bool HasGuiLayer() { return false; }
    virtual void CreateGuiSystem() {}
    virtual void ShutdownGuiSystem() {}
    // The text of a localised text resource in the game resource scope;
    // empty when there is none.
    virtual fString ReadText(const char* /*name*/) { return fString(); }

    // The play mode's camera of a player, placed at a start position.
    virtual void CreatePlayerCamera(uint32_t /*player*/, const float /*position*/[3]) {}
    virtual void DestroyPlayerCamera(uint32_t /*player*/) {}
    virtual void UpdatePlayerCamera(uint32_t /*player*/, float /*dt*/) {}
    virtual void PlayerCameraInput(uint32_t /*player*/, ControllerDeviceState* /*record*/) {}
    virtual void ClearCurrentCamera() {}
    // Puts the first camera of the camera table back: factor 1.0, flag 0.
    virtual void ResetFirstCamera() {}

    // True when a texture of that name exists (the logo images).
    virtual bool TextureExists(const fString& /*name*/) { return false; }
};

// Pauses (or resumes) the music and all sound effects at once.
void PauseGameSounds(bool paused);
// Stops every sound effect of the game audio, when one exists.
void StopAllGameSounds();
