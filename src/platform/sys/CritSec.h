// A recursive lock in the manner of a critical section: the owning thread
// may enter again; other threads spin a short while (the spin count: looks
// at the lock with a pause between), then sleep on a futex.
// The lock word is 0 free, 1 held, 2 held with a thread (possibly) asleep on
// it, so an uncontended leave needs no wake-up call and no second word.
// Constant-initialisable, so locks in static storage work before any
// constructor runs.
//
// While the process has a single thread (glibc's __libc_single_threaded),
// entering and leaving use plain stores instead of atomic read-modify-write
// operations: nobody else can hold or wait for the lock then. The flag only
// ever goes from single to multi-threaded, and a lock taken in single mode
// is released through the full protocol once a second thread exists.
#pragma once
#include <atomic>
#include <cstdint>
#include <sys/single_threaded.h>
#include "platform/sys/Futex.h"

namespace plat {

// A value unique to the calling thread while it lives.
inline uintptr_t CurrentThreadToken() { return (uintptr_t)__builtin_thread_pointer(); }

class CritSec {
public:
    constexpr explicit CritSec(uint32_t spinCount = 0) : m_spin(spinCount) {}
    CritSec(const CritSec&) = delete;
    CritSec& operator=(const CritSec&) = delete;

    void Init(uint32_t spinCount) {
        m_state.store(0, std::memory_order_relaxed);
        m_owner.store(0, std::memory_order_relaxed);
        m_recursion = 0;
        m_spin = spinCount;
    }

    void Enter() {
        const uintptr_t self = CurrentThreadToken();
        if (m_owner.load(std::memory_order_relaxed) == self) {
            ++m_recursion;
            return;
        }
        if (__libc_single_threaded) {
            m_state.store(1, std::memory_order_relaxed);
        } else {
            uint32_t expected = 0;
            if (!m_state.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                                 std::memory_order_relaxed))
                EnterContended();
        }
        m_owner.store(self, std::memory_order_relaxed);
        m_recursion = 1;
    }

    bool TryEnter() {
        const uintptr_t self = CurrentThreadToken();
        if (m_owner.load(std::memory_order_relaxed) == self) {
            ++m_recursion;
            return true;
        }
        uint32_t expected = 0;
        if (!m_state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return false;
        m_owner.store(self, std::memory_order_relaxed);
        m_recursion = 1;
        return true;
    }

    // Must be called by the owner.
    void Leave() {
        if (--m_recursion != 0) return;
        m_owner.store(0, std::memory_order_relaxed);
        if (__libc_single_threaded) {
            m_state.store(0, std::memory_order_relaxed);
            return;
        }
        // A waiter marks the word 2 before it sleeps, so the old value says
        // whether one has to be woken.
        if (m_state.exchange(0, std::memory_order_release) == 2) FutexWake(&m_state, 1);
    }

    bool IsHeldByCurrentThread() const {
        return m_owner.load(std::memory_order_relaxed) == CurrentThreadToken();
    }
    uint32_t GetSpinCount() const { return m_spin; }

private:
    void EnterContended();

    std::atomic<uint32_t>  m_state{0};  // 0 free, 1 held, 2 held with sleepers
    std::atomic<uintptr_t> m_owner{0};
    uint32_t               m_recursion = 0;
    uint32_t               m_spin;
};

}  // namespace plat
