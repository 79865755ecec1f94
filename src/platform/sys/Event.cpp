/*
 * Builds the event on a futex over the signalled word, with a waiter count that lets Set skip the
 * wake-up system call when nobody sleeps. Auto-reset waiters consume the signal by a
 * compare-exchange from 1 to 0, so of several woken threads only one returns true and the rest
 * sleep again.
 */
#include "platform/sys/Event.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Futex.h"

namespace plat {

void Event::Set() {
    // Sequentially consistent: the store must be visible before the waiter
    // count is read, or a waiter that just registered could be missed.
    m_signalled.store(1, std::memory_order_seq_cst);
    // Manual reset wakes every sleeper (0x7FFFFFFF as the count), auto reset only one.
    if (m_waiters.load(std::memory_order_seq_cst) != 0) FutexWake(&m_signalled, m_manual ? 0x7FFFFFFF : 1);
}

void Event::Reset() { m_signalled.store(0, std::memory_order_release); }

bool Event::Wait(uint32_t timeoutMs) {
    const bool limited = timeoutMs != 0xFFFFFFFFu;
    const int64_t freq = PerfFrequency();
    const int64_t deadline = limited ? PerfCounter() + (int64_t)timeoutMs * (freq / 1000) : 0;
    for (;;) {
        if (m_manual) {
            if (m_signalled.load(std::memory_order_acquire) != 0) return true;
        } else {
            uint32_t one = 1;
            if (m_signalled.compare_exchange_strong(one, 0, std::memory_order_acquire, std::memory_order_relaxed))
                return true;
        }
        uint32_t waitMs = 0xFFFFFFFFu;
        if (limited) {
            const int64_t left = deadline - PerfCounter();
            if (left <= 0) return false;
            // Rounds the remaining ticks up to whole milliseconds: 0.4 ms left waits 1 ms, not 0,
            // which would return at once.
            waitMs = (uint32_t)((left + freq / 1000 - 1) / (freq / 1000));
        }
        // Counting in before sleeping pairs with Set's store-then-load, and the futex will not
        // sleep once the word has left 0, so a Set in between is not lost.
        m_waiters.fetch_add(1, std::memory_order_seq_cst);
        FutexWait(&m_signalled, 0, waitMs);
        m_waiters.fetch_sub(1, std::memory_order_acq_rel);
    }
}

}  // namespace plat
