// Lock for very short sections: one 32-bit word, 0 free, 1 held, 2 held with
// a waiter (possibly) asleep on it. A contended acquire spins briefly with
// random back-off, then sleeps on the word (a futex) until the holder's
// release wakes it.
#pragma once
#include <atomic>
#include <cstdint>

struct fSpinLock {
    std::atomic<uint32_t> word{0};
};
static_assert(sizeof(fSpinLock) == 4, "a spin lock is one 32-bit word");

// Returns with the lock held. While the lock is held the caller backs off for
// a random number of pause rounds and looks again, a bounded number of times;
// then it marks the word 2 and sleeps until a release wakes it.
void SpinLockAcquire(fSpinLock* lock);
// One attempt: true when the word went from 0 to 1.
bool SpinLockTry(fSpinLock* lock);
// Stores 0, and wakes one sleeper when the word said there may be one.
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
