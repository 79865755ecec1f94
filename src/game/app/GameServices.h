// The game's implementation of the services the game flow and the subgame
// ask of the modules around them, installed for the application's run.
// Each module that exists answers through it; what is not overridden here
// keeps the null behaviour of the interfaces.
#pragma once
#include <cstdint>

#include "game/manager/GameFlowServices.h"
#include "game/subgame/SubgameServices.h"

class GameServices : public GameFlowServices, public SubgameServices {
public:
    // Installs the one instance as both services; Uninstall puts the null
    // services back.
    static void Install();
    static void Uninstall();

    // Display information: made from the device's back buffer with GUI
    // frame mode 0 (the arguments are not used; the subgame picks its mode).
    void InitDisplayInfo(uint32_t a, uint32_t b) override;
    void DestroyDisplayInfo() override;
    // The symbol's Text resource narrowed to 8 bits; empty when none is
    // loaded or when its entry runs past its data.
    fString ReadText(const char* name) override;
};
