// Reader-writer lock on a critical section: any number of readers or one
// writer. Each operation enters the critical section, updates the state and
// leaves; an acquire that cannot succeed yet backs off and tries again.
// Readers take no turns with waiting writers, so a steady stream of readers
// can hold a writer off.
#pragma once
#include <cstdint>

#include "core/sync/fCriticalSection.h"

class fReadWriteLock {
public:
    void AcquireRead();
    void AcquireWrite();
    void ReleaseRead();
    void ReleaseWrite();

    uint32_t GetReaderCount() const { return m_readers; }
    bool HasWriter() const { return m_writer != 0; }

private:
    void Enter();
    void Leave();

    fCriticalSection m_cs;  // its depth counter counts our entries
    uint32_t         m_readers = 0;
    uint8_t          m_writer = 0;
};
