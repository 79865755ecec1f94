#include "services/http/fHTTPPump.h"

#include <curl/curl.h>

#include <cstdio>
#include <new>

#include "core/mem/fMemory.h"
#include "core/thread/fThread.h"
#include "services/http/fHTTP.h"
#include "services/http/fHTTPRequest.h"

namespace {
const char* const kPumpThreadNames[fHTTPPump::kThreadCount] = {
    "fHTTP curl pump 0", "fHTTP curl pump 1", "fHTTP curl pump 2", "fHTTP curl pump 3"};

// libcurl's time-out for the next action, as the wait in milliseconds: 1 s
// when it has none or when it is 2 s or more.
int PumpWaitMilliseconds(CURLM* multi) {
    long timeout = -1;
    if (curl_multi_timeout(multi, &timeout) != CURLM_OK || timeout < 0 || timeout >= 2000) return 1000;
    return (int)timeout;
}
}  // namespace

fHTTPPump::fHTTPPump() {
    for (uint32_t i = 0; i < kThreadCount; ++i) {
        m_slots[i] = {this, i};
        m_threads[i] = new fThread(&fHTTPPump::ThreadMain, &m_slots[i], 0, 0);
        m_threads[i]->debuggerName = kPumpThreadNames[i];
        m_threads[i]->Resume();
    }
}

fHTTPPump::~fHTTPPump() {
    for (uint32_t i = 0; i < kThreadCount; ++i) {
        m_stop[i].store(true);
        m_threads[i]->Signal();
    }
    // A release that would pass the maximum finds the count well above 0,
    // which wakes the threads as well.
    for (uint32_t i = 0; i < kThreadCount; ++i) m_semaphore.Release(1);
    for (uint32_t i = 0; i < kThreadCount; ++i) {
        m_threads[i]->Join();
        delete m_threads[i];
        m_threads[i] = nullptr;
    }
    MemFree(m_queue);
}

void fHTTPPump::Release() { fHTTP::ReleasePump(this); }

bool fHTTPPump::Enqueue(fHTTPRequest* request) {
    {
        fSpinLockGuard guard(&m_lock);
        if (m_count == m_capacity) {
            // Grown to the larger of the needed size and 1.5 times the
            // capacity; the waiting requests move to the front in order.
            const uint64_t grown = (uint64_t)m_capacity + m_capacity / 2;
            const uint64_t wanted = grown > (uint64_t)m_count + 1 ? grown : (uint64_t)m_count + 1;
            if (wanted * sizeof(fHTTPRequest*) > 0xFFFFFFF0ull) return false;
            auto** fresh = static_cast<fHTTPRequest**>(MemAlloc((uint32_t)(wanted * sizeof(fHTTPRequest*))));
            if (!fresh) return false;
            for (uint32_t i = 0; i < m_count; ++i) fresh[i] = m_queue[(m_head + i) % m_capacity];
            MemFree(m_queue);
            m_queue = fresh;
            m_capacity = (uint32_t)wanted;
            m_head = 0;
        }
        m_queue[(m_head + m_count) % m_capacity] = request;
        ++m_count;
    }
    m_semaphore.Release(1);
    return true;
}

fHTTPRequest* fHTTPPump::TakeNext() {
    fSpinLockGuard guard(&m_lock);
    if (m_count == 0) return nullptr;
    fHTTPRequest* request = m_queue[m_head];
    m_head = (m_head + 1) % m_capacity;
    --m_count;
    request->state.store(fHTTPRequest::kRunning, std::memory_order_release);
    return request;
}

void fHTTPPump::WakeTransfers() {
    fSpinLockGuard guard(&m_lock);
    for (void* multi : m_multi)
        if (multi) curl_multi_wakeup(static_cast<CURLM*>(multi));
}

void fHTTPPump::ThreadMain(fThread* thread) {
    const ThreadSlot* slot = static_cast<const ThreadSlot*>(thread->userData);
    slot->pump->Run(slot->index);
}

void fHTTPPump::Run(uint32_t index) {
    while (!m_stop[index].load()) {
        // Every request waiting in the queue is taken before the thread
        // sleeps, so none is left behind when the semaphore's count is at
        // its maximum.
        while (fHTTPRequest* request = TakeNext()) {
            Transfer(index, request);
            if (m_stop[index].load()) return;
        }
        m_semaphore.Wait();
    }
}

void fHTTPPump::Transfer(uint32_t index, fHTTPRequest* request) {
    CURL* easy = static_cast<CURL*>(request->easy);
    CURLM* multi = curl_multi_init();
    if (!multi) {
        request->Finish(CURLE_OUT_OF_MEMORY);
        return;
    }
    {
        fSpinLockGuard guard(&m_lock);
        m_multi[index] = multi;
    }
    // Published before the cancel flag is read: a cancel after this point
    // finds the handle and interrupts the wait below.
    int result = CURLE_ABORTED_BY_CALLBACK;
    if (!request->IsCancelled() && curl_multi_add_handle(multi, easy) == CURLM_OK) {
        result = CURLE_FAILED_INIT;  // kept when libcurl reports no result
        int running = 0;
        CURLMcode code = curl_multi_perform(multi, &running);
        // A cancel ends the loop at once, even where libcurl makes no
        // progress check (while it connects).
        while (code == CURLM_OK && running > 0 && !request->IsCancelled()) {
            code = curl_multi_poll(multi, nullptr, 0, PumpWaitMilliseconds(multi), nullptr);
            if (code == CURLM_OK) code = curl_multi_perform(multi, &running);
        }
        if (request->IsCancelled()) result = CURLE_ABORTED_BY_CALLBACK;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                result = message->data.result;
                break;
            }
        }
        curl_multi_remove_handle(multi, easy);
    }
    {
        fSpinLockGuard guard(&m_lock);
        m_multi[index] = nullptr;
    }
    curl_multi_cleanup(multi);
    request->Finish(result);
}
