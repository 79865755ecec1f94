#include "platform/sys/CritSec.h"

namespace plat {
namespace {
// Looks at the lock while spinning, whatever the spin count: the sections
// these locks guard are short, and past this the holder is more likely
// descheduled than about to leave, so sleeping costs less than spinning on.
constexpr uint32_t kMaxSpin = 256;
}  // namespace

void CritSec::EnterContended() {
    // Spin on a plain read (the line stays shared until the holder writes it),
    // one pause between looks; stop early when a waiter already sleeps, since
    // the lock is then being handed over through the futex anyway.
    const uint32_t spin = m_spin < kMaxSpin ? m_spin : kMaxSpin;
    for (uint32_t i = 0; i < spin; ++i) {
        __builtin_ia32_pause();
        const uint32_t s = m_state.load(std::memory_order_relaxed);
        if (s == 2) break;
        if (s == 0) {
            uint32_t expected = 0;
            if (m_state.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
                return;
        }
    }
    // Sleep: mark the word 2 so that the holder's leave wakes a waiter. The
    // exchange that finds the lock free takes it (still marked 2, as other
    // sleepers may remain).
    while (m_state.exchange(2, std::memory_order_acquire) != 0) FutexWait(&m_state, 2, 0xFFFFFFFFu);
}
}  // namespace plat
