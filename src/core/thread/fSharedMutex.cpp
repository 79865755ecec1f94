/*
 * Builds the recursive reader/writer lock from platform wait objects. A state mutex guards the
 * reader map and the depth counters, and a writer mutex is held by the writing thread. Two
 * manual-reset events tell waiters that nobody reads and that no writer waits or writes. Readers
 * wait for the state mutex and the no-writer event together. Writers first reset the no-writer
 * event, then wait for the state mutex, the no-readers event and the writer mutex together.
 */
#include "core/thread/fSharedMutex.h"

#include "core/debug/fReport.h"
#include "platform/thread/PlatformThread.h"

fSharedMutex::fSharedMutex() {
    m_stateMutex = m_objects.CreateMutex();
    m_writerMutex = m_objects.CreateMutex();
    m_noReaders = m_objects.CreateEvent(true, true);
    m_noWriter = m_objects.CreateEvent(true, true);
}

fSharedMutex::~fSharedMutex() { LockExclusive(); }

void fSharedMutex::LockShared() {
    const uint32_t self = PlatformGetCurrentThreadId();
    if (!m_objects.Wait(m_stateMutex)) return;
    // A thread already in the map re-enters without waiting for the no-writer event, so a queued
    // writer cannot block a reader whose exit it is itself waiting for.
    auto it = m_readers.Find(self);
    if (it != m_readers.End()) {
        ++it->value;
        ++m_readDepth;
        m_objects.ReleaseMutex(m_stateMutex);
        return;
    }
    // The state mutex is dropped before the combined wait, so a writer can reset the no-writer
    // event in the meantime.
    m_objects.ReleaseMutex(m_stateMutex);

    const int32_t both[2] = {m_stateMutex, m_noWriter};
    if (!m_objects.WaitAll(both, 2)) return;
    uint32_t* depth = m_readers.FindOrInsert(self);
    if (!depth) {
        // Out of memory: the lock is not taken, like a failed wait.
        m_objects.ReleaseMutex(m_stateMutex);
        ReportMessage(kReportError, nullptr, "fSharedMutex: no memory for a reader entry", nullptr, 0,
                      __FILE__, __LINE__, __func__);
        return;
    }
    *depth = 1;
    ++m_readDepth;
    m_objects.ResetEvent(m_noReaders);
    m_objects.ReleaseMutex(m_stateMutex);
}

void fSharedMutex::UnlockShared() {
    const uint32_t self = PlatformGetCurrentThreadId();
    if (!m_objects.Wait(m_stateMutex)) return;
    auto it = m_readers.Find(self);
    if (it != m_readers.End()) {  // a thread that does not read changes nothing
        --m_readDepth;
        if (--it->value == 0) m_readers.Erase(it);
        if (m_readDepth == 0) m_objects.SetEvent(m_noReaders);
    }
    m_objects.ReleaseMutex(m_stateMutex);
}

void fSharedMutex::LockExclusive() {
    const uint32_t self = PlatformGetCurrentThreadId();
    if (m_writer.load() == self) {
        ++m_writeDepth;
        return;
    }
    // The writer is counted before it queues, so a leaving writer's UnlockExclusive does not set
    // the no-writer event while this one waits.
    m_waitingWriters.fetch_add(1);
    if (!m_objects.Wait(m_stateMutex)) {
        m_waitingWriters.fetch_sub(1);
        return;
    }
    m_objects.ResetEvent(m_noWriter);
    m_objects.ReleaseMutex(m_stateMutex);

    const int32_t all[3] = {m_stateMutex, m_noReaders, m_writerMutex};
    const bool ok = m_objects.WaitAll(all, 3);
    m_waitingWriters.fetch_sub(1);
    if (ok) {
        ++m_writeDepth;
        m_writer.store(self);
        m_objects.ReleaseMutex(m_stateMutex);
        return;
    }
    // After a failed wait, the no-writer event is set again so that readers are not shut out.
    if (m_objects.Wait(m_stateMutex)) {
        m_objects.SetEvent(m_noWriter);
        m_objects.ReleaseMutex(m_stateMutex);
    }
    m_objects.ReleaseMutex(m_writerMutex);
}

void fSharedMutex::UnlockExclusive() {
    // Only the writer unlocks the write side.
    if (m_writer.load() != PlatformGetCurrentThreadId() || m_writeDepth == 0) return;
    if (--m_writeDepth != 0) return;
    m_objects.Wait(m_stateMutex);
    m_writer.store(0);
    m_objects.ReleaseMutex(m_writerMutex);
    m_objects.SetEvent(m_noReaders);
    if (m_waitingWriters.load() == 0) m_objects.SetEvent(m_noWriter);
    m_objects.ReleaseMutex(m_stateMutex);
}
