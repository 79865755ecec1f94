/*
 * Runs a job's items across platform threads plus the caller's thread. Run publishes the job under
 * the mutex and bumps a generation counter. Each thread wakes on that change, claims item numbers
 * from a shared atomic counter, and reports it is done by decrementing m_busy. Run returns once
 * m_busy reaches zero. The destructor sets m_quit and waits for every thread to exit.
 */
#include "platform/gpu/soft/WorkerPool.h"

#include <thread>

#include "platform/thread/PlatformThread.h"

namespace platform::gpu::soft {

WorkerPool::WorkerPool(uint32_t workers) {
    const uint32_t extra = workers > 1 ? workers - 1 : 0;
    // m_starts is sized before any thread starts, so the Start addresses handed to the threads
    // never move.
    m_starts.resize(extra);
    for (uint32_t i = 0; i < extra; ++i) {
        m_starts[i] = {this, i + 1};
        int error = 0;
        PlatformThread* t = PlatformThreadCreateSuspended(&WorkerPool::ThreadMain, &m_starts[i], 0, &error);
        // Stopping at the first failure keeps the created threads' worker numbers contiguous from
        // 1, so every worker number stays below GetWorkerCount.
        if (!t) break;  // fewer workers; the results are the same
        m_threads.push_back(t);
    }
    for (PlatformThread* t : m_threads) PlatformThreadResume(t);
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    for (PlatformThread* t : m_threads) {
        // Polls each thread's exit code, yielding in between, until the thread is no longer still
        // active or the query fails.
        uint32_t code = kPlatformThreadStillActive;
        while (PlatformThreadGetExitCode(t, &code) && code == kPlatformThreadStillActive) std::this_thread::yield();
        PlatformThreadClose(t);
    }
}

uint32_t WorkerPool::HardwareWorkers() {
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when it cannot tell.
    return n ? n : 1;
}

uint32_t WorkerPool::ThreadMain(void* arg) {
    const Start* start = static_cast<const Start*>(arg);
    WorkerPool* pool = start->pool;
    uint64_t seen = 0;
    while (true) {
        {
            std::unique_lock<std::mutex> lock(pool->m_mutex);
            // seen starts at 0 like m_generation, so a new thread sleeps until the first Run; a
            // quit wins over a pending generation.
            pool->m_wake.wait(lock, [&] { return pool->m_quit || pool->m_generation != seen; });
            if (pool->m_quit) return 0;
            seen = pool->m_generation;
        }
        pool->Work(start->worker);
        {
            std::lock_guard<std::mutex> lock(pool->m_mutex);
            --pool->m_busy;
        }
        pool->m_done.notify_all();
    }
}

void WorkerPool::Work(uint32_t worker) {
    while (true) {
        // fetch_add gives each item number to exactly one worker: with count 5 and 3 workers,
        // numbers 0-4 run and each worker's next number, 5 or above, ends its loop.
        const uint32_t item = m_next.fetch_add(1, std::memory_order_relaxed);
        if (item >= m_count) return;
        (*m_job)(worker, item);
    }
}

void WorkerPool::Run(uint32_t count, const std::function<void(uint32_t, uint32_t)>& job) {
    if (count == 0) return;
    if (m_threads.empty() || count == 1) {
        for (uint32_t i = 0; i < count; ++i) job(0, i);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_job = &job;
        m_count = count;
        m_next.store(0, std::memory_order_relaxed);
        // These are set under the mutex that each thread locks before it works, so the threads see
        // the new values.
        m_busy = static_cast<uint32_t>(m_threads.size());
        ++m_generation;
    }
    m_wake.notify_all();
    Work(0);
    std::unique_lock<std::mutex> lock(m_mutex);
    // The caller has done its share of items; once every thread has left Work, m_job is no longer
    // read.
    m_done.wait(lock, [&] { return m_busy == 0; });
    m_job = nullptr;
}

}  // namespace platform::gpu::soft
