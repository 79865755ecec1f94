// Starting and stopping the input system: the platform's input system
// (DISystem over the platform's input service) behind the window layer's
// message hook.
#pragma once
#include "input/fInputSystem.h"

class fInput {
public:
    // Saves the window layer's message hook and installs the input
    // system's own, makes the input system (which becomes the singleton)
    // and starts it; on failure, reported by the input system, it is
    // deleted again and the result is false. The application counts its
    // calls.
    static bool Initialise();
    // Deletes the input system and puts the saved message hook back.
    static void Shutdown();

    // Makes the input system in place of the platform's: returns a started
    // system or null (tests hand in a scripted one). Null restores the
    // platform's.
    using SystemMaker = fInputSystem* (*)();
    static void SetSystemMaker(SystemMaker maker);
};
