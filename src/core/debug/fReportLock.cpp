#include "core/debug/fReportLock.h"
#include "core/debug/fReport.h"
#include "core/sync/fCriticalSection.h"

#include <atomic>
#include <new>

namespace {

// Storage that no constructor touches: the lock is set up by the memory
// system's start-up, before any static constructor runs, and torn down at
// exit after the last report that may use it.
alignas(fCriticalSection) unsigned char g_lockStorage[sizeof(fCriticalSection)];
std::atomic<fCriticalSection*> g_lock{nullptr};
std::atomic<bool> g_suppressed{false};

}  // namespace

void ReportSystemStartup() {
    if (g_lock.load(std::memory_order_acquire)) return;
    g_suppressed.store(false, std::memory_order_release);
    g_lock.store(new (g_lockStorage) fCriticalSection(), std::memory_order_release);
}

void ReportSystemShutdown() {
    g_suppressed.store(true, std::memory_order_release);
    fCriticalSection* lock = g_lock.exchange(nullptr, std::memory_order_acq_rel);
    if (!lock) return;
    // Let a report still being dispatched on another thread finish.
    lock->Enter();
    lock->Leave();
    lock->~fCriticalSection();
}

bool ReportLockEnter() {
    if (g_suppressed.load(std::memory_order_acquire)) return false;
    fCriticalSection* lock = g_lock.load(std::memory_order_acquire);
    if (!lock) return false;
    lock->Enter();
    ++lock->m_depth;
    return true;
}

void ReportLockLeave() {
    auto* lock = reinterpret_cast<fCriticalSection*>(g_lockStorage);
    --lock->m_depth;
    lock->Leave();
}

uint32_t ReportLockNesting() {
    fCriticalSection* lock = g_lock.load(std::memory_order_acquire);
    return lock ? lock->m_depth : 0;
}
