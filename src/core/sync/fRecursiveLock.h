// Recursive lock on top of fSpinLock (which spins briefly, then sleeps). The owner is identified by
// its system thread id.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/sync/fSpinLock.h"

class fRecursiveLock {
public:
    // Takes a free lock, or counts one more level when the calling thread
    // already owns it; false when another thread owns it.
    bool TryAcquire();
    // TryAcquire; when another thread owns the lock, waits for it the way
    // SpinLockAcquire does (a short spin, then asleep until released).
    void Acquire();
    // One level less when the caller owns the lock; the last level frees it.
    // A caller that does not own the lock changes nothing.
    void Release();

    uint32_t GetOwner() const { return m_owner.load(std::memory_order_relaxed); }
    uint32_t GetCount() const { return m_count; }

    // The id the calling thread owns locks under.
    static uint32_t CurrentOwnerId();

private:
    bool TryAcquireAs(uint32_t self);

    fSpinLock             m_lock;
    std::atomic<uint32_t> m_owner{0};  // 0: no owner
    uint32_t              m_count = 0;
};
