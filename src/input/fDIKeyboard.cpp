/*
 * Keeps the keyboard's per-key pressed values and the frame's typed control codes. A key's index
 * is its position in a compile-time key table of scan codes, and a reverse table built from it
 * turns incoming scan codes back into indices. Window key messages go through OnKeyMessage, which
 * records scan-code events for the next poll and may queue text codes. HandleEvent later applies
 * those events to the values. TakeTypedText hands the queued codes out once and resets the count.
 */
#include "input/fDIKeyboard.h"

namespace {

constexpr uint8_t kKeyTable[kInputKeyCount] = {
    0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16,  17,  18,  19,  20,
    21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,  32,  33,  34,  35,  36,  37,  38,  39,  40,  41,
    42,  43,  44,  45,  46,  47,  48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,
    63,  64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,  80,  81,  82,  83,
    86,  87,  88,  100, 101, 102, 112, 115, 121, 123, 125, 126, 141, 144, 145, 146, 147, 148, 149, 150, 151,
    153, 156, 157, 160, 161, 162, 164, 174, 176, 178, 179, 181, 183, 184, 197, 199, 200, 201, 203, 205, 207,
    208, 209, 210, 211, 219, 220, 221, 222, 223, 227, 229, 230, 231, 232, 233, 234, 235, 236, 237, 0,   0,
};

// Maps a scan code to its key-table index; scan codes with no entry stay 0, which means no key.
struct Reverse {
    uint8_t index[256] = {};
    constexpr Reverse() {
        // Starts at 1 and skips zero entries, so scan code 0 and the two trailing zero entries
        // never claim an index.
        for (uint32_t i = 1; i < kInputKeyCount; ++i)
            if (kKeyTable[i]) index[kKeyTable[i]] = static_cast<uint8_t>(i);
    }
};

constexpr Reverse kReverse;
// Keyboard codes are table indices, so reordering the table would silently shift them.
// kInputKeyNumpadEnter (0x6A), kInputKeyRightControl (0x6B) and kInputKeyRightAlt (0x76) depend on
// these three positions.
static_assert(kReverse.index[156] == 106 && kReverse.index[157] == 107 && kReverse.index[184] == 118,
              "keypad Enter, right Control and right Alt keep their indices");
}  // namespace

const uint8_t* fDIKeyboard::KeyTable() { return kKeyTable; }

// Scan codes of 256 and above, like unmapped ones, give 0.
uint32_t fDIKeyboard::KeyIndexOfScanCode(uint32_t scan) { return scan < 256 ? kReverse.index[scan] : 0; }

// Left and right variants of a key share one code. F1 to F10 are consecutive scan codes, so 0x3D
// gives kTextF1 + 2, and F11 and F12 continue the run at +10 and +11.
uint32_t fDIKeyboard::TextControlCode(uint32_t scan) {
    switch (scan) {
    case 0x0E: return kTextBackspace;
    case 0xD3: return kTextDelete;
    case 0x1C:
    case 0x9C: return kTextEnter;
    case 0xC8: return kTextUp;
    case 0xD0: return kTextDown;
    case 0xCB: return kTextLeft;
    case 0xCD: return kTextRight;
    case 0x01: return kTextEscape;
    case 0xC7: return kTextHome;
    case 0xCF: return kTextEnd;
    case 0xC9: return kTextPageUp;
    case 0xD1: return kTextPageDown;
    case 0x1D:
    case 0x9D: return kTextControlDown;
    case 0x2A:
    case 0x36: return kTextShiftDown;
    case 0xD2: return kTextInsert;
    case 0x38:
    case 0xB8: return kTextAltDown;
    case 0x57: return kTextF1 + 10;  // F11
    case 0x58: return kTextF1 + 11;  // F12
    case 0x0F: return kTextTab;
    default: return scan >= 0x3B && scan <= 0x44 ? kTextF1 + (scan - 0x3B) : 0;  // F1 to F10
    }
}

fDIKeyboard::fDIKeyboard(platform::input::InputBackend* backend, const platform::input::DeviceDesc& desc)
    : fDIDevice(backend, kInputClassKeyboard, kInstance, kInputKeyCount, desc) {}

uint32_t fDIKeyboard::HandleEvent(const Event& event) {
    const uint32_t index = KeyIndexOfScanCode(event.offset);
    const bool down = (event.data & platform::input::kPressedData) != 0;
    // Index 0 is no key, so unmapped scan codes change no value but still reach the text step.
    if (index) m_values[index] = down ? 1.0f : 0.0f;
    // Without text from the window's messages only the control keys type.
    if (!textFromMessages && down) {
        const uint32_t code = TextControlCode(event.offset);
        // Escape is never typed from key events.
        if (code && code != kTextEscape) AddChar(code);
    }
    return index;
}

void fDIKeyboard::RecordKey(uint32_t scan, bool down, uint32_t time, uint32_t sequence) {
    // Caps waiting key events at kMaxEvents (64), below the list's own capacity of 256.
    if (m_recorded.GetCount() >= kMaxEvents) return;
    m_recorded.Add(Event{scan, down ? platform::input::kPressedData : 0u, time, sequence});
}

void fDIKeyboard::AddChar(uint32_t code) {
    // Stops at kMaxTyped (63) so m_typed keeps a free slot for the 0 that TakeTypedText writes.
    if (m_typedCount < kMaxTyped) m_typed[m_typedCount++] = code;
}

void fDIKeyboard::OnKeyMessage(uint32_t key, bool down) {
    // Without a backend the scan code is 0, so nothing is recorded and TextControlCode(0) types
    // nothing.
    const uint32_t scan = m_backend ? m_backend->ScanCodeOfKey(key) : 0;
    if (scan) RecordKey(scan, down, m_backend->GetTicks(), m_backend->NextSequence());
    if (!down) return;
    const uint32_t code = TextControlCode(scan);
    // Backspace is typed here only when text comes from messages.
    if (code && (code != kTextBackspace || textFromMessages)) AddChar(code);
}

const uint32_t* fDIKeyboard::TakeTypedText() {
    // The count is at most 63, so the terminator fits. The returned buffer is reused by the next
    // AddChar.
    m_typed[m_typedCount] = 0;
    m_typedCount = 0;
    return m_typed;
}
