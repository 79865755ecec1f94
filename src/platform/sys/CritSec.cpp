#include "platform/sys/CritSec.h"

namespace plat {
void CritSec::EnterContended() {
    // Spin up to the spin count, one pause between looks, on a plain read
    // (the line stays shared until the holder writes it): the sections these
    // locks guard are short, so a holder that runs leaves within the spin.
    for (uint32_t i = 0; i < m_spin; ++i) {
        __builtin_ia32_pause();
        if (m_state.load(std::memory_order_relaxed) == 0) {
            uint32_t expected = 0;
            if (m_state.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
                return;
        }
    }
    // A holder that did not leave is likely descheduled: sleep. Marking the
    // word 2 makes the holder's leave wake a waiter; the exchange that finds
    // the lock free takes it (still marked 2, as other sleepers may remain).
    while (m_state.exchange(2, std::memory_order_acquire) != 0) FutexWait(&m_state, 2, 0xFFFFFFFFu);
}
}  // namespace plat
