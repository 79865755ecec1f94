// Handles used from several threads while the scope they look names up in
// changes: every change of the handle structures runs under the resource lock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/mem/fMemory.h"
#include "core/res/fResScopeSet.h"
#include "core/support/ResTestScope.h"

namespace {

#ifdef FE_SANITIZE
// The sanitizer build gets fewer rounds of member changes; the workers run for as long as the
// rounds take either way.
constexpr int kRounds = 2000;
#else
constexpr int kRounds = 10000;
#endif

class ResThreadsTest : public ResSystemTest {};

// Four workers create, copy, assign and drop handles on the set while the main thread swaps the
// set's two members under the lock; afterwards no handle may remain listed by the set or on either
// entry.
TEST_F(ResThreadsTest, HandlesChurnWhileMembersChange) {
    fResEntry grass = MakeEntry(0x100), stone = MakeEntry(0x200);
    fResScopeSet* set = fResScopeSet::Create(2);
    TableScope* first = new TableScope();
    TableScope* second = new TableScope();
    first->Add("grass", "tex", &grass);
    second->Add("grass", "tex", &stone);
    second->Add("stone", "tex", &stone);

    std::atomic<bool> stop{false};
    std::atomic<int> running{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&, t] {
            ++running;
            // Each worker starts at offset t in this list, so the threads look up different names
            // at the same moment, including one with mixed case and one that no member holds.
            const fString names[] = {fString("grass:tex"), fString("Stone:TEX"), fString("none:tex")};
            CountingListener listener;
            // Runs until stop is set, and for at least 100 rounds, so a worker still overlaps the
            // member changes if the main loop ends early.
            for (int i = 0; !stop.load() || i < 100; ++i) {
                fResHandle a(names[(i + t) % 3], set);
                fResHandle b;
                b.AddListener(&listener);
                b = a;
                fResHandle c(b);
                a = c;
                b.RemoveListener(&listener);
            }
            // Unregisters only when the thread was given a slot during the loop.
            if (GetThreadSlot() != 0xFFFFFFFFu) UnregisterThread();
            --running;
        });
    }
    while (running.load() < 4) std::this_thread::yield();
    fResLock* lock = fRes::GetLock();
    for (int i = 0; i < kRounds; ++i) {
        lock->Enter();
        // Alternates the scope every two rounds: i=0 puts second in member 0, i=1 second in member
        // 1, i=2 first in member 0, i=3 first in member 1.
        set->SetMember(i % 2, (i / 2) % 2 ? first : second);
        // Every seventh round also empties the other member: i=7 sets member 1, then clears member
        // 0.
        if (i % 7 == 0) set->SetMember((i + 1) % 2, nullptr);
        lock->Leave();  // runs the rebind pass
    }
    stop = true;
    for (std::thread& w : workers) w.join();

    EXPECT_TRUE(set->Handles().IsEmpty());
    EXPECT_EQ(grass.firstHandle, nullptr);
    EXPECT_EQ(stone.firstHandle, nullptr);
    set->Release();
    // Once the set is released, each scope holds only the reference the test itself took.
    EXPECT_EQ(first->GetRefCount(), 1);
    EXPECT_EQ(second->GetRefCount(), 1);
    first->Release();
    second->Release();
}

}  // namespace
