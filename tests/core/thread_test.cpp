// fThread (start, wake signal, stop and join, naming, modes) and fSharedMutex.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <pthread.h>
#include <set>
#include <string>
#include <thread>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "core/mem/fMemory.h"
#include "core/sync/fEvent.h"
#include "core/thread/fSharedMutex.h"
#include "core/thread/fThread.h"
#include "platform/thread/PlatformThread.h"

namespace {

// Yields until another thread sets flag; there is no timeout, so a flag that is never set hangs
// the test instead of failing it.
void WaitUntil(const std::atomic<bool>& flag) {
    while (!flag.load()) std::this_thread::yield();
}

// Gives other threads many chances to run before a test asserts that something has not happened,
// which can only be made likely, not proven.
void LetOthersRun() {
    for (int i = 0; i < 2000; ++i) std::this_thread::yield();
}

// Shared between a test and its thread function through userData; the atomics are polled across
// threads, while the plain fields are written by the thread and read only after finished is seen.
struct Probe {
    std::atomic<bool> ran{false};
    std::atomic<bool> waiting{false};
    std::atomic<bool> leftLoop{false};
    // Starts at all ones so the test can tell whether the thread wrote a slot.
    uint32_t slot = 0xFFFFFFFFu;
    char name[16] = {};
    uint32_t mxcsr = 0;
    uint16_t x87 = 0;
};

void MarkRan(fThread* t) { static_cast<Probe*>(t->userData)->ran = true; }

// The usual kit-thread loop: wait for the wake signal until a stop is asked.
void WaitLoop(fThread* t) {
    auto* p = static_cast<Probe*>(t->userData);
    // stopRequested is checked before every wait, so a Join that sets it and then signals wakes
    // the wait and ends the loop.
    while (!t->stopRequested.load()) {
        // Set before each wait so the test knows the thread reached the loop at least once.
        p->waiting = true;
        t->WaitForSignal();
    }
    p->leftLoop = true;
}

TEST(Thread, RunsNothingBeforeResume) {
    Probe p;
    // Made on the heap so it can be deleted right after a Join on a thread that never started.
    fThread* never = new fThread(MarkRan, &p, 0, 0);
    EXPECT_FALSE(p.ran.load());
    never->Join();  // a thread that was never resumed ends without running
    EXPECT_FALSE(p.ran.load());
    // finished is set only when the thread function returns, and this one never ran.
    EXPECT_FALSE(never->finished.load());
    delete never;

    fThread t(MarkRan, &p, 0, 64 * 1024);
    EXPECT_FALSE(p.ran.load());
    t.Resume();
    WaitUntil(t.finished);
    EXPECT_TRUE(p.ran.load());
}

TEST(Thread, JoinWakesAThreadWaitingForItsSignal) {
    Probe p;
    auto* t = new fThread(WaitLoop, &p, 0, 0);
    t->Resume();
    WaitUntil(p.waiting);
    t->Join();
    EXPECT_TRUE(p.leftLoop.load());
    EXPECT_TRUE(t->finished.load());
    // Join had to signal the wake event at least once to get the thread past WaitForSignal.
    EXPECT_GE(t->GetSignalCount(), 1u);
    delete t;
}

TEST(Thread, IsFinishedNeedsAStopRequestAndJoinThenDoesNotSignal) {
    Probe p;
    fThread t(MarkRan, &p, 0, 0);
    t.Resume();
    WaitUntil(t.finished);
    EXPECT_FALSE(t.IsFinished());  // returned, but no stop was requested
    // IsFinished needs both the stop request and the thread's end, so the test polls after setting
    // the flag.
    t.stopRequested = true;
    while (!t.IsFinished()) std::this_thread::yield();
    t.Join();
    // Joining a thread already finished under a stop request sends no wake signal.
    EXPECT_EQ(t.GetSignalCount(), 0u);

    // Without a stop request: Join finds the thread ended and signals nothing.
    fThread ended(MarkRan, &p, 0, 0);
    ended.Resume();
    // Polls the platform exit code until it leaves kPlatformThreadStillActive, to know the thread
    // ended without relying on IsFinished.
    for (uint32_t code = kPlatformThreadStillActive; code == kPlatformThreadStillActive;) {
        ASSERT_TRUE(PlatformThreadGetExitCode(ended.wake->thread, &code));
        std::this_thread::yield();
    }
    EXPECT_FALSE(ended.IsFinished());
    ended.Join();
    EXPECT_EQ(ended.GetSignalCount(), 0u);
    // Join sets stopRequested itself even when there is nothing to wake.
    EXPECT_TRUE(ended.stopRequested.load());
}

// A thread that takes a while to end after the stop request: Join waits for
// its end instead of signalling it every millisecond meanwhile.
void EndsSlowly(fThread* t) {
    while (!t->stopRequested.load()) std::this_thread::yield();
    // The sleep after the stop request gives Join a measurable wait in which repeated signals
    // would show in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
}

TEST(Thread, JoinWaitsForTheEndWithoutPolling) {
    fThread t(EndsSlowly, nullptr, 0, 0);
    t.Resume();
    const auto start = std::chrono::steady_clock::now();
    t.Join();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // The signal limit is one plus the elapsed time divided by the re-signal period, rounded down;
    // a 45 ms Join allows one plus 45 divided by that period.
    EXPECT_GE(ms, 40);
    // One signal, and one more for each whole re-signal period it ran on.
    EXPECT_LE(t.GetSignalCount(), 1u + uint32_t(ms) / fThread::kJoinResignalMilliseconds);
}

TEST(Thread, WakeSignalCounts) {
    // The counters on their own, on a thread object that never runs.
    fThread t(MarkRan, nullptr, 0, 0);
    t.Signal();
    EXPECT_EQ(t.GetSignalCount(), 1u);
    t.SignalIfIdle();  // the earlier signal is not taken yet
    EXPECT_EQ(t.GetSignalCount(), 1u);
    t.WaitForSignalTimeout(0xFFFFFFFFu);  // no limit; the event is set
    EXPECT_EQ(t.GetSeenCount(), 1u);
    // Once the seen count has caught up with the signal count the thread counts as idle, so this
    // call does signal.
    t.SignalIfIdle();
    EXPECT_EQ(t.GetSignalCount(), 2u);
    t.WaitForSignal();
    EXPECT_EQ(t.GetSeenCount(), 2u);
    EXPECT_FALSE(t.GetWakeEvent()->Wait(1));  // auto-reset: taken by the wait
}

TEST(Thread, SignalsFromManyThreadsAreAllCounted) {
    fThread t(MarkRan, nullptr, 0, 0);
    std::vector<std::thread> senders;
    for (int i = 0; i < 4; ++i)
        senders.emplace_back([&] {
            for (int k = 0; k < 10000; ++k) t.Signal();
        });
    for (auto& s : senders) s.join();
    // Four senders times 10000 signals is 40000; an exact count shows no concurrent increment is
    // lost.
    EXPECT_EQ(t.GetSignalCount(), 40000u);
}

TEST(Thread, PriorityLevelsMapAndRefusalsAreHarmless) {
    // Named levels map to fixed system values, and any other number passes through unchanged, as 3
    // and -7 show.
    const struct { int32_t level, system; } rows[] = {
        {fThread::kPriorityTimeCritical, 15}, {fThread::kPriorityHighest, 2},
        {fThread::kPriorityAboveNormal, 1},   {fThread::kPriorityNormal, 0},
        {fThread::kPriorityBelowNormal, -1},  {fThread::kPriorityLowest, -2},
        {3, 3},                               {-7, -7},
    };
    Probe p;
    fThread t(MarkRan, &p, 0, 0);
    for (const auto& r : rows) {
        t.SetPriority(r.level);  // raising may be refused without privileges
        EXPECT_EQ(t.GetSystemPriority(), r.system) << r.level;
    }
    t.SetProcessor(1000);  // stored only
    EXPECT_EQ(t.processor, 1000);
    t.Resume();
    WaitUntil(t.finished);
    EXPECT_TRUE(p.ran.load());
}

void Inspect(fThread* t) {
    auto* p = static_cast<Probe*>(t->userData);
    p->slot = GetThreadSlot();
    // Reads the name the start routine gave this thread; 16 bytes because a Linux thread name
    // holds at most 15 characters plus the terminator.
    pthread_getname_np(pthread_self(), p->name, sizeof p->name);
#if defined(__x86_64__) || defined(__i386__)
    p->mxcsr = _mm_getcsr();
    // fnstcw stores the x87 control word so its precision bits can be checked below.
    __asm__ volatile("fnstcw %0" : "=m"(p->x87));
#endif
}

TEST(Thread, StartRoutineRegistersNamesAndSetsFloatModes) {
    Probe p;
    fThread t(Inspect, &p, 7, 0);
    t.debuggerName = "fHTTP curl pump 3";
    t.Resume();
    WaitUntil(t.finished);
    // Any value other than the all-ones start shows the start routine gave the thread a slot.
    EXPECT_NE(p.slot, 0xFFFFFFFFu);
    // The 17-character name is cut to fit 15: the start and the end are kept and a tilde marks the
    // cut.
    EXPECT_STREQ(p.name, "fHTTP c~ pump 3");
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_EQ(p.mxcsr & 0x8040u, 0x8040u) << "flush-to-zero and denormals-are-zero";
    EXPECT_EQ(p.mxcsr & 0x6000u, 0u) << "round to nearest";
    EXPECT_EQ(p.x87 & 0x0300u, 0u) << "24-bit precision";
#endif
}

TEST(Thread, NamesStayApartWhenShortened) {
    const char* names[] = {"fSaveContent",      "fHTTP curl pump 1", "fHTTP curl pump 2",
                           "fHTTP curl pump 3", "fHTTP curl pump 4", "C:\\",
                           "D:\\",              "/home/player/games/brisvell/"};
    std::set<std::string> seen;
    for (const char* n : names) {
        char out[16];
        PlatformShortenThreadName(n, out);
        EXPECT_LE(strlen(out), 15u);
        // Names of 15 characters or fewer must pass unchanged, and longer ones must still differ
        // after shortening, which the set insert checks.
        if (strlen(n) <= 15) {
            EXPECT_STREQ(out, n);
        }
        EXPECT_TRUE(seen.insert(out).second) << out;
    }
}

// ---- fSharedMutex -----------------------------------------------------------

struct Gate {
    // Lets the test step a reader thread: it reports holding the lock, waits to be released, then
    // reports that it unlocked.
    std::atomic<bool> in{false}, release{false}, out{false};
};

TEST(SharedMutex, WriterWaitsForTwoReaders) {
    fSharedMutex m;
    Gate r1, r2, w;
    auto reader = [&](Gate& g) {
        m.LockShared();
        g.in = true;
        WaitUntil(g.release);
        m.UnlockShared();
        g.out = true;
    };
    std::thread t1(reader, std::ref(r1)), t2(reader, std::ref(r2));
    WaitUntil(r1.in);
    WaitUntil(r2.in);
    // Both readers hold the lock at the same time.
    EXPECT_EQ(m.GetReadDepth(), 2u);
    std::thread tw([&] {
        m.LockExclusive();
        w.in = true;
        m.UnlockExclusive();
    });
    while (m.GetWaitingWriters() == 0) std::this_thread::yield();
    // Once the writer is registered as waiting, it must still stay out while readers hold the
    // lock.
    LetOthersRun();
    EXPECT_FALSE(w.in.load());
    r1.release = true;
    WaitUntil(r1.out);
    LetOthersRun();
    // The second reader still holds, so the writer remains blocked after the first one leaves.
    EXPECT_FALSE(w.in.load());
    r2.release = true;
    WaitUntil(w.in);
    for (auto* t : {&t1, &t2, &tw}) t->join();
}

TEST(SharedMutex, RecursiveReaderNeedsTwoUnlocks) {
    fSharedMutex m;
    m.LockShared();
    m.LockShared();
    EXPECT_EQ(m.GetReadDepth(), 2u);
    std::atomic<bool> in{false};
    std::thread tw([&] {
        m.LockExclusive();
        in = true;
        m.UnlockExclusive();
    });
    while (m.GetWaitingWriters() == 0) std::this_thread::yield();
    // A reader that locked twice still holds after one unlock, so the waiting writer stays out.
    m.UnlockShared();
    LetOthersRun();
    EXPECT_FALSE(in.load());
    m.UnlockShared();
    WaitUntil(in);
    tw.join();
    EXPECT_EQ(m.GetReadDepth(), 0u);
}

TEST(SharedMutex, WaitingWriterKeepsNewReadersOut) {
    fSharedMutex m;
    std::atomic<int> order{0};
    std::atomic<int> writerAt{0}, newReaderAt{0};
    m.LockShared();
    std::thread tw([&] {
        m.LockExclusive();
        writerAt = ++order;
        m.LockExclusive();  // the writer may nest
        m.UnlockExclusive();
        m.UnlockExclusive();
    });
    while (m.GetWaitingWriters() == 0) std::this_thread::yield();
    std::thread tr([&] {
        m.LockShared();
        newReaderAt = ++order;
        m.UnlockShared();
    });
    LetOthersRun();
    // With a writer waiting, a new reader thread blocks even though only shared holds exist.
    EXPECT_EQ(newReaderAt.load(), 0);
    m.LockShared();  // a thread that already reads may read again
    m.UnlockShared();
    // The writer still waits, because this thread's first shared hold remains.
    EXPECT_EQ(writerAt.load(), 0);
    m.UnlockShared();
    tw.join();
    tr.join();
    // The writer got in first and the blocked reader only after it, so the counter gives 1 then 2.
    EXPECT_EQ(writerAt.load(), 1);
    EXPECT_EQ(newReaderAt.load(), 2);
}

TEST(SharedMutex, UnlockByANonHolderChangesNothing) {
    fSharedMutex m;
    m.LockShared();
    std::thread other([&] {
        // Both unlocks come from a thread that holds nothing, and the depth must stay at 1.
        m.UnlockShared();
        m.UnlockExclusive();
    });
    other.join();
    EXPECT_EQ(m.GetReadDepth(), 1u);
    m.UnlockShared();
    // The exclusive lock succeeds after the real reader unlocks, showing the stray unlocks left
    // the lock usable.
    m.LockExclusive();
    EXPECT_EQ(m.GetWriteDepth(), 1u);
    m.UnlockExclusive();
}

}  // namespace
