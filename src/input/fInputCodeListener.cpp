/*
 * Implements the raw-value listeners' bookkeeping. A code listener registers with the input system
 * only while enabled and holding codes. The character and change listeners leave the system they
 * joined when they are destroyed. The character ring keeps one slot empty, so equal read and write
 * positions mean empty, and it holds at most 31 unread codes.
 */
#include "input/fInputCodeListener.h"

#include "input/fInputSystem.h"

fInputCodeListener::fInputCodeListener() = default;

fInputCodeListener::~fInputCodeListener() { ClearCodes(); }

void fInputCodeListener::AddCode(fInputCode code) {
    // Codes differing only in threshold bits count as one code.
    code = fInputCodeStripThreshold(code);
    for (uint32_t i = 0; i < m_count; ++i)
        if (m_codes[i] == code) return;
    if (m_count < 4) m_codes[m_count++] = code;
    // Runs even when nothing was added, so an enabled, unregistered listener with codes gets a
    // chance to register.
    UpdateRegistration();
}

void fInputCodeListener::ClearCodes() {
    m_count = 0;
    UpdateRegistration();
}

void fInputCodeListener::UpdateRegistration() {
    if (m_enabled && m_count > 0) {
        if (m_registered) return;
        // With no input system the listener stays unregistered.
        if (fInputSystem* system = fInputSystem::Get()) system->RegisterCodeListener(this);
    } else if (m_registered) {
        m_system->UnregisterCodeListener(this);
    }
}

// ---------------------------------------------------------------------------

fInputCharListener::~fInputCharListener() {
    if (m_system) m_system->UnregisterCharListener(this);
}

bool fInputCharListener::TakeChar(uint32_t* code) {
    if (m_read == m_write) return false;
    *code = m_ring[m_read];
    m_read = (m_read + 1) % kRingSize;
    return true;
}

void fInputCharListener::PutChar(uint32_t code) {
    m_ring[m_write] = code;
    m_write = (m_write + 1) % kRingSize;
    // When the write position catches up with the read position, the oldest code is dropped.
    if (m_write == m_read) m_read = (m_read + 1) % kRingSize;
}

// ---------------------------------------------------------------------------

fInputChangeListener::~fInputChangeListener() {
    if (m_system) m_system->UnregisterChangeListener(this);
}
