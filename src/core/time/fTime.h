// Time, sleeping, an atomic add and processor affinity.
#pragma once
#include <cstdint>

// The millisecond timer times the single-precision constant 0.001, the
// product rounded to single precision as the kit's floating-point modes
// round it. Starts again near 0 when the 32-bit timer wraps.
double   GetTimeSeconds();
// The millisecond timer as a 64-bit count that never wraps (its low 32 bits
// are the 32-bit timer). Request deadlines are built on it, so their order
// holds across the 32-bit timer's wrap after 49.7 days.
uint64_t GetTimeMilliseconds();
// The conversion GetTimeSeconds applies to a timer value.
double   TimerMillisecondsToSeconds(uint32_t milliseconds);

// The performance counter and its frequency in ticks per second.
int64_t  ReadPerfCounter();
int64_t  GetPerfFrequency();

// Sleeps seconds: a value that is not above 0 (or not a number) only yields
// the time slice; otherwise at least 1 ms, the milliseconds truncated.
void     SleepSeconds(float seconds);
// The milliseconds SleepSeconds sleeps for seconds (0 = yield only).
uint32_t SleepSecondsToMilliseconds(float seconds);

// Adds n to *value atomically and returns the new value.
uint32_t AtomicAdd(uint32_t* value, uint32_t n);

// Binds the calling thread to processor (core modulo 32); on a machine
// without that processor, to one it has. Never fails.
void     SetCurrentThreadCore(uint32_t core);

// Read once at memory start-up; GetPerfFrequency answers from it.
void     InitTimeSystem();
