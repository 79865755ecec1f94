// For tests of code that must never wait on a FIFO: if the code under test
// does block opening one, the guard opens the FIFO itself after a grace
// period (as reader and writer at once, then closes it again), which lets
// the blocked open return, so a regression fails its test instead of
// hanging the run. Fired() tells whether that was needed.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

class FifoGuard {
public:
    explicit FifoGuard(std::string path, std::chrono::milliseconds grace = std::chrono::milliseconds(2000))
        : m_path(std::move(path)), m_thread([this, grace] { Run(grace); }) {}
    ~FifoGuard() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    FifoGuard(const FifoGuard&) = delete;
    FifoGuard& operator=(const FifoGuard&) = delete;

    bool Fired() const { return m_fired.load(); }

private:
    void Run(std::chrono::milliseconds grace) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_wake.wait_for(lock, grace, [this] { return m_stop; })) return;
        do {  // keep releasing until the test is done
            int fd = open(m_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) close(fd);
            m_fired = true;
        } while (!m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stop; }));
    }

    std::string m_path;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::atomic<bool> m_fired{false};
    std::thread m_thread;  // last: starts once the members above exist
};

}  // namespace testsupport
