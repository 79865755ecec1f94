// The transfer pump: four kit threads, "fHTTP curl pump 0" to "3", each
// running one transfer at a time on a libcurl multi handle of its own. Sent
// requests wait in a first-in first-out ring (guarded by a spin lock) and a
// semaphore counts them, so each queued request wakes one thread. Each
// request holds a counted reference; the last release stops and joins the
// threads.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/sync/fSemaphore.h"
#include "core/sync/fSpinLock.h"

class fHTTPRequest;
class fThread;

class fHTTPPump {
public:
    static constexpr uint32_t kThreadCount = 4;
    static constexpr uint32_t kSemaphoreMaximum = 1000;

    // Starts the four threads; they wait on the semaphore for work.
    fHTTPPump();
    fHTTPPump(const fHTTPPump&) = delete;
    fHTTPPump& operator=(const fHTTPPump&) = delete;

    // References are counted by fHTTP::GetPump and fHTTP::ReleasePump
    // under the global lock. The last release deletes the pump: each thread
    // is told to stop, the semaphore is released for each, and the threads
    // are joined. Only the holder of the last request (never a pump thread)
    // releases it.
    void Release();

    // Appends the request to the queue and releases the semaphore once.
    // False when the queue cannot grow (out of memory).
    bool Enqueue(fHTTPRequest* request);
    // Interrupts every thread's wait for its transfer's sockets, so that a
    // cancelled request is seen at once.
    void WakeTransfers();

private:
    friend class fHTTP;
    ~fHTTPPump();

    static void ThreadMain(fThread* thread);
    void Run(uint32_t index);
    fHTTPRequest* TakeNext();
    void Transfer(uint32_t index, fHTTPRequest* request);

    struct ThreadSlot {
        fHTTPPump* pump;
        uint32_t   index;
    };

    uint32_t              m_refs = 0;  // under the global lock
    ThreadSlot            m_slots[kThreadCount] = {};
    fThread*              m_threads[kThreadCount] = {};
    std::atomic<bool>     m_stop[kThreadCount] = {};
    // Each thread's multi handle while it runs a transfer (under m_lock), so
    // that WakeTransfers can interrupt its wait.
    void*                 m_multi[kThreadCount] = {};
    fHTTPRequest**        m_queue = nullptr;  // ring of m_capacity slots
    uint32_t              m_capacity = 0;
    uint32_t              m_head = 0;
    uint32_t              m_count = 0;
    fSpinLock             m_lock;
    fSemaphore            m_semaphore{0, kSemaphoreMaximum};
};
