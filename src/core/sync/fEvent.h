// fEvent: a settable event that threads wait on. A new event is never
// signalled; an auto-reset event releases one waiter per Set, a manual-reset
// event stays signalled.
#pragma once
#include <cstdint>
#include "platform/sys/Event.h"

class fEvent {
public:
    // initialState is accepted for the callers' sake and not used: the event
    // always starts unsignalled. name may be null.
    explicit fEvent(bool manualReset = false, bool initialState = false, const char* name = nullptr);
    ~fEvent();
    fEvent(const fEvent&) = delete;
    fEvent& operator=(const fEvent&) = delete;

    void Set();
    // Waits for the event: 0 and 0xFFFFFFFF both mean no time limit. True only
    // when the event was signalled; a time-out or a closed event give false.
    bool Wait(uint32_t milliseconds = 0);
    bool WaitTimeout(uint32_t milliseconds) { return Wait(milliseconds); }
    // Closes the event; Set then does nothing and Wait returns false.
    void Close();

    bool IsOpen() const { return m_handle != nullptr; }
    bool IsManualReset() const { return m_manualReset != 0; }

private:
    plat::Event* m_handle;
    uint8_t      m_manualReset;
    plat::Event  m_event;
};
