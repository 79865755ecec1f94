#include "core/sync/fRecursiveLock.h"

#include "core/mem/fMemory.h"
#include "platform/thread/PlatformThread.h"

namespace {
constexpr uint32_t kNoSlot = 0xFFFFFFFFu;
}

uint32_t fRecursiveLock::CurrentOwnerId() {
    uint32_t slot = GetThreadSlot();
    if (slot == kNoSlot) {
        uint32_t id = 0;
        RegisterThread(&id, &slot, 0);
    }
    uint32_t id = slot != kNoSlot ? GetThreadIdOfSlot(slot) : 0;
    if (id != 0 && id != 0xFFFFFFFFu) return id;
    // A thread without a table id (the table is full) would otherwise share
    // one owner value with every other such thread, and each of them could
    // enter a lock another holds. It uses its system thread id, marked by the
    // top bit, instead.
    return 0x80000000u | PlatformGetCurrentThreadId();
}

bool fRecursiveLock::TryAcquire() { return TryAcquireAs(CurrentOwnerId()); }

bool fRecursiveLock::TryAcquireAs(uint32_t self) {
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
    while (!TryAcquireAs(self)) {
    }
}

void fRecursiveLock::Release() {
    if (m_owner.load(std::memory_order_relaxed) != CurrentOwnerId() || m_count == 0) return;
    if (--m_count == 0) {
        m_owner.store(0, std::memory_order_relaxed);
        SpinLockRelease(&m_lock);
    }
}
