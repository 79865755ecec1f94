// What the controller manager asks of the game above it: the display's
// client size and aspect ratio, and whether a game state exists and holds
// the idle clock. The game installs one implementation at start-up; until
// then the defaults answer (640 x 480, aspect 1.3333334, no game state).
#pragma once
#include <cstdint>

class ControllerHost {
public:
    virtual ~ControllerHost() = default;

    // The installed host, or the defaults.
    static ControllerHost& Get();
    // Installs a host (null: the defaults again); not owned.
    static void Install(ControllerHost* host);

    virtual float GetClientWidth() { return 640.0f; }
    virtual float GetClientHeight() { return 480.0f; }
    virtual float GetAspect() { return 1.3333334f; }
    // Whether a game state exists.
    virtual bool HasGameState() { return false; }
    // The game state's hold query: true while idle time must not grow.
    virtual bool IsGameStateHolding() { return false; }
};
