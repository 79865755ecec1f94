// Resource scopes, scope sets, the resource lock and the resource hash tables.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/mem/fMemory.h"
#include "core/res/fGameResourceScope.h"
#include "core/res/fGuardedListenerList.h"
#include "core/res/fResHashTable.h"
#include "core/res/fResScopeSet.h"
#include "core/support/ResTestScope.h"

namespace {

class ScopeTest : public ResSystemTest {
protected:
    // Shorthand for the module's resource lock.
    fResLock* Lock() { return fRes::GetLock(); }
};

// Whether another thread can take the resource lock right now.
bool OtherThreadCanLock() {
    bool got = false;
    // TryLock runs on a separate thread, so a lock held by this thread shows up as false. On
    // success the lock is released at once so the probe leaves nothing held.
    std::thread t([&] {
        got = fRes::GetLock()->TryLock();
        if (got) fRes::GetLock()->Unlock();
    });
    t.join();
    return got;
}

TEST_F(ScopeTest, LeaveAtDepthZeroDoesNotUnlock) {
    // Lock without Enter leaves the depth at 0. Leave then returns false, and the lock stays held
    // until Unlock.
    Lock()->Lock();
    EXPECT_FALSE(Lock()->Leave());
    EXPECT_FALSE(OtherThreadCanLock());
    Lock()->Unlock();
    EXPECT_TRUE(OtherThreadCanLock());
}

TEST_F(ScopeTest, PendingWorkRunsAtTheOutermostLeave) {
    // The handle waits on "a:b" before the entry is added, and a queued rebind then binds it.
    fResEntry e = MakeEntry();
    TableScope* scope = new TableScope();
    fResHandle h(fString("a:b"), scope);
    CountingListener l;
    h.AddListener(&l);
    scope->Add("a", "b", &e);

    Lock()->Enter();
    Lock()->Enter();
    EXPECT_EQ(Lock()->GetDepth(), 2);
    // Two queue calls register the scope only once.
    scope->QueueRebind();
    scope->QueueRebind();  // queued twice, processed once
    // Leaving from depth 2 to 1 returns false and runs nothing, and the lock is still held.
    EXPECT_FALSE(Lock()->Leave());
    EXPECT_EQ(l.calls, 0);
    EXPECT_FALSE(OtherThreadCanLock());
    // The outermost Leave returns true. It runs the single rebind, calls the listener once and
    // releases the lock.
    EXPECT_TRUE(Lock()->Leave());
    EXPECT_EQ(l.calls, 1);
    EXPECT_EQ(h.GetEntry(), &e);
    EXPECT_FALSE(scope->IsRebindPending());
    EXPECT_EQ(Lock()->GetDepth(), 0);
    EXPECT_TRUE(OtherThreadCanLock());
    h.RemoveListener(&l);
    scope->Release();
}

TEST_F(ScopeTest, MemberSetInsideEnterBindsAWaitingHandle) {
    fResEntry e = MakeEntry();
    // The set has 26 member slots, indices 0 to 25.
    fResScopeSet* set = fResScopeSet::Create(26);
    ASSERT_NE(set, nullptr);
    fResHandle h(fString("grass:tex"), set);
    EXPECT_EQ(h.GetEntry(), &fRes::NullEntry);
    CountingListener l;
    h.AddListener(&l);
    TableScope* member = new TableScope();
    member->Add("grass", "tex", &e);

    Lock()->Enter();
    // The set takes a reference on the member and registers as its dependent. The rebind waits for
    // the leave.
    set->SetMember(3, member);
    EXPECT_EQ(l.calls, 0);
    EXPECT_EQ(member->GetRefCount(), 2);
    EXPECT_EQ(member->Dependents().Count(), 1u);
    Lock()->Leave();
    EXPECT_EQ(l.calls, 1);
    EXPECT_EQ(h.GetEntry(), &e);

    // Taking the member out unbinds the handle at once (SetMember brackets itself).
    set->SetMember(3, nullptr);
    EXPECT_EQ(l.calls, 2);
    EXPECT_EQ(h.GetEntry(), &fRes::NullEntry);
    EXPECT_EQ(member->GetRefCount(), 1);
    EXPECT_TRUE(member->Dependents().IsEmpty());
    set->SetMember(26, member);  // at the member count: ignored
    EXPECT_EQ(member->GetRefCount(), 1);
    EXPECT_EQ(l.calls, 2);
    h.RemoveListener(&l);
    member->Release();
    set->Release();
}

TEST_F(ScopeTest, FirstMemberThatAnswersWins) {
    fResEntry a = MakeEntry(0x100), b = MakeEntry(0x200);
    fResScopeSet* set = fResScopeSet::Create(3);
    TableScope* low = new TableScope();
    TableScope* high = new TableScope();
    low->Add("x", "tex", &a);
    high->Add("x", "tex", &b);
    high->Add("y", "tex", &b);
    set->SetMember(2, low);
    // The member at index 0 is searched before the one at index 2, so x binds to high's entry b.
    set->SetMember(0, high);
    fResHandle x(fString("x:tex"), set), y(fString("y:tex"), set), z(fString("z:tex"), set);
    EXPECT_EQ(x.GetEntry(), &b);
    EXPECT_EQ(y.GetEntry(), &b);
    EXPECT_EQ(z.GetEntry(), &fRes::NullEntry);
    set->ClearMembers();  // queues no rebind
    EXPECT_EQ(x.GetEntry(), &b);
    // The slot is emptied even though the handle was not rebound.
    EXPECT_EQ(set->GetMember(0), nullptr);
    low->Release();
    high->Release();
    set->Release();
}

TEST_F(ScopeTest, ChangesPropagateThroughNestedSets) {
    fResEntry e = MakeEntry();
    fResScopeSet* outer = fResScopeSet::Create(1);
    fResScopeSet* inner = fResScopeSet::Create(1);
    outer->SetMember(0, inner);
    fResHandle h(fString("a:b"), outer);
    TableScope* leaf = new TableScope();
    leaf->Add("a", "b", &e);
    inner->SetMember(0, leaf);  // the outer set is queued through its dependents node
    EXPECT_EQ(h.GetEntry(), &e);

    // Two sets that hold each other: the busy flags end the propagation.
    inner->SetMember(0, outer);
    EXPECT_EQ(h.GetEntry(), &fRes::NullEntry);  // the lookup over the cycle ends too
    EXPECT_FALSE(outer->HasPart(fString("p")));
    EXPECT_EQ(outer->QueryPart(fString("p"), nullptr, nullptr), 0);
    // The leaf is back to its own single reference because inner replaced it.
    EXPECT_EQ(leaf->GetRefCount(), 1);
    outer->ClearMembers();
    inner->ClearMembers();
    leaf->Release();
    inner->Release();
    outer->Release();
}

TEST_F(ScopeTest, DestroyedScopeLeavesHandlesUnscoped) {
    fResEntry e = MakeEntry();
    int destroyed = 0;
    TableScope* scope = new TableScope();
    scope->destroyed = &destroyed;
    scope->Add("a", "b", &e);
    fResHandle h1(fString("a:b"), scope), h2(fString("a:c"), scope);
    CountingListener l1, l2;
    h1.AddListener(&l1);
    h2.AddListener(&l2);
    scope->QueueRebind();  // a queued scope leaves the pending list
    scope->AddRef();
    // AddRef and Release balance out, so the scope survives on its initial reference.
    scope->Release();
    EXPECT_EQ(destroyed, 0);
    // The last release destroys the scope. Each handle is notified once, left without a scope and
    // unlinked from the entry.
    scope->Release();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(l1.calls, 1);
    EXPECT_EQ(l2.calls, 1);
    for (fResHandle* h : {&h1, &h2}) {
        EXPECT_EQ(h->GetScope(), nullptr);
        EXPECT_EQ(h->GetEntry(), &fRes::NullEntry);
    }
    EXPECT_EQ(e.firstHandle, nullptr);
    Lock()->Enter();
    EXPECT_TRUE(Lock()->Leave());  // the pass finds nothing queued
    h1.RemoveListener(&l1);
    h2.RemoveListener(&l2);
}

TEST_F(ScopeTest, PartCombinations) {
    fResScopeSet* set = fResScopeSet::Create(3);
    TableScope* a = new TableScope();
    TableScope* b = new TableScope();
    int destroyed = 0;
    a->destroyed = b->destroyed = &destroyed;
    // Each member gains a reference from the set.
    set->SetMember(0, a);
    set->SetMember(1, b);
    a->Release();  // the set holds the only references now
    b->Release();
    const fString part("level1"), none("nothing");

    // No member has the part.
    uint32_t first = 9, second = 9;
    // With no member answering, the query returns 0 and overwrites both outputs from 9 to 0.
    EXPECT_EQ(set->QueryPart(none, &first, &second), 0);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 0u);
    // IsPartLoaded reports true when no member answers, while request, queue and has all report
    // false.
    EXPECT_TRUE(set->IsPartLoaded(none));
    EXPECT_FALSE(set->RequestPart(none, fString("req"), 1.0f, 0));
    EXPECT_FALSE(set->QueuePart(none));
    EXPECT_FALSE(set->HasPart(none));

