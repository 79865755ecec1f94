// Clocks and sleeping: a monotonic performance counter, a 32-bit
// millisecond timer that wraps like a tick count, and millisecond sleeps.
#pragma once
#include <cstdint>

namespace plat {
// Monotonic counter in ticks of PerfFrequency() per second.
int64_t  PerfCounter();
int64_t  PerfFrequency();
// Milliseconds of the monotonic clock, truncated to 32 bits (wraps after
// about 49.7 days).
uint32_t MillisecondTimer();
// The same monotonic milliseconds as a 64-bit count, which never wraps.
uint64_t MonotonicMilliseconds();
// The system's calendar time: nanoseconds since 1970-01-01 UTC.
int64_t  SystemTimeNanoseconds();
// 0 gives up the rest of the time slice; otherwise sleeps at least ms.
void     SleepMilliseconds(uint32_t ms);
}  // namespace plat
