/*
 * Keeps each key's state at the frame's start and after its latest event, plus the frame's list of
 * changes; EndFrame copies the latest into the start.
 */
#include "platform/input/Keyboard.h"

namespace platform::input {

void Keyboard::Record(uint32_t code, bool down) {
    if (!IsKeyboardCode(code)) return;
    // Only the low byte indexes the tables, since IsKeyboardCode has already checked the upper
    // bits.
    const uint32_t key = code & 0xFF;
    if (m_latest[key] == down) return;
    m_latest[key] = down;
    if (m_eventCount < kMaxEvents) m_events[m_eventCount++] = KeyEvent{code, down};
}

void Keyboard::ReleaseAll() {
    // Goes through Record, so each release is also listed as an event, up to the frame's cap.
    for (uint32_t key = 0; key < kKeyCount; ++key)
        if (m_latest[key]) Record(kKeyboardClass | key, false);
}

bool Keyboard::WasDown(uint32_t code) const { return IsKeyboardCode(code) && m_frameStart[code & 0xFF]; }

bool Keyboard::IsDown(uint32_t code) const { return IsKeyboardCode(code) && m_latest[code & 0xFF]; }

void Keyboard::EndFrame() {
    m_eventCount = 0;
    for (uint32_t key = 0; key < kKeyCount; ++key) m_frameStart[key] = m_latest[key];
}

}  // namespace platform::input
