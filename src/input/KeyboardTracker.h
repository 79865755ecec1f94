// The game's view of the keyboard: one listener per key code 1 to 146 and
// a 147-byte key-state table indexed by key code, refreshed once per frame
// by the game manager after the input update. An entry is 1 from the frame
// its key goes down to the frame it comes up; entry 0 (no key) is never
// written. The script keyboard queries read the table of the current
// tracker through KeyStateTable.
#pragma once
#include <cstdint>

#include "input/fInputCode.h"
#include "input/fInputListener.h"

class KeyboardTracker {
public:
    static constexpr uint32_t kFirstKey = 1;
    static constexpr uint32_t kKeyCount = kInputKeyCount;  // table entries, 0 included

    // Binds one listener per key (registered with the input system running
    // now); the table is all zero and the input mode 3. The tracker becomes
    // the current one.
    KeyboardTracker();
    ~KeyboardTracker();
    KeyboardTracker(const KeyboardTracker&) = delete;
    KeyboardTracker& operator=(const KeyboardTracker&) = delete;

    // Each key whose listener's down state changed since the last update
    // copies its new down state into the table. The frame time is unused.
    void Update(float frameTime);

    const uint8_t* GetTable() const { return m_table; }
    uint8_t GetEntry(uint32_t key) const { return key < kKeyCount ? m_table[key] : 0; }
    const fInputListener& GetListener(uint32_t key) const { return m_listeners[key - kFirstKey]; }

    // The legacy input mode: 3 when made; the game state machine sets it.
    uint32_t inputMode = 3;

    // The current tracker (the last one made, until it is destroyed), or null.
    static KeyboardTracker* GetCurrent();
    // The current tracker's table; all zero while there is none.
    static const uint8_t* KeyStateTable();

private:
    fInputListener m_listeners[kKeyCount - kFirstKey];
    uint8_t        m_cachedDown[kKeyCount] = {};
    uint8_t        m_table[kKeyCount] = {};
};
