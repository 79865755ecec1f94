#include "core/sync/fSpinLock.h"

#include "platform/sys/Futex.h"

namespace {

// xorshift32 per thread: the back-off needs cheap noise, not quality, and a
// shared generator would itself become a point of contention.
uint32_t NextRandom() {
    static thread_local uint32_t state = 0;
    if (state == 0) state = uint32_t(reinterpret_cast<uintptr_t>(&state) >> 4) | 1u;
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

}  // namespace

void SpinBackoff() {
    uint32_t rounds = (NextRandom() & 15) + 1;
    for (uint32_t i = 0; i < rounds; ++i) {
        CpuPause();
        CpuPause();
    }
}

namespace {
// Back-off rounds (17 pause pairs each on average) before a waiter sleeps:
// about as long as the critical section's spin count of 2048 pauses.
constexpr uint32_t kSpinRounds = 64;
}  // namespace

void SpinLockAcquire(fSpinLock* lock) {
    uint32_t expected = 0;
    if (lock->word.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
    for (uint32_t i = 0; i < kSpinRounds; ++i) {
        SpinBackoff();
        if (lock->word.load(std::memory_order_relaxed) == 0) {
            expected = 0;
            if (lock->word.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
                return;
        }
    }
    // The exchange that finds the word 0 takes the lock, left marked 2 since
    // other sleepers may remain.
    while (lock->word.exchange(2, std::memory_order_acquire) != 0) plat::FutexWait(&lock->word, 2, 0xFFFFFFFFu);
}

bool SpinLockTry(fSpinLock* lock) {
    uint32_t expected = 0;
    return lock->word.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
}

void SpinLockRelease(fSpinLock* lock) {
    if (lock->word.exchange(0, std::memory_order_release) == 2) plat::FutexWake(&lock->word, 1);
}
