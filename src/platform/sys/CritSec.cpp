#include "platform/sys/CritSec.h"

namespace plat {
void CritSec::EnterContended() {
    // Spin up to the spin count, backing off between looks at the lock so
    // that the holder is not slowed by its cache line being pulled away.
    uint32_t backoff = 1;
    for (uint32_t i = 0; i < m_spin;) {
        for (uint32_t k = 0; k < backoff; ++k) __builtin_ia32_pause();
        i += backoff;
        if (backoff < 64) backoff <<= 1;
        if (m_state.load(std::memory_order_relaxed) == 0) {
            uint32_t expected = 0;
            if (m_state.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
                return;
        }
    }
    // Sleep until the lock is seen free and taken.
    for (;;) {
        uint32_t expected = 0;
        if (m_state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        m_sleepers.fetch_add(1, std::memory_order_seq_cst);
        FutexWait(&m_state, 1, 0xFFFFFFFFu);
        m_sleepers.fetch_sub(1, std::memory_order_relaxed);
    }
}
}  // namespace plat
