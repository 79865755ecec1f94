// Input codes: one 32-bit word names one value of one input device.
//
//   bits 28-31  press threshold selector (index into the threshold table)
//   bits 24-27  device class
//   bits 20-23  device instance (0: any device of the class)
//   bits 16-19  sub-index (0 for every device this system reads)
//   bits  0-15  value index inside the device
//
// Keyboard codes are the keyboard class plus the key's index in the
// keyboard's 147-entry key table; below index 84 the index is the classic
// PC scan code.
#pragma once
#include <cstdint>


using fInputCode = uint32_t;

enum : fInputCode {
    kInputClassMouse = 0x01000000,        // buffered system mouse
    kInputClassKeyboard = 0x02000000,     // keyboard
    kInputClassPad = 0x03000000,          // generic game pad
    kInputClassWindowMouse = 0x04000000,  // mouse read from window messages
    kInputClassXPad = 0x07000000,         // standard game pad

    kInputClassMask = 0x0F000000,
    kInputInstanceMask = 0x00F00000,
    kInputSubIndexMask = 0x000F0000,
    kInputIndexMask = 0x0000FFFF,
    kInputThresholdMask = 0xF0000000,
};

// Device instances.
enum : uint32_t {
    kInputInstanceAny = 0,
    kInputInstanceKeyboard = 6,
    kInputInstanceMouse = 7,
    kInputInstanceWindowMouse = 8,
};

// Keyboard codes of the keys the frame loop binds.
enum : fInputCode {
    kInputKeyEnter = 0x0200001C,
    kInputKeyLeftControl = 0x0200001D,
    kInputKeyLeftShift = 0x0200002A,
    kInputKeyRightShift = 0x02000036,
    kInputKeyLeftAlt = 0x02000038,
    kInputKeyNumpadEnter = 0x0200006A,
    kInputKeyRightControl = 0x0200006B,
    kInputKeyRightAlt = 0x02000076,
};

// Mouse value indices.
enum : uint32_t {
    kInputMouseButton1 = 0,  // buttons 1 to 4 are 0 to 3
    kInputMouseX = 4,
    kInputMouseY = 5,
    kInputMouseWheel = 6,
};

// Entries of the keyboard's key table; code 0 names no key.
constexpr uint32_t kInputKeyCount = 147;

constexpr uint32_t fInputCodeClass(fInputCode code) { return (code & kInputClassMask) >> 24; }
constexpr uint32_t fInputCodeInstance(fInputCode code) { return (code & kInputInstanceMask) >> 20; }
constexpr uint32_t fInputCodeSubIndex(fInputCode code) { return (code & kInputSubIndexMask) >> 16; }
constexpr uint32_t fInputCodeIndex(fInputCode code) { return code & kInputIndexMask; }
constexpr uint32_t fInputCodeSelector(fInputCode code) { return code >> 28; }
constexpr fInputCode fInputCodeStripThreshold(fInputCode code) { return code & ~kInputThresholdMask; }
constexpr fInputCode fInputKeyCode(uint32_t key) { return kInputClassKeyboard | key; }

// The value at or beyond which a code counts as pressed, by selector: 0 is
// the threshold of every plain button; 1 to 7 turn a positive axis
// direction into a button, 8 to 15 a negative one (the value must be at or
// below the threshold).
extern const float kInputPressThresholds[16];
inline float fInputPressThreshold(fInputCode code) { return kInputPressThresholds[fInputCodeSelector(code)]; }

// Up to four codes; zero codes are skipped and the rest packed from the
// front in the order given, so count is the number of non-zero codes.
class fInputKeyCombo {
public:
    explicit fInputKeyCombo(fInputCode code1 = 0, fInputCode code2 = 0, fInputCode code3 = 0, fInputCode code4 = 0);
    // Same count and the same codes in the same order.
    bool operator==(const fInputKeyCombo& other) const;
    // Whether every code of this combination is one of other's.
    bool IsContainedIn(const fInputKeyCombo& other) const {
        for (uint32_t i = 0; i < count; ++i) {
            bool found = false;
            for (uint32_t j = 0; j < other.count && !found; ++j) found = codes[i] == other.codes[j];
            if (!found) return false;
        }
        return true;
    }

    fInputCode codes[4];
    uint32_t   count;
};