    // Every member answers -1.
    a->parts.push_back({"level1", -1, 5, 6});
    b->parts.push_back({"level1", -1, 7, 8});
    first = second = 9;
    EXPECT_EQ(set->QueryPart(part, &first, &second), 0);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 0u);

    // Sums over the members that answer.
    a->parts[0].query = 10;
    b->parts[0].query = 20;
    // The result is 10 + 20 = 30. first sums the members' first values, 5 + 7 = 12, and second is
    // skipped because it is null.
    EXPECT_EQ(set->QueryPart(part, &first, nullptr), 30);
    EXPECT_EQ(first, 12u);
    EXPECT_TRUE(set->HasPart(part));
    EXPECT_TRUE(set->RequestPart(part, fString("req"), 1.0f, 0));
    EXPECT_TRUE(set->QueuePart(part));
    EXPECT_TRUE(set->IsPartLoaded(part));
    b->parts[0].request = b->parts[0].queue = b->parts[0].loaded = false;
    // Once b reports false, the set reports false even though a still reports true.
    EXPECT_FALSE(set->RequestPart(part, fString("req"), 1.0f, 0));
    EXPECT_FALSE(set->QueuePart(part));
    EXPECT_FALSE(set->IsPartLoaded(part));

    set->Release();  // and with it both members
    EXPECT_EQ(destroyed, 2);
    // The base scope answers as a scope without parts.
    TableScope* plain = new TableScope();
    // Called through the base class, QueryPart returns -1.
    EXPECT_EQ(plain->fResScope::QueryPart(part, &first, &second), -1);
    plain->Release();
}

