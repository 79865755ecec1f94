/*
 * The count word is also the futex. Release raises it by compare-exchange and wakes sleepers only
 * when m_waiters is non-zero. Wait takes one by compare-exchange; when the count is 0 it registers
 * as a waiter, sleeps while the word reads 0, and retries from the top after each wake.
 */
#include "core/sync/fSemaphore.h"

#include "platform/sys/Clock.h"
#include "platform/sys/Futex.h"

fSemaphore::fSemaphore(uint32_t initialCount, uint32_t maximumCount)
    : m_count(initialCount < maximumCount ? initialCount : maximumCount), m_maximum(maximumCount) {}

bool fSemaphore::Release(uint32_t n) {
    uint32_t count = m_count.load(std::memory_order_relaxed);
    do {
        // The test is count > maximum - n so that the sum cannot overflow: with maximum 10, count
        // 8 and n 3, 8 > 7 rejects.
        if (n > m_maximum || count > m_maximum - n) return false;
    } while (!m_count.compare_exchange_weak(count, count + n, std::memory_order_seq_cst, std::memory_order_relaxed));
    if (m_waiters.load(std::memory_order_seq_cst) != 0) plat::FutexWake(&m_count, n < 0x7FFFFFFFu ? (int)n : 0x7FFFFFFF);
    return true;
}

bool fSemaphore::Wait(uint32_t timeoutMs) {
    const bool limited = timeoutMs != 0xFFFFFFFFu;
    const uint64_t deadline = limited ? plat::MonotonicMilliseconds() + timeoutMs : 0;
    for (;;) {
        uint32_t count = m_count.load(std::memory_order_relaxed);
        while (count != 0) {
            if (m_count.compare_exchange_weak(count, count - 1, std::memory_order_acquire, std::memory_order_relaxed))
                return true;
        }
        uint32_t wait = 0xFFFFFFFFu;
        if (limited) {
            const uint64_t now = plat::MonotonicMilliseconds();
            if (now >= deadline) return false;
            // The remaining time is recomputed from the fixed deadline each round, so an early
            // wake does not lengthen the total wait.
            wait = (uint32_t)(deadline - now);
        }
        // Registered before the count is looked at again, so a Release that
        // raises the count after this point also sees the waiter and wakes it.
        m_waiters.fetch_add(1, std::memory_order_seq_cst);
        if (m_count.load(std::memory_order_seq_cst) == 0) plat::FutexWait(&m_count, 0, wait);
        m_waiters.fetch_sub(1, std::memory_order_relaxed);
    }
}
