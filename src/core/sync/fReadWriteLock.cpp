/*
 * Reader count and writer flag change only between Enter and Leave on the critical section. A
 * failed acquire leaves the section before backing off, so a holder can get in to release
 * meanwhile.
 */
#include "core/sync/fReadWriteLock.h"

#include "core/sync/fSpinLock.h"

void fReadWriteLock::Enter() {
    m_cs.Enter();
    ++m_cs.m_depth;
}

void fReadWriteLock::Leave() {
    --m_cs.m_depth;
    m_cs.Leave();
}

void fReadWriteLock::AcquireRead() {
    for (;;) {
        Enter();
        if (!m_writer) {
            ++m_readers;
            Leave();
            return;
        }
        Leave();
        SpinBackoff();
    }
}

void fReadWriteLock::AcquireWrite() {
    for (;;) {
        Enter();
        if (m_readers == 0 && !m_writer) {
            m_writer = 1;
            Leave();
            return;
        }
        Leave();
        SpinBackoff();
    }
}

void fReadWriteLock::ReleaseRead() {
    Enter();
    // A release with no readers recorded leaves the count at 0 instead of wrapping it.
    if (m_readers != 0) --m_readers;
    Leave();
}

void fReadWriteLock::ReleaseWrite() {
    Enter();
    m_writer = 0;
    Leave();
}
