// A pool of platform threads that runs the items of one job at a time:
// the caller's thread takes items too, and Run returns when every item is
// done. Items are handed out in order; which worker runs which item varies
// from run to run, so jobs write only memory that belongs to their item.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

struct PlatformThread;

namespace platform::gpu::soft {

class WorkerPool {
public:
    // workers counts the caller's thread: 1 runs everything on the caller.
    explicit WorkerPool(uint32_t workers);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    uint32_t GetWorkerCount() const { return static_cast<uint32_t>(m_threads.size()) + 1; }

    // Calls job(worker, item) for every item below count; worker is below
    // GetWorkerCount() and no two calls at once share it.
    void Run(uint32_t count, const std::function<void(uint32_t worker, uint32_t item)>& job);

    // The machine's hardware thread count (at least 1).
    static uint32_t HardwareWorkers();

private:
    static uint32_t ThreadMain(void* arg);
    void Work(uint32_t worker);

    struct Start {
        WorkerPool* pool;
        uint32_t worker;
    };
    std::vector<PlatformThread*> m_threads;
    std::vector<Start> m_starts;
    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    const std::function<void(uint32_t, uint32_t)>* m_job = nullptr;
    uint32_t m_count = 0;
    std::atomic<uint32_t> m_next{0};
    uint64_t m_generation = 0;
    uint32_t m_busy = 0;  // threads still in the current generation
    bool m_quit = false;
};

}  // namespace platform::gpu::soft
