/*
 * Keeps one listener per key index and copies each listener's changed down state into a byte table
 * on Update. A file-level pointer follows the latest tracker made, so the static KeyStateTable
 * serves its table, or an all-zero one when there is none.
 */
#include "input/KeyboardTracker.h"

namespace {

KeyboardTracker* g_current = nullptr;
const uint8_t g_noKeys[KeyboardTracker::kKeyCount] = {};

}  // namespace

KeyboardTracker::KeyboardTracker() {
    for (uint32_t key = kFirstKey; key < kKeyCount; ++key)
        m_listeners[key - kFirstKey].AddBinding(fInputKeyCombo(fInputKeyCode(key)));
    g_current = this;
}

KeyboardTracker::~KeyboardTracker() {
    if (g_current == this) g_current = nullptr;
}

void KeyboardTracker::Update(float) {
    for (uint32_t key = kFirstKey; key < kKeyCount; ++key) {
        const uint8_t down = m_listeners[key - kFirstKey].IsDown() ? 1 : 0;
        if (down == m_cachedDown[key]) continue;
        m_table[key] = down;
        m_cachedDown[key] = down;
    }
}

KeyboardTracker* KeyboardTracker::GetCurrent() { return g_current; }

const uint8_t* KeyboardTracker::KeyStateTable() { return g_current ? g_current->m_table : g_noKeys; }
