// Records shared by the job queue and the job system.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/job/fJobSystem.h"

struct fLockFreeStack;

// A batch: the jobs between two kicks of one queue. Its pending count holds
// one reference per job (and barrier) not yet run, one for the batch while
// it is open or not yet released by Kick, and one held by the previous
// batch until that one completes: so batches complete in order.
struct fJobBatch {
    fJobBatch*           link = nullptr;  // free-list link (first: the stack links through offset 0)
    fLockFreeStack*      freeList = nullptr;
    fJobBatch*           next = nullptr;  // the batch after this one, once kicked
    fJobQueue*           owner = nullptr;  // whose completed-ticket counter advances
    uint32_t             ticket = 0;
    std::atomic<int32_t> pending{0};
};

enum : uint16_t {
    kJobRecordJob = 0,
    kJobRecordBarrier = 2,
};

// Header of a record in a queue's ring; the parameter block follows.
struct alignas(16) fJobRecord {
    uint16_t        kind;
    uint16_t        flags;
    uint32_t        parameterBytes;
    fJobDescriptor* descriptor;  // null for a barrier
    fJobBatch*      batch;
};
static_assert(sizeof(fJobRecord) % 16 == 0, "records stay 16-byte aligned");
constexpr uint32_t kJobRecordHeader = sizeof(fJobRecord);

struct fJobBarrierParameters {
    fJobQueue* awaited;
    uint32_t   ticket;
};
constexpr uint32_t kJobBarrierBytes = sizeof(fJobBarrierParameters);

// A queue whose job a thread is running now (nodes live on the stack).
struct fJobRunningNode {
    fJobQueue*       queue;
    fJobRunningNode* next;
};

struct fJobLevel {
    uint32_t first = 0, end = 0;  // range in the record's queue array
    uint32_t cursor = 0;          // round-robin position inside the range
    uint32_t fruitless = 0;       // failed tries since the last success or level change
};

struct fJobThreadRecord {
    uint32_t              mask = 0;
    uint32_t              index = 0;
    std::atomic<uint32_t> state{0};  // 0 free, 1 reserved, 2 running
    std::atomic<bool>     stopRequest{false};
    // Held while the queue lists are rebuilt and while the owner picks a job.
    fSpinLock             sourcesLock;
    fJobQueue**           queues = nullptr;  // sorted by priority level
    uint32_t              queueCount = 0;
    uint32_t              queueCapacity = 0;
    fJobLevel             levels[kJobPriorityLevels];
    uint32_t              currentLevel = 0;
    fJobRunningNode*      running = nullptr;
    fJobThreadEntry       entry = nullptr;
    void*                 argument = nullptr;
};

enum : uint32_t { kJobStateFree = 0, kJobStateReserved = 1, kJobStateRunning = 2 };

// A job taken from a ring: its parameters copied out so the ring space is
// free before the job runs.
constexpr uint32_t kJobInlineParameters = 4096;
struct fJobTaken {
    fJobDescriptor* descriptor = nullptr;
    fJobBatch*      batch = nullptr;
    fJobQueue*      queue = nullptr;
    void*           parameters = nullptr;  // inline, heap or null
    void*           heap = nullptr;        // to free after the run
    uint32_t        flags = 0;
    alignas(16) uint8_t inlineParameters[kJobInlineParameters];
};

fJobThreadRecord* fJobCurrentRecord();
// The scheduler step on a registered thread.
bool fJobRunOne(fJobThreadRecord* record);
// Runs one job of that queue on the thread, if the thread may.
bool fJobRunFromQueue(fJobThreadRecord* record, fJobQueue* queue);
void fJobExecuteTaken(fJobThreadRecord* record, fJobTaken& taken);
bool fJobIsRunningQueue(const fJobThreadRecord* record, const fJobQueue* queue);
// Drops one reference on a batch, completing it (and in turn the batches
// after it) at zero.
void fJobDropBatchReference(fJobBatch* batch);
fJobBatch* fJobAllocBatch(fLockFreeStack* freeList);
// Between fruitless passes of a wait: yields, later sleeps 1 ms.
void fJobWaitPause(uint32_t& idlePasses);
// 0 is never a ticket.
inline uint32_t fJobNextTicket(uint32_t t) { return t + 1 == 0 ? 1 : t + 1; }
