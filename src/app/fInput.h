// The input system the application starts: for now the keyboard the window
// layer feeds through its message hook (the keys the frame loop itself
// uses) and the window mouse records. Its Poll replays the frame's key
// events in order and evaluates the bindings at each one, so a press and
// release inside one frame still counts one press. Codes, listeners and
// the evaluation are the input subsystem's (input/).
#pragma once
#include <cstdint>

#include "core/win/fWin32Utils.h"
#include "input/fInputSystem.h"
#include "platform/input/Keyboard.h"

class fKeyboardInputSystem : public fInputSystem {
public:
    fKeyboardInputSystem();
    ~fKeyboardInputSystem() override;

    bool Initialise();

    float Poll(float frameTime) override;
    // Key codes of the keyboard class (any instance or the keyboard's) read
    // 1 while the key is down at the event being dispatched, else 0.
    float GetValue(fInputCode code) override;
    uint32_t GetActiveCodes(fInputCode* codes, float* values, uint32_t max) override;
    const uint32_t* TakeTypedText() override { return nullptr; }

    // What the message hook does with a window message.
    void OnWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
    platform::input::Keyboard& GetKeyboard() { return m_keyboard; }

private:
    void Dispatch(uint32_t key, bool down);

    platform::input::Keyboard m_keyboard;
    uint8_t                   m_keys[kInputKeyCount] = {};  // as dispatched
};

class fInput {
public:
    // Saves the window layer's message hook and installs the input
    // system's own, makes the input system, publishes it and initialises it
    // (deleting it again on failure). The application counts its calls.
    static bool Initialise();
    // Deletes the input system and puts the saved message hook back.
    static void Shutdown();
};
