// Recursive many-readers / one-writer lock. A thread that reads may take the
// read side again, and the writer the write side again. From the moment a
// writer starts waiting, threads that do not read yet are kept out until the
// writer has been and gone, so a stream of new readers cannot starve it.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/cont/fTreeMap.h"
#include "platform/thread/PlatformWaitSet.h"

class fSharedMutex {
public:
    fSharedMutex();
    // Takes the write side first, so it waits until every reader and writer
    // has left.
    ~fSharedMutex();
    fSharedMutex(const fSharedMutex&) = delete;
    fSharedMutex& operator=(const fSharedMutex&) = delete;

    void LockShared();
    void UnlockShared();
    void LockExclusive();
    void UnlockExclusive();

    uint32_t GetReadDepth() const { return m_readDepth; }
    uint32_t GetWriteDepth() const { return m_writeDepth; }
    uint32_t GetWaitingWriters() const { return m_waitingWriters.load(); }

private:
    fTreeMap<uint32_t, uint32_t> m_readers;  // thread id -> read depth
    PlatformWaitSet       m_objects;
    int32_t               m_noReaders;  // manual-reset event, signalled while nobody reads
    int32_t               m_noWriter;   // manual-reset event, reset while a writer waits or writes
    int32_t               m_stateMutex; // guards every field
    int32_t               m_writerMutex;  // held by the writing thread
    std::atomic<uint32_t> m_writer{0};  // id of the writing thread, 0 when none
    std::atomic<uint32_t> m_waitingWriters{0};
    uint32_t              m_readDepth = 0;
    uint32_t              m_writeDepth = 0;
};
