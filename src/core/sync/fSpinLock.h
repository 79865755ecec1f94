// Busy-waiting lock for very short sections: one 32-bit word, 0 free, 1 held.
#pragma once
#include <atomic>
#include <cstdint>

struct fSpinLock {
    std::atomic<uint32_t> word{0};
};
static_assert(sizeof(fSpinLock) == 4, "a spin lock is one 32-bit word");

// Returns with the lock held. While the word reads 1 the caller backs off for
// a random number of pause rounds, then tries again.
void SpinLockAcquire(fSpinLock* lock);
// One attempt: true when the word went from 0 to 1.
bool SpinLockTry(fSpinLock* lock);
void SpinLockRelease(fSpinLock* lock);

// Holds a spin lock for the guard's scope.
class fSpinLockGuard {
public:
    explicit fSpinLockGuard(fSpinLock* lock) : m_lock(lock) { SpinLockAcquire(m_lock); }
    ~fSpinLockGuard() { SpinLockRelease(m_lock); }
    fSpinLockGuard(const fSpinLockGuard&) = delete;
    fSpinLockGuard& operator=(const fSpinLockGuard&) = delete;

private:
    fSpinLock* m_lock;
};

// Waits (random AND 15) + 1 rounds of two processor pause instructions, so
// that contending threads drift apart. The random source is per thread.
void SpinBackoff();

// One processor pause instruction (a hint to a spinning core).
inline void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
