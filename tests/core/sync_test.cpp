// Critical sections, the plain critical-section record, events, the
// counting semaphore and AtomicAdd.
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>
#include "core/sync/fCriticalSection.h"
#include "core/sync/fEvent.h"
#include "core/sync/fSemaphore.h"
#include "core/time/fTime.h"

namespace {

// Two Enters by the holder need two Leaves, so a probe thread fails after the first Leave and
// succeeds only after the second. It then leaves again, so the section ends free.
TEST(CriticalSection, ReentrantForItsHolderOnly) {
    fCriticalSection cs;
    EXPECT_EQ(cs.m_depth, 0u);
    cs.Enter();
    cs.Enter();  // the holder may enter again
    EXPECT_TRUE(cs.IsHeldByCurrentThread());
    bool otherGot = true;
    // Each probe runs on its own thread and is joined at once, so otherGot is read only after that
    // thread has written it.
    std::thread([&] { otherGot = cs.TryEnter(); }).join();
    EXPECT_FALSE(otherGot);
    cs.Leave();
    std::thread([&] { otherGot = cs.TryEnter(); }).join();
    EXPECT_FALSE(otherGot);  // still held once
    cs.Leave();
    EXPECT_FALSE(cs.IsHeldByCurrentThread());
    std::thread([&] {
        otherGot = cs.TryEnter();
        if (otherGot) cs.Leave();
    }).join();
    EXPECT_TRUE(otherGot);
}

TEST(CriticalSection, SerialisesThreads) {
    fCriticalSection cs;
    constexpr int kThreads = 4, kRounds = 20000;
    // 4 threads times 20000 rounds must give exactly 80000; with no exclusion, overlapping plain
    // increments could lose updates and leave the total short.
    uint64_t counter = 0;  // guarded by cs only
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                cs.Enter();
                // The test changes m_depth by hand inside the section and restores it before
                // Leave. Two threads inside at once could lose one of these unguarded updates, so
                // the later check for 0 would fail.
                ++cs.m_depth;
                counter = counter + 1;
                if (i % 1000 == 0) std::this_thread::yield();  // make others sleep on the lock
                --cs.m_depth;
                cs.Leave();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(counter, (uint64_t)kThreads * kRounds);
    EXPECT_EQ(cs.m_depth, 0u);
}

TEST(CriticalSection, PlainRecord) {
    CritSecRecord rec;
    // Both words start with a nonzero pattern, so the checks after CritSecCreate show that it
    // clears them itself.
    rec.word0 = rec.word1 = 0xDEADBEEF;
    CritSecCreate(&rec);
    EXPECT_EQ(rec.word0, 0u);
    EXPECT_EQ(rec.word1, 0u);
    CritSecEnter(&rec);
    CritSecEnter(&rec);
    bool otherGot = true;
    std::thread([&] { otherGot = CritSecTryEnter(&rec); }).join();
    EXPECT_FALSE(otherGot);
    CritSecLeave(&rec);
    CritSecLeave(&rec);
    std::thread([&] {
        otherGot = CritSecTryEnter(&rec);
        if (otherGot) CritSecLeave(&rec);
    }).join();
    EXPECT_TRUE(otherGot);
    CritSecDestroy(&rec);
}

TEST(Event, StartsUnsignalledWhateverTheSecondArgument) {
    // The first argument decides manual reset, as IsManualReset shows. Both events get true as the
    // second argument, yet neither Wait succeeds within 5.
    fEvent autoEvent(false, true, "named");
    fEvent manual(true, true, nullptr);
    EXPECT_FALSE(autoEvent.Wait(5));
    EXPECT_FALSE(manual.Wait(5));
    EXPECT_TRUE(manual.IsManualReset());
    EXPECT_FALSE(autoEvent.IsManualReset());
}

TEST(Event, AutoResetReleasesOneWait) {
    fEvent e(false, false, nullptr);
    e.Set();
    e.Set();  // setting a set event changes nothing
    // Two Sets leave a single signal: the first Wait takes it and resets the event, so the second
    // times out.
    EXPECT_TRUE(e.Wait(5));
    EXPECT_FALSE(e.Wait(5));
}

TEST(Event, ManualResetStaysSignalled) {
    fEvent e(true, false, nullptr);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    // Whether a thread starts waiting before or after Set, its Wait must return true, so woken
    // reaches 3. The event stays set for the later Waits.
    for (int i = 0; i < 3; ++i) waiters.emplace_back([&] { woken += e.Wait(0xFFFFFFFFu) ? 1 : 0; });
    e.Set();
    for (auto& th : waiters) th.join();
    EXPECT_EQ(woken.load(), 3);
    EXPECT_TRUE(e.Wait(1));
    EXPECT_TRUE(e.Wait(1));
}

TEST(Event, WaitZeroWaitsWithoutLimit) {
    fEvent e(false, false, nullptr);
    std::atomic<bool> done{false};
    bool result = false;
    std::thread waiter([&] {
        result = e.Wait(0);
        done = true;
    });
    // The sleep gives the waiter time to enter Wait(0) before done is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done.load());  // a zero limit did not return at once
    e.Set();
    waiter.join();
    EXPECT_TRUE(result);
}

TEST(Semaphore, CountsUpToItsMaximum) {
    fSemaphore s(0, 3);
    EXPECT_FALSE(s.Wait(5));
    EXPECT_TRUE(s.Release(2));
    // The count is 2, and adding 2 would make 4, above the maximum of 3. The release is refused
    // and the count stays 2, so adding 1 then reaches exactly 3.
    EXPECT_FALSE(s.Release(2));  // would pass the maximum: nothing added
    EXPECT_TRUE(s.Release(1));
    EXPECT_EQ(s.GetCount(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(s.Wait(5));
    EXPECT_FALSE(s.Wait(5));
    // An initial count of 7 above a maximum of 3 is cut down to 3.
    EXPECT_EQ(fSemaphore(7, 3).GetCount(), 3u);
}

// Each release wakes one waiter; 4 threads take 2000 releases between them.
TEST(Semaphore, ReleasesWakeWaiters) {
    fSemaphore s(0, 1000);
    std::atomic<int> taken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            for (int k = 0; k < 500; ++k) {
                s.Wait();
                taken.fetch_add(1);
            }
        });
    // A Release can fail while the count is at 1000, so the loop retries until 2000 have
    // succeeded. That matches the 4 x 500 Waits and leaves the count at 0.
    for (int i = 0; i < 2000;) i += s.Release(1) ? 1 : 0;
    for (auto& th : waiters) th.join();
    EXPECT_EQ(taken.load(), 2000);
    EXPECT_EQ(s.GetCount(), 0u);
}

TEST(Event, ClosedEventFailsWaits) {
    // The event was set before Close, yet Wait still fails. Set and a second Close on the closed
    // event must return without effect.
    fEvent e(true, false, nullptr);
    e.Set();
    e.Close();
    EXPECT_FALSE(e.IsOpen());
    EXPECT_FALSE(e.Wait(1));
    e.Set();  // harmless
    e.Close();
}

TEST(Atomic, AddReturnsNewValueUnderContention) {
    uint32_t value = 0xFFFFFFF0u;
    // 0xFFFFFFF0 + 0x20 = 0x100000010, which is cut to 32 bits as 0x10, and AtomicAdd returns that
    // as the new value.
    EXPECT_EQ(AtomicAdd(&value, 0x20), 0x10u);  // wraps like unsigned arithmetic
    value = 0;
    constexpr int kThreads = 4, kRounds = 50000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) AtomicAdd(&value, 1);
        });
    for (auto& th : threads) th.join();
    // 4 x 50000 gives 200000 increments; any lost under contention would leave the value short.
    EXPECT_EQ(value, (uint32_t)(kThreads * kRounds));
}

}  // namespace