TEST_F(ScopeTest, DirectorySetters) {
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {{"_Win32", "_Win32\\"}, {"a/", "a/"}, {"b\\", "b\\"}, {"", ""}};
    for (const Row& r : rows) {
        fString path(r.in);
        Lock()->SetRootDirectory(path);
        Lock()->SetAuxDirectory(path);
        Lock()->SetDebugDirectory(path);
        EXPECT_STREQ(Lock()->GetRootDirectory().CStr(), r.out);
        EXPECT_STREQ(Lock()->GetAuxDirectory().CStr(), r.out);
        EXPECT_STREQ(Lock()->GetDebugDirectory().CStr(), r.out);
    }
    fString shared("x/");
    Lock()->SetRootDirectory(shared);
    // Where no separator is added, the stored string shares the caller's buffer.
    EXPECT_TRUE(Lock()->GetRootDirectory().SharesBufferWith(shared));
    // The strip flag and time budget keep their defaults of 0 and 0.01.
    EXPECT_EQ(Lock()->GetStripFlag(), 0);
    EXPECT_FLOAT_EQ(Lock()->GetTimeBudget(), 0.01f);
}

TEST(ResModule, InitAndShutdownAreCounted) {
    EXPECT_EQ(fRes::GetLock(), nullptr);
    fRes::Shutdown();  // no lock: nothing
    ModuleStartup(GetResModuleRef(), fRes::Init);
    fResLock* lock = fRes::GetLock();
    ASSERT_NE(lock, nullptr);
    ModuleStartup(GetResModuleRef(), fRes::Init);
    EXPECT_EQ(fRes::GetLock(), lock);
    ModuleShutdown(GetResModuleRef(), fRes::Shutdown);
    EXPECT_EQ(fRes::GetLock(), lock);
    ModuleShutdown(GetResModuleRef(), fRes::Shutdown);
    EXPECT_EQ(fRes::GetLock(), nullptr);
}

