/*
 * Reads CLOCK_MONOTONIC for the counter and the millisecond timers, and CLOCK_REALTIME for
 * calendar time; the frequency is fixed at one billion because the counter is already in
 * nanoseconds.
 */
#include "platform/sys/Clock.h"
#include <cerrno>
#include <sched.h>
#include <time.h>

namespace plat {
int64_t PerfCounter() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}
int64_t PerfFrequency() { return 1000000000; }
uint64_t MonotonicMilliseconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}
int64_t SystemTimeNanoseconds() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}
// The cast keeps the low 32 bits, so at 4294967296 ms the value wraps to 0.
uint32_t MillisecondTimer() { return (uint32_t)MonotonicMilliseconds(); }
void SleepMilliseconds(uint32_t ms) {
    if (ms == 0) {
        sched_yield();
        return;
    }
    // 2500 ms becomes 2 s plus 500000000 ns; an interrupted sleep retries with the remainder, so a
    // signal does not shorten it.
    timespec req{(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    timespec rem;
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}
}  // namespace plat
