/*
 * The lock is a spin-lock word, an owner id and a depth count. The owner id is stored after the
 * spin lock is taken and cleared before it is freed, and only the owning thread changes m_count.
 */
#include "core/sync/fRecursiveLock.h"

#include "platform/thread/PlatformThread.h"

// The system thread id: unique among live threads and never 0.
uint32_t fRecursiveLock::CurrentOwnerId() { return PlatformGetCurrentThreadId(); }

bool fRecursiveLock::TryAcquire() { return TryAcquireAs(CurrentOwnerId()); }

bool fRecursiveLock::TryAcquireAs(uint32_t self) {
    // Reading its own id means this thread stored it and still holds the spin lock, so only the
    // depth grows.
    if (m_owner.load(std::memory_order_relaxed) == self) {
        ++m_count;
        return true;
    }
    if (!SpinLockTry(&m_lock)) return false;
    m_owner.store(self, std::memory_order_relaxed);
    m_count = 1;
    return true;
}

void fRecursiveLock::Acquire() {
    const uint32_t self = CurrentOwnerId();
    if (TryAcquireAs(self)) return;
    SpinLockAcquire(&m_lock);
    m_owner.store(self, std::memory_order_relaxed);
    m_count = 1;
}

void fRecursiveLock::Release() {
    if (m_owner.load(std::memory_order_relaxed) != CurrentOwnerId() || m_count == 0) return;
    if (--m_count == 0) {
        m_owner.store(0, std::memory_order_relaxed);
        SpinLockRelease(&m_lock);
    }
}
