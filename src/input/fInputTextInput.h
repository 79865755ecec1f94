// The keyboard's text interface: typed character codes (UTF-16 units and
// the text control codes) for the frame's character listeners.
#pragma once
#include <cstdint>

// Text control codes: keys that edit text rather than type it.
enum : uint32_t {
    kTextBackspace = 0x10000,
    kTextDelete = 0x10001,
    kTextEnter = 0x10002,
    kTextUp = 0x10003,
    kTextDown = 0x10004,
    kTextLeft = 0x10005,
    kTextRight = 0x10006,
    kTextEscape = 0x10007,
    kTextHome = 0x10008,
    kTextEnd = 0x10009,
    kTextPageUp = 0x1000A,
    kTextPageDown = 0x1000B,
    kTextControlDown = 0x1000C,
    kTextShiftDown = 0x1000D,
    kTextInsert = 0x1000E,
    kTextAltDown = 0x1000F,
    kTextF1 = 0x10010,  // to F12 at 0x1001B
    kTextTab = 0x1001C,
    kTextControlUp = 0x1001D,
    kTextShiftUp = 0x1001E,
    kTextAltUp = 0x1001F,
};

class fInputTextInput {
public:
    // Appends a code while fewer than 63 are held; later codes are dropped.
    virtual void AddChar(uint32_t code) = 0;
    // A key message from outside the window hook (key: a window-layer key).
    virtual void OnKeyMessage(uint32_t key, bool down) = 0;
    virtual ~fInputTextInput() = default;
};
