/*
 * Guards every object of the set with one std::mutex and one condition variable; each change that
 * can make an object available wakes all waiters, who recheck their whole lists. Objects are only
 * appended, never removed, so an index stays valid for the set's life. A wait takes nothing while
 * any listed object is unavailable.
 */
#include "platform/thread/PlatformWaitSet.h"

#include "platform/thread/PlatformThread.h"

bool PlatformWaitSet::Valid(int32_t id, Kind kind) const {
    return id >= 0 && id < m_count && m_objects[id].kind == kind;
}

bool PlatformWaitSet::Available(const Object& o, uint32_t self) const {
    // A mutex the caller already owns counts as available, so recursive waits succeed.
    if (o.kind == kMutex) return o.owner == 0 || o.owner == self;
    return o.signalled;
}

int32_t PlatformWaitSet::CreateMutex() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_count == kMaxObjects) return -1;
    m_objects[m_count] = Object{kMutex, false, false, 0, 0};
    return m_count++;
}

int32_t PlatformWaitSet::CreateEvent(bool manualReset, bool signalled) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_count == kMaxObjects) return -1;
    m_objects[m_count] = Object{kEvent, manualReset, signalled, 0, 0};
    return m_count++;
}

bool PlatformWaitSet::WaitAll(const int32_t* ids, int32_t count) {
    const uint32_t self = PlatformGetCurrentThreadId();
    std::unique_lock<std::mutex> lock(m_lock);
    // Indices are checked before waiting, so a bad one fails at once without taking anything; a
    // count of 0 returns true straight away.
    for (int32_t i = 0; i < count; ++i)
        if (ids[i] < 0 || ids[i] >= m_count || m_objects[ids[i]].kind == kNone) return false;
    m_changed.wait(lock, [&] {
        for (int32_t i = 0; i < count; ++i)
            if (!Available(m_objects[ids[i]], self)) return false;
        return true;
    });
    // The lock is still held from the predicate, so no other thread can take an object between the
    // check and the taking.
    for (int32_t i = 0; i < count; ++i) {
        Object& o = m_objects[ids[i]];
        if (o.kind == kMutex) {
            o.owner = self;
            // Listing the same mutex twice raises depth by 2, and each needs its own ReleaseMutex.
            ++o.depth;
        } else if (!o.manualReset) {
            o.signalled = false;
        }
    }
    return true;
}

bool PlatformWaitSet::ReleaseMutex(int32_t id) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!Valid(id, kMutex)) return false;
    Object& o = m_objects[id];
    if (o.owner != PlatformGetCurrentThreadId() || o.depth == 0) return false;
    if (--o.depth == 0) {
        o.owner = 0;
        // Only the final release notifies, since only then can another thread's wait succeed.
        m_changed.notify_all();
    }
    return true;
}

bool PlatformWaitSet::SetEvent(int32_t id) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!Valid(id, kEvent)) return false;
    m_objects[id].signalled = true;
    m_changed.notify_all();
    return true;
}

bool PlatformWaitSet::ResetEvent(int32_t id) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!Valid(id, kEvent)) return false;
    // No notify is needed, as clearing an event can never satisfy a wait.
    m_objects[id].signalled = false;
    return true;
}
