// Lock-free stack: run pushes, the ABA counter, and many threads on one stack
// or one growing pool.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "core/pool/fAllocator.h"
#include "core/pool/fBlockPool.h"
#include "core/pool/fLockFreeStack.h"

namespace {

// Fast enough for the sanitizer build too (about two seconds there).
constexpr int kPairsPerThread = 1000000;

struct alignas(16) Node {
    Node*                 next;
    std::atomic<uint32_t> holder;  // which thread has it popped, 0 when on the stack
    uint32_t              id;
};

TEST(LockFreeStack, PushRunAndPopInOrder) {
    Node n[4] = {};
    fLockFreeStack s;
    EXPECT_EQ(s.Pop(), nullptr);
    s.Push(&n[3]);
    // A run linked first -> last goes on top as a whole.
    n[0].next = &n[1];
    n[1].next = &n[2];
    s.Push(&n[0], &n[2]);
    for (Node* want : {&n[0], &n[1], &n[2], &n[3]}) EXPECT_EQ(s.Pop(), want);
    EXPECT_TRUE(s.IsEmpty());
}

TEST(LockFreeStack, LinkAtAnOffset) {
    struct Block { uint64_t payload; void* link; } b[2] = {};
    fLockFreeStack s;
    s.Push(&b[0], offsetof(Block, link));
    s.Push(&b[1], offsetof(Block, link));
    EXPECT_EQ(b[1].link, &b[0]);
    EXPECT_EQ(b[0].payload, 0u);  // the first word is left alone
    EXPECT_EQ(s.Pop(offsetof(Block, link)), &b[1]);
    EXPECT_EQ(s.TakeAll(), &b[0]);
    EXPECT_TRUE(s.IsEmpty());
}

// A pop reads top A and next B, then stalls; meanwhile A and B are popped and
// A is pushed back. The stale exchange must fail although A is on top again.
TEST(LockFreeStack, StalePopFailsAfterAbaCycle) {
    Node a{}, b{}, c{};
    fLockFreeStack s;
    s.Push(&c);
    s.Push(&b);
    s.Push(&a);
    uint64_t stale = s.head.load();
    void* top = fLockFreeStack::Unpack(stale);
    void* below = fLockFreeStack::GetNext(top, 0);
    ASSERT_EQ(top, &a);
    ASSERT_EQ(below, &b);

    EXPECT_EQ(s.Pop(), &a);
    EXPECT_EQ(s.Pop(), &b);
    s.Push(&a);
    ASSERT_EQ(s.Top(), &a);

    uint64_t expected = stale;
    uint64_t desired = fLockFreeStack::Pack(below, (stale & fLockFreeStack::kCounterMask) + 1);
    EXPECT_FALSE(s.head.compare_exchange_strong(expected, desired));
    // The stack is intact: A then C.
    EXPECT_EQ(s.Pop(), &a);
    EXPECT_EQ(s.Pop(), &c);
    EXPECT_EQ(s.Pop(), nullptr);
}

TEST(LockFreeStack, CounterWrapsWithoutTouchingThePointer) {
    Node a{};
    fLockFreeStack s;
    s.head.store(fLockFreeStack::Pack(nullptr, fLockFreeStack::kCounterMask));
    s.Push(&a);
    EXPECT_EQ(s.head.load() & fLockFreeStack::kCounterMask, 0u);
    EXPECT_EQ(s.Pop(), &a);
    EXPECT_EQ(s.Pop(), nullptr);
}

// Four threads pop and push the same few nodes; a node held by two threads
// at once, or lost, or on the stack twice, is a failure.
TEST(LockFreeStack, FourThreadsKeepEveryNodeExactlyOnce) {
    constexpr int kThreads = 4;
    constexpr int kNodes = 16;  // few nodes, so the same node is often back on top
    static Node nodes[kNodes];
    fLockFreeStack s;
    for (int i = 0; i < kNodes; ++i) {
        nodes[i].id = uint32_t(i);
        nodes[i].holder = 0;
        s.Push(&nodes[i]);
    }
    std::atomic<int> doubleHeld{0}, emptyPops{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 1; t <= kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kPairsPerThread; ++i) {
                Node* n = static_cast<Node*>(s.Pop());
                if (!n) {  // cannot happen with more nodes than threads
                    ++emptyPops;
                    continue;
                }
                uint32_t was = n->holder.exchange(uint32_t(t));
                if (was != 0) ++doubleHeld;
                n->holder.store(0);
                s.Push(n);
            }
        });
    }
    go = true;
    for (auto& th : threads) th.join();
    EXPECT_EQ(doubleHeld.load(), 0);
    EXPECT_EQ(emptyPops.load(), 0);

    std::set<Node*> seen;
    int popped = 0;
    while (Node* n = static_cast<Node*>(s.Pop())) {
        EXPECT_TRUE(seen.insert(n).second) << "node " << n->id << " on the stack twice";
        if (++popped > kNodes) break;
    }
    EXPECT_EQ(popped, kNodes);
    EXPECT_EQ(seen.size(), size_t(kNodes));
}

class MallocAllocator : public fAllocator {
public:
    bool Owns(const void*) override { return false; }
    void* Alloc(uint32_t size) override {
        ++allocs;
        return aligned_alloc(16, (size + 15) & ~15u);
    }
    void* Realloc(void*, uint32_t) override { return nullptr; }
    void* ResizeInPlace(void*, uint32_t) override { return nullptr; }
    void Free(void* p) override {
        ++frees;
        free(p);
    }
    std::atomic<int> allocs{0}, frees{0};
};

// Threads allocate from an empty pool at the same time, so blocks are added
// concurrently; every element handed out must be distinct.
TEST(BlockPool, ConcurrentGrowthHandsOutDistinctElements) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 20000;
    MallocAllocator alloc;
    fBlockPool pool;
    PoolInit(&pool, &alloc, 24, 1024);
    std::vector<std::vector<void*>> got(kThreads);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int round = 0; round < 2; ++round) {
                for (int i = 0; i < kPerThread; ++i) {
                    auto* e = static_cast<uint32_t*>(PoolAlloc(&pool));
                    if (!e) break;
                    e[2] = uint32_t(t);  // beyond the link word
                    got[t].push_back(e);
                }
                for (void* e : got[t])
                    if (static_cast<uint32_t*>(e)[2] != uint32_t(t)) ADD_FAILURE() << "element shared";
                if (round == 0) {
                    for (void* e : got[t]) PoolFree(&pool, e);
                    got[t].clear();
                }
            }
        });
    }
    go = true;
    for (auto& th : threads) th.join();
    std::set<void*> all;
    for (auto& v : got) {
        EXPECT_EQ(v.size(), size_t(kPerThread));
        all.insert(v.begin(), v.end());
    }
    EXPECT_EQ(all.size(), size_t(kThreads * kPerThread));
    const int perBlock = int(PoolElementsPerBlock(&pool, 1024));
    EXPECT_GE(alloc.allocs.load(), (kThreads * kPerThread + perBlock - 1) / perBlock);
    PoolClear(&pool);
    EXPECT_EQ(alloc.frees.load(), alloc.allocs.load());
}

}  // namespace
