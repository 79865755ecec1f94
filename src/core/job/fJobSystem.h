// The job system: up to eight job threads, each named by one bit of a
// thread mask, run the jobs of the queues that list their bit. The thread
// that initialises the system becomes job thread 0 (mask 1). A thread that
// waits for a ticket runs jobs itself, so a system with the initialising
// thread alone still makes progress.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/job/fJobDescriptor.h"
#include "core/job/fJobQueue.h"
#include "core/sync/fSpinLock.h"

class fThread;
struct fLockFreeStack;

using fJobThreadEntry = void (*)(void* argument);

constexpr uint32_t kJobThreadCount = 8;
constexpr uint32_t kJobPriorityLevels = 8;
constexpr uint32_t kJobAllThreads = 0xFF;
constexpr uint32_t kJobThreadStackSize = 0x40000;

class fJobSystem {
public:
    // Reference counted: the first Initialise creates the system and makes
    // the calling thread job thread 0; the last Shutdown stops every job
    // thread and destroys it. A Shutdown without a matching Initialise does
    // nothing.
    static bool Initialise();
    static void Shutdown();
    static fJobSystem* Get();
    static int32_t GetReferenceCount();
    // Whether a job thread that starts from now on keeps to the processor
    // of its index (on by default; the kernel, which schedules the threads
    // itself, turns it off while it runs).
    static void SetThreadPinning(bool pin);

    // Starts a job thread on the given record index (-1: any free one) and
    // returns once it runs. entry null means JobThreadMain; name null means
    // "JobSystem". False when the system does not exist or no record is free.
    static bool CreateJobThread(uint32_t* outMask, fJobThreadEntry entry, void* argument, uint32_t stackSize,
                                const char* name, int32_t index);
    // The usual entry of a job thread: runs jobs until asked to stop,
    // sleeping 1 ms after each empty pass once more than 10 came in a row.
    static void JobThreadMain(void* argument);

    // Null on failure (no system, size 0, priority above 7, no memory).
    static fJobQueue* CreateJobQueue(uint32_t bufferBytes, uint32_t threadMask, uint32_t priority);
    // Runs the queue's remaining jobs, then frees it. Null does nothing.
    static void DestroyJobQueue(fJobQueue* queue, uint32_t waitMode);

    // One scheduler step on the calling thread: true when a job ran. False
    // at once on a thread that is not a job thread.
    static bool RunOneJob();
    // The calling thread's mask, 0 when it is not a job thread.
    static uint32_t GetCurrentThreadMask();
    static uint32_t GetProcessorCount();
    // Committed jobs not yet taken, for the queues of a thread mask.
    uint32_t GetPendingWork(uint32_t threadMask) const;
    uint32_t GetQueueCount() const;

private:
    friend class fJobQueue;
    fJobSystem() = default;
    ~fJobSystem() = default;
    void AddPendingWork(uint32_t threadMask, int32_t count);

    fJobThreadRecord*     m_records = nullptr;  // kJobThreadCount of them
    fThread*              m_threads[kJobThreadCount] = {};
    fJobQueue*            m_queues = nullptr;
    fSpinLock             m_lock;
    std::atomic<uint32_t> m_pendingWork[10] = {};
    fLockFreeStack*       m_batchFreeList = nullptr;
};