TEST(ResModule, SetMemberWithoutALockStillRebinds) {
    // The module is not started here, so SetMember runs without a lock and rebinds directly.
    ASSERT_EQ(fRes::GetLock(), nullptr);
    fResEntry e = MakeEntry();
    fResScopeSet* set = fResScopeSet::Create(1);
    TableScope* member = new TableScope();
    member->Add("a", "b", &e);
    fResHandle h(fString("a:b"), set);
    set->SetMember(0, member);
    EXPECT_EQ(h.GetEntry(), &e);
    member->Release();
    // The set held the member's last reference, so releasing the set destroys the member and h
    // unbinds.
    set->Release();
    EXPECT_EQ(h.GetEntry(), &fRes::NullEntry);
}

TEST(ResGameScope, HookIsNullUntilInstalled) {
    EXPECT_EQ(GetGameResourceScope(), nullptr);
    // Static so that the lambda, which captures nothing, can return it.
    static fResScopeSet* s_set = fResScopeSet::Create(26);
    // Installing a hook returns the previous one, null here. Removing it returns the hook that was
    // installed.
    EXPECT_EQ(SetGameResourceScopeHook([] { return s_set; }), nullptr);
    EXPECT_EQ(GetGameResourceScope(), s_set);
    EXPECT_NE(SetGameResourceScopeHook(nullptr), nullptr);
    EXPECT_EQ(GetGameResourceScope(), nullptr);
    s_set->Release();
}

// ---- Hashes and hash tables ---------------------------------------------------

TEST(ResHash, Rows) {
    struct Row64 {
        uint64_t key;
        uint32_t hash;
    } rows64[] = {{0, 0x2AEAA2ABu}, {1, 0x15515FBCu}, {0x100000000ull, 0xC169E3BAu}, {~0ull, 0x1FBBF8EAu}};
    // Each row pairs an input with its required hash, and the key is printed on failure.
    for (const Row64& r : rows64) EXPECT_EQ(fRes::HashU64(r.key), r.hash) << r.key;
    EXPECT_EQ(fRes::HashU32(1), 0xAF227BB7u);
    EXPECT_EQ(fRes::HashU32(0xDEADBEEFu), 0x688CD63Eu);
}

template <class Node>
Node* NewNode() {
    // Raw allocation without construction, so each field the test reads is set by hand.
    return static_cast<Node*>(MemAlloc(sizeof(Node)));
}

