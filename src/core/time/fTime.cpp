/*
 * Wraps the platform clock, sleep and affinity calls with the kit's conversions. InitTimeSystem
 * caches the performance frequency once in a plain global.
 */
#include "core/time/fTime.h"
#include <atomic>
#include "platform/sys/Affinity.h"
#include "platform/sys/Clock.h"

namespace {
int64_t g_perfFrequency = 0;
}

void InitTimeSystem() { g_perfFrequency = plat::PerfFrequency(); }

double TimerMillisecondsToSeconds(uint32_t milliseconds) {
    // The exact product of the count and the float constant, rounded once to
    // single precision (the extended product holds all 56 bits).
    const long double product = (long double)milliseconds * (long double)0.001f;
    return (double)(float)product;
}

double GetTimeSeconds() { return TimerMillisecondsToSeconds(plat::MillisecondTimer()); }

uint64_t GetTimeMilliseconds() { return plat::MonotonicMilliseconds(); }

int64_t ReadPerfCounter() { return plat::PerfCounter(); }

// Before InitTimeSystem runs, the platform is asked on every call.
int64_t GetPerfFrequency() { return g_perfFrequency != 0 ? g_perfFrequency : plat::PerfFrequency(); }

uint32_t SleepSecondsToMilliseconds(float seconds) {
    const float ms = seconds * 1000.0f;
    if (!(ms > 0.0f)) return 0;  // also catches NaN
    // 0.0004 s gives 0.4 ms and rounds up to 1, so a positive request never becomes a bare yield,
    // while 0.25 s gives 250.
    if (ms < 1.0f) return 1;
    if (ms >= 4294967040.0f) return 0xFFFFFFFEu;  // largest float below 2^32; never "infinite"
    return (uint32_t)ms;
}

void SleepSeconds(float seconds) { plat::SleepMilliseconds(SleepSecondsToMilliseconds(seconds)); }

uint32_t AtomicAdd(uint32_t* value, uint32_t n) {
    std::atomic_ref<uint32_t> v(*value);
    uint32_t old = v.load(std::memory_order_relaxed);
    for (;;) {
        const uint32_t next = old + n;
        // On a failure, spurious ones included, old holds the current value and the sum is
        // recomputed. The sum wraps modulo 2^32.
        if (v.compare_exchange_weak(old, next, std::memory_order_acq_rel, std::memory_order_relaxed)) return next;
        __builtin_ia32_pause();
        __builtin_ia32_pause();
    }
}

// Core 33, for example, binds to processor 1.
void SetCurrentThreadCore(uint32_t core) { plat::SetCurrentThreadCpu(core % 32); }
