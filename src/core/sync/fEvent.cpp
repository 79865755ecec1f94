/*
 * Wraps one embedded platform event; m_handle points at it until Close, and Set and Wait check it
 * first.
 */
#include "core/sync/fEvent.h"

fEvent::fEvent(bool manualReset, bool, const char*)
    : m_handle(nullptr), m_manualReset(manualReset ? 1 : 0), m_event(manualReset) {
    m_handle = &m_event;
}

fEvent::~fEvent() { Close(); }

void fEvent::Set() {
    if (m_handle) m_handle->Set();
}

bool fEvent::Wait(uint32_t milliseconds) {
    if (!m_handle) return false;
    return m_handle->Wait(milliseconds == 0 ? 0xFFFFFFFFu : milliseconds);
}

// Only the pointer is cleared; the embedded event stays in the object until the fEvent is
// destroyed.
void fEvent::Close() { m_handle = nullptr; }
