// Waiting on a 32-bit word: the building block of locks and events.
#pragma once
#include <atomic>
#include <cstdint>

namespace plat {
// Sleeps while *word == expected, at most timeoutMs (0xFFFFFFFF: no limit).
// Returns false on time-out; may return true spuriously.
bool FutexWait(std::atomic<uint32_t>* word, uint32_t expected, uint32_t timeoutMs);
// Wakes up to count waiters of the word.
void FutexWake(std::atomic<uint32_t>* word, int count);
}  // namespace plat