TEST(ResHashTable, RehashEmptyTable) {
    fResHashTable t;
    t.count = 4;  // the count is the owner's: rehashing leaves it
    ASSERT_TRUE(t.Rehash(17));
    EXPECT_EQ(t.bucketCount, 17u);
    EXPECT_EQ(t.count, 4u);
    for (uint32_t i = 0; i < 17; ++i) EXPECT_TRUE(t.IsBucketEmpty(i));
    // The bucket array is expected to start on a 16-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(t.buckets) % 16, 0u);
    // A request for 0 buckets fails and keeps the 17 buckets.
    EXPECT_FALSE(t.Rehash(0));
    EXPECT_EQ(t.bucketCount, 17u);
    t.FreeBuckets();
}

TEST(ResHashTable, RehashMovesEveryNodeToItsBucket) {
    for (bool wide : {false, true}) {
        fResHashTable t;
        ASSERT_TRUE(wide ? t.RehashU64(5) : t.Rehash(5));
        const uint32_t kNodes = 40;
        for (uint32_t k = 0; k < kNodes; ++k) {
            fResHashNode* n;
            uint32_t b;
            if (wide) {
                auto* w = NewNode<fResHashNodeU64>();
                w->keyLow = k * 7;
                w->keyHigh = k;
                b = fRes::HashU64(w->Key()) % t.bucketCount;
                n = w;
            } else {
                auto* s = NewNode<fResHashNodeU32>();
                s->key = k * 7;
                b = fRes::HashU32(s->key) % t.bucketCount;
                n = s;
            }
            // Nodes are pushed by hand onto the head of their bucket in the 5-bucket table. The
            // new node's next takes the bucket's old head, so each chain ends at the bucket's end
            // marker.
            n->next = t.buckets[b];
            t.buckets[b] = n;
            ++t.count;
        }
        ASSERT_TRUE(wide ? t.RehashU64(53) : t.Rehash(53));
        uint32_t seen = 0;
        for (uint32_t i = 0; i < t.bucketCount; ++i)
            for (fResHashNode* n = t.buckets[i]; n != t.BucketEnd(i); n = n->next) {
                ++seen;
                const uint32_t h = wide ? fRes::HashU64(static_cast<fResHashNodeU64*>(n)->Key())
                                        : fRes::HashU32(static_cast<fResHashNodeU32*>(n)->key);
                // After rehashing to 53 buckets, every node sits in bucket hash mod 53.
                EXPECT_EQ(h % 53, i);
            }
        EXPECT_EQ(seen, kNodes);
        // Clear empties the buckets and resets the count but keeps all 53 buckets.
        t.Clear();
        EXPECT_EQ(t.count, 0u);
        EXPECT_EQ(t.bucketCount, 53u);
        for (uint32_t i = 0; i < t.bucketCount; ++i) EXPECT_TRUE(t.IsBucketEmpty(i));
        t.FreeBuckets();
    }
}

// ---- Guarded listener list ------------------------------------------------------

TEST(ResGuardedListenerList, AddRemoveBroadcast) {
    struct Member {
        fListNode node{this};
        int       id;
    } a{{}, 1}, b{{}, 2}, c{{}, 3};
    // The aggregate initializer {} replaces the default member initializer, so each node's owner
    // is set by hand.
    a.node.owner = &a;
    b.node.owner = &b;
    c.node.owner = &c;
    // 7 is stored as the list's value.
    fGuardedListenerList list(7);
    EXPECT_EQ(list.GetValue(), 7u);
    EXPECT_TRUE(list.IsEmpty());
    list.Add(&a.node);
    list.Add(&b.node);
    list.Add(&c.node);
    list.Add(&a.node);  // already in: stays where it is
    list.Remove(&b.node);
    // Removing a node that is not in the list is harmless.
    list.Remove(&b.node);
    int order = 0;
    list.Broadcast<Member>([&](Member* m) { order = order * 10 + m->id; });
    // Broadcast visits a, then c, in insertion order: 1 * 10 + 3 = 13.
    EXPECT_EQ(order, 13);
    list.Remove(&a.node);
    list.Remove(&c.node);
    EXPECT_TRUE(list.IsEmpty());
}

}  // namespace
