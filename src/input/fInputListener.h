// Listeners that game code owns: an fInputListener is pressed while one of
// its key combinations is held. Each combination added to it becomes an
// fInputBinding, which the input system evaluates at every input event of
// a frame; the listener sums its bindings once per frame.
#pragma once
#include <cstdint>

#include "core/cont/fSentinelList.h"
#include "input/fInputCode.h"

class fInputSystem;

// One combination of one listener. While its listener is registered it sits
// in the input system's down or up list of its length.
struct fInputBinding {
    explicit fInputBinding(const fInputKeyCombo& combo);

    fInputKeyCombo combo;
    fListNode      systemLink;    // the input system's list of its length
    fListNode      listenerLink;  // its listener's binding list
    float          thresholds[4];  // one per code, from the code's selector
    bool           down = false;
    uint32_t       pressesThisFrame = 0;
    float          heldTime = 0.0f;  // seconds since the combination went down; 0 while up
    float          downTime = 0.0f;  // seconds of the current frame it was down
};

class fInputListener {
public:
    // Unregistered, enabled, no bindings, every result 0.
    fInputListener();
    // Removes the listener from the input system and frees its bindings.
    virtual ~fInputListener();
    fInputListener(const fInputListener&) = delete;
    fInputListener& operator=(const fInputListener&) = delete;

    // Binds a combination unless an equal one is bound already. The listener
    // is registered with the input system while it is enabled and has
    // bindings (a combination held already makes it down without a press).
    void AddBinding(const fInputKeyCombo& combo);
    bool HasBinding(const fInputKeyCombo& combo) const;
    // Unregisters the listener and frees every binding.
    void RemoveAllBindings();

    // Presses of its combinations during the last update.
    uint32_t GetPressesThisFrame() const { return m_pressesThisFrame; }
    // Presses since it was made; never reset.
    uint32_t GetTotalPresses() const { return m_totalPresses; }
    // Whether one of its combinations is held now.
    bool     IsDown() const { return m_down; }
    // The longest held time of its combinations, in seconds.
    float    GetHeldTime() const { return m_heldTime; }
    // The longest time of the last frame during which one was down.
    float    GetDownTime() const { return m_downTime; }
    bool     IsRegistered() const { return m_registered; }
    bool     IsEnabled() const { return m_enabled; }
    uint32_t GetBindingCount() const;

private:
    friend class fInputSystem;

    fListNode     m_link{this};  // the input system's listener list
    fInputSystem* m_system = nullptr;  // the system it is registered with
    bool          m_registered = false;
    bool          m_enabled = true;
    fSentinelList m_bindings;
    float         m_heldTime = 0.0f;
    float         m_downTime = 0.0f;
    uint32_t      m_pressesThisFrame = 0;
    uint32_t      m_totalPresses = 0;
    bool          m_down = false;
};
