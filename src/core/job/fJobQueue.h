// A job queue: a ring buffer of job records that one producer fills and any
// job thread of the queue's thread mask empties.
//
// The producer allocates a record (AllocJob), fills its parameter block,
// publishes it (CommitJob) and closes the current batch (Kick), receiving a
// ticket; Wait runs jobs on the calling thread until the ticket's batch has
// completed. Tickets complete strictly in order. A barrier record
// (AddDependency) holds back every later record of the queue until another
// queue (or this one) has completed a ticket.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/sync/fSpinLock.h"

class fJobDescriptor;
struct fJobBatch;
struct fJobThreadRecord;
struct fJobTaken;
struct fLockFreeStack;

class fJobQueue {
public:
    // The parameter block to fill, or null: for a size of 0 (the job is
    // still recorded and runs with a null block), or when no room can be
    // had. A job thread runs jobs until the room is free; another thread
    // gets null at once.
    void* AllocJob(fJobDescriptor* descriptor, uint32_t parameterBytes, uint32_t flags);
    // Whether that many jobs with that many parameter bytes in total fit in
    // the ring now, however the bytes are split over the jobs. Never waits.
    bool HasSpace(uint32_t totalParameterBytes, uint32_t jobCount);
    // AllocJob without running jobs for room, for callers that asked
    // HasSpace first. Null when the room is not there after all.
    void* AllocJobUnchecked(fJobDescriptor* descriptor, uint32_t parameterBytes, uint32_t flags);

    // Publishes every record allocated since the last commit.
    void CommitJob();
    // The same, with the last record shrunk to the bytes actually used.
    void CommitJobSized(uint32_t bytesUsed);

    // Closes the open batch and returns its ticket; with nothing allocated
    // since the last Kick, returns the previous ticket again.
    uint32_t Kick();
    // Waits for a ticket: mode 0 runs jobs of any queue the calling thread
    // serves; mode 1 only this queue's jobs (when the thread serves it);
    // mode 2 first runs this queue's records in place. Other modes do
    // nothing. Ticket 0 means nothing to wait for.
    void Wait(uint32_t ticket, uint32_t mode);
    void KickAndWait(uint32_t mode);
    // Appends a barrier: later records of this queue do not run before
    // `awaited` has completed `ticket`.
    void AddDependency(fJobQueue* awaited, uint32_t ticket);
    // Kick, then a barrier on the new ticket of this queue, so nothing
    // committed later starts before the kicked batch has completed.
    uint32_t KickAndFence();

    bool IsTicketComplete(uint32_t ticket) const;
    uint32_t GetCompletedTicket() const { return m_completed.load(std::memory_order_acquire); }
    uint32_t GetLastTicket() const { return m_lastTicket; }
    uint32_t GetBufferSize() const { return m_size; }
    uint32_t GetHighWater() const { return m_highWater; }
    uint32_t GetThreadMask() const { return m_threadMask; }
    uint32_t GetCreatorMask() const { return m_creatorMask; }
    uint32_t GetPriority() const { return m_priority; }

    // Ring bytes taken by one record with that many parameter bytes; 0 when
    // the size does not fit in 32 bits.
    static uint32_t RecordSize(uint32_t parameterBytes);

private:
    friend class fJobSystem;
    fJobQueue() = default;
    ~fJobQueue() = default;

    bool Reserve(uint32_t bytes, uint32_t* offset);
    bool CanReserve(uint32_t bytes) const;
    void* AllocRecord(uint32_t kind, fJobDescriptor* descriptor, uint32_t parameterBytes, uint32_t flags,
                      bool runForRoom);
    void CommitLocked();
    void Advance(uint32_t length);
    bool TryTake(fJobTaken* taken);
    void RunInPlace(uint32_t ticket);
    void DrainOpenBatch();

    // State.
    fSpinLock  m_lock;
    uint32_t   m_read = 0;
    uint32_t   m_write = 0;
    uint32_t   m_wrapMark = 0;  // end of the data before the last wrap; m_size when none
    uint32_t   m_size = 0;
    fJobBatch* m_openBatch = nullptr;
    uint32_t   m_lastTicket = 0;
    std::atomic<uint32_t> m_completed{0};

    // Info.
    uint32_t        m_creatorMask = 0;
    uint32_t        m_threadMask = 0;
    uint32_t        m_priority = 0;
    uint8_t*        m_buffer = nullptr;
    fLockFreeStack* m_batchFreeList = nullptr;

    // The records being built: from the write position to the cursor end.
    uint32_t m_cursorEnd = 0;
    uint32_t m_cursorCount = 0;
    uint32_t m_lastRecord = 0;       // offset of the last record allocated
    uint32_t m_allocsSinceKick = 0;
    uint32_t m_highWater = 0;

    fJobQueue* m_nextQueue = nullptr;  // the system's list

    friend bool fJobRunFromQueue(fJobThreadRecord* record, fJobQueue* queue);
    friend bool fJobRunOne(fJobThreadRecord* record);
    friend void fJobDropBatchReference(fJobBatch* batch);
};
