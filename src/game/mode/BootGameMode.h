// The boot mode (application states 0 to 2): loads the game description,
// then moves the application state on once the save system is idle.
#pragma once
#include "game/mode/GameModeBase.h"

class BootGameMode : public GameModeBase {
public:
    BootGameMode();
    // Advances the application state when the save manager is neither busy
    // nor starting its load (the first idle frame starts it).
    void Advance(float dt) override;
    void HandleInput(uint32_t, ControllerDeviceState*) override {}
    bool IsActive() const override { return true; }

private:
    [[maybe_unused]] float    m_time = 0.0f;
    [[maybe_unused]] uint32_t m_word = 0;
};
