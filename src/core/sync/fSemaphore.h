// Counting semaphore: a count between 0 and a maximum. Release adds to the
// count and wakes waiters; Wait takes one, sleeping (on the count word, a
// futex) while it is 0.
#pragma once
#include <atomic>
#include <cstdint>

class fSemaphore {
public:
    fSemaphore(uint32_t initialCount, uint32_t maximumCount);
    fSemaphore(const fSemaphore&) = delete;
    fSemaphore& operator=(const fSemaphore&) = delete;

    // Adds n to the count; false, with the count unchanged, when it would
    // pass the maximum.
    bool Release(uint32_t n = 1);
    // Takes one from the count, waiting at most timeoutMs for it to become
    // non-zero (0xFFFFFFFF: no limit). False on time-out.
    bool Wait(uint32_t timeoutMs = 0xFFFFFFFFu);

    uint32_t GetCount() const { return m_count.load(std::memory_order_relaxed); }
    uint32_t GetMaximum() const { return m_maximum; }

private:
    std::atomic<uint32_t> m_count;
    std::atomic<uint32_t> m_waiters{0};
    uint32_t              m_maximum;
};
