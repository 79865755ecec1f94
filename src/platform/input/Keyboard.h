// The keyboard as the input system reads it: the key events of the current
// frame in the order they came, and the state of every key.
//
// Keys are named by the kit's keyboard input codes: the keyboard class
// 0x02000000 plus the key's index in the kit's key table (below index 84
// the index is the classic PC scan code).
#pragma once
#include <cstdint>

namespace platform::input {

constexpr uint32_t kKeyboardClass = 0x02000000;

enum : uint32_t {
    kKeyEnter = 0x0200001C,
    kKeyNumpadEnter = 0x0200006A,
    kKeyLeftAlt = 0x02000038,
    kKeyRightAlt = 0x02000076,
    kKeyLeftShift = 0x0200002A,
    kKeyRightShift = 0x02000036,
    kKeyLeftControl = 0x0200001D,
    kKeyRightControl = 0x0200006B,
};

// The keyboard code of a window-layer key (an SDL scan code); 0 for a key
// this table does not name. It names the keys the application base binds.
uint32_t KeyCodeFromScancode(uint32_t scancode);

struct KeyEvent {
    uint32_t code;
    bool     down;
};

class Keyboard {
public:
    static constexpr uint32_t kMaxEvents = 64;
    static constexpr uint32_t kKeyCount = 256;

    // Records a key change; a key that is already in that state records
    // nothing (auto-repeat). Beyond kMaxEvents in one frame the event is
    // not listed, but the key's state still follows it.
    void Record(uint32_t code, bool down);
    // Records a release of every key held (the keyboard lost the focus).
    void ReleaseAll();

    uint32_t GetEventCount() const { return m_eventCount; }
    const KeyEvent& GetEvent(uint32_t i) const { return m_events[i]; }
    // Whether the key was down when the frame's events began.
    bool WasDown(uint32_t code) const;
    // Whether the key is down after every event recorded.
    bool IsDown(uint32_t code) const;
    // Ends the frame: the events are dropped, the state carries over.
    void EndFrame();

    static bool IsKeyboardCode(uint32_t code) { return (code & 0xFFFFFF00u) == kKeyboardClass; }

private:
    KeyEvent m_events[kMaxEvents] = {};
    uint32_t m_eventCount = 0;
    bool     m_frameStart[kKeyCount] = {};
    bool     m_latest[kKeyCount] = {};
};

}  // namespace platform::input
