/*
 * Wraps the futex system call with private operations, so the word must belong to this process.
 * The timeout is relative and built from milliseconds. Only ETIMEDOUT counts as failure, so an
 * interrupt or a word that already differs returns true and callers check again.
 */
#include "platform/sys/Futex.h"
#include <cerrno>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace plat {
bool FutexWait(std::atomic<uint32_t>* word, uint32_t expected, uint32_t timeoutMs) {
    timespec ts;
    timespec* pts = nullptr;
    if (timeoutMs != 0xFFFFFFFFu) {
        ts.tv_sec = (time_t)(timeoutMs / 1000);
        ts.tv_nsec = (long)(timeoutMs % 1000) * 1000000L;
        pts = &ts;
    }
    long r = syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, pts, nullptr, 0);
    return !(r == -1 && errno == ETIMEDOUT);
}
void FutexWake(std::atomic<uint32_t>* word, int count) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}
}  // namespace plat
