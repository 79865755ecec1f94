// Spin lock, recursive lock and reader-writer lock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/mem/fMemory.h"
#include "core/sync/fReadWriteLock.h"
#include "core/sync/fRecursiveLock.h"
#include "core/sync/fSpinLock.h"

namespace {

#ifdef FE_SANITIZE
// Fewer rounds under the sanitizer build, which runs much slower.
constexpr int kRounds = 20000;
#else
constexpr int kRounds = 100000;
#endif

// Spins with yields instead of blocking, so it suits short waits between test threads only.
void WaitUntil(const std::atomic<bool>& flag) {
    while (!flag.load()) std::this_thread::yield();
}

// Gives a thread that wrongly got through a lock time to show it.
void LetOthersRun() {
    // The yield count only gives other threads a chance to run and does not guarantee they do. A
    // passing check afterwards is likely, not proven.
    for (int i = 0; i < 2000; ++i) std::this_thread::yield();
}

// Threads that registered in the thread table (the recursive lock does that
// on first use) give their slot back when they end.
void EndThread() {
    // GetThreadSlot returns 0xFFFFFFFFu for a thread without a slot. Only threads that registered
    // give a slot back.
    if (GetThreadSlot() != 0xFFFFFFFFu) UnregisterThread();
}

TEST(SpinLock, TryAndRelease) {
    fSpinLock lock;
    EXPECT_TRUE(SpinLockTry(&lock));
    // The lock word is 1 while held and 0 when free. A second Try on a held lock fails even from
    // the same thread, unlike the recursive lock.
    EXPECT_EQ(lock.word.load(), 1u);
    EXPECT_FALSE(SpinLockTry(&lock));
    SpinLockRelease(&lock);
    EXPECT_EQ(lock.word.load(), 0u);
    SpinLockAcquire(&lock);
    EXPECT_FALSE(SpinLockTry(&lock));
    SpinLockRelease(&lock);
}

// A plain counter updated under each lock by four threads loses nothing.
TEST(Locks, MutualExclusionUnderContention) {
    fSpinLock spin;
    fRecursiveLock recursive;
    fReadWriteLock rw;
    // Wraps each lock's acquire and release behind plain function pointers so one loop can drive
    // all three. The read-write lock is tested through its write side only.
    struct Kind {
        const char* name;
        void (*acquire)(void*);
        void (*release)(void*);
        void* lock;
    };
    const Kind kinds[] = {
        {"spin", [](void* l) { SpinLockAcquire(static_cast<fSpinLock*>(l)); },
         [](void* l) { SpinLockRelease(static_cast<fSpinLock*>(l)); }, &spin},
        {"recursive", [](void* l) { static_cast<fRecursiveLock*>(l)->Acquire(); },
         [](void* l) { static_cast<fRecursiveLock*>(l)->Release(); }, &recursive},
        {"read-write", [](void* l) { static_cast<fReadWriteLock*>(l)->AcquireWrite(); },
         [](void* l) { static_cast<fReadWriteLock*>(l)->ReleaseWrite(); }, &rw},
    };
    for (const Kind& k : kinds) {
        // The increment is a separate read and write. If two threads ever overlap inside a lock,
        // one update is lost and the total drops below 4 × kRounds (400000 in the normal build).
        volatile uint64_t counter = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < kRounds; ++i) {
                    k.acquire(k.lock);
                    counter = counter + 1;
                    k.release(k.lock);
                }
                // The recursive lock registers the thread on first use, so each worker must
                // release its slot before ending.
                EndThread();
            });
        for (auto& th : threads) th.join();
        EXPECT_EQ(counter, uint64_t(4) * kRounds) << k.name;
    }
}

TEST(RecursiveLock, OwnerNestsAndOthersCannotEnterOrRelease) {
    fRecursiveLock lock;
    // The owning thread may nest: three TryAcquire calls give a count of 3 and a nonzero owner id.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(lock.TryAcquire());
    EXPECT_EQ(lock.GetCount(), 3u);
    const uint32_t owner = lock.GetOwner();
    EXPECT_NE(owner, 0u);

    // Another thread can neither enter nor release. Its Release leaves the count and owner
    // unchanged.
    std::thread other([&] {
        EXPECT_FALSE(lock.TryAcquire());
        lock.Release();  // not the owner: nothing changes
        EXPECT_EQ(lock.GetCount(), 3u);
        EXPECT_EQ(lock.GetOwner(), owner);
        EndThread();
    });
    other.join();

    // The count drops 3, 2, 1 with the owner kept. The last Release clears the owner.
    lock.Release();
    lock.Release();
    EXPECT_EQ(lock.GetOwner(), owner);
    lock.Release();
    EXPECT_EQ(lock.GetOwner(), 0u);
    EXPECT_EQ(lock.GetCount(), 0u);
    lock.Release();  // released too often: nothing happens
    EXPECT_EQ(lock.GetOwner(), 0u);

    // Once fully released, a different thread can take the lock.
    std::thread taker([&] {
        EXPECT_TRUE(lock.TryAcquire());
        lock.Release();
        EndThread();
    });
    taker.join();
}

TEST(ReadWriteLock, WriterWaitsForBothReaders) {
    fReadWriteLock lock;
    lock.AcquireRead();
    lock.AcquireRead();  // two readers hold it together
    EXPECT_EQ(lock.GetReaderCount(), 2u);

    std::atomic<bool> started{false}, writing{false}, release{false};
    // The writer must wait until both readers have left. Each ReleaseRead is followed by a check
    // that it has not yet got in.
    std::thread writer([&] {
        started = true;
        lock.AcquireWrite();
        writing = true;
        WaitUntil(release);
        lock.ReleaseWrite();
    });
    WaitUntil(started);
    LetOthersRun();
    EXPECT_FALSE(writing.load());
    lock.ReleaseRead();
    LetOthersRun();
    EXPECT_FALSE(writing.load());
    lock.ReleaseRead();
    WaitUntil(writing);
    EXPECT_TRUE(lock.HasWriter());
    release = true;
    writer.join();
    EXPECT_FALSE(lock.HasWriter());
    lock.AcquireRead();  // free again
    lock.ReleaseRead();
}

}  // namespace
