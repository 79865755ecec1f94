// The application's view of the input system: its start-up and shutdown,
// the per-frame update, the queue of window mouse messages that the frame
// loop hands to the application, and named-action listeners bound to key
// combinations. Fed by the window layer's message hook; the keyboard's
// state lives in the platform's input service (platform/input). The input
// subsystem brings its full devices and bindings behind these names.
#pragma once
#include <cstdint>

#include "core/win/fWin32Utils.h"
#include "platform/input/Keyboard.h"

// One queued window mouse message.
struct fInputWindowMessage {
    uint32_t message;
    uint32_t wParam;
    int32_t  x;      // client position
    int32_t  y;
    float    wheel;  // wheel steps (mouse-wheel messages), else 0
};
static_assert(sizeof(fInputWindowMessage) == 20, "a window message record is 20 bytes");

// Up to four input codes; zero codes are skipped and the rest packed from
// the front, so count is the number of non-zero codes.
class fInputKeyCombo {
public:
    explicit fInputKeyCombo(uint32_t code1, uint32_t code2 = 0, uint32_t code3 = 0, uint32_t code4 = 0);
    bool operator==(const fInputKeyCombo& other) const;

    uint32_t codes[4];
    uint32_t count;
};

class fInputListener {
public:
    // Unregistered, enabled, no bindings.
    fInputListener();
    // Removes the listener from the input system.
    virtual ~fInputListener();

    // Binds a combination unless an equal one is bound already; the
    // listener is registered with the input system while it is enabled and
    // has bindings.
    void AddBinding(const fInputKeyCombo& combo);
    bool HasBinding(const fInputKeyCombo& combo) const;
    void RemoveAllBindings();

    // Presses of any of its combinations during the last update.
    uint32_t GetPressesThisFrame() const { return m_pressesThisFrame; }
    uint32_t GetTotalPresses() const { return m_totalPresses; }
    // Whether one of its combinations is held now.
    bool IsDown() const { return m_down; }
    bool IsRegistered() const { return m_registered; }
    bool IsEnabled() const { return m_enabled; }

private:
    friend class fInputSystem;
    struct Binding {
        fInputKeyCombo combo;
        Binding*       next;
        bool           down;
        uint32_t       presses;
    };

    fInputListener* m_next = nullptr;  // the input system's list
    fInputListener* m_prev = nullptr;
    bool            m_registered = false;
    bool            m_enabled = true;
    Binding*        m_bindings = nullptr;
    uint32_t        m_pressesThisFrame = 0;
    uint32_t        m_totalPresses = 0;
    bool            m_down = false;
};

class fInputSystem {
public:
    // The input singleton; null when the input system is not running.
    static fInputSystem* Get();

    fInputSystem();
    virtual ~fInputSystem();
    bool Initialise();

    // The per-frame update: replays the frame's key events in order, so a
    // press and release inside one frame still counts one press, then sums
    // each listener's presses and held state.
    void Update(float frameTime);

    // The window mouse messages of the frame: recorded only while accepting.
    void SetAcceptingMessages(bool accepting) { m_accepting = accepting; }
    bool IsAcceptingMessages() const { return m_accepting; }
    fInputWindowMessage* GetMessages() const { return m_messages; }
    uint32_t GetMessageCount() const { return m_messageCount; }
    void ClearMessages() { m_messageCount = 0; }
    // Appends a record; a mouse move right after a mouse move replaces it.
    void QueueMessage(uint32_t message, uint32_t wParam, int32_t x, int32_t y, float wheel);

    void RegisterListener(fInputListener* listener);
    void UnregisterListener(fInputListener* listener);

    // What the message hook does with a window message.
    void OnWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
    platform::input::Keyboard& GetKeyboard() { return m_keyboard; }

private:
    void EvaluateBindings(const bool* keys, bool countPresses);
    void RemoveAllListeners();

    bool                      m_accepting = false;
    fInputWindowMessage*      m_messages = nullptr;
    uint32_t                  m_messageCount = 0;
    uint32_t                  m_messageCapacity = 0;
    fInputListener*           m_listeners = nullptr;
    platform::input::Keyboard m_keyboard;
};

class fInput {
public:
    // Saves the window layer's message hook and installs the input
    // system's own, makes the input system and initialises it (deleting it
    // again on failure). The application counts its calls.
    static bool Initialise();
    // Deletes the input system and puts the saved message hook back.
    static void Shutdown();
};
