// An event in the manner of the Windows one: signalled or not; a set
// auto-reset event releases one waiter and falls back to unsignalled, a
// manual-reset event stays signalled and releases every waiter.
#pragma once
#include <atomic>
#include <cstdint>

namespace plat {

class Event {
public:
    constexpr explicit Event(bool manualReset = false) : m_manual(manualReset) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // Waits at most timeoutMs (0xFFFFFFFF: no limit); true when the event was
    // signalled (and, for auto-reset, consumed by this waiter).
    bool Wait(uint32_t timeoutMs);
    bool IsManualReset() const { return m_manual; }

private:
    std::atomic<uint32_t> m_signalled{0};
    std::atomic<uint32_t> m_waiters{0};
    bool                  m_manual;
};

}  // namespace plat
