/*
 * The process-wide job system, built once by reference-counted Initialise and Shutdown calls. It
 * holds one record per job thread, the list of queues and a free list of batches shared by all
 * queues. Each record keeps the queues its thread serves in an array grouped by priority level.
 * fJobRunOne picks a job from that array, and fJobExecuteTaken runs it and drops the batch
 * reference that moves the queue's completed ticket on. The thread that calls Initialise becomes
 * thread 0. Threads created later register themselves in JobThreadStart before running their
 * entry, and every wait here runs jobs on the calling thread or pauses.
 */
#include "core/job/fJobSystem.h"

#include <atomic>
#include <cstddef>
#include <new>
#include <unistd.h>

#include "core/job/fJobInternal.h"
#include "core/job/fWorkSourceLabels.h"
#include "core/mem/fMemory.h"
#include "core/pool/fLockFreeStack.h"
#include "core/thread/fThread.h"
#include "core/time/fTime.h"

namespace {

// Published with release only after the system is fully built, and cleared before its records are
// freed, so a non-null Get() always sees complete records.
std::atomic<fJobSystem*> s_system{nullptr};
fSpinLock s_moduleLock;
// Nesting count of Initialise against Shutdown, guarded by s_moduleLock; only the transitions 0→1
// and 1→0 build or tear down.
int32_t s_refs = 0;
// The calling thread's record, or null on a thread that is not a job thread; every "current
// thread" helper goes through it.
thread_local fJobThreadRecord* t_record = nullptr;
std::atomic<bool> s_pinThreads{true};

// Pending-work counter of a thread mask: one per single thread bit, one for
// all threads, one for any other set.
uint32_t PendingIndex(uint32_t mask) {
    // Bits outside the all-threads mask are ignored. A single bit maps to its bit number: 0b100
    // gives index 2. Any other set, such as 0b101 or 0, goes to 9 unless it equals the all-threads
    // mask, which goes to 8.
    mask &= kJobAllThreads;
    if (mask != 0 && (mask & (mask - 1)) == 0) return static_cast<uint32_t>(__builtin_ctz(mask));
    return mask == kJobAllThreads ? 8 : 9;
}

// Searches forward from start and wraps around. It returns 0 when no level has queues, which
// fJobRunOne avoids by checking queueCount first.
uint32_t NextLevelWithQueues(const fJobThreadRecord* r, uint32_t start) {
    for (uint32_t k = 0; k < kJobPriorityLevels; ++k) {
        uint32_t level = (start + k) % kJobPriorityLevels;
        if (r->levels[level].end > r->levels[level].first) return level;
    }
    return 0;
}

// Adds a queue at the end of its priority level in a thread's array.
bool AddQueueToRecord(fJobThreadRecord* r, fJobQueue* q) {
    fSpinLockGuard guard(&r->sourcesLock);
    if (r->queueCount == r->queueCapacity) {
        uint32_t capacity = r->queueCapacity ? r->queueCapacity * 2 : 16;
        auto* grown = static_cast<fJobQueue**>(MemAlloc(capacity * sizeof(fJobQueue*)));
        if (!grown) return false;
        for (uint32_t i = 0; i < r->queueCount; ++i) grown[i] = r->queues[i];
        MemFree(r->queues);
        r->queues = grown;
        r->queueCapacity = capacity;
    }
    const uint32_t level = q->GetPriority();
    const uint32_t at = r->levels[level].end;
    for (uint32_t i = r->queueCount; i > at; --i) r->queues[i] = r->queues[i - 1];
    r->queues[at] = q;
    ++r->queueCount;
    ++r->levels[level].end;
    for (uint32_t l = level + 1; l < kJobPriorityLevels; ++l) {
        ++r->levels[l].first;
        ++r->levels[l].end;
    }
    r->currentLevel = 0;
    return true;
}

// Removes the last entry matching the queue; a queue that is absent leaves the record unchanged.
void RemoveQueueFromRecord(fJobThreadRecord* r, fJobQueue* q) {
    fSpinLockGuard guard(&r->sourcesLock);
    uint32_t at = r->queueCount;
    for (uint32_t i = 0; i < r->queueCount; ++i)
        if (r->queues[i] == q) at = i;
    if (at == r->queueCount) return;
    for (uint32_t i = at; i + 1 < r->queueCount; ++i) r->queues[i] = r->queues[i + 1];
    --r->queueCount;
    const uint32_t level = q->GetPriority();
    --r->levels[level].end;
    for (uint32_t l = level + 1; l < kJobPriorityLevels; ++l) {
        --r->levels[l].first;
        --r->levels[l].end;
    }
    fJobLevel& lv = r->levels[level];
    const uint32_t count = lv.end - lv.first;
    // Keeps the cursor inside the shrunken range, since fJobRunOne indexes first + cursor without
    // checking; an emptied level gets cursor 0.
    if (lv.cursor >= count) lv.cursor = 0;
    if (lv.fruitless >= count) lv.fruitless = 0;
    r->currentLevel = 0;
}

// The state moves to running only after t_record is set, and this is the store that
// CreateJobThread and Initialise's callers wait to see.
void RegisterCurrentThread(fJobThreadRecord* r) {
    // Unless the owner said otherwise, each job thread keeps to the
    // processor of its index.
    if (s_pinThreads.load(std::memory_order_relaxed)) SetCurrentThreadCore(r->index);
    t_record = r;
    r->state.store(kJobStateRunning, std::memory_order_release);
}

void UnregisterCurrentThread(fJobThreadRecord* r) {
    if (t_record == r) t_record = nullptr;
    // Free makes the record available to CreateJobThread again and ends Shutdown's wait on this
    // thread.
    r->state.store(kJobStateFree, std::memory_order_release);
}

void JobThreadStart(fThread* thread) {
    auto* r = static_cast<fJobThreadRecord*>(thread->userData);
    RegisterCurrentThread(r);
    r->entry(r->argument);
    UnregisterCurrentThread(r);
}

// Runs jobs on the calling thread (when it is a job thread) until done().
template <typename Done>
void RunJobsUntil(Done done) {
    uint32_t idle = 0;
    while (!done()) {
        if (t_record && fJobRunOne(t_record)) idle = 0;
        else fJobWaitPause(idle);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared helpers

fJobThreadRecord* fJobCurrentRecord() { return t_record; }

bool fJobIsRunningQueue(const fJobThreadRecord* record, const fJobQueue* queue) {
    for (const fJobRunningNode* n = record->running; n; n = n->next)
        if (n->queue == queue) return true;
    return false;
}

// The node on the stack marks the queue as running on this thread, so a nested wait inside the job
// cannot take a later job of the same queue ahead of this one. The batch reference is dropped
// last, after the optional fence and the freeing of a heap copy, so the ticket completes only once
// the job is fully done.
void fJobExecuteTaken(fJobThreadRecord* record, fJobTaken& taken) {
    fJobRunningNode node{taken.queue, record->running};
    record->running = &node;
    if (taken.descriptor) taken.descriptor->Execute(taken.parameters);
    if (taken.flags & kJobFlagStoreFence) std::atomic_thread_fence(std::memory_order_seq_cst);
    record->running = node.next;
    if (taken.heap) MemFree(taken.heap);
    fJobDropBatchReference(taken.batch);
}

bool fJobRunFromQueue(fJobThreadRecord* record, fJobQueue* queue) {
    if (fJobIsRunningQueue(record, queue)) return false;
    fJobTaken taken;
    if (!queue->TryTake(&taken)) return false;
    fJobExecuteTaken(record, taken);
    return true;
}

// One scheduler step: starting at the current level (level 0 after a job
// ran), try the queue at the level's cursor; on failure move the cursor on,
// and after as many fruitless tries as the level has queues, move to the
// next level that has queues. Gives up after two passes over all queues.
bool fJobRunOne(fJobThreadRecord* record) {
    fJobTaken taken;
    bool found = false;
    {
        fSpinLockGuard guard(&record->sourcesLock);
        if (record->queueCount == 0) return false;
        uint32_t level = NextLevelWithQueues(record, record->currentLevel);
        // Two passes over every queue bound one step. Example: with 4 queues this is 8 tries, and
        // a level of 3 queues hands over to the next level after 3 failed tries.
        const uint32_t tries = record->queueCount * 2;
        for (uint32_t i = 0; i < tries && !found; ++i) {
            fJobLevel& lv = record->levels[level];
            const uint32_t count = lv.end - lv.first;
            // The cursor stays below the level's count, which is nonzero because only levels with
            // queues are chosen.
            fJobQueue* q = record->queues[lv.first + lv.cursor];
            if (!fJobIsRunningQueue(record, q) && q->TryTake(&taken)) {
                lv.fruitless = 0;
                // After a success the next step starts again at level 0, so that level is always
                // tried first.
                record->currentLevel = 0;
                found = true;
                break;
            }
            lv.cursor = (lv.cursor + 1) % count;
            if (++lv.fruitless >= count) {
                lv.fruitless = 0;
                level = NextLevelWithQueues(record, level + 1);
                record->currentLevel = level;
            }
        }
    }
    if (!found) return false;
    // The job runs outside sourcesLock, since a job that waits calls fJobRunOne again and would
    // spin forever on the lock it already holds.
    fJobExecuteTaken(record, taken);
    return true;
}

void fJobDropBatchReference(fJobBatch* batch) {
    while (batch) {
        if (batch->pending.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        // Next and owner are read before the push, because once the batch is back on the free list
        // another thread may pop it and reset these fields. When a batch reaches zero, its
        // reference on the following batch is dropped too. Example: if batch 6 held only batch 5's
        // reference, completing 5 completes 6 as well, and the counter advances twice.
        fJobBatch* next = batch->next;
        fJobQueue* owner = batch->owner;
        batch->next = nullptr;
        batch->freeList->Push(batch);
        // Batches of one queue complete one after the other (each holds a
        // reference on the next), so this is the only writer right now.
        std::atomic<uint32_t>& completed = owner->m_completed;
        completed.store(fJobNextTicket(completed.load(std::memory_order_relaxed)), std::memory_order_release);
        batch = next;
    }
}

// A pooled batch is reused if available, otherwise a new one is allocated; either way every field
// is reset. Returns null only when both the pool and the allocation fail.
fJobBatch* fJobAllocBatch(fLockFreeStack* freeList) {
    auto* b = static_cast<fJobBatch*>(freeList->Pop());
    if (!b) {
        void* p = MemAllocAligned(16, sizeof(fJobBatch), 0);
        if (!p) return nullptr;
        b = new (p) fJobBatch;
    }
    b->freeList = freeList;
    b->next = nullptr;
    b->owner = nullptr;
    b->ticket = 0;
    b->pending.store(0, std::memory_order_relaxed);
    return b;
}

void fJobWaitPause(uint32_t& idlePasses) {
    // Yield first, then back off to 1 ms sleeps: the work is elsewhere.
    if (++idlePasses <= 64) SleepSeconds(0.0f);
    else SleepSeconds(0.001f);
}

// ---------------------------------------------------------------------------
// The system

fJobSystem* fJobSystem::Get() { return s_system.load(std::memory_order_acquire); }

int32_t fJobSystem::GetReferenceCount() {
    fSpinLockGuard guard(&s_moduleLock);
    return s_refs;
}

uint32_t fJobSystem::GetProcessorCount() {
    // sysconf returns -1 on failure, and the count is then taken as 1.
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1u : static_cast<uint32_t>(n);
}

void fJobSystem::SetThreadPinning(bool pin) { s_pinThreads.store(pin, std::memory_order_relaxed); }

bool fJobSystem::Initialise() {
    {
        fSpinLockGuard guard(&s_moduleLock);
        // Later calls only add a reference and report whether a system exists.
        if (s_refs++ > 0) return Get() != nullptr;
    }
    void* mem = MemAlloc(sizeof(fJobSystem));
    void* recordsMem = MemAllocAligned(64, sizeof(fJobThreadRecord) * kJobThreadCount, 0);
    void* stackMem = MemAllocAligned(16, sizeof(fLockFreeStack), 0);
    // On a failed allocation the reference just taken is given back, so a later Initialise tries
    // again.
    if (!mem || !recordsMem || !stackMem) {
        MemFree(mem);
        MemFree(recordsMem);
        MemFree(stackMem);
        fSpinLockGuard guard(&s_moduleLock);
        --s_refs;
        return false;
    }
    auto* system = new (mem) fJobSystem;
    system->m_batchFreeList = new (stackMem) fLockFreeStack;
    system->m_records = static_cast<fJobThreadRecord*>(recordsMem);
    for (uint32_t i = 0; i < kJobThreadCount; ++i) {
        fJobThreadRecord* r = new (&system->m_records[i]) fJobThreadRecord;
        // Each record's mask is the single bit of its index.
        r->mask = 1u << i;
        r->index = i;
    }
    // Thread 0 is the calling thread.
    system->m_records[0].state.store(kJobStateReserved);
    RegisterCurrentThread(&system->m_records[0]);
    s_system.store(system, std::memory_order_release);
    return true;
}

void fJobSystem::Shutdown() {
    {
        fSpinLockGuard guard(&s_moduleLock);
        // Unbalanced calls are ignored; only the call that drops the count to zero tears down.
        if (s_refs <= 0) return;
        if (--s_refs > 0) return;
    }
    fJobSystem* system = Get();
    if (!system) return;
    for (uint32_t i = 0; i < kJobThreadCount; ++i) {
        fThread* thread = system->m_threads[i];
        if (!thread) continue;
        fJobThreadRecord* r = &system->m_records[i];
        r->stopRequest.store(true);
        // The caller keeps running jobs while it waits, so any job the stopping thread is blocked
        // on can still finish.
        RunJobsUntil([r] { return r->state.load(std::memory_order_acquire) != kJobStateRunning; });
        thread->Join();
        thread->~fThread();
        MemFree(thread);
        system->m_threads[i] = nullptr;
    }
    // Queues their owners left behind would point at the freed batch list.
    while (system->m_queues) DestroyJobQueue(system->m_queues, 0);
    for (uint32_t i = 0; i < kJobThreadCount; ++i)
        if (t_record == &system->m_records[i]) UnregisterCurrentThread(t_record);
    s_system.store(nullptr, std::memory_order_release);
    for (uint32_t i = 0; i < kJobThreadCount; ++i) {
        MemFree(system->m_records[i].queues);
        system->m_records[i].~fJobThreadRecord();
    }
    MemFree(system->m_records);
    while (void* b = system->m_batchFreeList->Pop()) {
        static_cast<fJobBatch*>(b)->~fJobBatch();
        MemFree(b);
    }
    MemFree(system->m_batchFreeList);
    system->~fJobSystem();
    MemFree(system);
}

bool fJobSystem::CreateJobThread(uint32_t* outMask, fJobThreadEntry entry, void* argument, uint32_t stackSize,
                                 const char* name, int32_t index) {
    fJobSystem* system = Get();
    if (!system) return false;
    fJobThreadRecord* r = nullptr;
    {
        fSpinLockGuard guard(&system->m_lock);
        // A requested index must be in range and free, and it takes the record even at index 0.
        // Without an index, the first free record from 1 upward is used.
        if (index >= 0) {
            if (index < static_cast<int32_t>(kJobThreadCount) &&
                system->m_records[index].state.load() == kJobStateFree)
                r = &system->m_records[index];
        } else {
            for (uint32_t i = 1; i < kJobThreadCount && !r; ++i)
                if (system->m_records[i].state.load() == kJobStateFree) r = &system->m_records[i];
        }
        if (!r) return false;
        r->state.store(kJobStateReserved);
        r->stopRequest.store(false);
        // With no entry given, the thread runs JobThreadMain until it is asked to stop.
        r->entry = entry ? entry : &JobThreadMain;
        r->argument = argument;
    }
    // A thread of this record that ended on its own is still to be joined.
    if (fThread* old = system->m_threads[r->index]) {
        old->Join();
        old->~fThread();
        MemFree(old);
        system->m_threads[r->index] = nullptr;
    }
    void* mem = MemAlloc(sizeof(fThread));
    if (!mem) {
        // The reservation is undone so the record can be tried again.
        r->state.store(kJobStateFree);
        return false;
    }
    auto* thread = new (mem) fThread(&JobThreadStart, r, 0, stackSize);
    thread->debuggerName = name ? name : "JobSystem";
    thread->SetPriority(fThread::kPriorityNormal);
    system->m_threads[r->index] = thread;
    thread->Resume();
    // The mask is reported only once the new thread has registered; the caller runs jobs while
    // waiting.
    RunJobsUntil([r] { return r->state.load(std::memory_order_acquire) == kJobStateRunning; });
    if (outMask) *outMask = r->mask;
    return true;
}

void fJobSystem::JobThreadMain(void*) {
    fJobThreadRecord* r = t_record;
    if (!r) return;
    uint32_t empty = 0;
    while (!r->stopRequest.load(std::memory_order_acquire)) {
        // After 10 empty steps in a row, each further empty step sleeps 1 ms until a job runs.
        if (fJobRunOne(r)) empty = 0;
        else if (++empty > 10) SleepSeconds(0.001f);
    }
}

fJobQueue* fJobSystem::CreateJobQueue(uint32_t bufferBytes, uint32_t threadMask, uint32_t priority) {
    fJobSystem* system = Get();
    if (!system || bufferBytes == 0 || bufferBytes > 0x7FFFFFF0u || priority >= kJobPriorityLevels) return nullptr;
    // The ring size is rounded up to 16 bytes, so a request of 100 bytes gets 112.
    const uint32_t size = (bufferBytes + 15) & ~15u;
    void* mem = MemAllocAligned(64, sizeof(fJobQueue), 0);
    void* buffer = MemAllocAligned(16, size, 0);
    fJobBatch* batch = fJobAllocBatch(system->m_batchFreeList);
    if (!mem || !buffer || !batch) {
        MemFree(mem);
        MemFree(buffer);
        if (batch) system->m_batchFreeList->Push(batch);
        return nullptr;
    }
    auto* q = new (mem) fJobQueue;
    q->m_buffer = static_cast<uint8_t*>(buffer);
    q->m_size = size;
    q->m_wrapMark = size;
    q->m_threadMask = threadMask & kJobAllThreads;
    // The creator mask is that of the creating thread, or 0 when that thread is not a job thread.
    q->m_creatorMask = t_record ? t_record->mask : 0;
    q->m_priority = priority;
    q->m_batchFreeList = system->m_batchFreeList;
    batch->owner = q;
    batch->ticket = 1;
    // The first batch is ticket 1 and holds only its own open reference; it has no previous batch.
    batch->pending.store(1, std::memory_order_relaxed);
    q->m_openBatch = batch;
    {
        fSpinLockGuard guard(&system->m_lock);
        fJobQueue** link = &system->m_queues;
        while (*link) link = &(*link)->m_nextQueue;
        *link = q;
        for (uint32_t i = 0; i < kJobThreadCount; ++i)
            if (q->m_threadMask & (1u << i)) AddQueueToRecord(&system->m_records[i], q);
    }
    GetWorkSourceLabels().Register(q, nullptr);
    return q;
}

void fJobSystem::DestroyJobQueue(fJobQueue* queue, uint32_t waitMode) {
    fJobSystem* system = Get();
    if (!queue || !system) return;
    // Records never committed would never run; publish them first.
    queue->CommitJob();
    // Kick returns 0 only when nothing was ever kicked, so there is nothing to wait for.
    const uint32_t ticket = queue->Kick();
    if (ticket) {
        queue->Wait(ticket, waitMode);
        // Freeing the ring under running jobs is never right, whatever the mode.
        queue->Wait(ticket, 0);
    }
    // The last batch to complete drops its hold on the open batch just
    // after the ticket shows complete.
    uint32_t idle = 0;
    while (queue->m_openBatch->pending.load(std::memory_order_acquire) > 1) fJobWaitPause(idle);

    // Holding the queue lock keeps TryTake and commits out while the ring and batch are freed. The
    // system lock guards the records and the queue list.
    SpinLockAcquire(&queue->m_lock);
    {
        fSpinLockGuard guard(&system->m_lock);
        for (uint32_t i = 0; i < kJobThreadCount; ++i) RemoveQueueFromRecord(&system->m_records[i], queue);
        fJobQueue** link = &system->m_queues;
        while (*link && *link != queue) link = &(*link)->m_nextQueue;
        if (*link) *link = queue->m_nextQueue;
    }
    GetWorkSourceLabels().Unregister(queue);
    MemFree(queue->m_buffer);
    queue->m_buffer = nullptr;
    fJobBatch* open = queue->m_openBatch;
    open->next = nullptr;
    // The open batch never completes, so it goes back to the pool with a count of zero.
    open->pending.store(0, std::memory_order_relaxed);
    system->m_batchFreeList->Push(open);
    SpinLockRelease(&queue->m_lock);
    queue->~fJobQueue();
    MemFree(queue);
}

bool fJobSystem::RunOneJob() { return t_record && fJobRunOne(t_record); }

uint32_t fJobSystem::GetCurrentThreadMask() { return t_record ? t_record->mask : 0; }

void fJobSystem::AddPendingWork(uint32_t threadMask, int32_t count) {
    // A negative count is added as its unsigned wrap, which subtracts.
    m_pendingWork[PendingIndex(threadMask)].fetch_add(static_cast<uint32_t>(count), std::memory_order_relaxed);
}

uint32_t fJobSystem::GetPendingWork(uint32_t threadMask) const {
    return m_pendingWork[PendingIndex(threadMask)].load(std::memory_order_relaxed);
}

uint32_t fJobSystem::GetQueueCount() const {
    fSpinLockGuard guard(const_cast<fSpinLock*>(&m_lock));
    uint32_t n = 0;
    for (fJobQueue* q = m_queues; q; q = q->m_nextQueue) ++n;
    return n;
}
