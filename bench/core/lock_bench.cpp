// The kit's locks against std::mutex: an uncontended take and release, and
// threads that each take the lock for a short section (a few shared counter
// updates) with a little private work in between, as the heap and the job
// queues do.
#include <benchmark/benchmark.h>
#include <mutex>

#include "core/sync/fCriticalSection.h"
#include "core/sync/fRecursiveLock.h"
#include "core/sync/fSpinLock.h"

namespace {

struct SpinLockPeer {
    fSpinLock lock;
    void Lock() { SpinLockAcquire(&lock); }
    void Unlock() { SpinLockRelease(&lock); }
};
struct RecursiveLockPeer {
    fRecursiveLock lock;
    void Lock() { lock.Acquire(); }
    void Unlock() { lock.Release(); }
};
struct CriticalSectionPeer {
    fCriticalSection lock;
    void Lock() { lock.Enter(); }
    void Unlock() { lock.Leave(); }
};
struct StdMutexPeer {
    std::mutex lock;
    void Lock() { lock.lock(); }
    void Unlock() { lock.unlock(); }
};

// Shared between the threads of one run; the counters sit on their own line.
template <class L>
struct Shared {
    L lock;
    alignas(64) uint64_t counters[8] = {};
};

template <class L>
Shared<L>& SharedOf() {
    static Shared<L> s;
    return s;
}

// 256 sections per iteration; between two sections each thread does a short
// private computation, so the lock is free part of the time.
template <class L>
void LockedSections(benchmark::State& state) {
    Shared<L>& s = SharedOf<L>();
    uint64_t local = (uint64_t)state.thread_index() + 1;
    for (auto _ : state) {
        for (int i = 0; i < 256; ++i) {
            s.lock.Lock();
            for (uint64_t& c : s.counters) c += local;
            s.lock.Unlock();
            for (int k = 0; k < 16; ++k) local = local * 6364136223846793005ull + 1442695040888963407ull;
            benchmark::DoNotOptimize(local);
        }
    }
    state.SetItemsProcessed(state.iterations() * 256);
}

}  // namespace

BENCHMARK_TEMPLATE(LockedSections, SpinLockPeer);
BENCHMARK_TEMPLATE(LockedSections, RecursiveLockPeer);
BENCHMARK_TEMPLATE(LockedSections, CriticalSectionPeer);
BENCHMARK_TEMPLATE(LockedSections, StdMutexPeer);
BENCHMARK_TEMPLATE(LockedSections, SpinLockPeer)->Threads(2)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(LockedSections, RecursiveLockPeer)->Threads(2)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(LockedSections, CriticalSectionPeer)->Threads(2)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(LockedSections, StdMutexPeer)->Threads(2)->Threads(4)->UseRealTime();
